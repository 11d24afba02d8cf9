// Query and calibration results in parts, as bytes that cross process and
// machine boundaries: kadu.distributed runs each part as a task, merges the
// bytes in a tree and finishes the whole into the report the one-pass call
// gives. Every long call releases the GIL; bytes from outside are checked
// by the codec before they are used, and refused with ValueError.
#include "bindings.hpp"
#include "capture.hpp"
#include "report_export.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_json/calibration_document.hpp>
#include <kadu_json/kadu_file.hpp>
#include <kadu_json/profile_file.hpp>
#include <kadu_profile/partial.hpp>
#include <kadu_wire/partial_codec.hpp>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace kadu_python {
namespace {

namespace py = pybind11;
using kadu_json::KaduOutline;
using kadu_profile::CalibrationPartial;
using kadu_profile::QueryPartial;
using kadu_profile::TimeFrame;

// Copies the buffer into a new Python object and so needs the GIL, which is why the callers below
// encode inside their unlocked block and call this after it.
py::bytes bytes_of(const std::vector<std::byte>& encoded) {
  return {reinterpret_cast<const char*>(encoded.data()), encoded.size()};
}

// The bytes `object` holds, viewed in place: the caller keeps the object,
// and with it the bytes, alive for as long as the view is used.
std::span<const std::byte> view_of(const py::bytes& object) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  // Asking for the size as well makes Python accept zero bytes inside the data, which binary
  // encodings may contain. On failure Python's own error is already set, and error_already_set
  // carries it on.
  if (PyBytes_AsStringAndSize(object.ptr(), &data, &size) != 0) {
    throw py::error_already_set();
  }
  // Bytes objects are immutable, so the span can be read without the GIL while a reference to the
  // object is held.
  return {reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(size)};
}

// The views hold no references, so `objects` must outlive them. The callers build them before
// releasing the GIL, because reaching into Python objects needs it.
std::vector<std::span<const std::byte>> views_of(const std::vector<py::bytes>& objects) {
  std::vector<std::span<const std::byte>> views;
  views.reserve(objects.size());
  for (const py::bytes& object : objects) {
    views.push_back(view_of(object));
  }
  return views;
}

template <class T>
py::array_t<T> array_of(const std::vector<T>& values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  // An empty vector may have a null data pointer, which memcpy must not receive.
  if (!values.empty()) {
    std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(T));
  }
  return out;
}

KaduOutline read_outline(const std::string& path) {
  // Declared outside the unlocked block so that the result survives it. A failed read becomes an
  // exception only once the GIL is held again.
  std::expected<KaduOutline, std::string> outline;
  {
    py::gil_scoped_release unlocked;
    outline = kadu_json::read_kadu_outline(path);
  }
  if (!outline) {
    throw FormatError(outline.error());
  }
  return std::move(*outline);
}

// Needs only the outline's first readings, so the frame is known before a task reads samples. The
// partials of one query must be given the same frame, or their offsets would not share a base.
TimeFrame query_time_frame(const KaduOutline& outline, const kadu_profile::Query& query) {
  return kadu_profile::query_time_frame(outline.first_readings, query);
}

py::bytes bytes_of(const kadu_package::CaptureId& id) {
  return {reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()};
}

// The library checks the bytes and its message is raised as std::invalid_argument, which pybind11
// turns into ValueError. Both the CapturePart constructor and unpickling come through here.
kadu_package::CaptureId capture_id_of(const py::bytes& object) {
  const std::span<const std::byte> bytes = view_of(object);
  auto id = kadu_package::capture_id_from(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!id) {
    throw std::invalid_argument(id.error());
  }
  return *id;
}

// Why the capture opened at `path` cannot answer for the one the query was
// planned on (`planned`, the outline's), or nothing.
std::optional<std::string> capture_mismatch(const std::string& path,
                                            const kadu_package::CaptureId& opened,
                                            const kadu_package::CaptureId& planned) {
  if (opened == planned) {
    return std::nullopt;
  }
  return kadu_io::quoted_path(path) + ": is another capture (" + opened.text() +
         ") than the one the query was planned on (" + planned.text() +
         "): the file changed since the outline was read, or this worker sees another copy "
         "under the same path";
}

