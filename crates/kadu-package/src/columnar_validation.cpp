#include "internal/first_failing.hpp"
#include "internal/first_problem.hpp"
#include "kadu_package/chunk_columns.hpp"
#include "kadu_package/columnar_profile.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kadu_package {
namespace {

using Problem = std::optional<std::string>;

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

// What the messages call one entry of an offset table and several: the
// plural is given, never made by appending "s" ("activity", "activities").
struct Entries {
  std::string one;
  std::string many;
};

// Offsets that start at 0, never decrease and end at `total`.
template <class Offset>
Problem check_offsets(Column<Offset> offsets, std::uint64_t total, const Entries& entries) {
  const std::string& name = entries.one;
  if (offsets.empty()) {
    return name + " offsets are missing";
  }
  if (offsets.front() != 0) {
    return "the first " + name + " starts at " + number(offsets.front()) + ", not 0";
  }
  // Entry i ends before it starts when offset i + 1 is below offset i.
  const std::size_t decrease = internal::first_decrease(offsets);
  if (decrease != offsets.size()) {
    return name + " " + number(decrease - 1) + " ends before it starts";
  }
  if (offsets.back() != total) {
    return "the " + entries.many + " end at " + number(offsets.back()) + " of " + number(total);
  }
  return std::nullopt;
}

// Every id in `ids` below `bound`; `what` says whose ids they are, for sample
// or entry number `first` onwards.
Problem check_ids(Column<std::uint32_t> ids, std::uint64_t bound, std::uint64_t first,
                  std::string_view owner, std::string_view what, std::string_view table) {
  if (bound > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  // Compared as 32-bit values, which vector compares take.
  const auto limit = static_cast<std::uint32_t>(bound);
  const std::size_t bad =
      internal::first_failing(ids, [limit](std::uint32_t id) { return id >= limit; });
  if (bad == ids.size()) {
    return std::nullopt;
  }
  return std::string(owner) + " " + number(first + bad) + " " + std::string(what) + " " +
         std::string(table) + " " + number(ids[bad]) + ", but there are " + number(bound);
}

template <class Kind>
Problem check_kinds(Column<Kind> kinds, std::uint64_t first, std::string_view owner) {
  // A constant to clang, which then warns of capturing it by name.
  constexpr auto limit = static_cast<std::uint8_t>(all_kinds<Kind>().back());
  const std::size_t bad = internal::first_failing(
      kinds, [](Kind kind) { return static_cast<std::uint8_t>(kind) > limit; });
  if (bad == kinds.size()) {
    return std::nullopt;
  }
  return std::string(owner) + " " + number(first + bad) + " has kind " +
         number(static_cast<std::uint8_t>(kinds[bad])) + ", which is not one";
}

Problem check_texts(const TextDictionary& texts) {
  if (texts.offsets.size() > std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1) {
    return "there are more texts than ids";
  }
  return check_offsets(texts.offsets, texts.bytes.size(), {"text", "texts"});
}

Problem check_metadata(const MetadataLists& lists, std::uint32_t text_count) {
  if (lists.offsets.size() > std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1) {
    return "there are more metadata lists than ids";
  }
  if (lists.names.size() != lists.values.size()) {
    return "metadata entries have " + number(lists.names.size()) + " names but " +
           number(lists.values.size()) + " values";
  }
  if (Problem problem =
          check_offsets(lists.offsets, lists.names.size(), {"metadata list", "metadata lists"})) {
    return problem;
  }
  if (Problem problem = check_ids(lists.names, text_count, 0, "metadata entry", "names", "text")) {
    return problem;
  }
  return check_ids(lists.values, text_count, 0, "metadata entry", "has value", "text");
}

Problem check_tiles(const TileTable& tiles) {
  if (tiles.offsets.size() != tiles.physical_tile.size() + 1) {
    return number(tiles.physical_tile.size()) + " tiles have " + number(tiles.offsets.size()) +
           " offsets";
  }
  if (tiles.offsets.front() != 0) {
    return "the first tile starts at sample " + number(tiles.offsets.front()) + ", not 0";
  }
  const std::size_t decrease = internal::first_decrease(tiles.offsets);
  if (decrease != tiles.offsets.size()) {
    return "tile " + number(decrease - 1) + " ends before it starts";
  }
  return std::nullopt;
}

// The value count of each column against the chunk's samples and the
// activity count, which the first activity column sets; then the offsets
// that share the activities out.
Problem check_chunk_shape(const SampleChunk& chunk, std::size_t index) {
  const std::size_t samples = chunk.size();
  const std::string name = "chunk " + number(index);
  if (samples == 0) {
    return name + " holds no samples";
  }
  std::optional<std::size_t> activities;
  Problem problem;
  for_each_chunk_column([&](const auto& column) {
    const std::size_t size = (chunk.*column.member).size();
    if (problem) {
      return;
    }
    switch (column.length) {
      case ColumnLength::Samples:
        if (size != samples) {
          problem =
              name + " has columns of " + number(samples) + " and " + number(size) + " samples";
        }
        break;
      case ColumnLength::SamplesAndOne:
        if (size != samples + 1) {
          problem = name + " has " + number(size) + " activity offsets for " + number(samples) +
                    " samples";
        }
        break;
      case ColumnLength::Activities:
        if (size != activities.value_or(size)) {
          problem = name + " has activity columns of different lengths";
        }
        activities = size;
        break;
    }
  });
  if (problem) {
    return problem;
  }
  for_each_chunk_column_index([&]<std::size_t I>() {
    if constexpr (k_chunk_column<I>.length == ColumnLength::SamplesAndOne) {
      if (!problem) {
        problem = check_offsets(chunk.*k_chunk_column<I>.member, activities.value_or(0),
                                {name + " sample activity", name + " sample activities"});
      }
    }
  });
  return problem;
}

// Every kind a kind, and every id below the count of what it names: texts
// for a text field, metadata lists for the step's metadata.
Problem check_chunk_values(const SampleChunk& chunk, std::uint32_t text_count,
                           std::uint32_t list_count) {
  Problem problem;
  for_each_chunk_column_index([&]<std::size_t I>() {
    constexpr auto& column = k_chunk_column<I>;
    using Value = typename std::remove_cvref_t<decltype(column)>::value_type;
    using FieldValue = MemberValueOf<column.field>;
    const auto values = chunk.*column.member;
    const bool per_sample = column.length == ColumnLength::Samples;
    // Samples are numbered in the capture, activities in the chunk.
    const std::uint64_t first = per_sample ? chunk.first_sample : 0;
    const std::string_view owner = per_sample ? "sample" : "chunk activity";
    if (problem) {
      return;
    }
    if constexpr (std::is_enum_v<Value>) {
      problem = check_kinds(values, first, owner);
    } else if constexpr (std::is_same_v<FieldValue, std::string>) {
      problem =
          check_ids(values, text_count, first, owner, "names " + std::string(column.name), "text");
    } else if constexpr (k_same_member<column.field, &ProfileStep::metadata>) {
      problem =
          check_ids(values, list_count, first, owner, "names " + std::string(column.name), "list");
    }
  });
  return problem;
}

}  // namespace

std::optional<std::string> validate_chunk(const SampleChunk& chunk, std::size_t index,
                                          std::uint32_t text_count, std::uint32_t list_count) {
  if (Problem problem = check_chunk_shape(chunk, index)) {
    return problem;
  }
  return check_chunk_values(chunk, text_count, list_count);
}

std::optional<std::string> validate(const ColumnarProfile& profile) {
  if (Problem problem = check_texts(profile.texts)) {
    return problem;
  }
  const std::uint32_t text_count = profile.texts.size();
  if (Problem problem = check_metadata(profile.metadata, text_count)) {
    return problem;
  }
  if (Problem problem = check_tiles(profile.tiles)) {
    return problem;
  }
  // Each chunk is checked alone, where it should start given by the chunk
  // before it, so the chunks are checked on every core; the first chunk in
  // order with a problem gives its first one, as a plain loop would.
  const std::vector<SampleChunk>& chunks = profile.chunks;
  const std::uint32_t list_count = profile.metadata.size();
  const internal::PartCheck check_chunk = [&](std::size_t index) -> Problem {
    const SampleChunk& chunk = chunks[index];
    const std::uint64_t start = index == 0 ? 0 : chunks[index - 1].end_sample();
    if (chunk.first_sample != start) {
      return "chunk " + number(index) + " starts at sample " + number(chunk.first_sample) +
             ", not " + number(start);
    }
    return validate_chunk(chunk, index, text_count, list_count);
  };
  if (Problem problem = internal::first_problem(
          chunks.size(), internal::check_workers(chunks.size(), profile.sample_count()),
          check_chunk)) {
    return problem;
  }
  const std::uint64_t next = chunks.empty() ? 0 : chunks.back().end_sample();
  if (next != profile.sample_count()) {
    return "the tiles hold " + number(profile.sample_count()) + " samples but the chunks " +
           number(next);
  }
  return std::nullopt;
}

}  // namespace kadu_package
