// Timeline summaries for Python: the library's arrays handed to numpy
// without a copy, and the per-tile index a Profile keeps between calls.
#include "bindings.hpp"
#include "capture.hpp"
#include "python_text.hpp"

#include <kadu_profile/kadu_profile.hpp>
#include <kadu_profile/timeline.hpp>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kadu_python {
namespace {

namespace py = pybind11;
using kadu_profile::TimelineIndex;
using kadu_profile::TimelineSummary;

// `values` as a numpy array of `shape`, owning the vector's memory.
template <class T>
py::array_t<T> array_of(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
  // The vector moves to the heap first, so its buffer keeps one address after this function
  // returns. The data pointer is taken after that move.
  auto owned = std::make_unique<std::vector<T>>(std::move(values));
  T* data = owned->data();
  // The unique_ptr still owns the vector while the capsule is built, so a throw here frees it.
  // Releasing it afterwards leaves the capsule as sole owner, and the vector is deleted once.
  py::capsule owner(owned.get(),
                    [](void* pointer) { delete static_cast<std::vector<T>*>(pointer); });
  static_cast<void>(owned.release());
  // Given a base object, pybind11 wraps the buffer instead of copying it. The shape's product must
  // equal the vector's size; nothing here checks that.
  return py::array_t<T>(std::move(shape), data, owner);
}

// Matches the exact lower-case spelling. run_timeline calls this before it releases the GIL, so a
// wrong name raises ValueError before the capture is scanned.
kadu_profile::GroupBy timeline_grouping(const std::string& name) {
  if (name == "kernel") {
    return kadu_profile::GroupBy::Kernel;
  }
  if (name == "operation") {
    return kadu_profile::GroupBy::Operation;
  }
  if (name == "phase") {
    return kadu_profile::GroupBy::Phase;
  }
  throw py::value_error("group_by: expected one of 'kernel', 'operation', 'phase'; got '" + name +
                        "'");
}

py::dict summary_dict(TimelineSummary&& summary, const kadu_package::ColumnarProfile& profile,
                      bool grouped) {
  // Read before `summary.tiles` is moved out below, since a moved-from vector no longer has its
  // length.
  const auto rows = static_cast<py::ssize_t>(summary.tiles.size());
  const auto buckets = static_cast<py::ssize_t>(summary.buckets);
  py::dict out;
  out["first_cycle"] = summary.first_cycle;
  out["bucket_cycles"] = summary.bucket_cycles;
  out["buckets"] = summary.buckets;
  out["shared_base"] = summary.frame.shared_base;
  out["crop"] = summary.frame.crop;
  // Summary rows hold tile positions within the capture; this looks up the physical number of
  // each. With tiles {2, 5}, row 1 gets physical_tile[5]. It must run before the tiles are moved
  // away.
  std::vector<std::uint32_t> physical(summary.tiles.size());
  for (std::size_t row = 0; row < summary.tiles.size(); ++row) {
    physical[row] = profile.tiles.physical_tile[summary.tiles[row]];
  }
  out["physical_tiles"] = array_of(std::move(physical), {rows});
  out["tiles"] = array_of(std::move(summary.tiles), {rows});
  // The flat vector is read in row-major order: row r, bucket b, kind k lies at (r * buckets + b)
  // * k_timeline_kinds + k. The two-dimensional arrays below follow the same rule, so with 10
  // buckets, row 2, bucket 3 is element 23.
  out["kind_cycles"] =
      array_of(std::move(summary.kind_cycles),
               {rows, buckets, static_cast<py::ssize_t>(kadu_profile::k_timeline_kinds)});
  // None tells the caller that no group was asked for, which an array of zeros could not. Both
  // arms become py::object because a conditional needs one common type.
  out["group_cycles"] = grouped
                            ? py::object(array_of(std::move(summary.group_cycles), {rows, buckets}))
                            : py::object(py::none());
  out["sample_counts"] = array_of(std::move(summary.sample_counts), {rows, buckets});
  out["longest_cycles"] = array_of(std::move(summary.longest_cycles), {rows, buckets});
  // -1 where no sample starts, as numbers of samples are int64 elsewhere.
  std::vector<std::int64_t> longest(summary.longest_sample.size());
  // This column is rebuilt rather than moved, because its element type changes from unsigned to
  // signed.
  for (std::size_t cell = 0; cell < longest.size(); ++cell) {
    const std::uint64_t number = summary.longest_sample[cell];
    longest[cell] = number == kadu_profile::k_no_sample ? -1 : static_cast<std::int64_t>(number);
  }
  out["longest_sample"] = array_of(std::move(longest), {rows, buckets});
  return out;
}

py::dict run_timeline(const Capture& capture, const kadu_profile::Query& query, std::uint64_t start,
                      std::optional<std::uint64_t> end, std::uint32_t buckets,
                      std::optional<std::vector<std::uint32_t>> tiles,
                      std::optional<std::string> group_by, std::optional<std::string> group,
                      const TimelineIndex* index, unsigned threads) {
  kadu_profile::TimelineRequest request;
  request.window_start = start;
  request.window_end = end;
  request.max_buckets = buckets;
  if (tiles) {
    request.tiles = std::move(*tiles);
  }
  // A group without group_by is looked up among kernels. The reverse, group_by without a group, is
  // an error, as there would be nothing to count.
  if (group) {
    request.group = kadu_profile::TimelineGroup{timeline_grouping(group_by.value_or("kernel")),
                                                std::move(*group)};
  } else if (group_by) {
    throw py::value_error("group_by needs group, the name of the group whose cycles to count");
  }
  // Declared outside the unlocked block so the result outlives it: the work runs without the GIL,
  // while raising and building the dict happen with it held again.
  std::expected<TimelineSummary, kadu_profile::TimelineProblem> summary;
  std::uint64_t window_end = 0;
  {
    py::gil_scoped_release unlocked;
    const kadu_profile::TimeFrame frame = kadu_profile::query_time_frame(capture.profile, query);
    // Only a missing end is replaced by the span of the whole capture; an explicit 0 stays 0. The
    // index, when given, supplies that span in place of the profile.
    window_end =
        end.value_or(index != nullptr ? kadu_profile::timeline_span(*index, frame)
                                      : kadu_profile::profile_span(capture.profile,
                                                                   frame.shared_base, frame.crop));
    // Overwrites the optional set earlier, so the window the library uses and the `window_end`
    // reported to Python are the same number.
    request.window_end = window_end;
    summary = index != nullptr
                  ? kadu_profile::timeline_summary(capture.profile, query, request, threads, *index)
                  : kadu_profile::timeline_summary(capture.profile, query, request, threads);
  }
  if (!summary) {
    throw py::value_error(summary.error().message);
  }
  py::dict out = summary_dict(std::move(*summary), capture.profile, request.group.has_value());
  out["window_start"] = start;
  out["window_end"] = window_end;
  return out;
}

// The samples of capture tile positions `tiles` with a cycle in [start,
// end) on the time base of `shared_clock`, in row then capture order: what a
// picture zoomed in far enough draws one by one. None, and complete false,
// when there are more than `limit`.
py::dict window_samples(const Capture& capture, const std::vector<std::uint32_t>& tiles,
                        std::uint64_t start, std::uint64_t end, bool shared_clock,
                        std::uint64_t limit) {
  const kadu_package::ColumnarProfile& profile = capture.profile;
  // Six parallel vectors, one entry per sample found. They must be appended to and cleared
  // together, as a single count later shapes all the arrays.
  std::vector<std::uint32_t> rows;
  std::vector<std::uint64_t> numbers;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> cycles;
  std::vector<std::uint8_t> kinds;
  std::vector<std::uint32_t> kernels;
  bool complete = true;
  {
    py::gil_scoped_release unlocked;
    kadu_profile::Query query;
    query.shared_clock = shared_clock;
    const kadu_profile::TimeFrame frame = kadu_profile::query_time_frame(profile, query);
    for (std::uint32_t row = 0; row < tiles.size() && complete; ++row) {
      // An unknown tile position is skipped but still uses up its row number, so rows keep
      // matching the caller's list. With 100 tiles, {3, 500, 4} yields rows 0 and 2.
      if (tiles[row] >= profile.tile_count()) {
        continue;
      }
      kadu_package::for_each_tile_segment(
          profile, tiles[row], tiles[row] + 1, [&](const kadu_package::TileSegment& segment) {
            // `complete` is tested here as well as in the outer loop, because the break below
            // leaves only the current segment. Without the test, a later segment of the same tile
            // would start refilling the cleared vectors.
            for (std::size_t position = segment.begin; position < segment.end && complete;
                 ++position) {
              const kadu_profile::SamplePlacement placed = kadu_profile::place_sample(
                  segment.chunk->start_cycle[position], segment.chunk->end_cycle[position],
                  frame.shared_base, frame.crop);
              // Half-open overlap test. For the window [100, 200), a sample at offset 90 with 10
              // cycles ends at 100 and is skipped, while one with 11 cycles is kept. Zero-length
              // samples need their own test, since one at offset 150 would pass the other two.
              if (placed.sample_duration == 0 || placed.offset >= end ||
                  placed.offset + placed.sample_duration <= start) {
                continue;
              }
              // Tested before appending, so exactly `limit` samples still count as complete and
              // the next match empties the result. With a limit of 0, any match makes it
              // incomplete.
              if (numbers.size() == limit) {
                // More than the caller can use: none, rather than an arbitrary cut.
                complete = false;
                rows.clear();
                numbers.clear();
                offsets.clear();
                cycles.clear();
                kinds.clear();
                kernels.clear();
                break;
              }
              rows.push_back(row);
              // The number counts across the whole capture, not within the chunk, so it is also
              // the sample's index in the arrays of sample_columns.
              numbers.push_back(segment.chunk->first_sample + position);
              offsets.push_back(placed.offset);
              cycles.push_back(placed.sample_duration);
              // The stored value of the kind, which is its index in `step_kind_names`.
              kinds.push_back(static_cast<std::uint8_t>(segment.chunk->kind[position]));
              kernels.push_back(segment.chunk->kernel[position]);
            }
          });
    }
  }
  // Python strings can be made only now that the GIL is held again. The list has one name per
  // sample, repeats included, and an id beyond the dictionary is never used to index it.
  py::list kernel_names;
  for (const std::uint32_t id : kernels) {
    kernel_names.append(python_text(id < profile.texts.size() ? profile.texts[id] : ""));
  }
  // Taken before `numbers` is moved. When the limit was passed it is 0, and each array comes back
  // empty.
  const auto count = static_cast<py::ssize_t>(numbers.size());
  py::dict out;
  out["row"] = array_of(std::move(rows), {count});
  out["sample"] = array_of(std::move(numbers), {count});
  out["offset"] = array_of(std::move(offsets), {count});
  out["cycles"] = array_of(std::move(cycles), {count});
  out["kind"] = array_of(std::move(kinds), {count});
  out["kernel"] = kernel_names;
  out["complete"] = complete;
  return out;
}

}  // namespace

