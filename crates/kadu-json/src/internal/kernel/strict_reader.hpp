#pragma once

// Internal to kadu_json, not part of the public API. Part of a parse kernel:
// compiled once per kernel, in namespace KADU_JSON_KERNEL, with the simdjson
// implementation that kernel's translation unit selects (see
// internal/parse_kernels.hpp).

#include <kadu_package/records.hpp>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kadu_json::internal::KADU_JSON_KERNEL {

namespace od = simdjson::ondemand;

// Where the text a StrictReader reads lies in the document, for the byte
// offsets its messages give: a window of the document (see ResumePoint),
// after a made-up prefix that opens the top-level object and a tile.
struct TextOrigin {
  std::uint64_t offset = 0;           // the document's byte the text's own bytes begin at
  std::size_t prefix_size = 0;        // made-up bytes before them
  std::uint64_t top_level_start = 0;  // where the objects the prefix opens begin
  std::uint64_t tile_start = 0;
  bool goes_on = false;  // the document goes on past the text

  // The document's byte that `at_text`, a byte of the text, stands for.
  [[nodiscard]] std::uint64_t document_offset(std::string_view text,
                                              std::size_t at_text) const noexcept {
    if (at_text >= prefix_size) {
      return offset + (at_text - prefix_size);
    }
    // The prefix's first brace opens the top-level object, its second the tile.
    return at_text < text.find('{', 1) ? top_level_start : tile_start;
  }
};

// Reads the values of a simdjson on-demand document strictly: every value
// must be of the JSON type and range asked for, and objects must hold exactly
// the fields named. The first fault ends the read: each read then returns
// false, and error() names the path of the offending value (e.g.
// `tiles[2].samples[7].step.kind`), its byte offset in the document and the
// problem. The readers of single values are inline, as they run for every
// field of every sample; building a message is out of line.
class StrictReader {
 public:
  // `text` is the document `document` iterates over, or the piece of it
  // `origin` places. Without `diagnose` a fault is only noted, not
  // explained: no scan of the document looks for the byte behind a fault
  // simdjson reports without one.
  StrictReader(std::string_view text, od::document& document, bool diagnose = true,
               const TextOrigin& origin = {}) noexcept
      : text_(text), document_(document), diagnose_(diagnose), origin_(origin) {}

  // The message of the fault that ended the read; empty while none has.
  [[nodiscard]] std::string& error() noexcept { return error_; }
  // Where the fault that ended the read lies in the document; null when
  // simdjson gave no position, or no fault has happened.
  [[nodiscard]] const char* fault_at() const noexcept { return fault_at_; }

  // Ends the read with `problem` at `at` (a position in the document, or null
  // when none is known), named by the path of the value being read. Returns false.
  [[gnu::cold]] bool fail(const char* at, std::string_view problem);
  // Ends the read with simdjson's `code`, at `at` or at the byte a scan of
  // the document finds to explain it. Returns false.
  [[gnu::cold]] bool malformed(simdjson::error_code code, const char* at);

  // Where `value` starts: the first byte of its token. Cheaper than
  // current_location(), and the readers take it for every number and text.
  [[nodiscard]] static const char* location(od::value& value) noexcept {
    return value.raw_json_token().data();
  }
  // Where the document's iteration stands; null once it has passed the last token.
  [[nodiscard]] const char* document_location() noexcept {
    const char* at = nullptr;
    return document_.current_location().get(at) == simdjson::SUCCESS ? at : nullptr;
  }
  [[nodiscard]] std::string_view text() const noexcept { return text_; }

  // The document's top-level value, which must be an object.
  bool read_root(od::value& root);
  // Checks that only whitespace follows the top-level value.
  bool read_end();

  // Checks that `value` is of `type`; otherwise fails naming `expected`.
  bool expect(od::value& value, od::json_type type, std::string_view expected) {
    od::json_type found{};
    if (const auto code = value.type().get(found)) {
      return malformed(code, location(value));
    }
    return found == type || wrong_type(value, found, expected);
  }

  // A whole number from 0 to `maximum`, which `expected` describes.
  bool read_unsigned(od::value& value, std::uint64_t maximum, std::string_view expected,
                     std::uint64_t& out) {
    // A value that is no number, or no number that fits, stays where it is
    // for not_unsigned() to look at.
    const auto code = value.get_uint64().get(out);
    return (code == simdjson::SUCCESS && out <= maximum) || not_unsigned(value, code, expected);
  }

