/*
 * Pins down how arbitrary bytes become text for a message: characters that could steer a terminal
 * and bytes outside UTF-8 turn into backslash escapes, and long texts are cut with a note of their
 * full size. Three tests compare exact strings; the last feeds pseudo-random bytes and checks
 * properties that must hold for every input. The escape table and the random test both pass
 * results to is_inert. In a raw literal \x1b is four visible characters, in an ordinary one a
 * single byte, and the tables depend on that difference.
 */
#include <kadu_io/message_text.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace kadu_io {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr std::string_view k_ellipsis = "\xE2\x80\xA6";

// True when no byte of `shown` could act on a terminal: no C0 control, no
// DEL, no byte outside well-formed UTF-8, no C1 or bidirectional control.
// Decodes on its own, so that it does not share a fault with the code under
// test.
bool is_inert(std::string_view shown) {
  for (std::size_t at = 0; at < shown.size();) {
    const auto lead = static_cast<unsigned char>(shown[at]);
    if (lead < 0x20 || lead == 0x7F) {
      return false;
    }
    if (lead < 0x80) {
      ++at;
      continue;
    }
    // A lead below 0xC2 that gets here is a continuation byte or C0/C1, which could only start an
    // overlong form, so it counts as length 0 and fails, like leads above 0xF4.
    const std::size_t length = lead > 0xF4    ? 0
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC2 ? 2
                                              : 0;
    if (length == 0 || at + length > shown.size()) {
      return false;
    }
    // Keeps the payload bits of the lead: the mask is 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For E2 80 AE the point starts at 2, becomes 0x80 and ends as 0x202E, an override.
    auto point = static_cast<std::uint32_t>(lead & (0xFFU >> (length + 1)));
    for (std::size_t index = 1; index < length; ++index) {
      const auto next = static_cast<unsigned char>(shown[at + index]);
      if ((next & 0xC0U) != 0x80U) {
        return false;
      }
      point = (point << 6U) | (next & 0x3FU);
    }
    // ASCII has been dealt with above, so the first comparison is there for C1 controls in their
    // two-byte form: C2 9B decodes to 0x9B.
    const bool hidden = point <= 0x9F || point == 0x061C || point == 0x200E || point == 0x200F ||
                        (point >= 0x202A && point <= 0x202E) ||
                        (point >= 0x2066 && point <= 0x2069);
    if (hidden) {
      return false;
    }
    at += length;
  }
  return true;
}

