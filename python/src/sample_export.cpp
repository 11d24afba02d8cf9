#include "bindings.hpp"
#include "capture.hpp"
#include "numpy_columns.hpp"
#include "text_codes.hpp"

#include <kadu_package/chunk_columns.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kadu_python {
namespace {

namespace py = pybind11;
using kadu_package::ColumnarProfile;
using kadu_package::SampleChunk;

// Copies one column of every chunk, back to back, into `out`, each value
// converted to `Out` (a plain copy where the types are the same).
template <class Out, class T>
void gather(const ColumnarProfile& profile, kadu_package::Column<T> SampleChunk::*column,
            Out* out) {
  for (const SampleChunk& chunk : profile.chunks) {
    const kadu_package::Column<T> values = chunk.*column;
    if (values.empty()) {
      continue;
    }
    if constexpr (std::is_same_v<Out, T>) {
      std::memcpy(out + chunk.first_sample, values.data(), values.size_bytes());
    } else {
      std::ranges::transform(values, out + chunk.first_sample,
                             [](const T value) { return static_cast<Out>(value); });
    }
  }
}

// The raw 32-bit counter readings: kept as read, since a difference of two
// readings is taken modulo 2^32 as the counter wraps (kadu/_frames.py).
template <auto Field>
inline constexpr bool k_counter_reading =
    kadu_package::k_same_member<Field, &kadu_package::CycleSample::start_cycle> ||
    kadu_package::k_same_member<Field, &kadu_package::CycleSample::end_cycle>;

// What a numpy column holds for a chunk column of `Value`s: kinds as their
// stored values, which are their codes in pandas' category order (signed,
// as pandas.Categorical.from_codes wants them); readings as read; every
// other whole number as int64, which differences can take below 0, as the
// package gives every count and cycle column.
template <class Value, bool Reading>
struct NumpyValueOf {
  using type = std::conditional_t<std::is_integral_v<Value> && !Reading, std::int64_t, Value>;
};
template <class Value, bool Reading>
requires std::is_enum_v<Value>
struct NumpyValueOf<Value, Reading> {
  using type = std::make_signed_t<std::underlying_type_t<Value>>;
};

// One column of every chunk as a numpy column of `Out`s, in capture order.
template <class Out, class Value>
py::array gathered_column(const ColumnarProfile& profile,
                          kadu_package::Column<Value> SampleChunk::*column) {
  // Widened values always fit: no 64-bit unsigned column becomes int64.
  static_assert(std::is_enum_v<Value> || std::is_same_v<Out, Value> || sizeof(Value) < sizeof(Out));
  auto [array, data] = empty_column<Out>(profile.sample_count());
  py::gil_scoped_release unlocked;
  if constexpr (std::is_enum_v<Value>) {
    gather(profile, column, reinterpret_cast<Value*>(data));
  } else {
    gather(profile, column, data);
  }
  return array;
}

// Reads a sample's text id from one of a chunk's id columns, as the first
// id of its text.
struct ColumnTextIds {
  kadu_package::Column<std::uint32_t> SampleChunk::*column;
  const std::vector<std::uint32_t>* first_ids;
  std::int64_t operator()(const SampleChunk& chunk, std::size_t position) const {
    return (*first_ids)[(chunk.*column)[position]];
  }
};

// Reads the text id of a sample's value for one metadata name, through the
// value each metadata list gives that name.
struct MetadataTextIds {
  const std::vector<std::int64_t>* value_of_list;
  std::int64_t operator()(const SampleChunk& chunk, std::size_t position) const {
    return (*value_of_list)[chunk.metadata[position]];
  }
};

// A text column as (codes, text ids of the categories), for
// pandas.Categorical.from_codes: see text_codes.hpp.
template <class IdOf>
py::tuple categorical_column(const ColumnarProfile& profile, IdOf id_of,
                             TextCategories& categories) {
  {
    py::gil_scoped_release unlocked;
    categories.collect(profile, id_of);
  }
  const std::uint64_t count = profile.sample_count();
  py::array codes;
  const auto fill = [&]<class Code>(Code) {
    auto [array, data] = empty_column<Code>(count);
    codes = array;
    py::gil_scoped_release unlocked;
    categories.write(profile, id_of, data);
  };
  switch (categories.code_bytes()) {
    case 1:
      fill(std::int8_t{});
      break;
    case 2:
      fill(std::int16_t{});
      break;
    default:
      fill(std::int32_t{});
      break;
  }
  return py::make_tuple(codes, py::cast(categories.texts()));
}

// One metadata entry of a list some sample uses, in first ids of its texts.
struct MetadataEntry {
  std::uint32_t name;
  std::uint32_t list;
  std::uint32_t value;
};

// The entries of the metadata lists the samples use, by name, then list,
// keeping for each name only its first value in a list. Lists no sample
// uses give no column, as a capture's JSON form could not hold them. Memory
// is linear in the entries: a table by name and list would cost names x lists.
std::vector<MetadataEntry> used_metadata_entries(const ColumnarProfile& profile,
                                                 const std::vector<std::uint32_t>& first_ids) {
  const kadu_package::MetadataLists& lists = profile.metadata;
  std::vector<std::uint8_t> used(lists.size(), 0);
  for (const SampleChunk& chunk : profile.chunks) {
    for (const std::uint32_t list : chunk.metadata) {
      // In range once checked at open; a file rewritten under the profile
      // since is reported after this use, and must not be written through.
      if (list < used.size()) {
        used[list] = 1;
      }
    }
  }
  std::vector<MetadataEntry> entries;
  for (std::uint32_t list = 0; list < lists.size(); ++list) {
    if (used[list] == 0) {
      continue;
    }
    for (std::uint64_t entry = lists.begin_of(list); entry < lists.end_of(list); ++entry) {
      entries.push_back({first_ids[lists.names[entry]], list, first_ids[lists.values[entry]]});
    }
  }
  // Stable: within a name, lists stay in order and a list's entries in capture order.
  std::ranges::stable_sort(entries, {}, &MetadataEntry::name);
  const auto repeats = std::ranges::unique(
      entries, [](const auto& a, const auto& b) { return a.name == b.name && a.list == b.list; });
  entries.erase(repeats.begin(), repeats.end());
  return entries;
}

// One categorical column per metadata name the samples' lists hold, keyed by
// the name's (first) text id.
py::dict metadata_columns(const ColumnarProfile& profile,
                          const std::vector<std::uint32_t>& first_ids, TextCategories& categories) {
  std::vector<MetadataEntry> entries;
  {
    py::gil_scoped_release unlocked;
    entries = used_metadata_entries(profile, first_ids);
  }
  std::vector<std::int64_t> value_of_list(profile.metadata.size(), k_no_text);
  py::dict by_name;
  for (auto begin = entries.begin(); begin != entries.end();) {
    const auto end = std::find_if(begin, entries.end(),
                                  [name = begin->name](const auto& e) { return e.name != name; });
    for (auto entry = begin; entry != end; ++entry) {
      value_of_list[entry->list] = entry->value;
    }
    by_name[py::int_(begin->name)] =
        categorical_column(profile, MetadataTextIds{&value_of_list}, categories);
    for (auto entry = begin; entry != end; ++entry) {
      value_of_list[entry->list] = k_no_text;
    }
    begin = end;
  }
  return by_name;
}

// The order of the samples' columns in the frame: where the sample lies,
// what it ran, when, then its metadata. A column of the chunks not named
// here follows, in the order of kadu_package::k_chunk_columns.
constexpr std::array<std::string_view, 14> k_frame_order = {"physical_tile",
                                                            "local_index",
                                                            "phase",
                                                            "epoch",
                                                            "kind",
                                                            "kernel",
                                                            "operation",
                                                            "start_cycle",
                                                            "end_cycle",
                                                            "duration",
                                                            "offset",
                                                            "cycles",
                                                            "exchange_event_cycles",
                                                            "metadata"};

// Each per-sample column of the chunks, by name: numbers and kinds as numpy
// columns; texts as categorical columns; the metadata lists, with
// `metadata`, as one categorical column per name (an empty dict without).
// The activity columns hold one value per activity, not per sample:
// Profile.roles() is their export.
std::map<std::string_view, py::object> chunk_columns(const ColumnarProfile& profile,
                                                     const std::vector<std::uint32_t>& first_ids,
                                                     bool metadata) {
  std::map<std::string_view, py::object> by_name;
  TextCategories categories(profile.texts.size());
  kadu_package::for_each_chunk_column_index([&]<std::size_t I>() {
    constexpr auto& column = kadu_package::k_chunk_column<I>;
    if constexpr (column.length != kadu_package::ColumnLength::Samples) {
      return;
    } else if constexpr (kadu_package::k_same_member<column.field,
                                                     &kadu_package::ProfileStep::metadata>) {
      by_name[column.name] =
          metadata ? metadata_columns(profile, first_ids, categories) : py::dict();
    } else if constexpr (std::is_same_v<kadu_package::MemberValueOf<column.field>, std::string>) {
      by_name[column.name] =
          categorical_column(profile, ColumnTextIds{column.member, &first_ids}, categories);
    } else {
      using Value = typename std::remove_cvref_t<decltype(column)>::value_type;
      using Out = typename NumpyValueOf<Value, k_counter_reading<column.field>>::type;
      by_name[column.name] = gathered_column<Out>(profile, column.member);
    }
  });
  return by_name;
}

// The first value of a numpy column of `T`s the GIL-holding caller made.
template <class T>
const T* column_data(const py::object& column) {
  return column.cast<py::array_t<T>>().data();
}

// Every sample of the capture as numpy columns, in capture order. Texts come
// as categorical columns (codes, category text ids): "kernel", "operation",
// and with `metadata` one per metadata name under "metadata", keyed by the
// name's text id. A text stored under several ids is one category (and one
// name), under its first id. `offset` is each start on the common time base, cropped
// unless `shared_clock`, as a query places it; `duration` is the raw length.
py::dict sample_columns(const Capture& capture, bool shared_clock, bool metadata) {
  const ColumnarProfile& profile = capture.profile;
  const std::uint64_t count = profile.sample_count();
  std::vector<std::uint32_t> first_ids;
  {
    py::gil_scoped_release unlocked;
    first_ids = first_ids_of_equal_texts(profile.texts);
  }
  std::map<std::string_view, py::object> by_name = chunk_columns(profile, first_ids, metadata);
  // Made signed here, as the package makes every other count and cycle column
  // (kadu/_frames.py), so that the largest columns are never copied to widen.
  // Every value fits: tile numbers and durations are 32-bit, offsets < 2^33.
  auto [physical_tile, physical_tile_data] = empty_column<std::int64_t>(count);
  auto [duration, duration_data] = empty_column<std::int64_t>(count);
  auto [offset, offset_data] = empty_column<std::int64_t>(count);
  auto [cycles, cycles_data] = empty_column<std::int64_t>(count);
  const std::uint32_t* start_cycle_data = column_data<std::uint32_t>(by_name.at("start_cycle"));
  const std::uint32_t* end_cycle_data = column_data<std::uint32_t>(by_name.at("end_cycle"));
  {
    py::gil_scoped_release unlocked;
    for (std::size_t tile = 0; tile < profile.tile_count(); ++tile) {
      // Bounded by the column's length, which the tile offsets of a mapped
      // file that changed under the profile no longer keep to (the change
      // is then raised, and this column dropped).
      const std::uint64_t first = std::min(profile.tiles.first_sample(tile), count);
      const std::uint64_t end = std::clamp(profile.tiles.end_sample(tile), first, count);
      std::fill(physical_tile_data + first, physical_tile_data + end,
                profile.tiles.physical_tile[tile]);
    }
    const std::uint32_t base = kadu_profile::cycle_origin(profile);
    const std::uint64_t crop =
        shared_clock ? 0 : kadu_profile::initial_sample_entry_span(profile, base);
    for (std::uint64_t sample = 0; sample < count; ++sample) {
      const std::uint32_t start = start_cycle_data[sample];
      const std::uint32_t end = end_cycle_data[sample];
      duration_data[sample] = kadu_profile::duration(start, end);
      // Where the query places the sample: its start and the cycles left of
      // it after the crop, so offset + cycles is its end on that time base.
      const auto placed = kadu_profile::place_sample(start, end, base, crop);
      offset_data[sample] = static_cast<std::int64_t>(placed.offset);
      cycles_data[sample] = placed.sample_duration;
    }
  }
  by_name["physical_tile"] = physical_tile;
  by_name["duration"] = duration;
  by_name["offset"] = offset;
  by_name["cycles"] = cycles;
  py::dict columns;
  for (const std::string_view name : k_frame_order) {
    columns[py::str(name.data(), name.size())] = by_name.at(name);
    by_name.erase(name);
  }
  kadu_package::for_each_chunk_column([&](const auto& column) {
    if (const auto left = by_name.find(column.name); left != by_name.end()) {
      columns[py::str(column.name.data(), column.name.size())] = left->second;
    }
  });
  return columns;
}

// The step kinds' names, each at its stored value: the categories of the
// sample columns' "kind" codes.
py::tuple step_kind_names() {
  const auto kinds = kadu_package::all_kinds<kadu_package::ProfileStepKind>();
  py::tuple names(kinds.size());
  for (const kadu_package::ProfileStepKind kind : kinds) {
    const auto code = static_cast<std::size_t>(kind);
    assert(code < kinds.size() && "kinds are numbered from 0 without gaps");
    const std::string_view name = kadu_package::kind_name(kind);
    names[code] = py::str(name.data(), name.size());
  }
  return names;
}

}  // namespace

void bind_sample_export(py::module_& module) {
  module.def(
      "sample_columns",
      [](const Capture& capture, bool shared_clock, bool metadata) {
        return checked_use(capture,
                           [&] { return sample_columns(capture, shared_clock, metadata); });
      },
      py::arg("capture"), py::arg("shared_clock"), py::arg("metadata"),
      "Every sample as numpy columns, in capture order");
  module.def(
      "time_frame",
      [](const Capture& capture, bool shared_clock) {
        kadu_profile::Query query;
        query.shared_clock = shared_clock;
        return checked_use(capture,
                           [&] { return kadu_profile::query_time_frame(capture.profile, query); });
      },
      py::arg("capture"), py::arg("shared_clock"),
      "The time base that sample_columns and a query with `shared_clock` place samples on");
  module.attr("step_kind_names") = step_kind_names();
}

}  // namespace kadu_python
