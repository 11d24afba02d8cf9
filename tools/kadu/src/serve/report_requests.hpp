#pragma once

// What a report holds: the fixed list of requests whose answers `kadu
// report` embeds, the ones the page asks for first and those a reader most
// wants without a server. docs/explorer.md lists them.

#include "serve/exchange.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kadu_tool::serve {

struct ReportRequest {
  std::string path;  // "/api/query"
  Parameters parameters;
  // The key the page looks the answer up by: the path, "?", and every
  // parameter as name=value sorted by name then value, encoded as
  // encodeURIComponent does, joined by "&".
  std::string key;
  // The `kadu query` line that prints the same figures, for query answers;
  // empty for the others.
  std::string command;
};

struct ReportPlan {
  const Capture* capture = nullptr;  // the one capture reported, capture 0
  // The query settings the report was asked for (filters only), as
  // parameters: each added to every request.
  Parameters settings;
  unsigned top = 20;  // groups in each group table (--top)
  // Cycles of the capture's span on the settings' time base, which the
  // whole-capture timelines cover.
  std::uint64_t span = 0;
  // The tile positions of the busiest tiles, shown in finer detail.
  std::vector<std::uint32_t> busiest_tiles;
};

// Bucket counts of the whole-capture timeline levels over every tile, and
// of the finer one over the busiest tiles; the most busiest tiles.
inline constexpr std::uint32_t k_report_levels[] = {1, 64};
inline constexpr std::uint32_t k_report_fine_buckets = 1024;
inline constexpr std::size_t k_report_busiest_tiles = 16;
// Samples listed in the longest-samples table.
inline constexpr std::uint64_t k_report_longest_samples = 50;

// Every request of the report for `plan`, in the order written.
[[nodiscard]] std::vector<ReportRequest> report_requests(const ReportPlan& plan);

// `parameters` in key form ("a=1&b=x%20y", sorted), and with `path` before a
// "?".
[[nodiscard]] std::string canonical_query(const Parameters& parameters);
[[nodiscard]] std::string request_key(std::string_view path, const Parameters& parameters);

// Kind names ("compute,exchange") in one canonical order, the order of the
// kinds' codes (exchange, compute, synchronization, idle), each once; names
// that are no kind keep their place after them. The page writes its kinds in
// the same order, so both name a request alike.
[[nodiscard]] std::string canonical_kinds(std::string_view names);

// `rows` ("0-99,200") as a rows parameter, runs of consecutive positions
// written as ranges.
[[nodiscard]] std::string rows_text(const std::vector<std::uint32_t>& rows);

}  // namespace kadu_tool::serve