  bool read_u32(od::value& value, std::uint32_t& out) {
    std::uint64_t wide = 0;
    if (!read_unsigned(value, k_u32_max, "an unsigned 32-bit integer", wide)) {
      return false;
    }
    out = static_cast<std::uint32_t>(wide);  // read_unsigned checked the range
    return true;
  }

  bool read_u64(od::value& value, std::uint64_t& out) {
    return read_unsigned(value, k_u64_max, "an unsigned 64-bit integer", out);
  }

  // A text, valid until the document goes. A text without escapes is the
  // document's own bytes (the document has been checked to be UTF-8 with no
  // raw control characters in its strings); only one with escapes is copied,
  // decoded, into simdjson's buffer.
  bool read_text(od::value& value, std::string_view& out) {
    // The token of a string is the quoted text and the whitespace after it.
    std::string_view token = value.raw_json_token();
    if (token.empty() || token.front() != '"') {
      // Not a string (simdjson types a value by its first byte): fails.
      expect(value, od::json_type::string, "a string");
      return false;
    }
    while (token.back() != '"') {
      token.remove_suffix(1);
    }
    const std::string_view quoted = token.substr(1, token.size() - 2);
    if (std::find(quoted.begin(), quoted.end(), '\\') != quoted.end()) {
      if (const auto code = value.get_string().get(out)) {
        return malformed(code, token.data());
      }
      return true;
    }
    od::raw_json_string raw;
    if (const auto code = value.get_raw_json_string().get(raw)) {
      return malformed(code, token.data());
    }
    out = quoted;
    return true;
  }

