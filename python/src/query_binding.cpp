#include "bindings.hpp"
#include "capture.hpp"
#include "python_text.hpp"
#include "query_flags.hpp"
#include "report_export.hpp"
#include "tool_message.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <set>

namespace kadu_python {

namespace {

namespace py = pybind11;
using kadu_profile::GroupSummary;
using kadu_profile::QueryReport;
using kadu_profile::SampleRecord;

template <class T, class Record, class Field>
py::array_t<T> column(const std::vector<Record>& records, Field field) {
  py::array_t<T> out(static_cast<py::ssize_t>(records.size()));
  T* values = out.mutable_data();
  for (const Record& record : records) {
    *values++ = static_cast<T>(field(record));
  }
  return out;
}

// The groups as columns under the names of the tool's JSON fields, then one
// column per dimension name ("dimensions.NAME", as in its CSV), None where a
// group lacks it.
py::dict group_columns(const QueryReport& report) {
  const std::vector<GroupSummary>& g = report.groups;
  const bool clock_known = report.clock_hz != 0;
  py::dict columns;
  py::list names;
  for (const GroupSummary& group : g) {
    names.append(python_text(group.name));
  }
  columns["name"] = names;
  columns["sample_count"] = column<std::uint64_t>(g, [](auto& x) { return x.sample_count; });
  columns["tile_count"] = column<std::uint64_t>(g, [](auto& x) { return x.tile_count; });
  columns["phase_count"] = column<std::uint64_t>(g, [](auto& x) { return x.phase_count; });
  columns["phase_cycles"] = column<std::uint64_t>(g, [](auto& x) { return x.phase_cycles; });
  // Without a clock there is no time in ms: NaN, as the tool's JSON says null.
  columns["phase_ms"] = column<double>(g, [clock_known](auto& x) {
    return clock_known ? x.phase_ms : std::numeric_limits<double>::quiet_NaN();
  });
  columns["work_cycles"] = column<std::uint64_t>(g, [](auto& x) { return x.work_cycles; });
  columns["average_active_tiles"] =
      column<double>(g, [](auto& x) { return x.average_active_tiles; });
  columns["mean_cycles"] = column<double>(g, [](auto& x) { return x.mean_cycles; });
  columns["p50_cycles"] = column<std::uint32_t>(g, [](auto& x) { return x.p50_cycles; });
  columns["p95_cycles"] = column<std::uint32_t>(g, [](auto& x) { return x.p95_cycles; });
  columns["maximum_cycles"] = column<std::uint32_t>(g, [](auto& x) { return x.maximum_cycles; });
  columns["first_offset"] = column<std::uint64_t>(g, [](auto& x) { return x.first_offset; });
  columns["last_offset"] = column<std::uint64_t>(g, [](auto& x) { return x.last_offset; });
  std::set<std::string> dimension_names;
  for (const GroupSummary& group : g) {
    for (const auto& [name, value] : group.dimensions) {
      dimension_names.insert(name);
    }
  }
  for (const std::string& name : dimension_names) {
    py::list values;
    for (const GroupSummary& group : g) {
      const auto found = group.dimensions.find(name);
      values.append(found == group.dimensions.end() ? py::object(py::none())
                                                    : py::object(python_text(found->second)));
    }
    columns[python_text("dimensions." + name)] = values;
  }
  return columns;
}

// The listed samples as columns under the tool's JSON field names; each
// sample's metadata is a list of {"name", "value"} dicts, as in that JSON.
py::dict sample_columns(const QueryReport& report) {
  const std::vector<SampleRecord>& s = report.samples;
  py::dict columns;
  columns["physical_tile"] = column<std::uint32_t>(s, [](auto& x) { return x.physical_tile; });
  columns["offset"] = column<std::uint64_t>(s, [](auto& x) { return x.offset; });
  columns["duration"] = column<std::uint32_t>(s, [](auto& x) { return x.duration; });
  columns["phase"] = column<std::uint32_t>(s, [](auto& x) { return x.phase; });
  columns["epoch"] = column<std::uint32_t>(s, [](auto& x) { return x.epoch; });
  py::list kinds;
  py::list operations;
  py::list kernels;
  py::list metadata;
  for (const SampleRecord& sample : s) {
    kinds.append(python_text(sample.kind));
    operations.append(python_text(sample.operation));
    kernels.append(python_text(sample.kernel));
    py::list entries;
    for (const auto& entry : sample.metadata) {
      py::dict pair;
      pair["name"] = python_text(entry.name);
      pair["value"] = python_text(entry.value);
      entries.append(pair);
    }
    metadata.append(entries);
  }
  columns["kind"] = kinds;
  columns["operation"] = operations;
  columns["kernel"] = kernels;
  columns["metadata"] = metadata;
  return columns;
}

py::dict run_query(const Capture& capture, const kadu_profile::Query& query, unsigned threads) {
  QueryReport report;
  {
    py::gil_scoped_release unlocked;
    report = kadu_profile::query(capture.profile, query, threads);
  }
  return query_report_dict(report);
}

}  // namespace

// Read by the tool's own parser so that a setting means the same in both
// and is refused with the same message.
kadu_profile::Query parse_query(std::vector<std::string> flags) {
  CLI::App command("query");
  kadu_tool::QueryArguments arguments;
  kadu_tool::add_query_settings(command, arguments);
  std::ranges::reverse(flags);  // CLI11 takes the arguments last first
  try {
    command.parse(flags);
  } catch (const CLI::ParseError& error) {
    throw std::invalid_argument(
        kadu_io::message_text(error.what(), kadu_tool::k_parse_message_characters));
  }
  auto query = kadu_tool::to_query(arguments);
  if (!query) {
    throw std::invalid_argument(without_tool_prefix(query.error().text));
  }
  return std::move(*query);
}

py::dict query_report_dict(const QueryReport& report) {
  py::dict out;
  out["clock_hz"] = report.clock_hz;
  out["tile_count"] = report.tile_count;
  out["sample_count"] = report.sample_count;
  out["matched_sample_count"] = report.matched_sample_count;
  out["profile_span_cycles"] = report.profile_span_cycles;
  out["profile_span_ms"] =
      report.clock_hz == 0 ? std::numeric_limits<double>::quiet_NaN() : report.profile_span_ms;
  out["at_offset"] =
      report.at_offset ? py::object(py::int_(*report.at_offset)) : py::object(py::none());
  out["groups"] = group_columns(report);
  out["samples"] = sample_columns(report);
  return out;
}

void bind_query(py::module_& module) {
  py::class_<kadu_profile::Query>(module, "Query", "A parsed query");
  module.def("parse_query", &parse_query, py::arg("flags"),
             "The query that the query command's flags ask for; ValueError with the tool's "
             "message when one is wrong");
  module.def(
      "run_query",
      [](const Capture& capture, const kadu_profile::Query& query, unsigned threads) {
        return checked_use(capture, [&] { return run_query(capture, query, threads); });
      },
      py::arg("capture"), py::arg("query"), py::arg("threads"),
      "Runs a query on up to `threads` threads (0: every hardware thread)");
}

}  // namespace kadu_python
