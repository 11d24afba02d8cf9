// What kadu says to people: messages that repeat untrusted text escape and
// cut it, tables and CSV cannot drive a terminal or a spreadsheet, and the
// odd cases (no clock, --limit 0, clocks that differ) are named plainly.
#include "command_options.hpp"
#include "kadu_tool_fixture.hpp"
#include "query_flags.hpp"

#include <kadu_package/testing/sample_builder.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kadu_package::CycleSample;
using kadu_package::ProfileReport;
using kadu_package::ProfileStepKind;
using kadu_package::testing::report_of;
using kadu_package::testing::sample;
using kadu_tool::testing::Finished;
using kadu_tool::testing::k_example;
using kadu_tool::testing::KaduTool;
using kadu_tool::testing::lines_of;
using kadu_tool::testing::list;

// This is the UTF-8 form of U+2026, three bytes long. The cases for long input expect it right
// after the 64 bytes that a cut text keeps.
constexpr std::string_view k_ellipsis = "\xE2\x80\xA6";

// The first byte of `shown` that could act on a terminal (a control other
// than the line feed, DEL, a byte outside UTF-8, the lead of a C1 control or
// of a bidirectional control), or npos when there is none. A plain scan, so
// that it shares no fault with the tool's escaping.
std::size_t first_active_byte(std::string_view shown) {
  for (std::size_t at = 0; at < shown.size(); ++at) {
    // Plain char may be signed, in which case 0x9B or 0xFF would be negative and match none of the
    // comparisons below.
    const auto byte = static_cast<unsigned char>(shown[at]);
    const std::string_view rest = shown.substr(at);
    // U+0080 to U+009F are encoded as 0xC2 and then 0x80 to 0x9F, so a second byte below 0xA0
    // marks a C1 control, while "\xc2\xa0" passes. The size check comes first so that a trailing
    // 0xC2 is not read past.
    const bool c1 = byte == 0xC2 && rest.size() > 1 && static_cast<unsigned char>(rest[1]) < 0xA0;
    // These are the encodings of U+202E, U+202B, U+2066 and U+200F. The ellipsis of a cut text
    // also starts with 0xE2 0x80 but ends in 0xA6, so it is not taken for one of them.
    const bool bidi = rest.starts_with("\xe2\x80\xae") || rest.starts_with("\xe2\x80\xab") ||
                      rest.starts_with("\xe2\x81\xa6") || rest.starts_with("\xe2\x80\x8f");
    // 0x9B is matched wherever it stands, even as a later byte of a longer character, so expected
    // output must not hold a character such as U+201B (0xE2 0x80 0x9B). 0xFF occurs in no UTF-8
    // text.
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F || byte == 0xFF || byte == 0x9B || c1 ||
        bidi) {
      return at;
    }
  }
  return std::string_view::npos;
}

// One profile whose texts hold what must never reach a terminal raw.
ProfileReport hostile_texts() {
  // The three samples last 10, 20 and 30 cycles, one after the other. The JSON check in
  // TablesAndCsvShowProfileTextsEscaped depends on these lengths for its order of kernels, so
  // change both together.
  CycleSample colour = sample(0, ProfileStepKind::Compute, "k\x1b[2J\x1b[31m", 0, 10);
  colour.step.operation = "op\nnext line\r\t";
  // The literal is split because a hex escape takes in every hex digit that follows it: unsplit,
  // "\x9b31" would be read as a single escape. The splits before "dlrow" and "fed" are there for
  // the same reason, since d and f are hex digits too.
  CycleSample c1 = sample(1, ProfileStepKind::Compute,
                          "csi\xc2\x9b"
                          "31m",
                          10, 30);
  // The assignment replaces the whole metadata of the sample, so this one pair is all it carries.
  // Name and value each hold a control, as the table and the CSV print both.
  c1.step.metadata = {{"name\x7f",
                       "value\xe2\x80\xae"
                       "dlrow"}};
  CycleSample bidi = sample(2, ProfileStepKind::Compute,
                            "rtl\xe2\x80\xae"
                            "fed",
                            30, 60);
  return report_of({{colour, c1, bidi}});
}

