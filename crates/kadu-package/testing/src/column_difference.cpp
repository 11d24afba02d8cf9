/*
 * Finds the first difference between two columnar profiles and words it as a message. The clock is
 * compared first, then the text, metadata and tile tables, then the chunks in order, so an early
 * mismatch hides later ones. Tables and chunk columns share one comparison, which checks lengths
 * and then stops at the first unequal value.
 */
#include "kadu_package/testing/column_difference.hpp"

#include <kadu_package/chunk_columns.hpp>

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

namespace kadu_package::testing {
namespace {

template <class T>
std::string text_of(const T& value) {
  // std::to_string does not accept a scoped enumeration, so the underlying number is printed, even
  // one that matches no enumerator.
  if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<T, char>) {
    // A text byte prints as its number, which keeps unprintable ones readable; 0xFF gives -1 where
    // char is signed.
    return std::to_string(static_cast<int>(value));
  } else {
    return std::to_string(value);
  }
}

template <class T>
std::optional<std::string> compare(std::string_view column, std::span<const T> got,
                                   std::span<const T> want) {
  // Lengths go first because the loop below indexes both spans up to got.size(); 3 values against
  // 2 gives "3 values, not 2" and no position.
  if (got.size() != want.size()) {
    return std::string(column) + ": " + std::to_string(got.size()) + " values, not " +
           std::to_string(want.size());
  }
  for (std::size_t at = 0; at < got.size(); ++at) {
    if (!(got[at] == want[at])) {
      return std::string(column) + ": value " + std::to_string(at) + " is " + text_of(got[at]) +
             ", not " + text_of(want[at]);
    }
  }
  return std::nullopt;
}

std::optional<std::string> compare_chunks(const SampleChunk& got, const SampleChunk& want,
                                          const std::string& name) {
  if (got.first_sample != want.first_sample) {
    return name + " starts at sample " + std::to_string(got.first_sample) + ", not " +
           std::to_string(want.first_sample);
  }
  std::optional<std::string> difference;
  // The visitor returns nothing and so cannot end the walk; the guard keeps later columns from
  // overwriting the first difference.
  for_each_chunk_column([&](const auto& column) {
    if (!difference) {
      difference =
          compare(name + " " + std::string(column.name), got.*column.member, want.*column.member);
    }
  });
  return difference;
}

}  // namespace

std::optional<std::string> column_difference(const ColumnarProfile& got,
                                             const ColumnarProfile& want) {
  if (got.clock_hz != want.clock_hz) {
    return "clock_hz is " + std::to_string(got.clock_hz) + ", not " + std::to_string(want.clock_hz);
  }
  // All seven comparisons run before the loop starts; the list order decides which difference is
  // reported.
  for (auto difference : {
           compare("text bytes", got.texts.bytes, want.texts.bytes),
           compare("text offsets", got.texts.offsets, want.texts.offsets),
           compare("metadata names", got.metadata.names, want.metadata.names),
           compare("metadata values", got.metadata.values, want.metadata.values),
           compare("metadata offsets", got.metadata.offsets, want.metadata.offsets),
           compare("physical tiles", got.tiles.physical_tile, want.tiles.physical_tile),
           compare("tile offsets", got.tiles.offsets, want.tiles.offsets),
       }) {
    if (difference) {
      return difference;
    }
  }
  // Equal counts keep the indexing of want.chunks below in range.
  if (got.chunks.size() != want.chunks.size()) {
    return std::to_string(got.chunks.size()) + " chunks, not " + std::to_string(want.chunks.size());
  }
  for (std::size_t chunk = 0; chunk < got.chunks.size(); ++chunk) {
    if (auto difference = compare_chunks(got.chunks[chunk], want.chunks[chunk],
                                         "chunk " + std::to_string(chunk))) {
      return difference;
    }
  }
  return std::nullopt;
}

}  // namespace kadu_package::testing
