/*
 * Turns a query from Python's typed settings into the engine's query, runs it over a capture, and
 * turns the report into dicts of columns. Settings enter through make_query, which looks names up
 * in the library's tables and validates the finished query, so a bad setting raises ValueError
 * before anything runs. run_query does the engine work without the GIL and takes it back to build
 * Python objects. The columns come from field descriptors rather than hand-written lists; group
 * dimensions, whose names vary with the data, are added separately. A query also travels as wire
 * codec bytes when pickled, which skips the settings path.
 */
#include "bindings.hpp"
#include "capture.hpp"
#include "python_text.hpp"
#include "report_export.hpp"

#include <kadu_profile/kadu_profile.hpp>
#include <kadu_wire/query_codec.hpp>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kadu_python {

namespace {

namespace py = pybind11;
using kadu_profile::GroupSummary;
using kadu_profile::QueryReport;
using kadu_profile::SampleRecord;

template <class T, class Record, class Field>
py::array_t<T> column(const std::vector<Record>& records, Field field) {
  // Allocated once at its final size, so the loop below can write through a bare pointer. This
  // holds only while each record yields exactly one value; a loop that skipped records would leave
  // uninitialised elements at the end.
  py::array_t<T> out(static_cast<py::ssize_t>(records.size()));
  T* values = out.mutable_data();
  for (const Record& record : records) {
    *values++ = static_cast<T>(field(record));
  }
  return out;
}

// The column of `field` over `records`, under the field's name: numbers as
// arrays, texts as lists of str, metadata entries as lists of {"name",
// "value"} dicts (as in the tool's JSON). A time in ms is NaN without a
// clock, as the tool's JSON says null.
template <class Record, class Value>
py::object field_column(const std::vector<Record>& records,
                        const kadu_package::Field<Record, Value>& field, bool clock_known) {
  const auto member = field.member;
  if constexpr (std::is_arithmetic_v<Value>) {
    // Decided once per column, not per record. quiet_NaN() is 0 for integer types, so a field that
    // counts as milliseconds must be floating point for the unknown mark to show.
    const bool unknown = !clock_known && kadu_profile::is_milliseconds_field(field.name);
    return column<Value>(records, [member, unknown](const Record& record) {
      return unknown ? std::numeric_limits<Value>::quiet_NaN() : record.*member;
    });
  } else {
    // Texts and metadata have no fixed-width array element, so they become one Python object per
    // record, in the same order as the arrays; row i of every column describes the same record.
    py::list values;
    for (const Record& record : records) {
      if constexpr (std::is_same_v<Value, std::string>) {
        values.append(python_text(record.*member));
      } else {
        // A new list for each record, because append stores a reference: one shared list would
        // make every row show the same entries. A record without metadata gets an empty list, not
        // None.
        py::list entries;
        for (const kadu_profile::MetadataEntry& entry : record.*member) {
          py::dict pair;
          pair["name"] = python_text(entry.name);
          pair["value"] = python_text(entry.value);
          entries.append(pair);
        }
        values.append(entries);
      }
    }
    return values;
  }
}

// One column per field of `Record` (kadu_profile/report_fields.hpp), under
// the tool's JSON field names, but the dimensions, which dimension_columns adds.
template <class Record>
py::dict field_columns(const std::vector<Record>& records, bool clock_known) {
  py::dict columns;
  kadu_package::for_each_field<Record>([&](const auto& field) {
    using Value = typename std::decay_t<decltype(field)>::value_type;
    // Tested at compile time so that field_column is never instantiated for dimensions, which
    // would otherwise land in its metadata branch.
    if constexpr (!std::is_same_v<Value, kadu_profile::Dimensions>) {
      columns[python_text(field.name)] = field_column(records, field, clock_known);
    }
  });
  return columns;
}

// One column per dimension name ("dimensions.NAME", as in the tool's CSV),
// None where a group lacks it.
void dimension_columns(const std::vector<GroupSummary>& groups, py::dict& columns) {
  // The names must be gathered over all groups first, since a later group can bring one the
  // earlier groups lack. The set drops repeats and fixes a sorted column order. With groups {a: x}
  // and {b: y}, the columns are dimensions.a = [x, None] and dimensions.b = [None, y].
  std::set<std::string> dimension_names;
  for (const GroupSummary& group : groups) {
    for (const auto& [name, value] : group.dimensions) {
      dimension_names.insert(name);
    }
  }
  for (const std::string& name : dimension_names) {
    py::list values;
    for (const GroupSummary& group : groups) {
      const auto found = group.dimensions.find(name);
      // Both arms are wrapped as py::object because the conditional operator needs one common type
      // for None and str.
      values.append(found == group.dimensions.end() ? py::object(py::none())
                                                    : py::object(python_text(found->second)));
    }
    columns[python_text("dimensions." + name)] = values;
  }
}

py::dict run_query(const Capture& capture, const kadu_profile::Query& query, unsigned threads) {
  QueryReport report;
  {
    // Other Python threads can run during the query, so nothing in this block may touch a Python
    // object. The report is declared outside it, and the block ends before query_report_dict,
    // which needs the GIL again.
    py::gil_scoped_release unlocked;
    report = kadu_profile::query(capture.profile, query, threads);
  }
  return query_report_dict(report);
}

// `name` as Python spells it: the library's name with underscores for dashes.
std::string python_name(std::string_view name) {
  std::string spelled(name);
  std::ranges::replace(spelled, '-', '_');
  return spelled;
}

// The value of `values` whose Python name is `text` (the library's dashed
// name is taken too); ValueError naming `keyword` and every Python name
// otherwise.
template <class Enum, std::size_t N, class Name>
Enum value_named(const char* keyword, const std::array<Enum, N>& values, Name name_of,
                 const std::string& text) {
  // Grows by one quoted name per value that did not match, so by the time the loop runs out it
  // holds the whole list for the error, such as 'a', 'b_c' for the library names a and b-c.
  std::string listed;
  for (const Enum value : values) {
    const std::string spelled = python_name(name_of(value));
    if (spelled == text || name_of(value) == text) {
      return value;
    }
    listed += (listed.empty() ? "'" : ", '") + spelled + "'";
  }
  throw py::value_error(std::string(keyword) + ": expected one of " + listed + "; got " +
                        py::repr(py::str(text)).cast<std::string>());
}

// `problem` in the keywords' words.
std::string keyword_message(const kadu_profile::QueryProblem& problem) {
  // Cases that return reword the rule with Python's keyword names; whatever leaves the switch
  // falls back to the library's own message.
  switch (problem.rule) {
    case kadu_profile::QueryRule::MetadataKeyNeeded:
      return "group_by='metadata' needs metadata_key, the metadata name whose values name the "
             "groups";
    case kadu_profile::QueryRule::MetadataKeyUnused:
      return "metadata_key applies only with group_by='metadata'";
    case kadu_profile::QueryRule::EmptyWindow:
      return "window: the end must lie after the start";
    case kadu_profile::QueryRule::AtOutsideWindow:
      return "at must lie inside window";
    case kadu_profile::QueryRule::UnknownGrouping:
    case kadu_profile::QueryRule::UnknownOrder:
    case kadu_profile::QueryRule::UnknownKind:
      break;  // value_named has refused every name that is none
  }
  return problem.message;
}

using MetadataPairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The query of typed settings, texts as the bytes the engine compares
// (kadu/_settings.py has checked the types and ranges of every one).
// The kinds named by `names`, each checked.
std::set<kadu_profile::ProfileStepKind> kinds_named(const char* keyword,
                                                    const std::vector<std::string>& names) {
  // Repeated names collapse in the set, and an empty list gives an empty set. The first unknown
  // name throws, so a partly filled set never reaches the query.
  std::set<kadu_profile::ProfileStepKind> kinds;
  for (const std::string& name : names) {
    kinds.insert(value_named(
        keyword, kadu_package::k_step_kinds,
        [](kadu_profile::ProfileStepKind k) { return kadu_package::kind_name(k); }, name));
  }
  return kinds;
}

// The query of typed settings, texts as the bytes the engine compares
// (kadu/_settings.py has checked the types and ranges of every one).
kadu_profile::Query make_query(
    const std::vector<std::string>& kinds, const std::vector<std::string>& kernels,
    std::optional<std::string> operation, const std::vector<std::uint32_t>& tiles,
    const std::vector<std::uint32_t>& phases, const MetadataPairs& metadata,
    const std::string& group_by, std::optional<std::string> metadata_key,
    const std::string& sort_by, std::optional<std::uint64_t> at, bool shared_clock,
    std::optional<std::uint64_t> limit, std::uint64_t samples,
    const std::vector<std::string>& exclude_kind, const std::vector<std::string>& exclude_kernel,
    const std::vector<std::uint32_t>& exclude_tiles, std::optional<std::uint64_t> window_start,
    std::optional<std::uint64_t> window_end) {
  kadu_profile::Query query;
  kadu_profile::keep_kinds(query, kinds_named("kind", kinds));
  // Names are looked up in the order kind, group_by, sort_by, exclude_kind; with several bad ones,
  // the error names the first in that order.
  query.group_by =
      value_named("group_by", kadu_profile::k_groupings, kadu_profile::group_by_name, group_by);
  query.sort_by =
      value_named("sort_by", kadu_profile::k_orders, kadu_profile::sort_by_name, sort_by);
  kadu_profile::keep_kernels(query, {kernels.begin(), kernels.end()});
  query.operation_contains = std::move(operation);
  query.tiles.insert(tiles.begin(), tiles.end());
  query.phases.insert(phases.begin(), phases.end());
  for (const auto& [name, value] : metadata) {
    query.metadata.push_back({name, value});
  }
  query.metadata_key = std::move(metadata_key);
  query.at_offset = at;
  query.shared_clock = shared_clock;
  query.limit = limit;
  query.sample_limit = samples;
  query.excluded_kinds = kinds_named("exclude_kind", exclude_kind);
  query.excluded_kernels.insert(exclude_kernel.begin(), exclude_kernel.end());
  query.excluded_tiles.insert(exclude_tiles.begin(), exclude_tiles.end());
  query.window_start = window_start;
  query.window_end = window_end;
  // Comes last because the rules relate settings to each other, such as metadata_key to group_by
  // and at to the window, so every field must be in place.
  if (auto valid = kadu_profile::validate(query); !valid) {
    throw py::value_error(keyword_message(valid.error()));
  }
  return query;
}

py::bytes query_bytes(const kadu_profile::Query& query) {
  const std::vector<std::byte> encoded = kadu_wire::encode_query(query);
  // py::bytes copies the data, so the local vector may die on return.
  return {reinterpret_cast<const char*>(encoded.data()), encoded.size()};
}

kadu_profile::Query query_from_bytes(const py::bytes& state) {
  // A view into the Python object's own buffer, valid only while `state` lives; decoding therefore
  // finishes within this call.
  const std::string_view bytes = state;
  auto query =
      kadu_wire::decode_query({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
  if (!query) {
    throw py::value_error(query.error());
  }
  // The explicit move is needed because `query` is the result wrapper, not the Query itself; a
  // plain return of *query would copy it.
  return std::move(*query);
}

}  // namespace

py::dict group_columns(const std::vector<GroupSummary>& groups, bool clock_known) {
  py::dict columns = field_columns(groups, clock_known);
  dimension_columns(groups, columns);
  return columns;
}

py::dict query_report_dict(const QueryReport& report) {
  py::dict out;
  put_capture_counts(out, report);
  // A clock_hz of 0 means the clock is unknown, so cycles cannot be turned into time. The same
  // test drives the ms columns of groups and samples below, which keeps all three consistent.
  out["profile_span_ms"] =
      report.clock_hz == 0 ? std::numeric_limits<double>::quiet_NaN() : report.profile_span_ms;
  // Tests presence, not value: cycle 0 stays 0 and only a missing one becomes None.
  const auto cycle_or_none = [](std::optional<std::uint64_t> cycle) {
    return cycle ? py::object(py::int_(*cycle)) : py::object(py::none());
  };
  out["at_offset"] = cycle_or_none(report.at_offset);
  // None only when neither bound is set. A window with just a start of 100 becomes (100, None).
  out["window"] = report.window_start || report.window_end
                      ? py::object(py::make_tuple(cycle_or_none(report.window_start),
                                                  cycle_or_none(report.window_end)))
                      : py::object(py::none());
  out["groups"] = group_columns(report.groups, report.clock_hz != 0);
  out["samples"] = field_columns(report.samples, report.clock_hz != 0);
  return out;
}

void bind_query(py::module_& module) {
  // The py::arg names pair with make_query's parameters by position, so both lists must change
  // together: neighbours such as kind and kernel share a type, and a swap would still compile. No
  // argument has a default, so Python must pass each one by keyword, with None for an absent
  // optional.
  py::class_<kadu_profile::Query>(module, "Query",
                                  "What a query asks for; pickled as the wire codec's bytes")
      .def(py::init(&make_query), py::kw_only(), py::arg("kind"), py::arg("kernel"),
           py::arg("operation"), py::arg("tiles"), py::arg("phases"), py::arg("metadata"),
           py::arg("group_by"), py::arg("metadata_key"), py::arg("sort_by"), py::arg("at"),
           py::arg("shared_clock"), py::arg("limit"), py::arg("samples"), py::arg("exclude_kind"),
           py::arg("exclude_kernel"), py::arg("exclude_tiles"), py::arg("window_start"),
           py::arg("window_end"))
      .def(
          "__eq__",
          [](const kadu_profile::Query& left, const kadu_profile::Query& right) {
            // With is_operator, comparing against some other type yields NotImplemented instead of
            // raising TypeError, so Python can settle the comparison itself.
            return left == right;
          },
          py::is_operator())
      .def(py::pickle(&query_bytes, &query_from_bytes));
  module.def(
      "run_query",
      [](const Capture& capture, const kadu_profile::Query& query, unsigned threads) {
        return checked_use(capture, [&] { return run_query(capture, query, threads); });
      },
      py::arg("capture"), py::arg("query"), py::arg("threads"),
      "Runs a query on up to `threads` threads (0: every hardware thread)");
}

}  // namespace kadu_python
