#pragma once

// Internal to kadu_json, not part of the public API.

#include <kadu_package/records.hpp>

#include <simdjson.h>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kadu_json::internal {

// Reads the values of a simdjson on-demand document strictly: every value
// must be of the JSON type and range asked for, and objects must hold exactly
// the fields named. The first fault ends the read: each read then returns
// false, and error() names the path of the offending value (e.g.
// `tiles[2].samples[7].step.kind`), its byte offset in the document and the
// problem. The readers of single values are inline, as they run for every
// field of every sample; building a message is out of line.
class StrictReader {
 public:
  // `text` is the document `document` iterates over.
  StrictReader(std::string_view text, simdjson::ondemand::document& document) noexcept
      : text_(text), document_(document) {}

  // The message of the fault that ended the read; empty while none has.
  [[nodiscard]] std::string& error() noexcept { return error_; }

  // Ends the read with `problem` at `at` (a position in the document, or null
  // when none is known), named by the path of the value being read. Returns false.
  [[gnu::cold]] bool fail(const char* at, std::string_view problem);
  // Ends the read with simdjson's `code`, at `at` or at the byte a scan of
  // the document finds to explain it. Returns false.
  [[gnu::cold]] bool malformed(simdjson::error_code code, const char* at);

  // Where `value` starts: the first byte of its token. Cheaper than
  // current_location(), and the readers take it for every number and text.
  [[nodiscard]] static const char* location(simdjson::ondemand::value& value) noexcept {
    return value.raw_json_token().data();
  }
  // Where the document's iteration stands; null once it has passed the last token.
  [[nodiscard]] const char* document_location() noexcept {
    const char* at = nullptr;
    return document_.current_location().get(at) == simdjson::SUCCESS ? at : nullptr;
  }
  [[nodiscard]] std::string_view text() const noexcept { return text_; }

  // The document's top-level value, which must be an object.
  bool read_root(simdjson::ondemand::value& root);
  // Checks that only whitespace follows the top-level value.
  bool read_end();

  // Checks that `value` is of `type`; otherwise fails naming `expected`.
  bool expect(simdjson::ondemand::value& value, simdjson::ondemand::json_type type,
              std::string_view expected) {
    simdjson::ondemand::json_type found{};
    if (const auto code = value.type().get(found)) {
      return malformed(code, location(value));
    }
    return found == type || wrong_type(value, found, expected);
  }

  // A whole number from 0 to `maximum`, which `expected` describes.
  bool read_unsigned(simdjson::ondemand::value& value, std::uint64_t maximum,
                     std::string_view expected, std::uint64_t& out) {
    if (!expect(value, simdjson::ondemand::json_type::number, expected)) {
      return false;
    }
    // A number that parses moves the position past itself.
    const char* at = location(value);
    const auto code = value.get_uint64().get(out);
    return (code == simdjson::SUCCESS && out <= maximum) || wrong_number(value, at, code, expected);
  }

  bool read_u32(simdjson::ondemand::value& value, std::uint32_t& out) {
    std::uint64_t wide = 0;
    if (!read_unsigned(value, k_u32_max, "an unsigned 32-bit integer", wide)) {
      return false;
    }
    out = static_cast<std::uint32_t>(wide);  // read_unsigned checked the range
    return true;
  }

  bool read_u64(simdjson::ondemand::value& value, std::uint64_t& out) {
    return read_unsigned(value, k_u64_max, "an unsigned 64-bit integer", out);
  }

  // A text, valid until the document goes.
  bool read_text(simdjson::ondemand::value& value, std::string_view& out) {
    if (!expect(value, simdjson::ondemand::json_type::string, "a string")) {
      return false;
    }
    const char* at = location(value);
    if (const auto code = value.get_string().get(out)) {
      return malformed(code, at);
    }
    return true;
  }

  bool read_text(simdjson::ondemand::value& value, std::string& out) {
    std::string_view text;
    if (!read_text(value, text)) {
      return false;
    }
    out.assign(text);
    return true;
  }

