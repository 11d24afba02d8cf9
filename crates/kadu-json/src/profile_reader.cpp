#include "kadu_json/profile_reader.hpp"

#include "internal/padded_bytes.hpp"
#include "internal/utf8.hpp"
#include "kadu_json/json_writer.hpp"
#include "kadu_json/kind_names.hpp"

#include <simdjson.h>

#include <array>
#include <bitset>
#include <cctype>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kadu_json {
namespace {

namespace od = simdjson::ondemand;
using kadu_package::CycleSample;
using kadu_package::ExchangeActivityKind;
using kadu_package::ProfileExchangeActivity;
using kadu_package::ProfileMetadata;
using kadu_package::ProfileReport;
using kadu_package::ProfileStep;
using kadu_package::ProfileStepKind;
using kadu_package::TileProfile;

static_assert(simdjson::SIMDJSON_PADDING <= internal::k_padding);
static_assert(k_max_document_bytes <= simdjson::SIMDJSON_MAXSIZE_BYTES);

constexpr std::uint64_t k_progress_samples = 65536;
constexpr std::uint64_t k_format_version = 1;
constexpr std::uint64_t k_u32_max = 0xFFFFFFFFU;
constexpr std::uint64_t k_u64_max = ~std::uint64_t{0};

std::string_view type_name(od::json_type type) {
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

std::string_view problem_text(simdjson::error_code code) {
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

// simdjson reports some malformed documents (bad UTF-8, broken strings,
// unbalanced brackets, trailing text) before it has a position. This scan of
// strings and brackets, run only after such a failure, finds the first byte
// that explains it.
struct Located {
  std::size_t offset = 0;
  std::string_view problem;
};

std::optional<Located> locate_unpositioned_error(std::string_view text, simdjson::error_code code) {
  if (code == simdjson::UTF8_ERROR) {
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length = internal::utf8_sequence_length(text, at);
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
        ++at;
      } else if (byte == '"') {
        in_string = false;
      } else if (static_cast<unsigned char>(byte) < 0x20) {
        return Located{at, "malformed JSON: a control character inside a string is not escaped"};
      }
      continue;
    }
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
      if ((byte == '}') != (open.back() == '{')) {
        return Located{at, byte == '}' ? "malformed JSON: a '}' closes an array"
                                       : "malformed JSON: a ']' closes an object"};
      }
      open.pop_back();
      closed_top_level = open.empty();
    }
  }
  if (in_string) {
    return Located{string_start, "malformed JSON: a string is never closed"};
  }
  if (!open.empty()) {
    return Located{text.size(), "malformed JSON: the document ends inside an object or array"};
  }
  return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
    text.remove_suffix(1);
  }
  return text;
}

class ProfileParser {
 public:
  ProfileParser(std::string_view document, const ReadOptions& options)
      : document_text_(document), options_(options) {}

  std::expected<ProfileReport, std::string> parse(const internal::PaddedBytes& bytes) {
    od::parser parser(k_max_document_bytes);
    const simdjson::padded_string_view padded(bytes.data(), bytes.size(), bytes.capacity());
    od::document document;
    if (const auto code = parser.iterate(padded).get(document)) {
      malformed(code, nullptr);
      return std::unexpected(std::move(error_));
    }
    document_ = &document;
    ProfileReport report;
    if (!read_report(document, report)) {
      return std::unexpected(std::move(error_));
    }
    return report;
  }

 private:
  // One step of the path to the value being read: a field name or, when
  // `field` is empty, a list index.
  struct PathPart {
    std::string_view field;
    std::size_t index = 0;
  };

  // Ends the parse with `problem` at `at` (a position in the document, or
  // null when none is known).
  bool fail(const char* at, std::string_view problem) {
    std::string where = path_text();
    if (at != nullptr) {
      const auto offset = static_cast<std::size_t>(at - document_text_.data());
      where += (where.empty() ? "byte " : " (byte ") + std::to_string(offset) +
               (where.empty() ? "" : ")");
    }
    error_ = where.empty() ? std::string(problem) : where + ": " + std::string(problem);
    return false;
  }

