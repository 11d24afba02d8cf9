// The diff of two captures for kadu.diff, as columns the package turns into
// a DataFrame, and the rank test and Holm's adjustment on their own, so that
// the package's tests can hold them against SciPy. The diff releases the GIL
// while both captures are scanned.
#include "bindings.hpp"
#include "capture.hpp"
#include "python_text.hpp"
#include "report_export.hpp"

#include <kadu_profile/diff.hpp>
#include <kadu_profile/rank_test.hpp>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_python {
namespace {

namespace py = pybind11;
using kadu_profile::DiffReport;
using kadu_profile::DiffSide;
using kadu_profile::GroupChange;
using kadu_profile::GroupSummary;
using kadu_profile::RankTest;

// Arrays of exactly these types: numpy's safe casts only, so that a
// negative or too large number is refused rather than wrapped.
using Cycles = py::array_t<std::uint32_t, py::array::c_style>;
using Counts = py::array_t<std::uint64_t, py::array::c_style>;

constexpr double k_missing = std::numeric_limits<double>::quiet_NaN();

// The column of `value(change)` over every group of `diff`.
template <class T, class Value>
py::array_t<T> change_column(const DiffReport& diff, Value value) {
  py::array_t<T> out(static_cast<py::ssize_t>(diff.groups.size()));
  T* values = out.mutable_data();
  for (const GroupChange& change : diff.groups) {
    *values++ = static_cast<T>(value(change));
  }
  return out;
}

// A test's field, NaN for a group without a test.
template <class Field>
py::array_t<double> test_column(const DiffReport& diff, Field field) {
  return change_column<double>(diff, [field](const GroupChange& change) {
    return change.test ? static_cast<double>(field(*change.test)) : k_missing;
  });
}

py::dict side_dict(const DiffSide& side) {
  py::dict out;
  put_capture_counts(out, side);
  out["figure_total"] = side.figure_total;
  return out;
}

// The name of the figure a diff of `sort_by` ranks by, as a query's group
// columns name it (ranking_figure in kadu_profile/diff.hpp picks it).
std::string_view ranking_figure_name(kadu_profile::SortBy sort_by) {
  switch (sort_by) {
    case kadu_profile::SortBy::PhaseCycles:
      return "phase_cycles";
    case kadu_profile::SortBy::WorkCycles:
    case kadu_profile::SortBy::Name:
      return "work_cycles";
    case kadu_profile::SortBy::MaximumCycles:
      return "maximum_cycles";
    case kadu_profile::SortBy::Samples:
      return "sample_count";
  }
  return "phase_cycles";
}

// One side's groups in the diff's order, a group the side lacks as an
// empty summary (its row masked by "<side>_present").
std::vector<GroupSummary> side_groups(const DiffReport& diff,
                                      std::optional<GroupSummary> GroupChange::*side) {
  std::vector<GroupSummary> groups;
  groups.reserve(diff.groups.size());
  for (const GroupChange& change : diff.groups) {
    groups.push_back((change.*side).value_or(GroupSummary{}));
  }
  return groups;
}

py::dict group_change_columns(const DiffReport& diff) {
  py::dict out;
  std::vector<GroupSummary> keys;
  keys.reserve(diff.groups.size());
  py::list statuses;
  for (const GroupChange& change : diff.groups) {
    keys.push_back(GroupSummary{.name = change.name, .dimensions = change.dimensions});
    statuses.append(python_text(kadu_profile::change_status_name(change.status)));
  }
  // Only the names and dimension columns of these are filled in.
  out["keys"] = group_columns(keys, true);
  out["status"] = statuses;
  out["base_present"] =
      change_column<bool>(diff, [](const GroupChange& change) { return change.base.has_value(); });
  out["new_present"] = change_column<bool>(
      diff, [](const GroupChange& change) { return change.changed.has_value(); });
  out["base_figure"] = change_column<std::uint64_t>(
      diff, [](const GroupChange& change) { return change.base_figure; });
  out["new_figure"] = change_column<std::uint64_t>(
      diff, [](const GroupChange& change) { return change.changed_figure; });
  out["change"] =
      change_column<std::int64_t>(diff, [](const GroupChange& change) { return change.change; });
  out["percent"] = change_column<double>(
      diff, [](const GroupChange& change) { return change.percent.value_or(k_missing); });
  out["base"] = group_columns(side_groups(diff, &GroupChange::base), diff.base.clock_hz != 0);
  out["new"] = group_columns(side_groups(diff, &GroupChange::changed), diff.changed.clock_hz != 0);
  out["tested"] =
      change_column<bool>(diff, [](const GroupChange& change) { return change.test.has_value(); });
  out["p_value"] = test_column(diff, [](const RankTest& test) { return test.p_value; });
  out["adjusted_p_value"] = change_column<double>(
      diff, [](const GroupChange& change) { return change.adjusted_p_value.value_or(k_missing); });
  out["shift"] = test_column(diff, [](const RankTest& test) { return test.shift; });
  // Masked by "tested" where there is no test.
  out["shift_low"] = change_column<std::int64_t>(
      diff, [](const GroupChange& change) { return change.test ? change.test->shift_low : 0; });
  out["shift_high"] = change_column<std::int64_t>(
      diff, [](const GroupChange& change) { return change.test ? change.test->shift_high : 0; });
  out["u"] = test_column(diff, [](const RankTest& test) { return test.u_statistic; });
  out["z"] = test_column(diff, [](const RankTest& test) { return test.z; });
  return out;
}

py::dict diff_dict(const DiffReport& diff) {
  py::dict out;
  out["base"] = side_dict(diff.base);
  out["new"] = side_dict(diff.changed);
  out["ranking_figure"] = python_text(ranking_figure_name(diff.query.sort_by));
  out["group_by"] = python_text(kadu_profile::group_by_name(diff.query.group_by));
  out["alpha"] = diff.options.alpha;
  out["confidence"] = diff.options.confidence;
  out["least_tested_samples"] = kadu_profile::k_least_tested_samples;
  out["tested_groups"] = diff.tested_groups;
  out["groups"] = group_change_columns(diff);
  return out;
}

py::dict run_diff(const Capture& base, const Capture& changed, const kadu_profile::Query& query,
                  double alpha, unsigned threads) {
  // Refused here, not in the library, where the contract leaves it to callers.
  if (!(alpha > 0.0 && alpha < 1.0)) {
    throw py::value_error("alpha: expected a number between 0 and 1 (both excluded), got " +
                          py::repr(py::float_(alpha)).cast<std::string>());
  }
  const kadu_profile::DiffOptions options{.alpha = alpha, .threads = threads};
  DiffReport diff = checked_use(base, [&] {
    return checked_use(changed, [&] {
      py::gil_scoped_release unlocked;
      return kadu_profile::diff_captures(base.profile, changed.profile, query, options);
    });
  });
  return diff_dict(diff);
}

// The histogram of parallel arrays of distinct ascending cycles and their
// counts; ValueError naming `side` for anything else, which the test's
// preconditions do not allow.
std::vector<kadu_profile::DurationCount> histogram_of(const char* side, const Cycles& cycles,
                                                      const Counts& counts) {
  if (cycles.ndim() != 1 || counts.ndim() != 1 || cycles.size() != counts.size()) {
    throw py::value_error(std::string(side) +
                          ": cycles and counts must be one-dimensional and of one length");
  }
  const auto cycle = cycles.unchecked<1>();
  const auto count = counts.unchecked<1>();
  std::vector<kadu_profile::DurationCount> histogram;
  histogram.reserve(static_cast<std::size_t>(cycles.size()));
  std::uint64_t total = 0;
  for (py::ssize_t i = 0; i < cycles.size(); ++i) {
    if (count(i) == 0) {
      throw py::value_error(std::string(side) + ": every count must be at least 1");
    }
    if (count(i) > std::numeric_limits<std::uint64_t>::max() - total) {
      throw py::value_error(std::string(side) + ": the counts add up past 2**64 - 1");
    }
    total += count(i);
    if (i > 0 && cycle(i) <= cycle(i - 1)) {
      throw py::value_error(std::string(side) + ": cycles must be distinct and ascending");
    }
    histogram.push_back({.cycles = cycle(i), .count = count(i)});
  }
  return histogram;
}

py::object rank_test(const Cycles& base_cycles, const Counts& base_counts, const Cycles& new_cycles,
                     const Counts& new_counts, double confidence) {
  if (!(confidence > 0.0 && confidence < 1.0)) {
    throw py::value_error("confidence: expected a number between 0 and 1 (both excluded)");
  }
  const auto base = histogram_of("base", base_cycles, base_counts);
  const auto changed = histogram_of("new", new_cycles, new_counts);
  std::optional<RankTest> test;
  {
    py::gil_scoped_release unlocked;
    test = kadu_profile::rank_test(base, changed, confidence);
  }
  if (!test) {
    return py::none();
  }
  py::dict out;
  out["base_samples"] = test->base_samples;
  out["new_samples"] = test->changed_samples;
  out["u"] = test->u_statistic;
  out["z"] = test->z;
  out["p_value"] = test->p_value;
  out["shift"] = test->shift;
  out["shift_low"] = test->shift_low;
  out["shift_high"] = test->shift_high;
  out["new_longer"] = test->changed_longer();
  return out;
}

std::vector<double> holm_adjusted(const std::vector<double>& p_values) {
  for (const double p : p_values) {
    if (!(p >= 0.0 && p <= 1.0)) {
      throw py::value_error("p_values: every value must lie in [0, 1], got " +
                            py::repr(py::float_(p)).cast<std::string>());
    }
  }
  return kadu_profile::holm_adjusted(p_values);
}

}  // namespace

void bind_diff(py::module_& module) {
  module.def("run_diff", &run_diff, py::arg("base"), py::arg("new"), py::arg("query"),
             py::arg("alpha"), py::arg("threads"),
             "The diff of two captures under one query, both scanned at once on up to `threads` "
             "threads (0: every hardware thread)");
  module.def("rank_test", &rank_test, py::arg("base_cycles"), py::arg("base_counts"),
             py::arg("new_cycles"), py::arg("new_counts"), py::arg("confidence") = 0.95,
             "Mann-Whitney U and the Hodges-Lehmann shift of two duration histograms; None "
             "when a side holds fewer samples than the test needs");
  module.def("holm_adjusted", &holm_adjusted, py::arg("p_values"),
             "Holm's step-down adjustment of p-values tested at once, in the order given");
  module.attr("least_tested_samples") = kadu_profile::k_least_tested_samples;
}

}  // namespace kadu_python