TEST(MessageText, EscapesWhatCouldActOnATerminal) {
  struct Case {
    std::string_view name;
    // Owns its bytes because the NUL case is built from a temporary std::string, to which a view
    // would dangle.
    std::string text;
    std::string_view want;
  };
  // Literals are split after a hex escape when a hex digit follows, since "\x9b31m" would be read
  // as one oversized escape.
  const Case cases[] = {
      {"plain", "gemm_f16/3", "gemm_f16/3"},
      {"empty", "", ""},
      {"backslash and quote pass", R"(a\b"c)", R"(a\b"c)"},
      {"escape sequence", "\x1b[2J\x1b[31mred", R"(\x1b[2J\x1b[31mred)"},
      {"line breaks and tab", "a\nb\r\tc", R"(a\nb\r\tc)"},
      {"NUL inside", "a\0b"s, R"(a\x00b)"},
      {"DEL", "a\x7f", R"(a\x7f)"},
      {"C1 control sequence introducer",
       "a\xc2\x9b"
       "31m",
       R"(a\u009b31m)"},
      {"C1 next line", "\xc2\x85", R"(\u0085)"},
      {"first character after C1 passes", "\xc2\xa0", "\xc2\xa0"},
      {"right-to-left override",
       "abc\xe2\x80\xae"
       "fed",
       R"(abc\u202efed)"},
      {"isolates", "\xe2\x81\xa6x\xe2\x81\xa9", R"(\u2066x\u2069)"},
      {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", R"(\u200e\u200f\u061c)"},
      {"neighbour of the overrides passes", "\xe2\x80\xaf", "\xe2\x80\xaf"},
      {"other UTF-8 passes", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"lone C1 byte, as an 8-bit terminal reads it",
       "a\x9b"
       "31m",
       R"(a\x9b31m)"},
      {"byte that is never UTF-8", "\xff", R"(\xff)"},
      {"sequence cut short", "\xe2\x80", R"(\xe2\x80)"},
      {"overlong form", "\xc0\x80", R"(\xc0\x80)"},
      {"surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.text), c.want);
    // Does not depend on the expected column, so a wrong entry there cannot hide a live control
    // character.
    EXPECT_TRUE(is_inert(printable(c.text)));
  }
}

TEST(MessageText, QuotesAndCutsLongTexts) {
  const std::string long_key(10485760, 'k');
  std::string accented;
  for (int index = 0; index < 100; ++index) {
    accented += "\xc3\xa9";  // é, two bytes
  }
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t limit;
    std::string want;
  };
  // The limit counts characters of the input, while the note counts its bytes: 100 two-byte
  // letters with limit 3 keep three letters, six bytes, and report 200.
  const Case cases[] = {
      {"short text whole", "clock_mhz", 64, R"("clock_mhz")"},
      {"empty", "", 64, R"("")"},
      {"quotes and backslashes escaped", R"(say "a\b")", 64, R"("say \"a\\b\"")"},
      {"controls escaped",
       "a\x1b"
       "b",
       64, R"("a\x1bb")"},
      {"as long as the limit: whole", std::string(8, 'x'), 8, R"("xxxxxxxx")"},
      {"one character more: cut", std::string(9, 'x'), 8,
       "\"xxxxxxxx" + std::string(k_ellipsis) + "\" (cut; 9 bytes in all)"},
      {"ten megabytes", long_key, 64,
       "\"" + std::string(64, 'k') + std::string(k_ellipsis) + "\" (cut; 10485760 bytes in all)"},
      {"cut between characters, never inside one", accented, 3,
       "\"\xc3\xa9\xc3\xa9\xc3\xa9" + std::string(k_ellipsis) + "\" (cut; 200 bytes in all)"},
      {"an escape is one character", std::string(5, '\x1b'), 2,
       R"("\x1b\x1b)" + std::string(k_ellipsis) + "\" (cut; 5 bytes in all)"},
      {"a stray byte is one character", "\xff\xff\xff", 1,
       R"("\xff)" + std::string(k_ellipsis) + "\" (cut; 3 bytes in all)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted(c.text, c.limit), c.want);
  }
  // Unquoted, for number tokens: the same cut, no quotes, nothing doubled.
  EXPECT_EQ(message_text("-3"), "-3");
  EXPECT_EQ(message_text(R"(1"\)"), R"(1"\)");
  // The input is 2 + 100 = 102 bytes, and a limit of 4 keeps "1.00".
  EXPECT_EQ(message_text("1." + std::string(100, '0'), 4),
            "1.00" + std::string(k_ellipsis) + " (cut; 102 bytes in all)");
}

TEST(MessageText, FileNamesAreCutOnlyBeyondTheLongestPath) {
  const std::string deep = "/data/" + std::string(300, 'd') + "/capture.json";
  EXPECT_EQ(quoted_path(deep), "\"" + deep + "\"");
  EXPECT_EQ(path_text(deep), deep);
  // Both forms escape the control byte; the quote mark is escaped only where quotes surround the
  // name.
  EXPECT_EQ(quoted_path("/tmp/a\"b\x1b.json"), R"("/tmp/a\"b\x1b.json")");
  EXPECT_EQ(path_text("/tmp/a\"b\x1b.json"), R"(/tmp/a"b\x1b.json)");
  // One character past the limit is the shortest name that gets cut.
  const std::string absurd(k_message_path_characters + 1, 'p');
  EXPECT_EQ(quoted_path(absurd), "\"" + std::string(k_message_path_characters, 'p') +
                                     std::string(k_ellipsis) + "\" (cut; 4097 bytes in all)");
}

TEST(MessageText, AnyBytesComeOutInertAndBounded) {
  constexpr std::uint64_t k_seed = 20261216;
  std::mt19937_64 random(k_seed);
  // Bytes weighted towards the ones that matter: controls, C1 leads, the
  // lead of the bidirectional controls, continuation bytes and ASCII.
  constexpr std::string_view k_interesting =
      "\x1b\x00\n\x7f\xc2\x9b\x85\xe2\x80\xae\x81\xa6\xd8\x9c\xff\xf0\x9f\"\\a"sv;
  // The sv suffix on the literal above keeps the NUL and all that follows it; a view made from the
  // bare literal would end after its first byte. The fixed seed makes every run repeat the same
  // rounds.
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 200, ' ');
    for (char& byte : text) {
      byte = random() % 2 == 0 ? k_interesting[random() % k_interesting.size()]
                               : static_cast<char>(random() % 256);
    }
    const std::size_t limit = 1 + random() % 80;
    SCOPED_TRACE("seed " + std::to_string(k_seed) + ", round " + std::to_string(round));
    const std::string shown = printable(text);
    EXPECT_TRUE(is_inert(shown)) << shown;
    // Holds because printable leaves backslashes alone. It would not hold for quoted, which
    // doubles them.
    EXPECT_EQ(printable(shown), shown);  // escaping what is escaped changes nothing
    // Texts have at most 199 bytes, so the note, " (cut; 199 bytes in all)", takes no more than 24
    // of the 40 bytes granted below.
    const std::string piece = quoted(text, limit);
    EXPECT_TRUE(is_inert(piece)) << piece;
    // At most six bytes (\u202e) per character kept, the quotes, and the note.
    EXPECT_LE(piece.size(), 6 * limit + 2 + k_ellipsis.size() + 40) << piece;
  }
}

}  // namespace
}  // namespace kadu_io
