/*
 * Copies a capture's samples, metadata and exchange steps into numpy arrays and returns them to
 * Python as dicts. Arrays and dicts are made while the GIL is held. The long scans over samples
 * and steps run with it released, so they write only through raw pointers taken beforehand or into
 * plain vectors that become arrays afterwards. Values are copied out of the mapped or parsed
 * columns, so the results do not depend on the capture staying open.
 */
#include "bindings.hpp"
#include "capture.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>

namespace kadu_python {
namespace {

namespace py = pybind11;
using kadu_package::ColumnarProfile;
using kadu_package::SampleChunk;

// An array of `size` values, allocated while the GIL is held and filled
// through the returned pointer after it is released.
template <class T>
std::pair<py::array_t<T>, T*> empty_column(std::uint64_t size) {
  // numpy leaves this memory uninitialised, so the caller has to write each element before the
  // array reaches Python.
  py::array_t<T> array(static_cast<py::ssize_t>(size));
  T* data = array.mutable_data();
  // Moving the array hands over the reference and not the buffer, so `data` still points at the
  // same values afterwards.
  return {std::move(array), data};
}

// With no base object given, pybind11 makes numpy copy the values, so the array may outlive the
// vector. It creates a Python object and therefore needs the GIL.
template <class T>
py::array_t<T> array_of(const std::vector<T>& values) {
  return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

// Copies one column of every chunk, back to back, into `out`.
template <class T>
void gather(const ColumnarProfile& profile, kadu_package::Column<T> SampleChunk::*column, T* out) {
  // `first_sample` is the chunk's position in the whole capture, so the chunks may be copied in
  // any order: one with first_sample 1000 and 24 values fills out[1000] to out[1023]. `out` needs
  // room for the whole capture's samples.
  for (const SampleChunk& chunk : profile.chunks) {
    const kadu_package::Column<T> values = chunk.*column;
    // An empty column may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) {
      std::memcpy(out + chunk.first_sample, values.data(), values.size_bytes());
    }
  }
}

// Every sample of the capture as numpy columns, in capture order; texts and
// metadata lists as their ids (the package turns them into categories).
// `offset` is each start on the common time base, cropped unless
// `shared_clock`, as a query places it; `duration` is the raw length.
py::dict sample_columns(const Capture& capture, bool shared_clock) {
  const ColumnarProfile& profile = capture.profile;
  const std::uint64_t count = profile.sample_count();
  auto [physical_tile, physical_tile_data] = empty_column<std::uint32_t>(count);
  auto [local_index, local_index_data] = empty_column<std::uint32_t>(count);
  auto [phase, phase_data] = empty_column<std::uint32_t>(count);
  auto [epoch, epoch_data] = empty_column<std::uint32_t>(count);
  auto [kind, kind_data] = empty_column<std::uint8_t>(count);
  auto [kernel, kernel_data] = empty_column<std::uint32_t>(count);
  auto [operation, operation_data] = empty_column<std::uint32_t>(count);
  auto [start_cycle, start_cycle_data] = empty_column<std::uint32_t>(count);
  auto [end_cycle, end_cycle_data] = empty_column<std::uint32_t>(count);
  auto [duration, duration_data] = empty_column<std::uint32_t>(count);
  auto [offset, offset_data] = empty_column<std::uint64_t>(count);
  auto [event_cycles, event_cycles_data] = empty_column<std::uint32_t>(count);
  auto [metadata, metadata_data] = empty_column<std::uint32_t>(count);
  {
    py::gil_scoped_release unlocked;
    // The physical number is stored once per tile, so it is repeated over the tile's samples: a
    // tile holding samples [5, 8) writes three equal entries, and a tile without samples writes
    // none.
    for (std::size_t tile = 0; tile < profile.tile_count(); ++tile) {
      std::fill(physical_tile_data + profile.tiles.first_sample(tile),
                physical_tile_data + profile.tiles.end_sample(tile),
                profile.tiles.physical_tile[tile]);
    }
    gather(profile, &SampleChunk::local_index, local_index_data);
    gather(profile, &SampleChunk::phase, phase_data);
    gather(profile, &SampleChunk::epoch, epoch_data);
    // The numpy column is made of one-byte integers but is filled through a ProfileStepKind
    // pointer. A wider enum would make gather write past the end of the array, so the build stops
    // here instead.
    static_assert(sizeof(kadu_package::ProfileStepKind) == 1);
    gather(profile, &SampleChunk::kind, reinterpret_cast<kadu_package::ProfileStepKind*>(kind_data));
    gather(profile, &SampleChunk::kernel, kernel_data);
    gather(profile, &SampleChunk::operation, operation_data);
    gather(profile, &SampleChunk::start_cycle, start_cycle_data);
    gather(profile, &SampleChunk::end_cycle, end_cycle_data);
    gather(profile, &SampleChunk::exchange_event_cycles, event_cycles_data);
    gather(profile, &SampleChunk::metadata, metadata_data);
    // Origin and crop are computed once for the whole capture, so that offsets of samples on
    // different tiles can be compared.
    const std::uint32_t base = kadu_profile::cycle_origin(profile);
    const std::uint64_t crop =
        shared_clock ? 0 : kadu_profile::initial_sample_entry_span(profile, base);
    // Reads the start and end cycles back from the arrays filled above, so this loop has to come
    // after those two gather calls.
    for (std::uint64_t sample = 0; sample < count; ++sample) {
      const std::uint32_t start = start_cycle_data[sample];
      const std::uint32_t end = end_cycle_data[sample];
      // For example, start 4294967290 and end 10 give 16, the cycles that passed across the wrap.
      duration_data[sample] = end - start;  // modulo 2^32, as the counters wrap
      offset_data[sample] = kadu_profile::place_sample(start, end, base, crop).offset;
    }
  }
  py::dict columns;
  columns["physical_tile"] = physical_tile;
  columns["local_index"] = local_index;
  columns["phase"] = phase;
  columns["epoch"] = epoch;
  columns["kind"] = kind;
  columns["kernel"] = kernel;
  columns["operation"] = operation;
  columns["start_cycle"] = start_cycle;
  columns["end_cycle"] = end_cycle;
  columns["duration"] = duration;
  columns["offset"] = offset;
  columns["exchange_event_cycles"] = event_cycles;
  columns["metadata"] = metadata;
  return columns;
}

// For each metadata name (a text id) used anywhere in the capture, the text
// id of its value in each metadata list, or -1 where the list lacks it; a
// name repeated within a list gives its first value.
py::dict metadata_values(const Capture& capture) {
  const kadu_package::MetadataLists& lists = capture.profile.metadata;
  // Works on a copy, since sorting must not reorder the capture's own names. Unique drops only
  // neighbouring duplicates, hence the sort first: names 7, 3, 7 become 3, 7.
  std::vector<std::uint32_t> names(lists.names.begin(), lists.names.end());
  std::ranges::sort(names);
  names.erase(std::ranges::unique(names).begin(), names.end());
  py::dict out;
  for (const std::uint32_t name : names) {
    // One array per name with an element per metadata list, so element i answers for list i.
    auto [values, data] = empty_column<std::int32_t>(lists.size());
    std::fill(data, data + lists.size(), -1);
    for (std::uint32_t list = 0; list < lists.size(); ++list) {
      // The list's entries lie in [begin_of, end_of), and the break keeps the first match. The
      // cost grows with the distinct names times the entries of all lists.
      for (std::uint64_t entry = lists.begin_of(list); entry < lists.end_of(list); ++entry) {
        if (lists.names[entry] == name) {
          data[list] = static_cast<std::int32_t>(lists.values[entry]);
          break;
        }
      }
    }
    out[py::int_(name)] = values;
  }
  return out;
}

// Exchange role cycles of every step that carries exchange activities, one
// row each, in capture order: the rows `kadu roles` adds up per tile.
py::dict role_rows(const Capture& capture) {
  const ColumnarProfile& profile = capture.profile;
  // How many steps carry activities is not known before the scan, so rows grow in vectors. Each
  // row pushes to all of them, which keeps index i the same step in each column.
  std::vector<std::uint64_t> sample;
  std::vector<std::uint32_t> physical_tile;
  std::vector<std::uint32_t> local_index;
  std::vector<std::uint32_t> phase;
  std::vector<std::uint32_t> epoch;
  std::vector<std::uint32_t> window;
  std::vector<kadu_profile::ExchangeRoleCycles> roles;
  {
    py::gil_scoped_release unlocked;
    kadu_package::for_each_tile_segment(
        profile, 0, profile.tile_count(), [&](const kadu_package::TileSegment& segment) {
          for (std::size_t position = segment.begin; position < segment.end; ++position) {
            const SampleChunk& chunk = *segment.chunk;
            // Equal neighbouring offsets mean a step without activities: with offsets 0, 0, 3
            // position 0 is skipped and position 1 owns three activities.
            if (chunk.activity_offsets[position + 1] == chunk.activity_offsets[position]) {
              continue;
            }
            // `position` counts within the chunk, so the chunk's first sample is added to get the
            // capture-wide index, which matches a row of sample_columns.
            sample.push_back(chunk.first_sample + position);
            physical_tile.push_back(profile.tiles.physical_tile[segment.tile]);
            local_index.push_back(chunk.local_index[position]);
            phase.push_back(chunk.phase[position]);
            epoch.push_back(chunk.epoch[position]);
            window.push_back(chunk.exchange_event_cycles[position]);
            roles.push_back(kadu_profile::exchange_role_cycles(chunk, position));
          }
        });
  }
  // Takes a pointer to a member of ExchangeRoleCycles and pulls that field out of the rows. It
  // allocates a numpy array, so it is called only after the scan has ended and the GIL is held
  // again.
  const auto column = [&roles](auto field) {
    auto [array, data] = empty_column<std::uint64_t>(roles.size());
    for (const auto& row : roles) {
      *data++ = row.*field;
    }
    return array;
  };
  py::dict columns;
  columns["sample"] = array_of(sample);
  columns["physical_tile"] = array_of(physical_tile);
  columns["local_index"] = array_of(local_index);
  columns["phase"] = array_of(phase);
  columns["epoch"] = array_of(epoch);
  columns["window_cycles"] = array_of(window);
  using kadu_profile::ExchangeRoleCycles;
  columns["send"] = column(&ExchangeRoleCycles::send);
  columns["receive"] = column(&ExchangeRoleCycles::receive);
  columns["simultaneous"] = column(&ExchangeRoleCycles::simultaneous);
  columns["partner_busy"] = column(&ExchangeRoleCycles::partner_busy);
  columns["idle"] = column(&ExchangeRoleCycles::idle);
  return columns;
}

}  // namespace

void bind_column_export(py::module_& module) {
  module.def("sample_columns", &sample_columns, py::arg("capture"), py::arg("shared_clock"),
             "Every sample as numpy columns, in capture order");
  module.def("metadata_values", &metadata_values, py::arg("capture"),
             "Per metadata name id: the value's text id in each metadata list, or -1");
  module.def("role_rows", &role_rows, py::arg("capture"),
             "Exchange role cycles of every step with exchange activities");
}

}  // namespace kadu_python