  bool malformed(simdjson::error_code code, const char* at) {
    // Unbalanced brackets surface wherever simdjson happens to be (often at
    // the start, or as a generic structure error); the scan finds the byte
    // itself when there is such a fault.
    if (at == nullptr || code == simdjson::INCOMPLETE_ARRAY_OR_OBJECT ||
        code == simdjson::TAPE_ERROR) {
      if (const auto located = locate_unpositioned_error(document_text_, code)) {
        path_.clear();  // the scan knows the byte, not the value
        return fail(document_text_.data() + located->offset, located->problem);
      }
    }
    const bool positional = code != simdjson::EMPTY && code != simdjson::CAPACITY &&
                            code != simdjson::MEMALLOC && code != simdjson::DEPTH_ERROR;
    if (at == nullptr && positional) {
      // simdjson has run past the last token: the fault shows at the end.
      at = document_text_.data() + document_text_.size();
    }
    return fail(at, problem_text(code));
  }

  // Where `value` starts: the first byte of its token. Cheaper than
  // current_location(), and the readers take it for every number and text.
  static const char* location(od::value& value) { return value.raw_json_token().data(); }
  const char* document_location() {
    const char* at = nullptr;
    return document_->current_location().get(at) == simdjson::SUCCESS ? at : nullptr;
  }

