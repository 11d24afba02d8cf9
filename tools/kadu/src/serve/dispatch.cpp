/*
 * Maps an endpoint's path to its handler and calls it. One table serves both is_endpoint and
 * respond, so a path known to one is known to the other. After a handler has built its answer, the
 * captures are checked for changes before the answer is let out.
 */
#include "serve/handlers.hpp"

#include "load.hpp"

#include <array>
#include <utility>

namespace kadu_tool::serve {

namespace {

using Handler = Response (*)(std::span<const Capture>, const Parameters&);

// Paths are compared whole and with case. The array's size is written out, so a new endpoint needs
// it raised too.
constexpr std::array<std::pair<std::string_view, Handler>, 7> k_endpoints = {{
    {"/api/captures", &captures_facts},
    {"/api/query", &query_groups},
    {"/api/timeline", &timeline},
    {"/api/sample", &sample_at},
    {"/api/samples", &samples_in},
    {"/api/roles", &role_totals},
    {"/api/diff", &capture_diff},
}};

}  // namespace

bool is_endpoint(std::string_view path) {
  return std::ranges::any_of(k_endpoints, [&](const auto& entry) { return entry.first == path; });
}

Response respond(std::span<const Capture> captures, std::string_view path,
                 const Parameters& parameters) {
  for (const auto& [name, handler] : k_endpoints) {
    if (name != path) {
      continue;
    }
    Response response = handler(captures, parameters);
    // An answer read from a mapped file that changed meanwhile may mix two
    // captures: refused, as every command refuses it.
    for (const Capture& capture : captures) {
      // This runs after the handler because a change during its reads would escape an earlier
      // check. It covers all captures, including those this answer did not use.
      if (auto changed = changed_input(capture.profile)) {
        return error_response(500, changed->text);
      }
    }
    return response;
  }
  return error_response(404, "no such endpoint");
}

}  // namespace kadu_tool::serve
