#pragma once

// Internal to kadu_json, not part of the public API. The out-of-line members
// of the kernel's StrictReader, compiled once per kernel like the class.

#include <kadu_io/message_text.hpp>
#include "internal/json_diagnostics.hpp"
#include "internal/kernel/strict_reader.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kadu_json::internal::KADU_JSON_KERNEL {
namespace {

// "an array", "an object", "a number", "a string", "a boolean" or "null", as
// error messages name what they found.
std::string_view type_name(od::json_type type) noexcept {
  switch (type) {
    case od::json_type::array:
      return "an array";
    case od::json_type::object:
      return "an object";
    case od::json_type::number:
      return "a number";
    case od::json_type::string:
      return "a string";
    case od::json_type::boolean:
      return "a boolean";
    case od::json_type::null:
      return "null";
  }
  return "an unknown value";
}

}  // namespace

bool StrictReader::fail(const char* at, std::string_view problem) {
  fault_at_ = at;
  std::string where = path_text();
  if (at != nullptr) {
    const std::uint64_t offset =
        origin_.document_offset(text_, static_cast<std::size_t>(at - text_.data()));
    where +=
        (where.empty() ? "byte " : " (byte ") + std::to_string(offset) + (where.empty() ? "" : ")");
  }
  error_ = where.empty() ? std::string(problem) : where + ": " + std::string(problem);
  return false;
}

bool StrictReader::malformed(simdjson::error_code code, const char* at) {
  // Unbalanced brackets surface wherever simdjson happens to be (often at
  // the start, or as a generic structure error); the scan finds the byte
  // itself when there is such a fault.
  if (!diagnose_) {
    fault_at_ = at;
    error_ = problem_text(code);
    return false;
  }
  if (at == nullptr || code == simdjson::INCOMPLETE_ARRAY_OR_OBJECT ||
      code == simdjson::TAPE_ERROR) {
    if (const auto located = locate_unpositioned_error(text_, code, origin_.goes_on)) {
      depth_ = 0;  // the scan knows the byte, not the value
      return fail(text_.data() + located->offset, located->problem);
    }
  }
  const bool positional = code != simdjson::EMPTY && code != simdjson::CAPACITY &&
                          code != simdjson::MEMALLOC && code != simdjson::DEPTH_ERROR;
  if (at == nullptr && positional) {
    // simdjson has run past the last token: the fault shows at the end.
    at = text_.data() + text_.size();
  }
  return fail(at, problem_text(code));
}

bool StrictReader::read_root(od::value& root) {
  // The top-level value starts at the first byte that is not whitespace.
  const std::size_t first = text_.find_first_not_of(" \t\r\n");
  const char* start = text_.data() + (first == std::string_view::npos ? 0 : first);
  od::json_type type{};
  if (const auto code = document_.type().get(type)) {
    return malformed(code, start);
  }
  if (type != od::json_type::object) {
    return fail(start,
                "expected an object at the top level, found " + std::string(type_name(type)));
  }
  if (const auto code = document_.get_value().get(root)) {
    return malformed(code, start);
  }
  return true;
}

bool StrictReader::read_end() {
  // simdjson leaves the position on whatever follows the top-level value.
  if (const char* trailing = document_location()) {
    depth_ = 0;
    return fail(trailing, "malformed JSON: unexpected text after the end of the document");
  }
  return true;
}

bool StrictReader::wrong_type(od::value& value, od::json_type found, std::string_view expected) {
  // type() judges by the first letter; a word such as "tru" is no literal at all.
  const std::string_view text = trimmed(value.raw_json_token());
  if ((found == od::json_type::boolean && text != "true" && text != "false") ||
      (found == od::json_type::null && text != "null")) {
    return malformed(simdjson::T_ATOM_ERROR, location(value));
  }
  return fail(location(value),
              "expected " + std::string(expected) + ", found " + std::string(type_name(found)));
}

bool StrictReader::not_unsigned(od::value& value, simdjson::error_code code,
                                std::string_view expected) {
  return expect(value, od::json_type::number, expected) &&
         wrong_number(value, location(value), code, expected);
}

bool StrictReader::not_container(od::value& value, simdjson::error_code code, od::json_type type,
                                 std::string_view expected) {
  return expect(value, type, expected) && malformed(code, location(value));
}

bool StrictReader::wrong_number(od::value& value, const char* at, simdjson::error_code code,
                                std::string_view expected) {
  if (code != simdjson::SUCCESS && code != simdjson::INCORRECT_TYPE &&
      code != simdjson::NUMBER_OUT_OF_RANGE) {
    return malformed(code, at);
  }
  // simdjson says INCORRECT_TYPE for negative numbers, fractions and integers
  // beyond 64 bits alike; the text tells them apart. (SUCCESS here means a
  // number above the maximum asked for.)
  const std::string_view text = trimmed(value.raw_json_token());
  const bool whole = text.find_first_of("-.eE") == std::string_view::npos;
  if (whole) {
    return fail(at, "number " + kadu_io::message_text(text) + " is out of range for " +
                        std::string(expected));
  }
  return fail(at, "expected " + std::string(expected) + ", found " + kadu_io::message_text(text));
}

bool StrictReader::unknown_kind(const char* at, std::string_view text,
                                const std::vector<std::string_view>& allowed) {
  std::string listed;
  for (const std::string_view name : allowed) {
    listed += (listed.empty() ? "" : ", ") + kadu_io::quoted(name);
  }
  return fail(at, "unknown kind " + kadu_io::quoted(text) + "; expected one of " + listed);
}

bool StrictReader::unknown_field(const char* at, std::string_view key) {
  return fail(at, "unknown field " + kadu_io::quoted(key));
}

bool StrictReader::repeated_field(const char* at, std::string_view key) {
  return fail(at, "field " + kadu_io::quoted(key) + " appears twice");
}

bool StrictReader::missing_field(const char* at, std::string_view name) {
  return fail(at, "missing field " + kadu_io::quoted(name));
}

std::string StrictReader::path_text() const {
  std::string text;
  for (std::size_t at = 0; at < depth_; ++at) {
    const PathPart& part = path_[at];
    if (part.field.empty()) {
      text += "[" + std::to_string(part.index) + "]";
    } else {
      if (!text.empty()) {
        text += ".";
      }
      text += part.field;
    }
  }
  return text;
}

}  // namespace kadu_json::internal::KADU_JSON_KERNEL
