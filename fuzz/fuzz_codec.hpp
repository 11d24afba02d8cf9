#pragma once

// The byte forms of the fuzzers' inputs. Each record has one description,
// drawn from its field list where it has one, walked either by a ByteReader
// (fuzzer bytes -> records; every byte string decodes, missing bytes read as
// zero) or by a ByteWriter (records -> bytes, for the seed corpus), so a seed
// always decodes to the records it came from.

#include <kadu_package/record_fields.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <algorithm>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kadu_fuzz {

using namespace kadu_profile;

// Small bounds keep the fuzzer busy with shapes rather than sizes.
inline constexpr std::size_t k_max_text = 31;
inline constexpr std::size_t k_max_filter_numbers = 4;
inline constexpr std::size_t k_max_metadata_filters = 3;
inline constexpr std::size_t k_max_window_activities = 64;
inline constexpr std::size_t k_max_reports = 3;

// The most items a record's list of `Item`s holds; a list of a record without
// a limit here does not compile.
template <class Item>
struct ListLimit;
template <>
struct ListLimit<TileProfile> : std::integral_constant<std::size_t, 6> {};
template <>
struct ListLimit<CycleSample> : std::integral_constant<std::size_t, 24> {};
template <>
struct ListLimit<ProfileMetadata> : std::integral_constant<std::size_t, 4> {};
// A step's own activities; an exchange window alone gets more.
template <>
struct ListLimit<ProfileExchangeActivity> : std::integral_constant<std::size_t, 4> {};

// One more than the named kinds of `Kind`: the extra value is a kind no name
// stands for, which every reader of a kind must survive. (A handful of kinds:
// the size fits in unsigned.)
template <class Kind>
inline constexpr unsigned k_kind_values =
    static_cast<unsigned>(kadu_package::all_kinds<Kind>().size()) + 1;
// Exactly the named groupings and orders.
inline constexpr unsigned k_group_by_values = 6;
inline constexpr unsigned k_sort_by_values = 5;