// The partial of capture tiles [place.first_tile, end_tile) of the .kadu
// file at `path`, which maps only those tiles; refused (FormatError) unless
// the file holds the capture `place.capture_id` names, the outline's.
py::bytes query_partial(const std::string& path, const kadu_profile::Query& query,
                        const TimeFrame& frame, const kadu_profile::CapturePart& place,
                        std::uint64_t end_tile) {
  const kadu_package::CaptureId planned = place.capture_id;
  const std::uint64_t first_tile = place.first_tile;
  // An empty range is allowed, a reversed one or one past the end is not: for 100 tiles, [90, 100)
  // and [40, 40) pass while [90, 101) raises ValueError. `capture_tiles` is the caller's figure,
  // so this check needs no file.
  if (first_tile > end_tile || end_tile > place.capture_tiles) {
    throw std::invalid_argument("tiles [" + std::to_string(first_tile) + ", " +
                                std::to_string(end_tile) + ") are not within the capture's " +
                                std::to_string(place.capture_tiles) + " tiles");
  }
  // Holds the open capture or the reason for refusing it. A failed open, another capture under the
  // path and a change during the read all end up here, so a single throw after the unlocked block
  // covers the three.
  std::expected<kadu_json::KaduCapture, std::string> part;
  std::vector<std::byte> encoded;
  {
    py::gil_scoped_release unlocked;
    part = kadu_json::open_kadu_capture(
        path, {.tiles = kadu_json::TileRange{static_cast<std::size_t>(first_tile),
                                             static_cast<std::size_t>(end_tile)}});
    if (part) {
      // Compared before any work is done on the tiles. Replacing `part` with the error closes the
      // capture and makes the next condition skip the query.
      if (auto mismatch = capture_mismatch(path, part->capture_id, planned)) {
        part = std::unexpected(std::move(*mismatch));
      }
    }
    if (part) {
      // The partial is computed and encoded into a buffer of its own first, so the check that
      // follows comes after the last read of the file's columns.
      encoded = kadu_wire::encode_partial(
          kadu_profile::query_partial(part->profile, place, query, frame));
      // A partial of a file that changed while it was read is no partial.
      if (auto unchanged = kadu_json::check_kadu_file_unchanged(part->profile); !unchanged) {
        // This destroys the capture but leaves `encoded` filled. Those bytes are not returned,
        // because the throw below comes first.
        part = std::unexpected(std::move(unchanged.error()));
      }
    }
  }
  if (!part) {
    throw FormatError(part.error());
  }
  return bytes_of(encoded);
}

// Decodes every partial and folds them in order, without the GIL; the
// first that cannot be read or merged fails the whole with its number.
template <class Partial, class Decode, class Merge>
std::expected<Partial, std::string> merged(std::span<const std::span<const std::byte>> views,
                                           Decode decode, Merge merge) {
  // Empty until the first partial is decoded, which then becomes the start of the fold without a
  // merge. Three partials are combined as merge(merge(0, 1), 2), so the order of the input is the
  // order of the merge.
  std::optional<Partial> whole;
  for (std::size_t index = 0; index < views.size(); ++index) {
    // Each partial is decoded only when its turn comes, so the running whole and one more partial
    // are held at a time, not the decoded form of the entire list.
    auto partial = decode(views[index]);
    if (!partial) {
      return std::unexpected("partial " + std::to_string(index) + ": " + partial.error());
    }
    if (!whole) {
      whole = std::move(*partial);
      continue;
    }
    // Both arguments are moved from. `whole` is assigned again below before its next use, and on
    // failure the function returns without touching it.
    auto folded = merge(std::move(*whole), std::move(*partial));
    if (!folded) {
      // Numbers count from zero, so a failure on the third input reads "partial 2". For a merge
      // that fails, it is the later of the two sides that is named.
      return std::unexpected("partial " + std::to_string(index) + ": " + folded.error());
    }
    whole = std::move(*folded);
  }
  if (!whole) {
    return std::unexpected(std::string("no partials to merge"));
  }
  return std::move(*whole);
}