  // A kind of enumeration `Kind` by its kadu_package::kind_name; the message
  // for any other text lists them all.
  template <class Kind>
  bool read_kind(simdjson::ondemand::value& value, Kind& out) {
    const char* at = location(value);
    std::string_view text;
    if (!read_text(value, text)) {
      return false;
    }
    if (const auto kind = kadu_package::kind_from_name<Kind>(text)) {
      out = *kind;
      return true;
    }
    std::vector<std::string_view> allowed;
    for (const Kind kind : kadu_package::all_kinds<Kind>()) {
      allowed.push_back(kadu_package::kind_name(kind));
    }
    return unknown_kind(at, text, allowed);
  }

  // Reads an object with the fields `names` and no others, in any order,
  // handing each field's value to `read_field(index in names, value)`. Every
  // field must appear except those whose bit is set in `optional`. The texts
  // of `names` must outlive the read: the path refers to them.
  template <std::size_t N, class ReadField>
  bool read_object(simdjson::ondemand::value& value, const std::array<std::string_view, N>& names,
                   ReadField&& read_field, std::bitset<N> optional = {}) {
    const char* start = location(value);
    if (!expect(value, simdjson::ondemand::json_type::object, "an object")) {
      return false;
    }
    simdjson::ondemand::object object;
    if (const auto code = value.get_object().get(object)) {
      return malformed(code, start);
    }
    std::bitset<N> seen;
    for (auto field_result : object) {
      simdjson::ondemand::field field;
      if (const auto code = std::move(field_result).get(field)) {
        return malformed(code, document_location());
      }
      std::string_view key;
      if (const auto code = field.unescaped_key().get(key)) {
        return malformed(code, document_location());
      }
      std::size_t index = 0;
      while (index < N && names[index] != key) {
        ++index;
      }
      if (index == N) {
        return unknown_field(location(field.value()), key);
      }
      if (seen.test(index)) {
        return repeated_field(location(field.value()), key);
      }
      seen.set(index);
      path_.push_back(PathPart{names[index], 0});
      if (!read_field(index, field.value())) {
        return false;
      }
      path_.pop_back();
    }
    for (std::size_t index = 0; index < N; ++index) {
      if (!seen.test(index) && !optional.test(index)) {
        return missing_field(start, names[index]);
      }
    }
    return true;
  }

  // Reads an array, appending one element per entry with
  // `read_element(value, element)`.
  template <class Element, class ReadElement>
  bool read_list(simdjson::ondemand::value& value, std::vector<Element>& list,
                 ReadElement&& read_element) {
    const char* start = location(value);
    if (!expect(value, simdjson::ondemand::json_type::array, "an array")) {
      return false;
    }
    simdjson::ondemand::array array;
    if (const auto code = value.get_array().get(array)) {
      return malformed(code, start);
    }
    std::size_t index = 0;
    for (auto element_result : array) {
      simdjson::ondemand::value element;
      if (const auto code = std::move(element_result).get(element)) {
        return malformed(code, document_location());
      }
      path_.push_back(PathPart{{}, index});
      if (!read_element(element, list.emplace_back())) {
        return false;
      }
      path_.pop_back();
      ++index;
    }
    return true;
  }

 private:
  static constexpr std::uint64_t k_u32_max = 0xFFFFFFFFU;
  static constexpr std::uint64_t k_u64_max = ~std::uint64_t{0};

  // One step of the path to the value being read: a field name or, when
  // `field` is empty, a list index.
  struct PathPart {
    std::string_view field;
    std::size_t index = 0;
  };

  // The failing ends of expect() and read_unsigned().
  [[gnu::cold]] bool wrong_type(simdjson::ondemand::value& value,
                                simdjson::ondemand::json_type found, std::string_view expected);
  [[gnu::cold]] bool wrong_number(simdjson::ondemand::value& value, const char* at,
                                  simdjson::error_code code, std::string_view expected);

  // The failing ends of read_kind() and read_object().
  [[gnu::cold]] bool unknown_kind(const char* at, std::string_view text,
                                  const std::vector<std::string_view>& allowed);
  [[gnu::cold]] bool unknown_field(const char* at, std::string_view key);
  [[gnu::cold]] bool repeated_field(const char* at, std::string_view key);
  [[gnu::cold]] bool missing_field(const char* at, std::string_view name);

  [[nodiscard]] std::string path_text() const;

  std::string_view text_;
  simdjson::ondemand::document& document_;
  std::vector<PathPart> path_;
  std::string error_;
};

}  // namespace kadu_json::internal
