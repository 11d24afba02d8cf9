/*
 * Turns a request's parameters into checked settings by way of the command line's own parser.
 * read_settings has to_flags split the parameters into an endpoint's own values and flags, lets
 * CLI11 parse the flags into QueryArguments, and converts those with to_query before applying the
 * per-request limits. The remaining functions read numbers and row lists out of single values.
 * Failures come back as a sentence, which the handlers send with status 400.
 */
#include "serve/parameters.hpp"

#include "arguments.hpp"
#include "command_options.hpp"
#include "failure.hpp"
#include "query_flags.hpp"

#include <kadu_io/message_text.hpp>

#include <CLI/CLI.hpp>

#include <algorithm>

namespace kadu_tool::serve {

// The view points into `own`, so it holds while these settings live and the entry is unchanged.
std::optional<std::string_view> RequestSettings::find(std::string_view name) const {
  if (auto found = own.find(name); found != own.end()) {
    return found->second;
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view k_capture = "capture";

// The flags `parameters` stand for, in the order given, and the endpoint's
// own parameters; the sentence naming the first parameter that is none of
// `command`'s flags, nor own, or that is own and repeated.
std::expected<std::vector<std::string>, std::string> to_flags(
    const Parameters& parameters, std::span<const std::string_view> own_names,
    const CLI::App& command, std::map<std::string, std::string, std::less<>>& own) {
  std::vector<std::string> flags;
  for (const auto& [name, value] : parameters) {
    // `capture` counts as an own parameter for every endpoint, without being listed in
    // `own_names`.
    if (name == k_capture || std::ranges::find(own_names, name) != own_names.end()) {
      // emplace keeps the first value and reports the second, so a repeat is refused rather than
      // silently ignored. Repeated flags are passed on for the parser to judge.
      if (!own.emplace(name, value).second) {
        return std::unexpected("the parameter " + kadu_io::quoted(name) + " is given twice");
      }
      continue;
    }
    // Only a plain name can be a flag's: "-x", "a=b" or "" name none.
    const bool plain = !name.empty() && !name.starts_with('-') &&
                       name.find_first_of("= \t\r\n") == std::string::npos;
    // Looked up in the same command that parses later, so the accepted names follow the flags
    // registered on it.
    const CLI::Option* option = plain ? command.get_option_no_throw("--" + name) : nullptr;
    if (option == nullptr) {
      return std::unexpected("unknown parameter " + kadu_io::quoted(name));
    }
    if (option->get_expected_max() == 0) {  // a flag: on or off
      if (value == "1" || value == "true") {
        flags.push_back("--" + name);
      } else if (value != "0" && value != "false") {
        // An explicit 0 or false adds no flag, the same as leaving the parameter out; an empty
        // value is an error.
        return std::unexpected(name + ": expected 1 or 0, got " + kadu_io::quoted(value));
      }
      continue;
    }
    // Name and value form one argument, so a value that starts with a dash is not taken for
    // another flag: x with -5 becomes --x=-5.
    flags.push_back("--" + name + "=" + value);
  }
  return flags;
}

// The sentence for a number list or count past what one request may ask.
std::optional<std::string> too_much(const kadu_profile::Query& query) {
  // Included and excluded tiles share one allowance, while phases have their own.
  if (query.tiles.size() + query.excluded_tiles.size() > k_max_filter_numbers ||
      query.phases.size() > k_max_filter_numbers) {
    return "the tile and phase filters may name at most " + std::to_string(k_max_filter_numbers) +
           " numbers each";
  }
  if (query.sample_limit > k_max_listed_samples) {
    return "samples: at most " + std::to_string(k_max_listed_samples) +
           " samples may be listed per request";
  }
  return std::nullopt;
}

}  // namespace

std::expected<RequestSettings, std::string> read_settings(
    const Parameters& parameters, std::span<const std::string_view> own_names, bool query_settings,
    std::size_t capture_count) {
  RequestSettings settings;
  // The options registered below write into `arguments` during parse(), so it is declared before
  // `command` and outlives it.
  QueryArguments arguments;
  CLI::App command("request");
  // Called without a name, this removes CLI11's built-in help flag, so a parameter named `help` is
  // unknown instead of raising a help request.
  command.set_help_flag();
  if (query_settings) {
    add_query_settings(command, arguments);
  } else {
    add_shared_clock_flag(command, arguments.shared_clock);
  }
  auto flags = to_flags(parameters, own_names, command, settings.own);
  if (!flags) {
    return std::unexpected(flags.error());
  }
  // CLI11 takes a vector of arguments last first.
  std::ranges::reverse(*flags);
  try {
    command.parse(*flags);
  } catch (const CLI::ParseError& error) {
    // CLI11's message may echo request text, so it is passed through message_text with a length
    // limit.
    return std::unexpected(kadu_io::message_text(error.what(), k_parse_message_characters));
  }
  auto query = to_query(arguments);
  if (!query) {
    return std::unexpected(query.error().text);
  }
  if (auto refused = too_much(*query)) {
    return std::unexpected(*refused);
  }
  settings.query = std::move(*query);
  if (auto capture = settings.find(k_capture)) {
    // Without this check, capture_count - 1 would wrap to the largest value and let any index
    // through.
    if (capture_count == 0) {
      return std::unexpected("there is no capture to ask about");
    }
    // With 3 captures, the indexes 0 to 2 are accepted.
    auto index = read_number(k_capture, *capture, capture_count - 1);
    if (!index) {
      return std::unexpected(index.error());
    }
    settings.capture = static_cast<std::size_t>(*index);
  }
  return settings;
}

std::expected<std::uint64_t, std::string> read_number(std::string_view name, std::string_view text,
                                                      std::uint64_t maximum) {
  auto number = parse_unsigned(name, text, maximum);
  if (!number) {
    return std::unexpected(number.error().text);
  }
  return *number;
}

// The fallback is returned as given, without a check against `maximum`; the caller must choose one
// in range.
std::expected<std::uint64_t, std::string> read_number_or(const RequestSettings& settings,
                                                         std::string_view name,
                                                         std::uint64_t fallback,
                                                         std::uint64_t maximum) {
  if (auto text = settings.find(name)) {
    return read_number(name, *text, maximum);
  }
  return fallback;
}

// Reads a list of tiles and inclusive ranges, keeping the order asked: with 8 tiles, "5,0-2" gives
// 5, 0, 1, 2.
std::expected<std::vector<std::uint32_t>, std::string> read_rows(std::string_view text,
                                                                 std::size_t tile_count,
                                                                 std::size_t maximum) {
  std::vector<std::uint32_t> rows;
  if (tile_count == 0) {
    return std::unexpected("rows: the capture has no tiles");
  }
  // A row asked for twice would be summarised or listed twice: refused, so
  // that a short list cannot ask for the same work again and again.
  std::vector<bool> asked(tile_count, false);
  const std::uint64_t last_tile = tile_count - 1;
  std::size_t start = 0;
  // Equality is let in so that an empty text, or the empty element after a trailing comma, still
  // reaches read_number.
  while (start <= text.size()) {
    // Without a further comma, find gives npos, which is cut to the text's size; `start` then
    // becomes size + 1 and ends the loop.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view element = text.substr(start, comma - start);
    const std::size_t dash = element.find('-');
    // Without a dash, the substr takes the whole element, and the single number serves as both
    // ends of the range.
    auto first = read_number("rows", element.substr(0, dash), last_tile);
    if (!first) {
      return std::unexpected(first.error());
    }
    auto last = dash == std::string_view::npos
                    ? first
                    : read_number("rows", element.substr(dash + 1), last_tile);
    if (!last) {
      return std::unexpected(last.error());
    }
    if (*last < *first) {
      return std::unexpected("rows: the range " + kadu_io::quoted(element) + " runs backwards");
    }
    // Tested before the range is added, so rows.size() stays at or below `maximum` and the
    // subtraction cannot wrap. With a maximum of 4 and 3 rows held, "5-6" asks for 2 where 1 is
    // left.
    if (*last - *first + 1 > maximum - rows.size()) {
      return std::unexpected("rows: at most " + std::to_string(maximum) +
                             " rows may be asked for at once");
    }
    for (std::uint64_t tile = *first; tile <= *last; ++tile) {
      // Overlaps count as repeats too: "0-2,2" is refused at tile 2. The index is in range because
      // both ends were checked against last_tile.
      if (asked[tile]) {
        return std::unexpected("rows: tile " + std::to_string(tile) + " is asked for twice");
      }
      asked[tile] = true;
      rows.push_back(static_cast<std::uint32_t>(tile));
    }
    start = comma + 1;
  }
  return rows;
}

}  // namespace kadu_tool::serve