// An empty list is an error here, from merged(), unlike for calibration below: there is no query
// to report on without at least one partial.
std::expected<QueryPartial, std::string> merged_query(
    std::span<const std::span<const std::byte>> views) {
  return merged<QueryPartial>(
      views, [](auto view) { return kadu_wire::decode_query_partial(view); },
      [](QueryPartial earlier, QueryPartial later) {
        return kadu_profile::merge_partials(std::move(earlier), std::move(later));
      });
}

std::expected<CalibrationPartial, std::string> merged_calibration(
    std::span<const std::span<const std::byte>> views) {
  if (views.empty()) {
    return CalibrationPartial{};  // no captures: finishing it gives the library's error
  }
  return merged<CalibrationPartial>(
      views, [](auto view) { return kadu_wire::decode_calibration_partial(view); },
      [](CalibrationPartial earlier,
         CalibrationPartial later) -> std::expected<CalibrationPartial, std::string> {
        // The lambda's declared return type gives merged() an expected value to test, as it gets
        // from the query merge.
        return kadu_profile::merge_partials(std::move(earlier), std::move(later));
      });
}

// Turns an error about bytes the caller passed in into std::invalid_argument, a ValueError in
// Python. Files that cannot be read raise FormatError instead.
template <class Partial>
Partial checked(std::expected<Partial, std::string> partial) {
  if (!partial) {
    throw std::invalid_argument(partial.error());
  }
  return std::move(*partial);
}

// The views are taken before the GIL is released, and `partials` keeps the objects alive until the
// call ends. Decoding, merging and encoding then run unlocked.
py::bytes merge_query_partials(const std::vector<py::bytes>& partials) {
  const auto views = views_of(partials);
  std::expected<QueryPartial, std::string> whole;
  std::vector<std::byte> encoded;
  {
    py::gil_scoped_release unlocked;
    whole = merged_query(views);
    if (whole) {
      encoded = kadu_wire::encode_partial(*whole);
    }
  }
  // Called only for its throw; the merged value is dropped because its encoding is already made.
  // When the merge failed, `encoded` is empty and is not returned.
  checked(std::move(whole));
  return bytes_of(encoded);
}

// Decoding and finishing run unlocked, and a failure of either lands in `report`. The dict is
// built from Python objects, so that waits until the GIL is back.
py::dict finish_query(const py::bytes& whole, unsigned threads) {
  const std::span<const std::byte> view = view_of(whole);
  std::expected<kadu_profile::QueryReport, std::string> report;
  {
    py::gil_scoped_release unlocked;
    auto partial = kadu_wire::decode_query_partial(view);
    report = partial ? kadu_profile::finish_query(std::move(*partial), threads)
                     : std::unexpected(partial.error());
  }
  return query_report_dict(checked(std::move(report)));
}

py::bytes calibration_partial(const std::string& path, std::uint64_t max_input_bytes) {
  // The advice names the Python keyword max_input_size, so that a message about the limit tells
  // the caller which argument to change. No progress callback is set, so the unlocked read has
  // none to call.
  const kadu_json::ReadOptions options{.progress = {},
                                       .max_input_bytes = max_input_bytes,
                                       .limit_advice = "; raise it with max_input_size="};
  std::expected<kadu_package::ColumnarProfile, std::string> profile;
  std::vector<std::byte> encoded;
  {
    py::gil_scoped_release unlocked;
    // Reads the whole capture, where query_partial maps only its own tiles.
    profile = kadu_json::read_profile_file(path, options);
    if (profile) {
      encoded = kadu_wire::encode_partial(kadu_profile::calibration_partial(*profile));
      // As in query_partial, the check follows the encoding: a change found here replaces the
      // profile with the error, and the bytes already made are discarded.
      if (auto unchanged = kadu_json::check_kadu_file_unchanged(*profile); !unchanged) {
        profile = std::unexpected(std::move(unchanged.error()));
      }
    }
  }
  if (!profile) {
    throw FormatError(profile.error());
  }
  return bytes_of(encoded);
}

