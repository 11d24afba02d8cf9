/*
 * Turns a timeline summary into one binary string: a fixed header, the tile positions, then the
 * value arrays. The widths are chosen first by scanning the arrays, because the header states them
 * before any array is written. BodyWriter only appends, so the order of the calls in
 * timeline_body() is the format itself.
 */
#include "serve/timeline_body.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <span>

namespace kadu_tool::serve {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the timeline body is written in the machine's byte order, little-endian");

class BodyWriter {
 public:
  explicit BodyWriter(std::string& out) : out_(out) {}

  // Appends as many bytes as the type of `value` has, so the type of each header field is part of
  // the layout. memcpy lets a value land at any offset, aligned or not.
  template <class Value>
  void put(Value value) {
    const auto at = out_.size();
    out_.resize(at + sizeof(Value));
    std::memcpy(out_.data() + at, &value, sizeof(Value));
  }

  // Every value of `values` as a `Wide` value.
  template <class Wide, class Value>
  void put_all(std::span<const Value> values) {
    const auto at = out_.size();
    out_.resize(at + values.size() * sizeof(Wide));
    char* place = out_.data() + at;
    for (const Value value : values) {
      const auto wide = static_cast<Wide>(value);
      std::memcpy(place, &wide, sizeof(Wide));
      place += sizeof(Wide);
    }
  }

  // Rounds the length of the whole body, not of one array, up to a multiple of 8: 56 header bytes
  // and 3 tile positions make 68, which grows to 72.
  void pad() { out_.resize((out_.size() + 7) / 8 * 8, '\0'); }

 private:
  std::string& out_;
};

// The narrowest of 2, 4 and 8 bytes that holds every value of `arrays`: a
// whole-capture view's buckets rarely hold 2^16 cycles, and a body half the
// size reaches the page in half the time.
template <class Value>
std::uint32_t narrowest_width(std::initializer_list<const std::vector<Value>*> arrays) {
  // Empty arrays leave this at 0 and so give 2 bytes. A largest value of 65535 still gives 2, and
  // 65536 gives 4.
  Value largest = 0;
  for (const auto* values : arrays) {
    for (const Value value : *values) {
      largest = std::max(largest, value);
    }
  }
  if (largest <= std::numeric_limits<std::uint16_t>::max()) {
    return 2;
  }
  return largest <= std::numeric_limits<std::uint32_t>::max() ? 4 : 8;
}

// The casts to a narrower type lose nothing only while `width` comes from narrowest_width() over
// these same values.
template <class Value>
void put_values(BodyWriter& body, const std::vector<Value>& values, std::uint32_t width) {
  if (width == 2) {
    body.put_all<std::uint16_t>(std::span(values));
  } else if (width == 4) {
    body.put_all<std::uint32_t>(std::span(values));
  } else {
    body.put_all<std::uint64_t>(std::span(values));
  }
  body.pad();
}

}  // namespace

std::string timeline_body(const kadu_profile::TimelineSummary& summary, bool has_group) {
  const std::uint32_t value_bytes =
      narrowest_width<std::uint64_t>({&summary.kind_cycles, &summary.group_cycles});
  const std::uint32_t count_bytes =
      narrowest_width<std::uint32_t>({&summary.sample_counts, &summary.longest_cycles});
  std::string out;
  const std::size_t cells = summary.tiles.size() * summary.buckets;
  // Makes room for the group array even when it is not written; the last 32 bytes cover the
  // padding of four arrays, at most 7 bytes each.
  out.reserve(k_timeline_header_bytes + summary.tiles.size() * 4 + 8 +
              cells * (kadu_profile::k_timeline_kinds + 1) * value_bytes + cells * 2 * count_bytes +
              32);
  BodyWriter body(out);
  out.append("KTL1");
  body.put(static_cast<std::uint32_t>(summary.tiles.size()));
  body.put(summary.buckets);
  body.put(static_cast<std::uint32_t>(kadu_profile::k_timeline_kinds));
  body.put(value_bytes);
  // The flag and the group array below depend on the same `has_group`, since a reader finds the
  // later arrays by it.
  body.put(has_group ? k_timeline_has_group : 0u);
  body.put(summary.first_cycle);
  body.put(summary.bucket_cycles);
  body.put(summary.frame.crop);
  body.put(summary.frame.shared_base);
  body.put(count_bytes);
  body.put_all<std::uint32_t>(std::span(summary.tiles));
  body.pad();
  put_values(body, summary.kind_cycles, value_bytes);
  if (has_group) {
    put_values(body, summary.group_cycles, value_bytes);
  }
  put_values(body, summary.sample_counts, count_bytes);
  put_values(body, summary.longest_cycles, count_bytes);
  return out;
}

}  // namespace kadu_tool::serve
