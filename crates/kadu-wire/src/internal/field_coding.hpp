#pragma once

// Internal to kadu_wire, not part of the public API: how the fields of a
// partial are stored in its message, shared by the query and calibration
// codecs: texts as Data, ascending lists as differences, histograms as two
// lists, entries as name/value pairs.

#include "partial.capnp.h"

#include <kadu_profile/partial.hpp>

#include <capnp/blob.h>
#include <capnp/list.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_wire::internal {

template <class Value>
using Checked = std::expected<Value, std::string>;

// How many elements the struct lists of a message may still claim. Every
// element of a valid partial takes at least one byte of the packed message,
// but a list of empty structs takes none whatever its length: counted
// against the packed bytes, no list makes the reader build more elements
// than the input could carry.
class ElementBudget {
 public:
  explicit ElementBudget(std::size_t packed_bytes) noexcept : left_(packed_bytes) {}

  // Takes `count` elements of the list of `what`, or says why it cannot.
  [[nodiscard]] std::optional<std::string> take(std::size_t count, std::string_view what) {
    if (count > left_) {
      return "the " + std::string(what) + " claim " + std::to_string(count) +
             " elements, more than the packed message's bytes hold";
    }
    left_ -= count;
    return std::nullopt;
  }

 private:
  std::size_t left_;
};

inline capnp::Data::Reader data_of(std::string_view text) noexcept {
  return {reinterpret_cast<const capnp::byte*>(text.data()), text.size()};
}

inline std::string text_of(capnp::Data::Reader data) {
  return {reinterpret_cast<const char*>(data.begin()), data.size()};
}

// Ascending `values` into `list` (already sized to them) as differences from
// the value before. A list that is not ascending wraps, and its sums then
// overflow when read back.
template <class Value, class Values>
void set_differences(typename capnp::List<Value>::Builder list, const Values& values) {
  Value previous = 0;
  capnp::uint index = 0;
  for (const Value value : values) {
    list.set(index++, static_cast<Value>(value - previous));
    previous = value;
  }
}

// The values whose differences `list` holds, or nothing when their sum
// passes the largest Value.
template <class Value>
std::optional<std::vector<Value>> from_differences(typename capnp::List<Value>::Reader list) {
  std::vector<Value> values;
  values.reserve(list.size());
  Value sum = 0;
  for (const Value difference : list) {
    if (__builtin_add_overflow(sum, difference, &sum)) {
      return std::nullopt;
    }
    values.push_back(sum);
  }
  return values;
}

template <class Value>
Checked<std::vector<Value>> read_ascending(typename capnp::List<Value>::Reader list,
                                           std::string_view what) {
  auto values = from_differences<Value>(list);
  if (!values) {
    return std::unexpected("the " + std::string(what) + ", stored as differences, run past " +
                           std::to_string(std::uint64_t{std::numeric_limits<Value>::max()}));
  }
  return std::move(*values);
}

// A histogram as its ascending cycles, as differences, and their counts.
inline void set_histogram(capnp::List<std::uint32_t>::Builder cycles_list,
                          capnp::List<std::uint64_t>::Builder counts,
                          std::span<const kadu_profile::DurationCount> histogram) {
  set_differences<std::uint32_t>(
      cycles_list, histogram | std::views::transform(&kadu_profile::DurationCount::cycles));
  capnp::uint index = 0;
  for (const kadu_profile::DurationCount& entry : histogram) {
    counts.set(index++, entry.count);
  }
}

inline Checked<std::vector<kadu_profile::DurationCount>> read_histogram(
    capnp::List<std::uint32_t>::Reader cycles_list, capnp::List<std::uint64_t>::Reader counts,
    std::string_view what) {
  if (cycles_list.size() != counts.size()) {
    return std::unexpected("the " + std::string(what) + " hold " +
                           std::to_string(cycles_list.size()) + " values and " +
                           std::to_string(counts.size()) + " counts");
  }
  auto cycles = read_ascending<std::uint32_t>(cycles_list, what);
  if (!cycles) {
    return std::unexpected(std::move(cycles.error()));
  }
  std::vector<kadu_profile::DurationCount> histogram;
  histogram.reserve(cycles->size());
  for (capnp::uint index = 0; index < counts.size(); ++index) {
    histogram.push_back({(*cycles)[index], counts[index]});
  }
  return histogram;
}

// Name/value pairs, in the order given.
template <class Entries>
void set_entries(capnp::List<partial_schema::Entry>::Builder list, const Entries& entries) {
  capnp::uint index = 0;
  for (const auto& [name, value] : entries) {
    list[index].setName(data_of(name));
    list[index].setValue(data_of(value));
    ++index;
  }
}

inline Checked<std::vector<kadu_profile::MetadataEntry>> read_metadata_entries(
    capnp::List<partial_schema::Entry>::Reader list, ElementBudget& budget) {
  if (auto problem = budget.take(list.size(), "metadata entries")) {
    return std::unexpected(std::move(*problem));
  }
  std::vector<kadu_profile::MetadataEntry> entries;
  entries.reserve(list.size());
  for (const partial_schema::Entry::Reader entry : list) {
    entries.push_back({text_of(entry.getName()), text_of(entry.getValue())});
  }
  return entries;
}

// Dimensions, whose names a map keeps ascending and distinct: a list that
// is not would not come back as it was read.
inline Checked<kadu_profile::Dimensions> read_dimensions(
    capnp::List<partial_schema::Entry>::Reader list, ElementBudget& budget) {
  if (auto problem = budget.take(list.size(), "dimensions")) {
    return std::unexpected(std::move(*problem));
  }
  kadu_profile::Dimensions dimensions;
  for (const partial_schema::Entry::Reader entry : list) {
    std::string name = text_of(entry.getName());
    if (!dimensions.empty() && !(dimensions.rbegin()->first < name)) {
      return std::unexpected(std::string("the dimension names are not ascending and distinct"));
    }
    dimensions.emplace_hint(dimensions.end(), std::move(name), text_of(entry.getValue()));
  }
  return dimensions;
}

}  // namespace kadu_wire::internal