  // A kind of enumeration `Kind` by its kadu_package::kind_name; the message
  // for any other text lists them all.
  template <class Kind>
  bool read_kind(od::value& value, Kind& out) {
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

  // Reads an object with the fields `Names` and no others, in any order,
  // handing each field's value to `read_field(index in Names, value)`. Every
  // field must appear except those whose bit is set in `optional`. `seen`
  // holds the fields read so far: those of an object begun in an earlier
  // piece of the document, where `continuing` says that the first field is
  // the one that piece ended in.
  template <const auto& Names, class ReadField>
  bool read_object(od::value& value, ReadField&& read_field,
                   std::bitset<std::tuple_size_v<std::remove_cvref_t<decltype(Names)>>> optional,
                   std::bitset<std::tuple_size_v<std::remove_cvref_t<decltype(Names)>>>& seen,
                   bool continuing = false) {
    constexpr std::size_t N = Names.size();
    const char* start = location(value);
    od::object object;
    if (const auto code = value.get_object().get(object)) {
      return not_container(value, code, od::json_type::object, "an object");
    }
    std::size_t next = 0;  // fields mostly come in the order of `Names`
    for (auto field_result : object) {
      od::field field;
      if (const auto code = std::move(field_result).get(field)) {
        return malformed(code, document_location());
      }
      std::size_t index = 0;
      if (!find_field<Names>(field, next, index)) {
        return false;
      }
      if (index == N) {
        return unknown_field(location(field.value()), unescaped_key_);
      }
      if (seen.test(index) && !continuing) {
        return repeated_field(location(field.value()), Names[index]);
      }
      continuing = false;
      seen.set(index);
      push(Names[index], 0);
      if (!read_field(index, field.value())) {
        return false;
      }
      --depth_;
      next = index + 1 == N ? 0 : index + 1;
    }
    for (std::size_t index = 0; index < N; ++index) {
      if (!seen.test(index) && !optional.test(index)) {
        return missing_field(start, Names[index]);
      }
    }
    return true;
  }

  template <const auto& Names, class ReadField>
  bool read_object(od::value& value, ReadField&& read_field) {
    std::bitset<Names.size()> seen;
    return read_object<Names>(value, std::forward<ReadField>(read_field), {}, seen);
  }

  // Reads an array, handing each entry to `read_element(value, index)`;
  // entries are numbered from `first_index` (an array begun in an earlier
  // piece of the document continues its numbering).
  template <class ReadElement>
  bool read_list(od::value& value, ReadElement&& read_element, std::size_t first_index = 0) {
    od::array array;
    if (const auto code = value.get_array().get(array)) {
      return not_container(value, code, od::json_type::array, "an array");
    }
    std::size_t index = first_index;
    for (auto element_result : array) {
      od::value element;
      if (const auto code = std::move(element_result).get(element)) {
        return malformed(code, document_location());
      }
      push({}, index);
      if (!read_element(element, index)) {
        return false;
      }
      --depth_;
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

  // A field name's bytes as 8-byte words (in the order memcpy gives them),
  // to compare a raw key with word by word.
  struct KeyWords {
    static constexpr std::size_t k_longest = 32;
    std::array<std::uint64_t, k_longest / 8> words{};
    std::size_t size = 0;
  };

  static constexpr KeyWords key_words(std::string_view name) {
    KeyWords key;
    key.size = name.size();
    for (std::size_t at = 0; at < name.size(); ++at) {
      const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(name[at]));
      const std::size_t shift =
          std::endian::native == std::endian::little ? 8 * (at % 8) : 56 - 8 * (at % 8);
      key.words[at / 8] |= byte << shift;
    }
    return key;
  }

  // Whether the raw key `raw` (its bytes after the opening quote) is the name
  // `key` holds. Reads up to 8 bytes past the name's length, which the
  // closing quote and the document's padding always provide.
  static bool raw_key_is(const char* raw, const KeyWords& key) noexcept {
    const std::size_t full = key.size / 8;
    for (std::size_t at = 0; at < full; ++at) {
      std::uint64_t word = 0;
      std::memcpy(&word, raw + 8 * at, sizeof(word));
      if (word != key.words[at]) {
        return false;
      }
    }
    if (const std::size_t rest = key.size % 8; rest != 0) {
      std::uint64_t word = 0;
      std::memcpy(&word, raw + 8 * full, sizeof(word));
      const std::uint64_t mask = std::endian::native == std::endian::little
                                     ? (std::uint64_t{1} << (8 * rest)) - 1
                                     : ~std::uint64_t{0} << (64 - 8 * rest);
      if ((word & mask) != key.words[full]) {
        return false;
      }
    }
    return raw[key.size] == '"';
  }

  // Sets `index` to the index in `Names` of `field`'s key, trying `next`
  // first, or to N when it is none of them. A key with escapes is decoded
  // before it is compared; false when it cannot be.
  template <const auto& Names>
  bool find_field(od::field& field, std::size_t next, std::size_t& index) {
    constexpr std::size_t N = Names.size();
    static constexpr auto k_keys = [] {
      std::array<KeyWords, N> keys{};
      for (std::size_t at = 0; at < N; ++at) {
        // A name holds no quote or backslash, so a raw key equal to one is that name.
        assert(Names[at].size() <= KeyWords::k_longest);
        keys[at] = key_words(Names[at]);
      }
      return keys;
    }();
    const char* raw = field.key().raw();
    if (raw_key_is(raw, k_keys[next])) {
      index = next;
      return true;
    }
    for (index = 0; index < N; ++index) {
      if (raw_key_is(raw, k_keys[index])) {
        return true;
      }
    }
    if (const auto code = field.unescaped_key().get(unescaped_key_)) {
      return malformed(code, document_location());
    }
    index = 0;
    while (index < N && Names[index] != unescaped_key_) {
      ++index;
    }
    return true;
  }

  void push(std::string_view field, std::size_t index) noexcept {
    assert(depth_ < path_.size() && "the profile nests no deeper");
    path_[depth_++] = PathPart{field, index};
  }

  // The failing ends of expect(), read_unsigned() and the container readers.
  [[gnu::cold]] bool wrong_type(od::value& value, od::json_type found, std::string_view expected);
  [[gnu::cold]] bool not_unsigned(od::value& value, simdjson::error_code code,
                                  std::string_view expected);
  [[gnu::cold]] bool wrong_number(od::value& value, const char* at, simdjson::error_code code,
                                  std::string_view expected);
  [[gnu::cold]] bool not_container(od::value& value, simdjson::error_code code, od::json_type type,
                                   std::string_view expected);

  // The failing ends of read_kind() and read_object().
  [[gnu::cold]] bool unknown_kind(const char* at, std::string_view text,
                                  const std::vector<std::string_view>& allowed);
  [[gnu::cold]] bool unknown_field(const char* at, std::string_view key);
  [[gnu::cold]] bool repeated_field(const char* at, std::string_view key);
  [[gnu::cold]] bool missing_field(const char* at, std::string_view name);

  [[nodiscard]] std::string path_text() const;

  std::string_view text_;
  od::document& document_;
  bool diagnose_ = true;
  TextOrigin origin_;
  std::array<PathPart, 12> path_{};  // a profile nests nine deep
  std::size_t depth_ = 0;
  std::string error_;
  const char* fault_at_ = nullptr;
  std::string_view unescaped_key_;  // the last key find_field() had to decode
};

}  // namespace kadu_json::internal::KADU_JSON_KERNEL
