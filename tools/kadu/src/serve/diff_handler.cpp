#include "serve/handlers.hpp"
#include "serve/parameters.hpp"

#include "diff/diff_json.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_profile/diff.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kadu_tool::serve {

namespace {

constexpr std::string_view k_alpha = "alpha";
constexpr std::array<std::string_view, 1> k_own = {k_alpha};

// The served capture playing `side`, if the server compares.
const Capture* capture_of(std::span<const Capture> captures, CompareSide side) {
  const auto found = std::ranges::find(captures, side, &Capture::side);
  return found == captures.end() ? nullptr : &*found;
}

// `text` as a family-wise error rate: a number strictly between 0 and 1;
// else the sentence saying why not.
std::expected<double, std::string> read_alpha(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value) ||
      value <= 0.0 || value >= 1.0) {
    return std::unexpected("alpha: expected a number between 0 and 1, such as 0.05, got " +
                           kadu_io::quoted(text));
  }
  return value;
}

}  // namespace

Response capture_diff(std::span<const Capture> captures, const Parameters& parameters) {
  const Capture* base = capture_of(captures, CompareSide::Base);
  const Capture* changed = capture_of(captures, CompareSide::Changed);
  if (base == nullptr || changed == nullptr) {
    return error_response(404,
                          "this server compares no captures: start it as kadu serve BASE "
                          "--compare NEW");
  }
  auto settings = read_settings(parameters, k_own, true, captures.size());
  if (!settings) {
    return error_response(400, settings.error());
  }
  if (settings->query.sample_limit > 0) {
    return error_response(400, "samples: a diff compares groups and lists no samples");
  }
  kadu_profile::DiffOptions options;
  options.threads = k_request_threads;
  if (auto text = settings->find(k_alpha)) {
    auto alpha = read_alpha(*text);
    if (!alpha) {
      return error_response(400, alpha.error());
    }
    options.alpha = *alpha;
  }
  // As `kadu diff` does: every group compared and tested, then the order
  // cut to the limit, so that the limit never changes the tests.
  kadu_profile::Query query = settings->query;
  query.limit.reset();
  kadu_profile::DiffReport diff =
      kadu_profile::diff_captures(base->profile, changed->profile, query, options);
  diff.query.limit = settings->query.limit;
  if (diff.query.limit && diff.groups.size() > *diff.query.limit) {
    diff.groups.resize(static_cast<std::size_t>(*diff.query.limit));
  }
  return json_response(render_diff_json(diff, {.base = base->name, .changed = changed->name}));
}

}  // namespace kadu_tool::serve
