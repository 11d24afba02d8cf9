/*
 * Builds JSON text by appending straight to a caller's string, with no document tree in between.
 * Every key and value first passes through before_value(), which decides from the open containers'
 * flags and the pending-key flag whether a comma and a line break are due. Callers pair each begin
 * with its end and put a key before each value of an object.
 */
#include "kadu_json/json_writer.hpp"

#include <kadu_io/utf8.hpp>

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

namespace kadu_json {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";  // U+FFFD

// Bytes that pass into a JSON string unchanged: printable ASCII except the
// quote and the backslash. DEL (0x7F) needs no escape in JSON.
bool is_plain(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value >= 0x20 && value < 0x80 && byte != '"' && byte != '\\';
}

// Alternates between copying a whole run of plain bytes and handling the one byte that stopped it,
// so ordinary text costs one append.
void append_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t run = at;
    while (run < text.size() && is_plain(text[run])) {
      ++run;
    }
    out.append(text.substr(at, run - at));
    at = run;
    if (at == text.size()) {
      break;
    }
    const char byte = text[at];
    // Where char is signed, a byte from 0x80 up would be negative and miss the test below.
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0x80) {
      const std::size_t length = kadu_io::utf8_sequence_length(text, at);
      // A length of 0 marks bytes that form no sequence. Only one byte is skipped, so decoding
      // resumes at the very next one and a broken sequence may yield several replacements.
      if (length == 0) {
        out.append(k_replacement);
        ++at;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        constexpr std::string_view k_hex = "0123456789abcdef";
        out.append("\\u00");
        out.push_back(k_hex[value >> 4U]);
        out.push_back(k_hex[value & 0xFU]);
        break;
      }
    }
    ++at;
  }
  out.push_back('"');
}

}  // namespace

JsonWriter::JsonWriter(std::string& out, int indent) : out_(out), indent_(indent) {}

// Indents by the number of containers open now: with an indent of 2 and two open, 4 spaces. An
// indent of zero or less keeps everything on one line.
void JsonWriter::line_break() {
  if (indent_ <= 0) {
    return;
  }
  out_.push_back('\n');
  out_.append(open_has_value_.size() * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::before_value() {
  // The key already wrote the comma and line break for this pair, so its value only clears the
  // flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_has_value_.empty()) {
    return;
  }
  if (open_has_value_.back()) {
    out_.push_back(',');
  }
  open_has_value_.back() = true;
  line_break();
}

void JsonWriter::close(char bracket) {
  // Read before the pop discards it. The line break comes after the pop, so the bracket lines up
  // with the parent's level, and an empty container stays {} or [].
  const bool had_value = !open_has_value_.empty() && open_has_value_.back();
  if (!open_has_value_.empty()) {
    open_has_value_.pop_back();
  }
  if (had_value) {
    line_break();
  }
  out_.push_back(bracket);
}

JsonWriter& JsonWriter::begin_object() {
  // Must run before the push, as it marks the enclosing container as having a value.
  before_value();
  out_.push_back('{');
  open_has_value_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  open_has_value_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

void JsonWriter::after_key() {
  out_.append(indent_ > 0 ? ": " : ":");
  after_key_ = true;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_escaped(out_, name);
  after_key();
  return *this;
}

JsonWriter& JsonWriter::key(const QuotedText& name) {
  before_value();
  out_.append(name.json());
  after_key();
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_escaped(out_, text);
  return *this;
}

JsonWriter& JsonWriter::string(const QuotedText& text) {
  before_value();
  out_.append(text.json());
  return *this;
}

JsonWriter& JsonWriter::integer(std::uint64_t number) {
  before_value();
  // Ample for the 20 digits of the largest 64-bit number, so to_chars cannot run out of room.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), number);
  out_.append(digits.data(), result.ptr);
  return *this;
}

JsonWriter& JsonWriter::signed_integer(std::int64_t number) {
  before_value();
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), number);
  out_.append(digits.data(), result.ptr);
  return *this;
}

// Writes scaled / 10^decimals exactly, without floating point. With 1005 and 3, unit is 1000:
// integer() writes 1, then the remainder 5 is padded to 005, giving 1.005.
JsonWriter& JsonWriter::decimal(std::uint64_t scaled, unsigned decimals) {
  // 10^19 is the largest power of ten that fits in 64 bits.
  assert(decimals <= 19);
  std::uint64_t unit = 1;
  for (unsigned place = 0; place < decimals; ++place) {
    unit *= 10;
  }
  integer(scaled / unit);
  if (decimals > 0) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), scaled % unit);
    const auto length = static_cast<std::size_t>(result.ptr - digits.data());
    out_.push_back('.');
    out_.append(decimals - length, '0');
    out_.append(digits.data(), length);
  }
  return *this;
}

JsonWriter& JsonWriter::real(double number) {
  // JSON has no NaN or infinity. null() calls before_value() itself, so this check comes first, or
  // a second comma would be written.
  if (!std::isfinite(number)) {
    return null();
  }
  before_value();
  std::array<char, 32> digits{};
  // Without a precision, to_chars gives the shortest text that reads back as the same double.
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), number);
  const std::string_view text(digits.data(), static_cast<std::size_t>(result.ptr - digits.data()));
  out_.append(text);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_.append("null");
  return *this;
}

std::string json_quoted(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

}  // namespace kadu_json