// Follows merge_query_partials, except that an empty list succeeds and gives the encoding of an
// empty CalibrationPartial. The error about having no captures then comes from finish_calibration.
py::bytes merge_calibration_partials(const std::vector<py::bytes>& partials) {
  const auto views = views_of(partials);
  std::expected<CalibrationPartial, std::string> whole;
  std::vector<std::byte> encoded;
  {
    py::gil_scoped_release unlocked;
    whole = merged_calibration(views);
    if (whole) {
      encoded = kadu_wire::encode_partial(*whole);
    }
  }
  checked(std::move(whole));
  return bytes_of(encoded);
}

// The clock of the captures merged into `partial` (0 when unknown or when
// they differ), for naming which capture holds which clock.
std::uint64_t calibration_partial_clock_hz(const py::bytes& partial) {
  // Decodes the whole partial to read one field, and keeps the GIL while doing so. Bytes that
  // cannot be decoded raise ValueError.
  return checked(kadu_wire::decode_calibration_partial(view_of(partial))).clock_hz;
}

// The database of every capture merged into `whole`, refused (ValueError)
// with the library's message alone: which file holds which clock is known
// only to the caller, who adds clock_differences().
py::dict finish_calibration(const py::bytes& whole, const std::string& target,
                            const std::string& build_id) {
  const std::span<const std::byte> view = view_of(whole);
  std::expected<kadu_profile::CalibrationDatabase, std::string> database;
  std::string json;
  {
    py::gil_scoped_release unlocked;
    auto partial = kadu_wire::decode_calibration_partial(view);
    database = partial ? kadu_profile::finish_calibration(std::move(*partial), target, build_id)
                       : std::unexpected(partial.error());
    // The JSON text is rendered here, while unlocked, and handed over beside the database. After a
    // failure it stays empty and is not used, because checked() throws.
    if (database) {
      json = kadu_json::render_json(*database);
    }
  }
  return calibration_database_dict(checked(std::move(database)), json);
}

// The tool's second line when clocks differ, from each file's clock alone.
std::string clock_differences(const std::vector<std::string>& names,
                              const std::vector<std::uint64_t>& clocks) {
  // names[i] and clocks[i] describe the same file, so lists of different lengths cannot be paired
  // up.
  if (names.size() != clocks.size()) {
    throw std::invalid_argument("clock_differences: one clock per name is needed");
  }
  return kadu_json::clock_differences(names, clocks);
}

// The tile ranges of a query's tasks, [first, end) in capture order (see
// kadu_profile::tile_runs).
std::vector<std::pair<std::uint64_t, std::uint64_t>> tile_ranges(
    const py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>& tile_offsets,
    std::optional<std::uint64_t> tiles_per_task, std::uint64_t task_count) {
  if (tile_offsets.ndim() != 1) {
    throw std::invalid_argument("tile_offsets: expected one dimension, got " +
                                std::to_string(tile_offsets.ndim()));
  }
  // The span assumes values next to each other in memory. The parameter's c_style flag guarantees
  // that, and forcecast converts arrays of other number types to 64-bit unsigned first.
  const std::span<const std::uint64_t> offsets(tile_offsets.data(),
                                               static_cast<std::size_t>(tile_offsets.size()));
  // Equal neighbours are allowed, since a tile may hold no samples: 0, 4, 4, 9 passes, while 0, 5,
  // 3 is refused.
  if (!std::ranges::is_sorted(offsets)) {
    throw std::invalid_argument("tile_offsets: expected offsets that never fall");
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const kadu_profile::TileRun& run :
       kadu_profile::tile_runs(offsets, tiles_per_task, task_count)) {
    ranges.emplace_back(run.first, run.end);
  }
  return ranges;
}

