#pragma once

// The explorer's endpoints as plain functions: a request's parameters in,
// status, content type and body out. The server calls them for HTTP
// requests, `kadu report` in process; neither adds anything to an answer.

#include "serve/exchange.hpp"

#include <span>
#include <string_view>

namespace kadu_tool::serve {

// Threads one request may use: the server answers a few requests at once on
// a small machine.
inline constexpr unsigned k_request_threads = 2;

// GET /api/captures: the facts of every capture.
[[nodiscard]] Response captures_facts(std::span<const Capture> captures,
                                      const Parameters& parameters);
// GET /api/query: exactly `kadu query --format json` for the settings.
[[nodiscard]] Response query_groups(std::span<const Capture> captures,
                                    const Parameters& parameters);
// GET /api/timeline: the timeline summary as the binary body
// (timeline_body.hpp).
[[nodiscard]] Response timeline(std::span<const Capture> captures, const Parameters& parameters);
// GET /api/sample: the samples of one tile running at one cycle, with every
// field.
[[nodiscard]] Response sample_at(std::span<const Capture> captures, const Parameters& parameters);
// GET /api/samples: the samples of some rows that overlap a window, for
// drawing them one by one.
[[nodiscard]] Response samples_in(std::span<const Capture> captures, const Parameters& parameters);
// GET /api/roles: exchange role totals per physical tile.
[[nodiscard]] Response role_totals(std::span<const Capture> captures, const Parameters& parameters);
// GET /api/diff: exactly `kadu diff BASE NEW --format json` for the settings
// (and `alpha`), of the base and new captures; 404 when the server compares
// none.
[[nodiscard]] Response capture_diff(std::span<const Capture> captures,
                                    const Parameters& parameters);

// The handler for `path` ("/api/query", say) called with `parameters`; 404
// for a path that is no endpoint. A capture file that changed while it was
// read gives 500 rather than what was read from it.
[[nodiscard]] Response respond(std::span<const Capture> captures, std::string_view path,
                               const Parameters& parameters);

// Whether `path` is one of the endpoints respond() answers.
[[nodiscard]] bool is_endpoint(std::string_view path);

}  // namespace kadu_tool::serve
