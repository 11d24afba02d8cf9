/*
 * Answers a timeline request: the parameters become settings, the settings a checked
 * TimelineRequest, and the summary made from that becomes the binary body. Each step returns its
 * error as a value, and timeline() answers the first one with status 400. The size limits are
 * checked before the summary is started, so an oversized request costs no summary work.
 */
#include "serve/handlers.hpp"
#include "serve/parameters.hpp"
#include "serve/timeline_body.hpp"

#include <kadu_profile/timeline.hpp>

#include <array>
#include <limits>

namespace kadu_tool::serve {

namespace {

// The most cells (rows times buckets) one request may ask for: about 200 MB
// of work memory at most, more than any screen shows.
constexpr std::uint64_t k_max_timeline_cells = 8'000'000;
constexpr std::uint32_t k_default_buckets = 1000;
constexpr std::uint64_t k_any_cycle = std::numeric_limits<std::uint64_t>::max();

// The names read_request() looks up, handed to read_settings() with the parameters; keep the two
// in step.
constexpr std::array<std::string_view, 5> k_own = {"start", "end", "buckets", "rows", "group"};

std::expected<kadu_profile::TimelineRequest, std::string> read_request(
    const RequestSettings& settings, std::size_t tile_count) {
  kadu_profile::TimelineRequest request;
  auto start = read_number_or(settings, "start", 0, k_any_cycle);
  if (!start) {
    return std::unexpected(start.error());
  }
  request.window_start = *start;
  if (settings.find("end")) {
    auto end = read_number_or(settings, "end", 0, k_any_cycle);
    if (!end) {
      return std::unexpected(end.error());
    }
    // An empty window is refused as well: start 5 with end 5 fails, and end 6 is the least that
    // passes.
    if (*end <= *start) {
      return std::unexpected("end must lie after start");
    }
    request.window_end = *end;
  }
  auto buckets =
      read_number_or(settings, "buckets", k_default_buckets, kadu_profile::k_max_timeline_buckets);
  if (!buckets) {
    return std::unexpected(buckets.error());
  }
  if (*buckets == 0) {
    return std::unexpected("buckets must be at least 1");
  }
  request.max_buckets = static_cast<std::uint32_t>(*buckets);
  if (auto rows = settings.find("rows")) {
    auto positions = read_rows(*rows, tile_count, kadu_profile::k_max_timeline_rows);
    if (!positions) {
      return std::unexpected(positions.error());
    }
    request.tiles = std::move(*positions);
  }
  // No tiles in the request stands for all tiles of the capture, so the limit must count those.
  // The row limit is tested before the product: with 1000 buckets, 8000 rows make exactly
  // 8,000,000 cells, which the product test allows, and one row more is too many.
  const std::uint64_t row_count = request.tiles.empty() ? tile_count : request.tiles.size();
  if (row_count > kadu_profile::k_max_timeline_rows ||
      row_count * request.max_buckets > k_max_timeline_cells) {
    return std::unexpected("rows times buckets may be at most " +
                           std::to_string(k_max_timeline_cells) + "; ask for fewer of either");
  }
  if (auto group = settings.find("group")) {
    // The group is a value of whatever the query groups by, so it means nothing without
    // `group_by`.
    request.group = kadu_profile::TimelineGroup{settings.query.group_by, std::string(*group)};
  }
  return request;
}

}  // namespace

Response timeline(std::span<const Capture> captures, const Parameters& parameters) {
  auto settings = read_settings(parameters, k_own, true, captures.size());
  if (!settings) {
    return error_response(400, settings.error());
  }
  // Indexing makes no check of its own; read_settings() is given the number of captures and must
  // keep the index below it.
  const Capture& capture = captures[settings->capture];
  const kadu_package::ColumnarProfile& profile = capture.profile;
  auto request = read_request(*settings, profile.tile_count());
  if (!request) {
    return error_response(400, request.error());
  }
  kadu_profile::TimelineSummary summary;
  auto summarised = kadu_profile::timeline_summary_into(
      profile, settings->query, *request, k_request_threads, capture.timeline_index.get(), summary);
  if (!summarised) {
    return error_response(400, summarised.error().message);
  }
  return {200, std::string(k_binary_type), timeline_body(summary, request->group.has_value())};
}

}  // namespace kadu_tool::serve
