/*
 * Turns simdjson's failures into messages for the document's author. problem_text() translates the
 * code alone, while locate_unpositioned_error() rescans the text for a byte to blame when the
 * parser gave no position. That scan tracks only strings, brackets and what follows the top level,
 * so commas, colons, numbers and literals go unchecked.
 */
#include "internal/json_diagnostics.hpp"

#include <kadu_io/utf8.hpp>

#include <cctype>
#include <string>

namespace kadu_json::internal {

std::string_view problem_text(simdjson::error_code code) noexcept {
  switch (code) {
    case simdjson::TAPE_ERROR:
      return "malformed JSON: a comma, colon, bracket, brace or key is missing or out of place";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "malformed JSON: brackets or braces do not balance";
    case simdjson::UNCLOSED_STRING:
      return "malformed JSON: a string is never closed";
    case simdjson::UNESCAPED_CHARS:
      return "malformed JSON: a control character inside a string is not escaped";
    case simdjson::UTF8_ERROR:
      return "the document is not valid UTF-8";
    case simdjson::STRING_ERROR:
      return "malformed JSON: invalid escape sequence in a string";
    case simdjson::NUMBER_ERROR:
      return "malformed JSON: invalid number";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "malformed JSON: invalid literal (expected true, false or null)";
    case simdjson::EMPTY:
      return "the document is empty";
    case simdjson::DEPTH_ERROR:
      return "the document nests objects and arrays too deeply";
    case simdjson::CAPACITY:
      return "the document is too large to parse";
    case simdjson::MEMALLOC:
      return "out of memory";
    default:
      return simdjson::error_message(code);
  }
}

std::optional<Located> locate_unpositioned_error(std::string_view text, simdjson::error_code code,
                                                 bool goes_on) {
  // This branch ignores `goes_on`, so a piece should end on a character boundary, as window_cut()
  // arranges.
  if (code == simdjson::UTF8_ERROR) {
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length = kadu_io::utf8_sequence_length(text, at);
      if (length == 0) {
        return Located{at, "the document is not valid UTF-8"};
      }
      at += length;
    }
    return std::nullopt;
  }
  bool in_string = false;
  std::size_t string_start = 0;
  std::string open;  // the brackets and braces not closed yet
  bool closed_top_level = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char byte = text[at];
    if (in_string) {
      if (byte == '\\') {
        // Together with the loop's own step this passes over the escaped byte, so `\"` does not
        // end the string. A backslash as the last byte ends the scan with the string still open.
        ++at;
      } else if (byte == '"') {
        in_string = false;
      } else if (static_cast<unsigned char>(byte) < 0x20) {
        // The unsigned comparison keeps bytes from 0x80 up, which belong to multi-byte characters,
        // from being taken for control characters.
        return Located{at, "malformed JSON: a control character inside a string is not escaped"};
      }
      continue;
    }
    // Tested before the brackets, so in `{}}` the brace at 2 is text after the end; the message
    // about a missing opening one is left for text such as `]`.
    if (closed_top_level && std::isspace(static_cast<unsigned char>(byte)) == 0) {
      return Located{at, "malformed JSON: unexpected text after the end of the document"};
    }
    if (byte == '"') {
      in_string = true;
      string_start = at;
    } else if (byte == '\\') {
      // simdjson reads it as escaping the next byte, often a quote, and then
      // finds a string without its end.
      return Located{at, "malformed JSON: a backslash outside a string"};
    } else if (byte == '{' || byte == '[') {
      open.push_back(byte);
    } else if (byte == '}' || byte == ']') {
      if (open.empty()) {
        return Located{at, "malformed JSON: a closing bracket or brace has no opening one"};
      }
      // In `[1}` the byte is '}' but the innermost open one is '[', so the two sides differ and
      // offset 2 is reported.
      if ((byte == '}') != (open.back() == '{')) {
        return Located{at, byte == '}' ? "malformed JSON: a '}' closes an array"
                                       : "malformed JSON: a ']' closes an object"};
      }
      open.pop_back();
      closed_top_level = open.empty();
    }
  }
  if (goes_on) {
    return std::nullopt;
  }
  // An open string usually leaves brackets open too, so it is tested first and blamed at its
  // opening quote: `{"a": "b` gives 6, not the end at 8.
  if (in_string) {
    return Located{string_start, "malformed JSON: a string is never closed"};
  }
  if (!open.empty()) {
    // This offset is one past the last byte, so there may be no byte to read there.
    return Located{text.size(), "malformed JSON: the document ends inside an object or array"};
  }
  return std::nullopt;
}

std::string_view trimmed(std::string_view text) noexcept {
  // The cast matters because std::isspace is undefined for negative values, which a plain char may
  // hold. Text of whitespace alone becomes empty.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace kadu_json::internal