void bind_timeline(py::module_& module) {
  // Bound without a constructor or methods: Python can only receive an index from `timeline_index`
  // and hand it back to `timeline`.
  py::class_<TimelineIndex>(module, "TimelineIndex",
                            "Per tile of one capture: whether its starts never go back, its "
                            "longest sample and latest end, on one time base");
  module.def(
      "timeline_index",
      [](const Capture& capture, bool shared_clock, unsigned threads) {
        return checked_use(capture, [&] {
          kadu_profile::Query query;
          query.shared_clock = shared_clock;
          // The lock is retaken when this lambda returns, before pybind11 wraps the index as a
          // Python object.
          py::gil_scoped_release unlocked;
          return kadu_profile::build_timeline_index(
              capture.profile, kadu_profile::query_time_frame(capture.profile, query), threads);
        });
      },
      py::arg("capture"), py::arg("shared_clock"), py::arg("threads"),
      "The timeline index of a capture on its time base (with or without the shared clock)");
  module.def(
      "timeline",
      [](const Capture& capture, const kadu_profile::Query& query, std::uint64_t start,
         std::optional<std::uint64_t> end, std::uint32_t buckets,
         std::optional<std::vector<std::uint32_t>> tiles, std::optional<std::string> group_by,
         std::optional<std::string> group, const TimelineIndex* index, unsigned threads) {
        return checked_use(capture, [&] {
          // The optional arguments are moved out of the enclosing call, so this body must run at
          // most once per call. A Python None for `index` arrives as a null pointer, which selects
          // the path without an index.
          return run_timeline(capture, query, start, end, buckets, std::move(tiles),
                              std::move(group_by), std::move(group), index, threads);
        });
      },
      py::arg("capture"), py::arg("query"), py::arg("start"), py::arg("end"), py::arg("buckets"),
      py::arg("tiles"), py::arg("group_by"), py::arg("group"), py::arg("index").none(true),
      py::arg("threads"),
      "The timeline summary of a capture: per row and bucket, the cycles of each kind and more");
  module.def(
      "window_samples",
      [](const Capture& capture, const std::vector<std::uint32_t>& tiles, std::uint64_t start,
         std::uint64_t end, bool shared_clock, std::uint64_t limit) {
        return checked_use(capture, [&] {
          return window_samples(capture, tiles, start, end, shared_clock, limit);
        });
      },
      py::arg("capture"), py::arg("tiles"), py::arg("start"), py::arg("end"),
      py::arg("shared_clock"), py::arg("limit"),
      "The samples of tile positions with a cycle in [start, end); none past `limit`");
}

}  // namespace kadu_python