// An integer is a tag byte and 1, 2, 4 or 8 little-endian bytes; the tag
// picks the width and whether the value counts down from the type's maximum,
// so readings next to 0 and next to the wrap are both two bytes long.
inline constexpr std::uint8_t k_width_mask = 3;
inline constexpr std::uint8_t k_counts_down = 4;

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t byte() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }

  template <std::unsigned_integral T>
  void integer(T& value) {
    const std::uint8_t tag = byte();
    const std::size_t width =
        std::min<std::size_t>(std::size_t{1} << (tag & k_width_mask), sizeof(T));
    std::uint64_t raw = 0;
    for (std::size_t index = 0; index < width; ++index) {
      raw |= std::uint64_t{byte()} << (8 * index);
    }
    value = static_cast<T>(raw);
    if ((tag & k_counts_down) != 0) {
      value = static_cast<T>(std::numeric_limits<T>::max() - value);
    }
  }

  void boolean(bool& value) { value = (byte() & 1) != 0; }

  template <typename Enum>
  void enumeration(Enum& value, unsigned values) {
    value = static_cast<Enum>(byte() % values);
  }

  void text(std::string& value) {
    value.resize(byte() % (k_max_text + 1));
    for (char& character : value) {
      character = static_cast<char>(byte());
    }
  }

  template <typename T>
  void count(std::vector<T>& items, std::size_t limit) {
    items.resize(byte() % (limit + 1));
  }

  template <typename T, typename Describe>
  void optional(std::optional<T>& value, Describe describe) {
    bool present = false;
    boolean(present);
    value.reset();
    if (present) {
      describe(value.emplace());
    }
  }

  void numbers(std::set<std::uint32_t>& values, std::size_t limit) {
    set_of(values, limit, [this](std::uint32_t& value) { integer(value); });
  }

  // A count, then each value; repeats fall together.
  template <typename T, typename Describe>
  void set_of(std::set<T>& values, std::size_t limit, Describe describe) {
    const std::size_t count = byte() % (limit + 1);
    values.clear();
    for (std::size_t index = 0; index < count; ++index) {
      T value{};
      describe(value);
      values.insert(std::move(value));
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

class ByteWriter {
 public:
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  template <std::unsigned_integral T>
  void integer(T& value) {
    const bool counts_down = value > std::numeric_limits<T>::max() / 2;
    const std::uint64_t raw = counts_down ? std::numeric_limits<T>::max() - value : value;
    std::uint8_t width_code = 0;
    while (width_code < 3 && (raw >> (8U << width_code)) != 0) {
      ++width_code;
    }
    bytes_.push_back(static_cast<std::uint8_t>(width_code | (counts_down ? k_counts_down : 0)));
    for (std::size_t index = 0; index < (std::size_t{1} << width_code); ++index) {
      bytes_.push_back(static_cast<std::uint8_t>(raw >> (8 * index)));
    }
  }

  void boolean(bool& value) { bytes_.push_back(value ? 1 : 0); }

  template <typename Enum>
  void enumeration(Enum& value, [[maybe_unused]] unsigned values) {
    assert(static_cast<unsigned>(value) < values);
    bytes_.push_back(static_cast<std::uint8_t>(value));
  }

  void text(std::string& value) {
    assert(value.size() <= k_max_text);
    bytes_.push_back(static_cast<std::uint8_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
  }

  template <typename T>
  void count(std::vector<T>& items, [[maybe_unused]] std::size_t limit) {
    assert(items.size() <= limit);
    bytes_.push_back(static_cast<std::uint8_t>(items.size()));
  }

  template <typename T, typename Describe>
  void optional(std::optional<T>& value, Describe describe) {
    bytes_.push_back(value.has_value() ? 1 : 0);
    if (value.has_value()) {
      describe(*value);
    }
  }

  void numbers(std::set<std::uint32_t>& values, std::size_t limit) {
    set_of(values, limit, [this](std::uint32_t& value) { integer(value); });
  }

  template <typename T, typename Describe>
  void set_of(std::set<T>& values, [[maybe_unused]] std::size_t limit, Describe describe) {
    assert(values.size() <= limit);
    bytes_.push_back(static_cast<std::uint8_t>(values.size()));
    for (T value : values) {
      describe(value);
    }
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// What query takes.
struct QueryInput {
  Query query;
  ProfileReport report;
  bool operator==(const QueryInput&) const = default;
};

// An exchange window: what exchange_role_cycles takes.
struct ExchangeWindow {
  std::uint64_t event_cycles = 0;
  std::vector<ProfileExchangeActivity> activities;
  bool operator==(const ExchangeWindow&) const = default;
};

// What calibrate_profiles takes.
struct CalibrationInput {
  std::vector<ProfileReport> reports;
  std::string target;
  std::string build_id;
  bool operator==(const CalibrationInput&) const = default;
};

template <typename Io, typename T>
void describe_each(Io& io, std::vector<T>& items, std::size_t limit);

template <typename Io, kadu_package::DescribedRecord Record>
void describe(Io& io, Record& record);

// A list of records that have field lists.
template <class T>
concept RecordList = std::same_as<T, std::vector<typename T::value_type>> &&
    kadu_package::DescribedRecord<typename T::value_type>;

// One field's value, chosen by its type; a field of any other type does not
// compile, so a new kind of field gets a byte form before it reaches a fuzzer.
template <typename Io, typename Value>
void describe_field(Io& io, Value& value) {
  if constexpr (std::unsigned_integral<Value>) {
    io.integer(value);
  } else if constexpr (std::same_as<Value, std::string>) {
    io.text(value);
  } else if constexpr (std::is_enum_v<Value>) {
    io.enumeration(value, k_kind_values<Value>);
  } else if constexpr (kadu_package::DescribedRecord<Value>) {
    describe(io, value);
  } else {
    static_assert(RecordList<Value>, "a record field type without a byte form");
    describe_each(io, value, ListLimit<typename Value::value_type>::value);
  }
}

// Every record with a field list: its fields in list order.
template <typename Io, kadu_package::DescribedRecord Record>
void describe(Io& io, Record& record) {
  kadu_package::for_each_field<Record>(
      [&io, &record](const auto& field) { describe_field(io, record.*field.member); });
}

template <typename Io>
void describe(Io& io, Query& query) {
  auto text = [&io](std::string& value) { io.text(value); };
  auto integer = [&io](std::uint64_t& value) { io.integer(value); };
  io.enumeration(query.group_by, k_group_by_values);
  io.enumeration(query.sort_by, k_sort_by_values);
  io.optional(query.kind, [&io](ProfileStepKind& kind) {
    io.enumeration(kind, k_kind_values<ProfileStepKind>);
  });
  io.optional(query.kernel, text);
  io.optional(query.operation_contains, text);
  io.numbers(query.tiles, k_max_filter_numbers);
  io.numbers(query.phases, k_max_filter_numbers);
  io.count(query.metadata, k_max_metadata_filters);
  for (MetadataFilter& filter : query.metadata) {
    io.text(filter.name);
    io.optional(filter.value, text);
  }
  io.optional(query.metadata_key, text);
  io.optional(query.at_offset, integer);
  io.boolean(query.shared_clock);
  io.optional(query.limit, integer);
  io.integer(query.sample_limit);
}

// The filters by sets and the window, which came later: they follow the
// report, so that inputs written before them read as queries without them.
template <typename Io>
void describe_later_filters(Io& io, Query& query) {
  auto text = [&io](std::string& value) { io.text(value); };
  auto kind = [&io](ProfileStepKind& value) {
    io.enumeration(value, k_kind_values<ProfileStepKind>);
  };
  auto integer = [&io](std::uint64_t& value) { io.integer(value); };
  io.set_of(query.kinds, k_max_filter_numbers, kind);
  io.set_of(query.kernels, k_max_filter_numbers, text);
  io.set_of(query.excluded_kinds, k_max_filter_numbers, kind);
  io.set_of(query.excluded_kernels, k_max_filter_numbers, text);
  io.numbers(query.excluded_tiles, k_max_filter_numbers);
  io.optional(query.window_start, integer);
  io.optional(query.window_end, integer);
}

template <typename Io>
void describe(Io& io, QueryInput& input) {
  describe(io, input.query);
  describe(io, input.report);
  describe_later_filters(io, input.query);
}

template <typename Io>
void describe(Io& io, ExchangeWindow& window) {
  io.integer(window.event_cycles);
  describe_each(io, window.activities, k_max_window_activities);
}

template <typename Io>
void describe(Io& io, CalibrationInput& input) {
  io.text(input.target);
  io.text(input.build_id);
  describe_each(io, input.reports, k_max_reports);
}

// A count, then each item.
template <typename Io, typename T>
void describe_each(Io& io, std::vector<T>& items, std::size_t limit) {
  io.count(items, limit);
  for (T& item : items) {
    describe(io, item);
  }
}

// The record at the front of `bytes`; trailing bytes are ignored.
template <typename Record>
[[nodiscard]] Record decode(std::span<const std::uint8_t> bytes) {
  ByteReader reader(bytes);
  Record record;
  describe(reader, record);
  return record;
}

// The bytes that decode to `record`, which must lie within the limits above.
template <typename Record>
[[nodiscard]] std::vector<std::uint8_t> encode(Record record) {
  ByteWriter writer;
  describe(writer, record);
  return writer.bytes();
}

}  // namespace kadu_fuzz
