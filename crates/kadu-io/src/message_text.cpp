/*
 * Walks text one character at a time and rebuilds it with the unsafe parts escaped. The public
 * functions share append_character, which takes either one well-formed UTF-8 sequence or one stray
 * byte, so escaping and length limits agree on what a character is. printable runs it to the end
 * of the text, while the other functions go through shown, which adds the limit, the cut note and
 * the optional quotes. No state is kept between calls.
 */
#include "kadu_io/message_text.hpp"

#include "kadu_io/utf8.hpp"

#include <array>
#include <cstdint>

namespace kadu_io {
namespace {

constexpr std::string_view k_ellipsis = "\xE2\x80\xA6";  // U+2026

enum class Quoting { None, Double };

// `value` as `digits` lowercase hexadecimal digits after `prefix`.
void append_hex(std::string& out, std::string_view prefix, std::uint32_t value, int digits) {
  constexpr std::string_view k_digits = "0123456789abcdef";
  out.append(prefix);
  // Starts at the highest digit and keeps leading zeros, so the width is fixed: two digits of 0x0b
  // use shifts 4 and 0 and give "0b".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(k_digits[(value >> static_cast<unsigned>(shift)) & 0xFU]);
  }
}

// The code point of the well-formed sequence of `length` bytes at the
// start of `sequence`.
std::uint32_t code_point(std::string_view sequence, std::size_t length) {
  const auto byte = [&](std::size_t index) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(sequence[index]));
  };
  // Indexed by sequence length: the payload bits of the lead byte. Entry 0 is a filler, since
  // append_character handles length 0 before it gets here. E2 80 AE has length 3: 0xE2 & 0x0F is
  // 2, then 0x80, then 0x202E.
  constexpr std::array<std::uint32_t, 5> k_lead_bits = {0, 0x7F, 0x1F, 0x0F, 0x07};
  std::uint32_t point = byte(0) & k_lead_bits[length];
  for (std::size_t index = 1; index < length; ++index) {
    point = (point << 6U) | (byte(index) & 0x3FU);
  }
  return point;
}

// C1 controls, which some terminals obey as 8-bit escape sequences, and the
// marks and overrides that reorder what a terminal shows around them.
bool is_hidden_control(std::uint32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E ||
         point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069);
}

void append_ascii(std::string& out, char byte, Quoting quoting) {
  const auto value = static_cast<unsigned char>(byte);
  if (quoting == Quoting::Double && (byte == '"' || byte == '\\')) {
    out.push_back('\\');
    out.push_back(byte);
  } else if (value >= 0x20 && value != 0x7F) {
    out.push_back(byte);
  } else if (byte == '\n') {
    out.append("\\n");
  } else if (byte == '\t') {
    out.append("\\t");
  } else if (byte == '\r') {
    out.append("\\r");
  } else {
    append_hex(out, "\\x", value, 2);
  }
}

// Appends the character at `text[at]`, escaped where it must be, and returns
// how many bytes it took.
std::size_t append_character(std::string& out, std::string_view text, std::size_t at,
                             Quoting quoting) {
  const std::size_t length = utf8_sequence_length(text, at);
  if (length == 0) {
    // Skipping just one byte lets a valid sequence right after the bad byte still be recognised.
    append_hex(out, "\\x", static_cast<unsigned char>(text[at]), 2);
    return 1;
  }
  if (length == 1) {
    append_ascii(out, text[at], quoting);
    return 1;
  }
  const std::string_view sequence = text.substr(at, length);
  if (const std::uint32_t point = code_point(sequence, length); is_hidden_control(point)) {
    // Four digits are enough, as the highest point is_hidden_control accepts is U+2069.
    append_hex(out, "\\u", point, 4);
  } else {
    out.append(sequence);
  }
  return length;
}

std::string shown(std::string_view text, std::size_t limit, Quoting quoting) {
  std::string out;
  if (quoting == Quoting::Double) {
    out.push_back('"');
  }
  std::size_t at = 0;
  // The limit counts characters of the input, so an escape such as \x1b uses up one, not four.
  for (std::size_t characters = 0; at < text.size() && characters < limit; ++characters) {
    at += append_character(out, text, at, quoting);
  }
  // A text of exactly `limit` characters is consumed whole and so not marked as cut.
  const bool cut = at < text.size();
  if (cut) {
    out.append(k_ellipsis);
  }
  if (quoting == Quoting::Double) {
    out.push_back('"');
  }
  if (cut) {
    out += " (cut; " + std::to_string(text.size()) + " bytes in all)";
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  // A lower bound, since an escape is longer than the bytes it replaces.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    at += append_character(out, text, at, Quoting::None);
  }
  return out;
}

std::string message_text(std::string_view text, std::size_t limit) {
  return shown(text, limit, Quoting::None);
}

std::string quoted(std::string_view text, std::size_t limit) {
  return shown(text, limit, Quoting::Double);
}

std::string quoted_path(const std::filesystem::path& path) {
  return quoted(path.native(), k_message_path_characters);
}

std::string path_text(const std::filesystem::path& path) {
  return message_text(path.native(), k_message_path_characters);
}

}  // namespace kadu_io