// Takes the bytes and not a path, so the caller decides how the file's beginning is fetched.
bool is_kadu_file(const py::bytes& first_bytes) {
  return kadu_json::is_kadu_file(view_of(first_bytes));
}

// The value a pickle's `state` holds, made by `make` from its `size` items;
// a state of another length or with items of other types (a pickle from
// anywhere) raises ValueError naming `what`.
template <class Make>
auto unpickled(const py::tuple& state, std::size_t size, const char* what, Make make) {
  // Checked before `make` runs, because `make` indexes the items by position and relies on all of
  // them being there.
  if (state.size() != size) {
    throw py::value_error(std::string(what) + ": a pickled state holds " + std::to_string(size) +
                          " items, not " + std::to_string(state.size()));
  }
  try {
    return make(state);
  } catch (const py::cast_error&) {
    // Also reached by a number that does not fit its field, such as 4294967296 for the 32-bit
    // shared_base. Errors of other types pass through, among them the ValueError for a malformed
    // capture id.
    throw py::value_error(std::string(what) + ": a pickled state of the wrong types");
  } catch (const py::type_error&) {  // a text where bytes belong
    throw py::value_error(std::string(what) + ": a pickled state of the wrong types");
  }
}

// Both classes can be pickled because they travel to tasks in other processes. A pickled state is
// a plain tuple whose order is shared by the saving and loading lambdas, so a field added to one
// must be added to the other and to the item count.
void bind_frame_and_place(py::module_& module) {
  py::class_<TimeFrame>(module, "TimeFrame", "The time base a query's partials share")
      .def(py::init([](std::uint32_t shared_base, std::uint64_t crop) {
             return TimeFrame{.shared_base = shared_base, .crop = crop};
           }),
           py::arg("shared_base"), py::arg("crop"))
      .def_readonly("shared_base", &TimeFrame::shared_base)
      .def_readonly("crop", &TimeFrame::crop)
      .def(py::pickle([](const TimeFrame& f) { return py::make_tuple(f.shared_base, f.crop); },
                      [](const py::tuple& state) {
                        // Items are read back in the order make_tuple wrote them: shared_base,
                        // then crop.
                        return unpickled(state, 2, "TimeFrame", [](const py::tuple& items) {
                          return TimeFrame{.shared_base = items[0].cast<std::uint32_t>(),
                                           .crop = items[1].cast<std::uint64_t>()};
                        });
                      }));
  using kadu_profile::CapturePart;
  // The end of the range is not part of this class; query_partial takes it as a separate argument.
  // Python can construct and pickle an instance but gets no attributes to read its fields.
  py::class_<CapturePart>(module, "CapturePart",
                          "Where a task's tiles lie in the capture, and which capture it is")
      .def(py::init([](std::uint64_t capture_tiles, std::uint64_t first_tile,
                       std::uint64_t first_sample, const py::bytes& capture_id) {
             return CapturePart{.capture_tiles = capture_tiles,
                                .first_tile = first_tile,
                                .first_sample = first_sample,
                                .capture_id = capture_id_of(capture_id)};
           }),
           py::arg("capture_tiles"), py::arg("first_tile"), py::arg("first_sample"),
           py::arg("capture_id"))
      .def(py::pickle(
          [](const CapturePart& p) {
            // The id is stored as raw bytes, so that the pickle needs no class of its own for it.
            return py::make_tuple(p.capture_tiles, p.first_tile, p.first_sample,
                                  bytes_of(p.capture_id));
          },
          [](const py::tuple& state) {
            // The id goes through capture_id_of again, so an unpickled place meets the same check
            // as a constructed one.
            return unpickled(state, 4, "CapturePart", [](const py::tuple& items) {
              return CapturePart{.capture_tiles = items[0].cast<std::uint64_t>(),
                                 .first_tile = items[1].cast<std::uint64_t>(),
                                 .first_sample = items[2].cast<std::uint64_t>(),
                                 .capture_id = capture_id_of(items[3].cast<py::bytes>())};
            });
          }));
}

}  // namespace

