#include "serve/timeline_body.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <span>

namespace kadu_tool::serve {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the timeline body is written in the machine's byte order, little-endian");

class BodyWriter {
 public:
  explicit BodyWriter(std::string& out) : out_(out) {}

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

  void pad() { out_.resize((out_.size() + 7) / 8 * 8, '\0'); }

 private:
  std::string& out_;
};

bool fits_u32(const std::vector<std::uint64_t>& values) {
  return std::ranges::all_of(values, [](std::uint64_t value) {
    return value <= std::numeric_limits<std::uint32_t>::max();
  });
}

void put_cycles(BodyWriter& body, const std::vector<std::uint64_t>& values, bool narrow) {
  if (narrow) {
    body.put_all<std::uint32_t>(std::span(values));
  } else {
    body.put_all<std::uint64_t>(std::span(values));
  }
  body.pad();
}

}  // namespace

std::string timeline_body(const kadu_profile::TimelineSummary& summary, bool has_group) {
  const bool narrow = fits_u32(summary.kind_cycles) && fits_u32(summary.group_cycles);
  std::string out;
  const std::size_t cells = summary.tiles.size() * summary.buckets;
  out.reserve(k_timeline_header_bytes + summary.tiles.size() * 4 + 8 +
              cells * (kadu_profile::k_timeline_kinds + 1) * (narrow ? 4 : 8) + cells * 8 + 16);
  BodyWriter body(out);
  out.append("KTL1");
  body.put(static_cast<std::uint32_t>(summary.tiles.size()));
  body.put(summary.buckets);
  body.put(static_cast<std::uint32_t>(kadu_profile::k_timeline_kinds));
  body.put(std::uint32_t{narrow ? 4u : 8u});
  body.put(has_group ? k_timeline_has_group : 0u);
  body.put(summary.first_cycle);
  body.put(summary.bucket_cycles);
  body.put(summary.frame.crop);
  body.put(summary.frame.shared_base);
  body.put(std::uint32_t{0});
  body.put_all<std::uint32_t>(std::span(summary.tiles));
  body.pad();
  put_cycles(body, summary.kind_cycles, narrow);
  if (has_group) {
    put_cycles(body, summary.group_cycles, narrow);
  }
  body.put_all<std::uint32_t>(std::span(summary.sample_counts));
  body.pad();
  body.put_all<std::uint32_t>(std::span(summary.longest_cycles));
  body.pad();
  return out;
}

}  // namespace kadu_tool::serve
