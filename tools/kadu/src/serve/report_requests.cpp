/*
 * Lists the requests a report answers ahead of time and writes each in the forms it needs: its
 * parameters, the key to look it up by, and for query tables a shell command. The key sorts and
 * encodes the parameters, so their order in the request does not matter. Kinds and tile rows have
 * canonical spellings of their own, because the key compares values as text.
 */
#include "serve/report_requests.hpp"

#include <kadu_package/records.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <numeric>

namespace kadu_tool::serve {

namespace {

// `text` as encodeURIComponent writes it: unreserved characters kept, every
// other byte as %XX.
std::string uri_component(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // std::isalnum is defined only for values an unsigned char can hold (and EOF), and the two hex
    // digits need a byte from 0 to 255, so a possibly negative char is converted first.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 ||
        std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

// A word as a POSIX shell reads it back: bare when plain, else quoted.
std::string shell_word(std::string_view word) {
  // An empty word counts as not plain and becomes '', since written bare it would vanish from the
  // command line.
  const bool plain = !word.empty() && std::ranges::all_of(word, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("_./:,=+@%-").find(c) != std::string_view::npos;
  });
  if (plain) {
    return std::string(word);
  }
  std::string out = "'";
  for (const char c : word) {
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// The capture is given by name as the first argument, so the parameter holding its index is
// skipped. The setting shared-clock is written as a bare flag, the others with their value as a
// separate word.
std::string query_command(const std::string& capture, const Parameters& parameters) {
  std::string command = "kadu query " + shell_word(capture);
  for (const auto& [name, value] : parameters) {
    if (name == "capture") {
      continue;
    }
    command += " --" + name;
    if (name != "shared-clock") {
      command += " " + shell_word(value);
    }
  }
  return command;
}

}  // namespace

std::string canonical_query(const Parameters& parameters) {
  Parameters sorted = parameters;
  std::ranges::sort(sorted);
  std::string out;
  for (const auto& [name, value] : sorted) {
    out += (out.empty() ? "" : "&") + uri_component(name) + "=" + uri_component(value);
  }
  return out;
}

std::string request_key(std::string_view path, const Parameters& parameters) {
  return std::string(path) + "?" + canonical_query(parameters);
}

// Each name is ranked by its kind's code, and unknown names share the rank k_step_kinds.size();
// the stable sort keeps those in the order given. Empty names and repeats are dropped, so
// "compute,,exchange,compute" becomes "exchange,compute".
std::string canonical_kinds(std::string_view names) {
  std::vector<std::pair<int, std::string>> ranked;
  for (std::size_t at = 0; at <= names.size();) {
    // Without a further comma the name runs to the end of the text, and `at` then lands one past
    // the size, which ends the loop.
    const std::size_t comma = std::min(names.find(',', at), names.size());
    std::string name(names.substr(at, comma - at));
    at = comma + 1;
    if (name.empty()) {
      continue;
    }
    const auto kind = kadu_package::kind_from_name<kadu_package::ProfileStepKind>(name);
    const int rank =
        kind ? static_cast<int>(*kind) : static_cast<int>(kadu_package::k_step_kinds.size());
    if (std::ranges::find(ranked, std::pair{rank, name}) == ranked.end()) {
      ranked.emplace_back(rank, std::move(name));
    }
  }
  std::ranges::stable_sort(ranked, {}, &std::pair<int, std::string>::first);
  std::string out;
  for (const auto& entry : ranked) {
    out += (out.empty() ? "" : ",") + entry.second;
  }
  return out;
}

// A run grows while each position is one more than the last, in the order given and without
// sorting: 0, 1, 2, 5 becomes "0-2,5", and 5, 3, 4 becomes "5,3-4".
std::string rows_text(const std::vector<std::uint32_t>& rows) {
  std::string out;
  for (std::size_t at = 0; at < rows.size();) {
    std::size_t last = at;
    while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1) {
      ++last;
    }
    out += (out.empty() ? "" : ",") +
           (last == at ? fmt::format("{}", rows[at]) : fmt::format("{}-{}", rows[at], rows[last]));
    at = last + 1;
  }
  return out;
}

std::vector<ReportRequest> report_requests(const ReportPlan& plan) {
  std::vector<ReportRequest> requests;
  Parameters base = plan.settings;
  base.emplace_back("capture", "0");
  // Adds one request made of the settings, the capture and `extra`. The key and the command are
  // built before the parameters and the path are moved into the list, as both read them.
  const auto add = [&](std::string path, Parameters extra, bool query) {
    Parameters parameters = base;
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    std::string key = request_key(path, parameters);
    std::string command = query ? query_command(plan.capture->name, parameters) : std::string();
    requests.push_back(
        {std::move(path), std::move(parameters), std::move(key), std::move(command)});
  };
  // The facts take only the time base of the settings.
  Parameters facts = {{"capture", "0"}};
  for (const auto& entry : plan.settings) {
    if (entry.first == "shared-clock") {
      facts.push_back(entry);
    }
  }
  requests.push_back({"/api/captures", facts, request_key("/api/captures", facts), ""});
  const std::string top = std::to_string(plan.top);
  for (const char* grouping : {"kernel", "kind", "tile"}) {
    add("/api/query", {{"group-by", grouping}, {"sort-by", "phase-cycles"}, {"limit", top}}, true);
  }
  add("/api/query", {{"group-by", "kind"}, {"samples", std::to_string(k_report_longest_samples)}},
      true);
  // Every tile position from 0 up, which rows_text shortens to one range: four tiles give "0-3".
  std::vector<std::uint32_t> every(plan.capture->profile.tile_count());
  std::iota(every.begin(), every.end(), 0U);
  // A span of 0 is raised to 1 so that the end still lies after the start.
  const std::string span = std::to_string(std::max<std::uint64_t>(plan.span, 1));
  // With no tiles the rows parameter would be empty, so the whole-capture timelines are left out;
  // the same goes for the finer one when no busiest tiles are named.
  if (!every.empty()) {
    for (const std::uint32_t buckets : k_report_levels) {
      add("/api/timeline",
          {{"start", "0"},
           {"end", span},
           {"buckets", std::to_string(buckets)},
           {"rows", rows_text(every)}},
          false);
    }
  }
  if (!plan.busiest_tiles.empty()) {
    add("/api/timeline",
        {{"start", "0"},
         {"end", span},
         {"buckets", std::to_string(k_report_fine_buckets)},
         {"rows", rows_text(plan.busiest_tiles)}},
        false);
  }
  return requests;
}

}  // namespace kadu_tool::serve
