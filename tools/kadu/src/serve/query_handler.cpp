/*
 * Answers a grouped query over one capture: the request is read with every query setting allowed
 * and no parameters of its own, a bad one returns 400 with its sentence, and the report goes out
 * as JSON.
 */
#include "serve/handlers.hpp"
#include "serve/parameters.hpp"

#include "query_rendering.hpp"
#include "time_base.hpp"

#include <kadu_profile/kadu_profile.hpp>

namespace kadu_tool::serve {

Response query_groups(std::span<const Capture> captures, const Parameters& parameters) {
  auto settings = read_settings(parameters, {}, true, captures.size());
  if (!settings) {
    return error_response(400, settings.error());
  }
  const kadu_package::ColumnarProfile& profile = captures[settings->capture].profile;
  const kadu_profile::QueryReport report =
      kadu_profile::query(profile, settings->query, k_request_threads);
  return json_response(render_json(report, time_base_of(profile, settings->query.shared_clock)));
}

}  // namespace kadu_tool::serve