// Each case runs the tool on input it must refuse and checks the message in two ways: the wanted
// piece is there in its escaped or cut form, and no raw control stands anywhere else in the text.
TEST_F(KaduTool, MessagesEscapeAndCutWhatTheyRepeat) {
  const fs::path odd_name = scratch_ / "odd\x1b[31m\xc2\x9b\xe2\x80\xae.json";
  const fs::path long_key = scratch_ / "long-key.json";
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // tool reads the file. The same holds for the two files below.
  std::ofstream(long_key) << R"({"clock_hz":1,")" << std::string(10485760, 'k')
                          << R"(":1,"tiles":[]})";
  const fs::path long_number = scratch_ / "long-number.json";
  // The number is "1." and a million fives, 1000002 bytes in all. Its first 64 bytes are "1." and
  // 62 fives, which is what the case below expects before the ellipsis.
  std::ofstream(long_number) << R"({"clock_hz":1.)" << std::string(1000000, '5')
                             << R"(,"tiles":[]})";
  const fs::path escaped_key = scratch_ / "escaped-key.json";
  std::ofstream(escaped_key) << R"({"clock_hz":1,"\u001b]0;owned\u0007":1,"tiles":[]})";
  // A valid profile for the cases whose failure must come from a flag or from the output path, not
  // from the input.
  const fs::path good =
      write("good.json", report_of({{sample(0, ProfileStepKind::Compute, "k", 0, 9)}}));
  struct Case {
    std::string_view name;
    std::vector<std::string> arguments;
    // In these cases 1 goes with a file that cannot be read, parsed or written, and 2 with a
    // command line that is refused.
    int status;
    std::string want;  // part of standard error
  };
  const std::vector<Case> cases = {
      {"missing file with controls in its name",
       {"query", odd_name.string()},
       1,
       "kadu: \"" + (scratch_ / "odd\\x1b[31m\\u009b\\u202e.json").string() +
           "\": No such file or directory"},
      {"roles of the same file",
       {"roles", odd_name.string()},
       1,
       "odd\\x1b[31m\\u009b\\u202e.json"},
      {"calibrate of the same file",
       {"calibrate", "--target", "t", "--build-id", "b", odd_name.string()},
       1,
       "odd\\x1b[31m\\u009b\\u202e.json"},
      {"convert from the same file",
       {"convert", odd_name.string(), "-o", (scratch_ / "out.kadu").string()},
       1,
       "odd\\x1b[31m\\u009b\\u202e.json"},
      {"trace into a folder that is missing, named oddly",
       {"trace", good.string(), "-o", (scratch_ / "no\x1b" / "t.json").string()},
       1,
       "no\\x1b/t.json"},
      {"ten-megabyte key",
       {"query", long_key.string()},
       1,
       "unknown field \"" + std::string(64, 'k') + std::string(k_ellipsis) +
           "\" (cut; 10485760 bytes in all)"},
      {"megabyte number",
       {"query", long_number.string()},
       1,
       "expected an unsigned 64-bit integer, found 1." + std::string(62, '5') +
           std::string(k_ellipsis) + " (cut; 1000002 bytes in all)"},
      {"key that sets a terminal title",
       {"query", escaped_key.string()},
       1,
       R"(unknown field "\x1b]0;owned\x07")"},
      {"unknown command", {"\x1b[2Jsummarise"}, 2, R"(kadu: unknown command "\x1b[2Jsummarise")"},
      {"unknown command, long", {std::string(100000, 'c')}, 2, "(cut; 100000 bytes in all)"},
      {"flag value refused by the parser",
       {"query", good.string(), "--format", "\x1b[31mcsv"},
       2,
       R"(--format: \x1b[31mcsv not in {table,json,csv})"},
      {"flag value refused by the parser, long",
       {"query", good.string(), "--group-by", std::string(100000, 'g')},
       2,
       "(cut; "},
      {"number flag", {"query", good.string(), "--tile", "1\x1b[2J"}, 2, R"(got "1\x1b[2J")"},
      {"number flag, long",
       {"query", good.string(), "--at", std::string(100000, '7')},
       2,
       "--at: " + std::string(64, '7') + std::string(k_ellipsis) + " (cut; 100000 bytes in all)"},
      {"metadata flag", {"query", good.string(), "--metadata", "=\x9b"}, 2, R"(got "=\x9b")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished run = kadu(c.arguments);
    EXPECT_EQ(run.status, c.status);
    // The failure text is itself limited to 2000 bytes, as a message that was not cut could run to
    // ten megabytes.
    EXPECT_NE(run.err.find(c.want), std::string::npos) << run.err.substr(0, 2000);
    EXPECT_EQ(first_active_byte(run.err), std::string::npos) << run.err.substr(0, 2000);
    // The longest input here is over ten million bytes, so this bound fails if any part of the
    // message repeats its text uncut.
    EXPECT_LT(run.err.size(), 1500U);
    EXPECT_EQ(run.out, "");
  }
}

// Settings reach the query parser as bytes from Python, so a value may hold
// a NUL, which argv cannot carry. The message quotes the value whole, the
// NUL escaped as any other control.
TEST(QuerySettingMessages, QuoteAValueWithANulWhole) {
  using namespace std::string_literals;
  // The flags are std::string so that a NUL can sit inside a value. The literals that hold one
  // need the s suffix, which keeps their full length; converted from a plain char pointer,
  // "comp\0ute" would end at "comp".
  struct Case {
    std::string_view name;
    std::vector<std::string> flags;
    std::string want;
  };
  // "1\0002" is 1, NUL, 2: an octal escape takes at most three digits, so the last 2 is a
  // character of its own. Several cases sit right on a limit: 0-65536 holds 65537 numbers, one
  // more than a range may span, and --at 50 is outside the window 10:50 because the end is not
  // part of it.
  const Case cases[] = {
      {"kind", {"--kind", "comp\0ute"s}, R"(--kind: comp\x00ute not in {exchange,)"},
      {"group by", {"--group-by", "ker\0nel"s}, R"(--group-by: ker\x00nel not in {kind,)"},
      {"sort by", {"--sort-by", "name\0"s}, R"(--sort-by: name\x00 not in {phase-cycles,)"},
      {"format", {"--format", "\0json"s}, R"(--format: \x00json not in {table,json,csv})"},
      {"tile",
       {"--tile", "1\0002"s},
       R"(--tile: expected an unsigned decimal number, got "1\x002")"},
      {"metadata",
       {"--metadata", "=a\0b"s},
       R"(--metadata: expected NAME or NAME=VALUE, got "=a\x00b")"},
      {"kind in a list", {"--kind", "compute,idel"}, "--kind: idel not in {exchange,"},
      {"range backwards", {"--tile", "1,9-3"}, R"(--tile: the range "9-3" ends before it starts)"},
      {"range too wide",
       {"--exclude-tile", "0-65536"},
       R"(--exclude-tile: the range "0-65536" spans more than 65536 numbers)"},
      {"ranges too many",
       {"--tile",
        [] {
          // Builds "0-65535,65536-131071,..." with 17 ranges. Each holds 65536 numbers, just
          // within the limit for one range, so only the total can be refused: 17 * 65536 is
          // 1114112, while 1048576 is 16 * 65536.
          std::string many;
          for (int range = 0; range < 17; ++range) {
            many += (range == 0 ? "" : ",") + std::to_string(range * 65536) + "-" +
                    std::to_string(range * 65536 + 65535);
          }
          return many;
        }()},
       "--tile: the lists hold more than 1048576 numbers"},
      {"range without its end",
       {"--tile", "4-"},
       R"(--tile: expected a number or a range FIRST-LAST, got "4-")"},
      {"backslash before a letter",
       {"--exclude-kernel", "a\\b"},
       R"(--exclude-kernel: a backslash escapes only a comma or a backslash)"},
      {"window backwards",
       {"--window", "50:10"},
       R"(--window: the end must lie after the start, got "50:10")"},
      {"window without a colon", {"--window", "50"}, "--window: expected START:END in cycles"},
      {"at outside the window",
       {"--window", "10:50", "--at", "50"},
       "--at must lie inside --window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The app and the arguments are new for each case, so no value parsed in one is left over in
    // the next.
    CLI::App command("query");
    kadu_tool::QueryArguments arguments;
    kadu_tool::add_query_settings(command, arguments);
    kadu_tool::add_format_option(command, arguments.format, {"table", "json", "csv"});
    std::vector<std::string> flags(c.flags.rbegin(),
                                   c.flags.rend());  // CLI11 takes them last first
    std::string message;
    // A bad value can be refused at two points: by the parser, which throws, or by to_query, which
    // returns an error. Both end up in `message`, so a case need not say which of them refuses it.
    try {
      command.parse(flags);
      auto query = kadu_tool::to_query(arguments);
      // If the settings were accepted there would be no error to read below, so the test stops
      // here and the later cases do not run.
      ASSERT_FALSE(query.has_value());
      message = query.error().text;
    } catch (const CLI::ParseError& error) {
      message = error.what();  // as the tool and the Python package read it
    }
    EXPECT_NE(message.find(c.want), std::string::npos) << message;
  }
}

TEST_F(KaduTool, TablesAndCsvShowProfileTextsEscaped) {
  const fs::path path = write("hostile.json", hostile_texts());
  struct Case {
    std::string_view name;
    std::vector<std::string> flags;
    std::vector<std::string> want;  // each somewhere in the output
  };
  // In the CSV pieces the leading line feed ties the text to the start of a row and the comma to
  // the end of its cell. These literals are not raw, so "\n" is a real line feed and "\\x1b" is
  // the escaped text.
  const Case cases[] = {
      {"table of kernels and samples",
       {"--samples", "3"},
       {R"(k\x1b[2J\x1b[31m)", R"(csi\u009b31m)", R"(rtl\u202efed)", R"(op\nnext line\r\t)",
        R"(name\x7f=value\u202edlrow)"}},
      {"table of operations", {"--group-by", "operation"}, {R"(op\nnext line\r\t)"}},
      {"csv of kernels",
       {"--format", "csv"},
       {"\nk\\x1b[2J\\x1b[31m,", "\ncsi\\u009b31m,", "\nrtl\\u202efed,"}},
      {"csv of metadata values",
       {"--format", "csv", "--group-by", "metadata", "--metadata-key", "name\x7f"},
       {"\nvalue\\u202edlrow,", ",name\\x7f,value\\u202edlrow\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"query", path.string()};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    const std::string out = output_of(arguments);
    // This scan lets line feeds through, as they end the rows. A raw line feed from the
    // operation's own text is caught by the wanted piece instead, which holds a backslash and an
    // n.
    EXPECT_EQ(first_active_byte(out), std::string::npos) << out;
    for (const std::string& piece : c.want) {
      EXPECT_NE(out.find(piece), std::string::npos) << piece << " in\n" << out;
    }
  }
  // JSON escapes by its own rules and keeps every text exact.
  const auto json =
      parse_json(output_of({"query", path.string(), "--format", "json", "--samples", "3"}));
  std::vector<std::string> kernels;
  for (const auto group : list(json, "groups")) {
    kernels.push_back(kadu_tool::testing::text(group, "name"));
  }
  // The groups come longest first, 30, 20 and 10 cycles, so the samples appear in the reverse of
  // the order in hostile_texts(). Once parsed, the names equal the original bytes, controls
  // included.
  EXPECT_EQ(kernels, (std::vector<std::string>{"rtl\xe2\x80\xae"
                                               "fed",
                                               "csi\xc2\x9b"
                                               "31m",
                                               "k\x1b[2J\x1b[31m"}));
}

TEST_F(KaduTool, CsvCellsThatLookLikeFormulasAreNeutralised) {
  struct Case {
    std::string_view name;
    std::string kernel;
    std::string want;  // the first cell of the group's CSV row
  };
  // A text that starts with =, +, -, @, a tab or a carriage return gets a leading apostrophe and
  // is quoted; a sign later in the text changes nothing, and a comma alone brings only the quotes.
  // The tab and the carriage return are also escaped, yet still get the apostrophe. The raw
  // strings use the delimiter c because some of them contain )", which would end a plain one.
  const std::vector<Case> cases = {
      {"equals", "=1+2", R"c("'=1+2")c"},
      {"plus", "+SUM(A1:A9)", R"c("'+SUM(A1:A9)")c"},
      {"minus", "-2+3", R"c("'-2+3")c"},
      {"at", "@SUM(A1)", R"c("'@SUM(A1)")c"},
      {"tab", "\t=1", R"c("'\t=1")c"},
      {"carriage return", "\r=1", R"c("'\r=1")c"},
      {"quote inside a formula", R"c(=HYPERLINK("x"))c", R"c("'=HYPERLINK(""x"")")c"},
      {"comma inside a formula", "=1,2", R"c("'=1,2")c"},
      {"sign later in the text", "a=1+2", "a=1+2"},
      {"plain", "gemm", "gemm"},
      {"comma only", "a,b", R"c("a,b")c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kernel's group and no other; its figures, all non-negative, stay plain numbers.
    const fs::path path =
        write("formula.json", report_of({{sample(0, ProfileStepKind::Compute, c.kernel, 0, 5)}}));
    const auto lines = lines_of(output_of({"query", path.string(), "--format", "csv"}));
    // One header and one row; checked before the row is indexed.
    ASSERT_EQ(lines.size(), 2U);
    // The sixth cell is the time in ms: 5 cycles at 1 GHz are 5e-06 ms. Without a clock that cell
    // is empty, as WithoutAClockTimesInMsAreUnknown shows.
    EXPECT_EQ(lines[1], c.want + ",1,1,1,5,5e-06,5,1,5,5,5,5,0,5");
  }
}

TEST_F(KaduTool, ClocksThatDifferAreNamedWithTheirFiles) {
  const auto profile_at = [this](const std::string& name, std::uint64_t clock_hz) {
    return write(name, report_of({{sample(0, ProfileStepKind::Compute, "k", 0, 9)}}, clock_hz));
  };
  const fs::path a = profile_at("a.json", 1330000000);
  const fs::path b = profile_at("b.json", 1330000000);
  const fs::path c = profile_at("c\x1b.json", 1850000000);
  // A clock of 0 counts as one more frequency that differs and is named like the others.
  const fs::path d = profile_at("d.json", 0);
  struct Case {
    std::string_view name;
    std::vector<fs::path> profiles;
    std::string second_line;
  };
  // Each frequency is named once, with the first file that has it, in the order of the command
  // line. For c, a, d, b that gives c, a and d; b is left out because a already stands for
  // 1330000000.
  const Case cases[] = {
      {"the first file of each clock, in order",
       {a, b, c},
       "kadu: \"" + a.string() + "\" has clock_hz 1330000000, \"" +
           (scratch_ / "c\\x1b.json").string() + "\" has 1850000000"},
      {"three clocks",
       {c, a, d, b},
       "kadu: \"" + (scratch_ / "c\\x1b.json").string() + "\" has clock_hz 1850000000, \"" +
           a.string() + "\" has 1330000000, \"" + d.string() + "\" has 0"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    std::vector<std::string> arguments = {"calibrate", "--target", "t", "--build-id", "b"};
    for (const fs::path& profile : each.profiles) {
      arguments.push_back(profile.string());
    }
    const Finished run = kadu(arguments);
    EXPECT_EQ(run.status, 1);
    // The whole of standard error is compared, so a third line or a repeated message fails too.
    EXPECT_EQ(run.err, "kadu: profile clock frequencies differ\n" + each.second_line + "\n");
    EXPECT_EQ(run.out, "");
  }
  // Files of one clock calibrate with no message at all.
  output_of({"calibrate", "--target", "t", "--build-id", "b", a.string(), b.string()});
}

TEST_F(KaduTool, WithoutAClockTimesInMsAreUnknown) {
  const fs::path path =
      write("no-clock.json", report_of({{sample(0, ProfileStepKind::Compute, "k", 0, 10),
                                         sample(1, ProfileStepKind::Compute, "m", 10, 30)}},
                                       0));
  const std::string warning = "kadu: \"" + path.string() +
                              "\": clock_hz is 0, so the clock is unknown; times in ms are shown "
                              "as unknown\n";
  // Puts the command and the path before the flags, runs the tool and returns its output. The
  // checks are EXPECT because an ASSERT returns without a value, which a lambda that returns a
  // string cannot do.
  const auto query = [&](std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"query", path.string()});
    const Finished run = kadu(flags);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, warning);  // once, whatever the format
    return run.out;
  };

  const auto table = lines_of(query({"--samples", "2"}));
  ASSERT_EQ(table.size(), 10U);
  EXPECT_EQ(table[0], path.string() +
                          ": 1 tile, 2 samples, 2 matched; span 30 cycles; clock "
                          "unknown (clock_hz 0); offsets from the common origin, entry span "
                          "of 0 cycles cropped");
  // Only the first 41 characters are compared, up to the space after "phases", so the headings
  // further right are not fixed here.
  EXPECT_EQ(table[2].substr(0, 41), "group  % of span  samples  tiles  phases ");
  // The share needs no clock: 20 of the 30 cycles are 66.7 percent. Only the ms column turns into
  // a dash.
  EXPECT_EQ(table[3],
            "m           66.7        1      1       1            20         -           20       "
            "1.00         20.0          20          20          20           10          30");
  EXPECT_EQ(table[8],
            "     1     0      1      10      20   -      1      0  compute  m       operation 1  "
            "block=1");

  const auto csv = lines_of(query({"--format", "csv"}));
  ASSERT_EQ(csv.size(), 3U);
  // CSV leaves the unknown ms cell empty, between the two commas after 20, where the table prints
  // a dash and JSON gives null.
  EXPECT_EQ(csv[1], "m,1,1,1,20,,20,1,20,20,20,20,10,30");

  const auto json = parse_json(query({"--format", "json", "--samples", "1"}));
  EXPECT_TRUE(json["profile_span_ms"].is_null());
  for (const auto group : list(json, "groups")) {
    EXPECT_TRUE(group["phase_ms"].is_null());
  }
  // Listed samples carry no ms field at all; cycles remain.
  EXPECT_EQ(list(json, "samples").size(), 1U);
}

TEST_F(KaduTool, AReportWithoutGroupsSaysWhy) {
  // The clock is not 0, so the report is about the missing samples and not about an unknown clock.
  const fs::path empty = write("empty.json", ProfileReport{.clock_hz = 1000, .tiles = {}});
  const std::string path = k_example.string();
  // The count comes from the library, run on the example with a default query, so the cases hold
  // no fixed number that a change to the example would break.
  const std::string matched =
      std::to_string(kadu_profile::query(example(), kadu_profile::Query{}).matched_sample_count) +
      " matched;";
  struct Case {
    std::string_view name;
    std::vector<std::string> arguments;
    std::string counts;  // part of the first line
    std::string why;     // the one line that starts with "no group"
  };
  // The reasons have an order: when nothing matches, that is the reason given even with --limit 0,
  // and a profile without samples is named as such rather than as a failed match. The space before
  // "0 matched;" keeps a count such as 10 from passing.
  const Case cases[] = {
      {"limit 0 after matches",
       {"query", path, "--limit", "0"},
       matched,
       "no group shown: --limit 0"},
      {"limit 0 and a listing",
       {"query", path, "--limit", "0", "--samples", "1"},
       matched,
       "no group shown: --limit 0"},
      {"nothing matches",
       {"query", path, "--kernel", "none", "--quiet"},  // quiet: no note on the name
       " 0 matched;",
       "no group: no sample matches"},
      {"nothing matches, limit 0 too",
       {"query", path, "--kernel", "none", "--limit", "0", "--quiet"},
       " 0 matched;",
       "no group: no sample matches"},
      {"nothing running at the cycle",
       {"query", path, "--at", "999999999"},
       " 0 matched;",
       "no group: no sample matches"},
      {"no samples at all",
       {"query", empty.string()},
       " 0 samples, 0 matched;",
       "no group: the profile holds no samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = lines_of(output_of(c.arguments));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(c.counts), std::string::npos) << lines[0];
    std::vector<std::string> reasons;
    for (const std::string& line : lines) {
      // The prefix covers both "no group:" and "no group shown:", so the comparison below fails if
      // the reason is missing, is printed twice or comes with a second one.
      if (line.starts_with("no group")) {
        reasons.push_back(line);
      }
    }
    EXPECT_EQ(reasons, std::vector<std::string>{c.why});
  }
  // A listing still follows when --limit 0 hides the groups.
  const auto listed = lines_of(output_of({"query", path, "--limit", "0", "--samples", "1"}));
  ASSERT_FALSE(listed.empty());
  // With one sample listed, two more lines follow this heading, which makes it the third from the
  // end.
  EXPECT_EQ(listed[listed.size() - 3], "longest 1 sample");
}

}  // namespace
