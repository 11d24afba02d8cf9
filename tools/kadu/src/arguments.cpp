#include "arguments.hpp"

#include <kadu_json/message_text.hpp>

#include <charconv>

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
    return std::unexpected(usage_failure(std::string(flag) +
                                         ": expected an unsigned decimal number, got " +
                                         kadu_json::quoted(text)));
  }
  if (error == std::errc::result_out_of_range || value > maximum) {
    return std::unexpected(usage_failure(std::string(flag) + ": " + kadu_json::message_text(text) +
                                         " is larger than " + std::to_string(maximum)));
  }
  return value;
}

}  // namespace kadu_tool
