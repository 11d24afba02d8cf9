/*
 * Turns the text of command-line flags into numbers, sets of numbers and sets of texts. Digit and
 * range checks sit in parse_unsigned, which number lists reach through parse_into and parse_indent
 * calls directly. The first mistake ends the parsing and comes back as a usage failure that names
 * the flag. The list parsers add to the set they are given, so elements inserted before a failure
 * stay in it.
 */
#include "arguments.hpp"

#include <kadu_io/message_text.hpp>

#include <charconv>
#include <utility>

namespace kadu_tool {

Outcome<std::uint64_t> parse_unsigned(std::string_view flag, std::string_view text,
                                      std::uint64_t maximum) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars alone would accept a leading minus sign for unsigned types on
  // some libraries and stop quietly at the first non-digit.
  const bool digits_only =
      !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (!digits_only || error == std::errc::invalid_argument || stop != end) {
    return std::unexpected(usage_failure(
        std::string(flag) + ": expected an unsigned decimal number, got " + kadu_io::quoted(text)));
  }
  // On overflow from_chars leaves `value` at 0 but still moves `stop` past all the digits, so a
  // number too long for 64 bits gets this message and not the one above; comparing `value` alone
  // would let it through as 0.
  if (error == std::errc::result_out_of_range || value > maximum) {
    return std::unexpected(usage_failure(std::string(flag) + ": " + kadu_io::message_text(text) +
                                         " is larger than " + std::to_string(maximum)));
  }
  return value;
}

namespace {

// `element` of a number list, a number or a range FIRST-LAST, into `numbers`.
std::optional<Failure> parse_number_element(std::string_view flag, std::string_view element,
                                            std::set<std::uint32_t>& numbers) {
  // Only the first dash splits: "1-2-3" leaves "2-3" as the upper bound, which fails as a number,
  // and "3-" leaves an empty one, which fails too.
  const std::size_t dash = element.find('-');
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  if (dash == std::string_view::npos || dash == 0) {
    // A number, or a minus sign for parse_into to name with the whole text.
    if (auto failed = parse_into(flag, element, first)) {
      return failed;
    }
    last = first;
  } else if (parse_into(flag, element.substr(0, dash), first) ||
             parse_into(flag, element.substr(dash + 1), last)) {
    // The failure of either bound is dropped for one that shows the whole element, also when a
    // bound is a number too large for 32 bits.
    return usage_failure(std::string(flag) + ": expected a number or a range FIRST-LAST, got " +
                         kadu_io::quoted(element));
  }
  if (last < first) {
    return usage_failure(std::string(flag) + ": the range " + kadu_io::quoted(element) +
                         " ends before it starts");
  }
  // The difference is one less than the count, hence >=: "0-65535" holds 65536 numbers and passes,
  // "0-65536" is refused. Checking before the loop keeps a huge range from being inserted at all.
  if (std::uint64_t{last} - first >= k_max_range_numbers) {
    return usage_failure(std::string(flag) + ": the range " + kadu_io::quoted(element) +
                         " spans more than " + std::to_string(k_max_range_numbers) + " numbers");
  }
  // The counter is 64 bits wide because `last` may be 4294967295: a 32-bit one would wrap to 0 and
  // the loop would never end.
  for (std::uint64_t number = first; number <= last; ++number) {
    numbers.insert(static_cast<std::uint32_t>(number));
  }
  // The set counts distinct numbers, so repeats and overlapping ranges are not charged twice. It
  // can pass the limit by at most one range before this check stops it.
  if (numbers.size() > k_max_list_numbers) {
    return usage_failure(std::string(flag) + ": the lists hold more than " +
                         std::to_string(k_max_list_numbers) + " numbers");
  }
  return std::nullopt;
}

}  // namespace

std::optional<Failure> parse_numbers_into(std::string_view flag,
                                          const std::vector<std::string>& texts,
                                          std::set<std::uint32_t>& numbers) {
  for (const std::string& text : texts) {
    // Split here, not by CLI11, which drops empty elements: "1,,2" is a
    // mistake to report, not the list 1,2.
    std::string_view rest = text;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view element = rest.substr(0, comma);
      if (element.empty()) {
        return usage_failure(std::string(flag) + ": expected numbers separated by commas, got " +
                             kadu_io::quoted(text) + ", which has an empty element");
      }
      if (auto failed = parse_number_element(flag, element, numbers)) {
        return failed;
      }
      if (comma == std::string_view::npos) {
        break;
      }
      // After a trailing comma `rest` is empty, so "1," comes round once more and is refused as an
      // empty element.
      rest.remove_prefix(comma + 1);
    }
  }
  return std::nullopt;
}

// Reads character by character, since a comma may be part of an element: a\,b,c gives the two
// values "a,b" and "c".
std::optional<Failure> parse_texts_into(std::string_view flag,
                                        const std::vector<std::string>& texts,
                                        std::set<std::string>& values) {
  for (const std::string& text : texts) {
    std::string element;
    for (std::size_t index = 0; index < text.size(); ++index) {
      const char character = text[index];
      if (character == ',') {
        values.insert(std::exchange(element, {}));
      } else if (character != '\\') {
        element.push_back(character);
      } else if (index + 1 < text.size() && (text[index + 1] == ',' || text[index + 1] == '\\')) {
        // Steps over the escaped character as well, so an escaped comma does not end the element
        // and an escaped backslash does not begin another escape.
        element.push_back(text[++index]);
      } else {
        return usage_failure(std::string(flag) + ": a backslash escapes only a comma or a " +
                             "backslash (\\, or \\\\), got " + kadu_io::quoted(text));
      }
    }
    // The last element has no comma after it. It is inserted even when empty, so "a," gives "a"
    // and "", and an empty text gives one empty value.
    values.insert(std::move(element));
  }
  return std::nullopt;
}

// `indent` is written only on success; "9" is refused as larger than 8 and leaves it as it was.
std::optional<Failure> parse_indent(std::string_view text, int& indent) {
  auto spaces = parse_unsigned("--indent", text, k_max_indent);
  if (!spaces) {
    return spaces.error();
  }
  indent = static_cast<int>(*spaces);  // at most k_max_indent
  return std::nullopt;
}

}  // namespace kadu_tool
