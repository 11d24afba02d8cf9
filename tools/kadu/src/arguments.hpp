#pragma once

#include "failure.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kadu_tool {

// `text` as an unsigned decimal number no larger than `maximum`: digits only,
// no sign, no spaces. Otherwise a usage failure that names `flag`.
[[nodiscard]] Outcome<std::uint64_t> parse_unsigned(std::string_view flag, std::string_view text,
                                                    std::uint64_t maximum);

// `text` parsed as above into `target`, whose type sets the largest number
// allowed; nothing when it parses, else the usage failure.
template <class Number>
requires std::is_unsigned_v<Number>
[[nodiscard]] std::optional<Failure> parse_into(std::string_view flag, std::string_view text,
                                                Number& target) {
  auto number = parse_unsigned(flag, text, std::numeric_limits<Number>::max());
  if (!number) {
    return number.error();
  }
  target = static_cast<Number>(*number);  // parse_unsigned checked the range
  return std::nullopt;
}

[[nodiscard]] inline std::optional<Failure> parse_into(std::string_view flag, std::string_view text,
                                                       std::optional<std::uint64_t>& target) {
  std::uint64_t number = 0;
  if (auto failed = parse_into(flag, text, number)) {
    return failed;
  }
  target = number;
  return std::nullopt;
}

// The most numbers one range FIRST-LAST of a number list may span, so that a
// typing slip ("0-4000000000") is refused rather than filling memory.
inline constexpr std::uint64_t k_max_range_numbers = std::uint64_t{1} << 16;
// The most numbers one flag's lists may hold in all, so that many ranges in
// one argument cannot fill memory either.
inline constexpr std::uint64_t k_max_list_numbers = std::uint64_t{1} << 20;

// Each of `texts`, the values of a repeatable flag, as comma-separated
// 32-bit numbers and inclusive ranges FIRST-LAST ("0-15,32") into `numbers`;
// the first element that is none, an empty one or a range that runs
// backwards or spans more than k_max_range_numbers included, is the usage
// failure.
[[nodiscard]] std::optional<Failure> parse_numbers_into(std::string_view flag,
                                                        const std::vector<std::string>& texts,
                                                        std::set<std::uint32_t>& numbers);

// Each of `texts`, the values of a repeatable flag, as comma-separated texts
// into `values`: a comma is written "\,", a backslash "\\"; an element may
// be empty (the empty kernel). A backslash before anything else, or at the
// end, is the usage failure.
[[nodiscard]] std::optional<Failure> parse_texts_into(std::string_view flag,
                                                      const std::vector<std::string>& texts,
                                                      std::set<std::string>& values);

// The most spaces per nesting level that --indent takes.
inline constexpr unsigned k_max_indent = 8;

// `text` as --indent's spaces per nesting level of JSON output, 0 to
// k_max_indent, into `indent`; nothing when it parses, else the usage failure.
[[nodiscard]] std::optional<Failure> parse_indent(std::string_view text, int& indent);

}  // namespace kadu_tool