  std::string path_text() const {
    std::string text;
    for (const PathPart& part : path_) {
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

  void report_progress() {
    if (options_.progress) {
      const char* at = document_location();
      const std::uint64_t done = at == nullptr
                                     ? document_text_.size()
                                     : static_cast<std::uint64_t>(at - document_text_.data());
      options_.progress(
          ReadProgress{.stage = "parsing", .done = done, .total = document_text_.size()});
    }
  }

  // Checks that `value` is of `type`; otherwise fails naming `expected`.
  bool expect(od::value& value, od::json_type type, std::string_view expected) {
    od::json_type found{};
    if (const auto code = value.type().get(found)) {
      return malformed(code, location(value));
    }
    if (found != type) {
      // type() judges by the first letter; a word such as "tru" is no literal at all.
      const std::string_view text = trimmed(value.raw_json_token());
      if ((found == od::json_type::boolean && text != "true" && text != "false") ||
          (found == od::json_type::null && text != "null")) {
        return malformed(simdjson::T_ATOM_ERROR, location(value));
      }
      return fail(location(value),
                  "expected " + std::string(expected) + ", found " + std::string(type_name(found)));
    }
    return true;
  }

  bool read_unsigned(od::value& value, std::uint64_t maximum, std::string_view expected,
                     std::uint64_t& out) {
    if (!expect(value, od::json_type::number, expected)) {
      return false;
    }
    // A number that parses moves the position past itself.
    const char* at = location(value);
    const auto code = value.get_uint64().get(out);
    if (code == simdjson::SUCCESS && out <= maximum) {
      return true;
    }
    if (code != simdjson::SUCCESS && code != simdjson::INCORRECT_TYPE &&
        code != simdjson::NUMBER_OUT_OF_RANGE) {
      return malformed(code, at);
    }
    // simdjson says INCORRECT_TYPE for negative numbers, fractions and
    // integers beyond 64 bits alike; the text tells them apart.
    const std::string_view text = trimmed(value.raw_json_token());
    const bool whole = text.find_first_of("-.eE") == std::string_view::npos;
    if (whole) {
      return fail(at,
                  "number " + std::string(text) + " is out of range for " + std::string(expected));
    }
    return fail(at, "expected " + std::string(expected) + ", found " + std::string(text));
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

  bool read_text(od::value& value, std::string_view& out) {
    if (!expect(value, od::json_type::string, "a string")) {
      return false;
    }
    const char* at = location(value);
    if (const auto code = value.get_string().get(out)) {
      return malformed(code, at);
    }
    return true;
  }

  bool read_text(od::value& value, std::string& out) {
    std::string_view text;
    if (!read_text(value, text)) {
      return false;
    }
    out.assign(text);
    return true;
  }

  // Reads a kind text through `from_name`; `allowed` lists the texts for the message.
  template <class Kind, std::size_t N, class FromName>
  bool read_kind(od::value& value, const std::array<Kind, N>& kinds, FromName&& from_name,
                 Kind& out) {
    const char* at = location(value);
    std::string_view text;
    if (!read_text(value, text)) {
      return false;
    }
    if (const auto kind = from_name(text)) {
      out = *kind;
      return true;
    }
    std::string allowed;
    for (const Kind kind : kinds) {
      allowed += (allowed.empty() ? "" : ", ") + json_quoted(name_of(kind));
    }
    return fail(at, "unknown kind " + json_quoted(text) + "; expected one of " + allowed);
  }

  static std::string_view name_of(ProfileStepKind kind) { return kadu_package::kind_name(kind); }
  static std::string_view name_of(ExchangeActivityKind kind) { return activity_kind_name(kind); }

  // Reads an object with the fields `names` and no others, in any order,
  // handing each field's value to `read_field(index in names, value)`. Every
  // field must appear except those whose bit is set in `optional`.
  template <std::size_t N, class ReadField>
  bool read_object(od::value& value, const std::array<std::string_view, N>& names,
                   ReadField&& read_field, std::bitset<N> optional = {}) {
    const char* start = location(value);
    if (!expect(value, od::json_type::object, "an object")) {
      return false;
    }
    od::object object;
    if (const auto code = value.get_object().get(object)) {
      return malformed(code, start);
    }
    std::bitset<N> seen;
    for (auto field_result : object) {
      od::field field;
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
        return fail(location(field.value()), "unknown field " + json_quoted(key));
      }
      if (seen.test(index)) {
        return fail(location(field.value()), "field " + json_quoted(key) + " appears twice");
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
        return fail(start, "missing field " + json_quoted(names[index]));
      }
    }
    return true;
  }

  // Reads an array, appending one element per entry with `read_element(value, element)`.
  template <class Element, class ReadElement>
  bool read_list(od::value& value, std::vector<Element>& list, ReadElement&& read_element) {
    const char* start = location(value);
    if (!expect(value, od::json_type::array, "an array")) {
      return false;
    }
    od::array array;
    if (const auto code = value.get_array().get(array)) {
      return malformed(code, start);
    }
    std::size_t index = 0;
    for (auto element_result : array) {
      od::value element;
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

  bool read_metadata(od::value& value, ProfileMetadata& entry) {
    static constexpr std::array<std::string_view, 2> k_names = {"name", "value"};
    return read_object(value, k_names, [&](std::size_t field, od::value& item) {
      return read_text(item, field == 0 ? entry.name : entry.value);
    });
  }

  bool read_activity(od::value& value, ProfileExchangeActivity& activity) {
    static constexpr std::array<std::string_view, 3> k_names = {"kind", "start_cycle", "end_cycle"};
    return read_object(value, k_names, [&](std::size_t field, od::value& item) {
      switch (field) {
        case 0:
          return read_kind(item, k_activity_kinds, activity_kind_from_name, activity.kind);
        case 1:
          return read_u32(item, activity.start_cycle);
        default:
          return read_u32(item, activity.end_cycle);
      }
    });
  }

  bool read_step(od::value& value, ProfileStep& step) {
    static constexpr std::array<std::string_view, 9> k_names = {"local_index",
                                                                "phase",
                                                                "epoch",
                                                                "operation",
                                                                "kind",
                                                                "kernel",
                                                                "metadata",
                                                                "exchange_activities",
                                                                "exchange_event_cycles"};
    return read_object(value, k_names, [&](std::size_t field, od::value& item) {
      switch (field) {
        case 0:
          return read_u32(item, step.local_index);
        case 1:
          return read_u32(item, step.phase);
        case 2:
          return read_u32(item, step.epoch);
        case 3:
          return read_text(item, step.operation);
        case 4:
          return read_kind(item, k_step_kinds, step_kind_from_name, step.kind);
        case 5:
          return read_text(item, step.kernel);
        case 6:
          return read_list(item, step.metadata, [&](od::value& element, ProfileMetadata& entry) {
            return read_metadata(element, entry);
          });
        case 7:
          return read_list(item, step.exchange_activities,
                           [&](od::value& element, ProfileExchangeActivity& activity) {
                             return read_activity(element, activity);
                           });
        default:
          return read_u32(item, step.exchange_event_cycles);
      }
    });
  }

  bool read_sample(od::value& value, CycleSample& sample) {
    if (++samples_read_ % k_progress_samples == 0) {
      report_progress();
    }
    static constexpr std::array<std::string_view, 3> k_names = {"step", "start_cycle", "end_cycle"};
    return read_object(value, k_names, [&](std::size_t field, od::value& item) {
      switch (field) {
        case 0:
          return read_step(item, sample.step);
        case 1:
          return read_u32(item, sample.start_cycle);
        default:
          return read_u32(item, sample.end_cycle);
      }
    });
  }

  bool read_tile(od::value& value, TileProfile& tile) {
    static constexpr std::array<std::string_view, 2> k_names = {"physical_tile", "samples"};
    return read_object(value, k_names, [&](std::size_t field, od::value& item) {
      if (field == 0) {
        return read_u32(item, tile.physical_tile);
      }
      // Tiles of one capture hold similar numbers of samples: reserving the
      // previous tile's count avoids most regrowth without counting ahead.
      tile.samples.reserve(previous_tile_samples_);
      const bool read = read_list(item, tile.samples, [&](od::value& element, CycleSample& sample) {
        return read_sample(element, sample);
      });
      previous_tile_samples_ = tile.samples.size();
      return read;
    });
  }

  bool read_report(od::document& document, ProfileReport& report) {
    // The top-level value starts at the first byte that is not whitespace.
    const std::size_t first = document_text_.find_first_not_of(" \t\r\n");
    const char* start = document_text_.data() + (first == std::string_view::npos ? 0 : first);
    od::json_type type{};
    if (const auto code = document.type().get(type)) {
      return malformed(code, start);
    }
    if (type != od::json_type::object) {
      return fail(start,
                  "expected an object at the top level, found " + std::string(type_name(type)));
    }
    od::value root;
    if (const auto code = document.get_value().get(root)) {
      return malformed(code, start);
    }
    static constexpr std::array<std::string_view, 3> k_names = {"format_version", "clock_hz",
                                                                "tiles"};
    const bool read = read_object(
        root, k_names,
        [&](std::size_t field, od::value& item) {
          switch (field) {
            case 0: {
              std::uint64_t version = 0;
              const char* at = location(item);
              if (!read_u64(item, version)) {
                return false;
              }
              return version == k_format_version ||
                     fail(at, "format version " + std::to_string(version) +
                                  " is not supported; this reader knows version 1");
            }
            case 1:
              return read_u64(item, report.clock_hz);
            default:
              return read_list(item, report.tiles, [&](od::value& element, TileProfile& tile) {
                report_progress();
                return read_tile(element, tile);
              });
          }
        },
        std::bitset<3>("001"));  // format_version may be left out
    if (!read) {
      return false;
    }
    // After the top-level object only whitespace may follow; simdjson leaves
    // the position on whatever comes next.
    if (const char* trailing = document_location()) {
      path_.clear();
      return fail(trailing, "malformed JSON: unexpected text after the end of the document");
    }
    report_progress();
    return true;
  }

  std::string_view document_text_;
  const ReadOptions& options_;
  od::document* document_ = nullptr;
  std::vector<PathPart> path_;
  std::string error_;
  std::uint64_t samples_read_ = 0;
  std::size_t previous_tile_samples_ = 0;
};

}  // namespace

std::expected<ProfileReport, std::string> read_profile(const std::filesystem::path& path,
                                                       const ReadOptions& options) {
  auto bytes = internal::load_document(path, options);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  auto report = ProfileParser(bytes->view(), options).parse(*bytes);
  if (!report) {
    return std::unexpected("\"" + path.string() + "\": " + report.error());
  }
  return report;
}

std::expected<ProfileReport, std::string> parse_profile(std::string_view document,
                                                        const ReadOptions& options) {
  internal::PaddedBytes bytes;
  if (document.size() > k_max_document_bytes) {
    return std::unexpected("the document is larger than " + std::to_string(k_max_document_bytes) +
                           " bytes, the most one read accepts");
  }
  if (!bytes.reserve(document.size()) || !bytes.append(document)) {
    return std::unexpected(std::string("out of memory"));
  }
  return ProfileParser(bytes.view(), options).parse(bytes);
}

}  // namespace kadu_json
