#pragma once

// A request's parameters read by the same code that reads `kadu query`'s
// flags: each query setting NAME=VALUE becomes the flag --NAME=VALUE, and
// the query command's own CLI11 definition and to_query take it from there,
// so the server, the report and the command line cannot disagree on a
// setting.

#include "serve/exchange.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_tool::serve {

// The most tiles or phases a request's filters may name, and the most
// samples a query may list: a query string cannot ask for more work or
// memory than a picture needs.
inline constexpr std::size_t k_max_filter_numbers = 65536;
inline constexpr std::uint64_t k_max_listed_samples = 20000;

struct RequestSettings {
  kadu_profile::Query query;
  std::size_t capture = 0;  // index into the captures served
  // The endpoint's own parameters (not query settings), each given once.
  std::map<std::string, std::string, std::less<>> own;

  // The own parameter `name`, if given.
  [[nodiscard]] std::optional<std::string_view> find(std::string_view name) const;
};

// `parameters` read for an endpoint whose own parameters are `own_names`
// (besides `capture`, which every endpoint takes), with `query_settings`
// every query setting, otherwise only shared-clock. One sentence naming the
// first parameter that is unknown, given twice where it may be given once,
// or has a bad value; `capture_count` bounds `capture`.
[[nodiscard]] std::expected<RequestSettings, std::string> read_settings(
    const Parameters& parameters, std::span<const std::string_view> own_names, bool query_settings,
    std::size_t capture_count);

// `text`, an own parameter `name`, as an unsigned number no larger than
// `maximum`; else the sentence saying why not.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_number(std::string_view name,
                                                                    std::string_view text,
                                                                    std::uint64_t maximum);

// The own parameter `name` of `settings` as a number (read_number), or
// `fallback` when not given.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_number_or(
    const RequestSettings& settings, std::string_view name, std::uint64_t fallback,
    std::uint64_t maximum);

// `text`, a list of capture tile positions ("0-99,200"), in the order
// given, each below `tile_count` and given once, at most `maximum` of them;
// else the sentence saying why not.
[[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string> read_rows(
    std::string_view text, std::size_t tile_count, std::size_t maximum);

}  // namespace kadu_tool::serve