void bind_partial(py::module_& module) {
  // The sample count is the last tile offset: offsets 0, 4, 9 mean two tiles and 9 samples, and an
  // outline without offsets counts 0. The array properties copy on each access, so changing a
  // returned array leaves the outline as it was, and a loop should keep the array instead of
  // asking again.
  py::class_<KaduOutline>(module, "Outline", "What a .kadu capture holds, read without its samples")
      .def_property_readonly("tile_count",
                             [](const KaduOutline& o) { return o.physical_tile.size(); })
      .def_property_readonly(
          "sample_count",
          [](const KaduOutline& o) { return o.tile_offsets.empty() ? 0 : o.tile_offsets.back(); })
      .def_readonly("clock_hz", &KaduOutline::clock_hz)
      .def_property_readonly(
          "tile_offsets", [](const KaduOutline& o) { return array_of(o.tile_offsets); },
          "Tile t holds samples [tile_offsets[t], tile_offsets[t + 1])")
      .def_property_readonly(
          "physical_tiles", [](const KaduOutline& o) { return array_of(o.physical_tile); },
          "The physical number of each tile, in capture order")
      .def_property_readonly(
          "first_readings", [](const KaduOutline& o) { return array_of(o.first_readings); },
          "The start reading of the first sample of each tile that holds one")
      .def_property_readonly(
          "capture_id", [](const KaduOutline& o) { return bytes_of(o.capture_id); },
          "The capture's identity (16 bytes), which every task checks the file it opens against");
  module.def("read_outline", &read_outline, py::arg("path"),
             "The outline of the .kadu capture at `path`; FormatError when it is none");
  // Registered before the functions that take these classes, so that the signatures pybind11
  // writes into their docstrings show the Python names.
  bind_frame_and_place(module);
  module.def("query_time_frame", &query_time_frame, py::arg("outline"), py::arg("query"),
             "The time frame of a query over the whole capture");
  module.def("query_partial", &query_partial, py::arg("path"), py::arg("query"), py::arg("frame"),
             py::arg("place"), py::arg("end_tile"),
             "The partial of tiles [place.first_tile, end_tile) of a .kadu capture, as bytes; "
             "FormatError unless the file holds the capture place.capture_id names");
  module.def("tile_ranges", &tile_ranges, py::arg("tile_offsets"), py::arg("tiles_per_task"),
             py::arg("task_count"), "The tile ranges [first, end) of a query's tasks");
  // Exported so that Python knows how many bytes to read before it calls is_kadu_file.
  module.attr("kadu_magic_bytes") = kadu_json::k_kadu_magic_bytes;
  module.def("is_kadu_file", &is_kadu_file, py::arg("first_bytes"),
             "Whether a file's first kadu_magic_bytes bytes open a .kadu capture");
  // The caller must keep the tile order, also when merging in a tree: the results for tiles [0, 4)
  // and [4, 8) can be merged, and that whole then goes before the one for [8, 12).
  module.def("merge_query_partials", &merge_query_partials, py::arg("partials"),
             "Query partials of adjacent tile ranges, in order, merged into one");
  module.def("finish_query", &finish_query, py::arg("whole"), py::arg("threads"),
             "The report of a partial covering every tile, as run_query gives it");
  module.def("calibration_partial", &calibration_partial, py::arg("path"),
             py::arg("max_input_bytes"), "The calibration partial of one capture, in any form");
  module.def("merge_calibration_partials", &merge_calibration_partials, py::arg("partials"),
             "Calibration partials merged into one (none: a partial of no captures)");
  module.def("calibration_partial_clock_hz", &calibration_partial_clock_hz, py::arg("partial"),
             "The clock of a calibration partial's captures; 0 when unknown or they differ");
  module.def("finish_calibration", &finish_calibration, py::arg("whole"), py::arg("target"),
             py::arg("build_id"), "The calibration database, as calibrate gives it");
  module.def("clock_differences", &clock_differences, py::arg("names"), py::arg("clocks"),
             "Which file holds which clock, as the tool says it when clocks differ");
}

}  // namespace kadu_python
