#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_json {

// `text` as a quoted JSON string, escaped as JsonWriter::string does.
[[nodiscard]] std::string json_quoted(std::string_view text);

// A text escaped and quoted once, as json_quoted() gives it, for a writer
// that writes the same few texts (keys, names) many times.
class QuotedText {
 public:
  explicit QuotedText(std::string_view text) : json_(json_quoted(text)) {}
  [[nodiscard]] std::string_view json() const noexcept { return json_; }

 private:
  std::string json_;
};

// Appends one JSON document to `out`, value by value: the writer places the
// commas, colons and (with `indent` > 0) line breaks, and escapes texts.
// Texts are written as UTF-8: quotes, backslashes and control characters are
// escaped, valid multi-byte sequences pass through unchanged, and each byte
// that is not part of a valid UTF-8 sequence becomes U+FFFD, so the output is
// always valid JSON. Callers may drain `out` between values to stream a large
// document. The writer does not check that keys and values alternate.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, int indent = 0);

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& key(const QuotedText& name);
  JsonWriter& string(std::string_view text);
  JsonWriter& string(const QuotedText& text);
  JsonWriter& integer(std::uint64_t number);
  // A signed count, such as the change between two counts.
  JsonWriter& signed_integer(std::int64_t number);
  // `scaled` / 10^`decimals`, written exactly with `decimals` places (at most
  // 19): decimal(1234, 3) writes 1.234, decimal(5, 3) writes 0.005.
  JsonWriter& decimal(std::uint64_t scaled, unsigned decimals);
  // Shortest text that reads back as the same double; null for NaN and
  // infinities, which JSON cannot hold.
  JsonWriter& real(double number);
  JsonWriter& boolean(bool value);
  JsonWriter& null();

 private:
  void before_value();
  void after_key();
  void close(char bracket);
  void line_break();

  std::string& out_;
  int indent_;
  // One entry per open object or array: whether it holds a value yet.
  std::vector<bool> open_has_value_;
  bool after_key_ = false;
};

}  // namespace kadu_json
