/*
 * Checks the text that JsonWriter appends to a string, both byte for byte and by what simdjson, a
 * separate parser, reads back from it. Expected bytes pin down escaping, separators and number
 * formats; reading back shows that the value itself survived. The writer's calls are chained in
 * document order, a key before its value and an end for each begin, and the output string is
 * looked at only after the chain is complete.
 */
#include <kadu_json/json_writer.hpp>

#include <simdjson.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace kadu_json {
namespace {

using namespace std::string_literals;

// The value of the "text" field of `document`, decoded by simdjson.
std::string read_back_text(const std::string& document) {
  simdjson::dom::parser parser;
  std::string_view text;
  // simdjson carries the first failure through the chain, so this one error covers bad JSON, a
  // missing field and a value that is not a string.
  const auto error = parser.parse(document).get_object()["text"].get_string().get(text);
  EXPECT_EQ(error, simdjson::SUCCESS) << document;
  // The view points into memory owned by `parser`, which dies on return, so the text has to be
  // copied out.
  return std::string(text);
}

TEST(JsonWriter, EscapesTextsSoTheyReadBackExactly) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view want_json;
  };
  // The `s` suffix keeps a text's full length: "a\0b"s has three bytes, while a plain literal
  // would stop at the NUL and leave "a".
  const Case cases[] = {
      {"plain", "gemm_f16", R"("gemm_f16")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(say "a\b")", R"("say \"a\\b\"")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control characters", "\x01\x1f"s, R"("\u0001\u001f")"},
      {"NUL inside", "a\0b"s, R"("a\u0000b")"},
      {"DEL needs no escape", "\x7f", "\"\x7f\""},
      {"two-byte UTF-8", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"four-byte UTF-8", "\xf0\x9f\x94\xa5 hot", "\"\xf0\x9f\x94\xa5 hot\""},
      {"slash stays", "a/b", R"("a/b")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_quoted(c.text), c.want_json);
    std::string document;
    JsonWriter(document).begin_object().key("text").string(c.text).end_object();
    EXPECT_EQ(read_back_text(document), c.text);
    // Quoted once, for writing many times: the same bytes.
    std::string quoted;
    JsonWriter(quoted)
        .begin_object()
        .key(QuotedText("text"))
        .string(QuotedText(c.text))
        .end_object();
    EXPECT_EQ(quoted, document);
  }
}

TEST(JsonWriter, ReplacesEachByteOutsideValidUtf8) {
  // U+FFFD, the replacement character, in UTF-8. One stands for each bad byte, not for each bad
  // sequence: the two bytes E2 82 give two of them.
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string_view name;
    std::string text;
    std::string want;
  };
  // The cases sit on the edges of valid UTF-8: C0 AF would decode to "/" in a longer form than
  // allowed, ED A0 80 to the surrogate U+D800, and F4 90 80 80 to U+110000, one past the last code
  // point, F4 8F BF BF.
  const Case cases[] = {
      {"stray continuation byte", "a\x80z", "a" + fffd + "z"},
      {"truncated sequence", "\xe2\x82", fffd + fffd},
      {"truncated at the end after valid text", "ok\xf0\x9f", "ok" + fffd + fffd},
      {"overlong slash", "\xc0\xaf", fffd + fffd},
      {"overlong three-byte form", "\xe0\x80\xaf", fffd + fffd + fffd},
      {"UTF-16 surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"invalid lead byte", "\xff", fffd},
      {"largest code point is kept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_quoted(c.text), "\"" + c.want + "\"");
    std::string document;
    JsonWriter(document).begin_object().key("text").string(c.text).end_object();
    // Compared with `want`, not with the input: the replaced bytes cannot be recovered.
    EXPECT_EQ(read_back_text(document), c.want);
  }
}

TEST(JsonWriter, PlacesSeparatorsAndIndentation) {
  // Runs the same calls at both widths, so only whitespace may differ. Empty containers stay
  // closed up as {} and [] even when indenting.
  const auto write = [](int indent) {
    std::string out;
    JsonWriter json(out, indent);
    json.begin_object();
    json.key("list").begin_array().integer(1).string("two").begin_object().end_object().end_array();
    json.key("empty").begin_array().end_array();
    json.key("flags").begin_object().key("on").boolean(true).key("off").boolean(false).end_object();
    json.key("none").null();
    json.end_object();
    return out;
  };
  EXPECT_EQ(write(0),
            R"({"list":[1,"two",{}],"empty":[],"flags":{"on":true,"off":false},"none":null})");
  EXPECT_EQ(write(2), R"({
  "list": [
    1,
    "two",
    {}
  ],
  "empty": [],
  "flags": {
    "on": true,
    "off": false
  },
  "none": null
})");
}

TEST(JsonWriter, WritesNumbersThatReadBackUnchanged) {
  // Values that a fixed number of digits would spoil: 0.1 has no exact binary form, and 5e-324 is
  // the smallest positive double. They are compared below without a tolerance.
  const double reals[] = {0.0, 0.1, 1.6666666666666667, 1e300, 5e-324, 123456789.125};
  for (const double real : reals) {
    SCOPED_TRACE(real);
    std::string document;
    JsonWriter(document)
        .begin_array()
        .real(real)
        .integer(std::numeric_limits<std::uint64_t>::max())
        .end_array();
    simdjson::dom::parser parser;
    simdjson::dom::array array;
    // Stops here on failure, because `array` would not be set. It refers to the parser's memory,
    // so `parser` has to stay in scope too.
    ASSERT_EQ(parser.parse(document).get_array().get(array), simdjson::SUCCESS) << document;
    EXPECT_EQ(array.at(0).get_double().value(), real);
    EXPECT_EQ(array.at(1).get_uint64().value(), std::numeric_limits<std::uint64_t>::max());
  }
  // JSON has no spelling for NaN or the infinities, so they become null.
  std::string out;
  JsonWriter(out)
      .begin_array()
      .real(std::nan(""))
      .real(-std::numeric_limits<double>::infinity())
      .end_array();
  EXPECT_EQ(out, "[null,null]");
}

// The minimum is the delicate one: its magnitude, 9223372036854775808, does not fit in an int64_t,
// so it cannot simply be negated.
TEST(JsonWriter, WritesSignedIntegersOverTheirWholeRange) {
  std::string out;
  JsonWriter(out)
      .begin_array()
      .signed_integer(std::numeric_limits<std::int64_t>::min())
      .signed_integer(-1)
      .signed_integer(0)
      .signed_integer(std::numeric_limits<std::int64_t>::max())
      .end_array();
  EXPECT_EQ(out, "[-9223372036854775808,-1,0,9223372036854775807]");
}

TEST(JsonWriter, WritesScaledDecimalsExactly) {
  struct Case {
    std::uint64_t scaled;
    unsigned decimals;
    std::string_view want;
  };
  // The value is `scaled` divided by ten to the power `decimals`. 5 with 3 decimals is padded to
  // 0.005, 1000 keeps its trailing zeros, and 0 decimals leave out the point. The largest uint64_t
  // has 20 digits, more than a double could carry.
  const Case cases[] = {
      {1234, 3, "1.234"}, {5, 3, "0.005"},
      {0, 3, "0.000"},    {7, 0, "7"},
      {1000, 3, "1.000"}, {std::numeric_limits<std::uint64_t>::max(), 19, "1.8446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    JsonWriter(out).decimal(c.scaled, c.decimals);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace kadu_json
