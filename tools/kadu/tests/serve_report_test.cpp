// `kadu report`: the file it writes holds, for every request of its list,
// exactly what the server's handler answers, and the page with its modules
// inlined; nothing is written when any part fails.
#include "command_options.hpp"
#include "kadu_tool_fixture.hpp"
#include "load.hpp"
#include "serve/assets.hpp"
#include "serve/handlers.hpp"
#include "serve/report_page.hpp"
#include "serve/report_requests.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using kadu_tool::serve::Parameters;
using kadu_tool::testing::contents;
using kadu_tool::testing::KaduTool;

const std::filesystem::path k_capture =
    std::filesystem::path(KADU_SOURCE_DIR) / "examples" / "synthetic-8x50.kadu";

// Turns %XX into the byte it stands for: "%2C" is 44 in hexadecimal, a comma. The loop's own step
// follows the extra two, so three characters are passed in all. An escape cut short by the end, as
// in "a%2", is copied unchanged, and a plus sign stays a plus.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

// A report key back as its path and parameters.
std::pair<std::string, Parameters> request_of(std::string_view key) {
  const std::size_t question = key.find('?');
  Parameters parameters;
  std::string_view query = key.substr(question + 1);
  while (!query.empty()) {
    // Without a further '&' find() gives npos, which min() turns into the length of the rest, so
    // the last pair needs no special case.
    const std::size_t amp = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    // Names and values are decoded only after the split, so an encoded '&' or '=' inside a value
    // does not divide it.
    parameters.emplace_back(percent_decoded(pair.substr(0, equals)),
                            percent_decoded(pair.substr(equals + 1)));
    // Steps over the pair and its '&', but not past the end. From "kind=a&top=5" it removes 7
    // characters, then the 5 that are left, and the loop ends.
    query.remove_prefix(std::min(amp + 1, query.size()));
  }
  return {std::string(key.substr(0, question)), parameters};
}

class ServeReport : public KaduTool {};

// Cuts the report's JSON out of the written page, turns each key back into a request and puts that
// to the handler on a capture loaded here, so the expected answers come from the handler itself.
TEST_F(ServeReport, EveryEmbeddedAnswerIsTheHandlersAnswerToItsKey) {
  const auto out = scratch_ / "report.html";
  // The kinds are deliberately not in canonical order, so that the checks below can see them
  // reordered.
  const auto run = kadu({"report", k_capture.string(), "-o", out.string(), "--kind",
                         "compute,exchange", "--top", "5", "--metadata", "block"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = contents(out);
  constexpr std::string_view k_open = "window.KADU_REPORT = ";
  const std::size_t start = page.find(k_open);
  ASSERT_NE(start, std::string::npos);
  // The first ";</script>" after the marker can be taken as the end only because the data holds no
  // '<', which is checked next.
  const std::size_t end = page.find(";</script>", start);
  ASSERT_NE(end, std::string::npos);
  const std::string report = page.substr(start + k_open.size(), end - start - k_open.size());
  EXPECT_EQ(report.find('<'), std::string::npos) << "nothing in the data can close its script";
  const auto root = parse_json(report);
  auto loaded = kadu_tool::load_profile(k_capture.string(), {});
  ASSERT_TRUE(loaded.has_value());
  const std::vector<kadu_tool::serve::Capture> captures = {
      kadu_tool::serve::indexed_capture("synthetic-8x50.kadu", *loaded)};
  std::size_t timelines = 0;
  std::size_t queries = 0;
  for (const auto [key, value] : root["responses"].get_object()) {
    SCOPED_TRACE(std::string(key));
    const auto [path, parameters] = request_of(key);
    // Decoding a key and building it again must give the same text; a request spelled differently
    // would not find its answer.
    EXPECT_EQ(kadu_tool::serve::request_key(path, parameters), key) << "keys are canonical";
    const auto answer = kadu_tool::serve::respond(captures, path, parameters);
    ASSERT_EQ(answer.status, 200);
    if (answer.content_type == "application/octet-stream") {
      ++timelines;
      // JSON cannot carry raw bytes, so the binary timeline is embedded as base64.
      EXPECT_EQ(value["base64"].get_string().value(), kadu_tool::serve::base64(answer.body));
    } else {
      simdjson::dom::parser parser;
      // Both sides are minified first, so a difference in white space does not count but one in
      // content or order does.
      EXPECT_EQ(simdjson::minify(value), simdjson::minify(parser.parse(answer.body).value()));
    }
    if (path == "/api/query") {
      ++queries;
      std::string_view command;
      ASSERT_EQ(root["commands"][key].get(command), simdjson::SUCCESS);
      EXPECT_TRUE(command.starts_with("kadu query synthetic-8x50.kadu "));
      // Kinds in their canonical order, whatever the command line's.
      EXPECT_NE(command.find("--kind exchange,compute"), std::string_view::npos);
      EXPECT_NE(command.find("--metadata block"), std::string_view::npos);
      EXPECT_NE(std::string(key).find("kind=exchange%2Ccompute"), std::string::npos);
    }
  }
  // The settings every request carries, for the page to start from.
  std::vector<std::pair<std::string, std::string>> settings;
  // Settings are an array of [name, value] pairs, and the comparison below covers their order as
  // well.
  for (const auto entry : root["settings"].get_array()) {
    settings.emplace_back(std::string(entry.at(0).get_string().value()),
                          std::string(entry.at(1).get_string().value()));
  }
  EXPECT_EQ(settings, (std::vector<std::pair<std::string, std::string>>{
                          {"kind", "exchange,compute"}, {"metadata", "block"}}));
  EXPECT_EQ(root["top"].get_uint64().value(), 5U);
  // Without these lower bounds an empty list of responses would pass the loop above unseen.
  EXPECT_GE(timelines, 2U);
  EXPECT_GE(queries, 4U);
  // Every module of the page is mapped to a data: URL; no file is fetched.
  for (const auto& file : kadu_tool::serve::embedded_files()) {
    if (file.name.ends_with(".js")) {
      EXPECT_NE(page.find("\"kadu/" + std::string(file.name) + "\":\"data:text/javascript;base64," +
                          kadu_tool::serve::base64(file.bytes) + "\""),
                std::string::npos)
          << file.name;
    }
  }
  // Mapping the "kadu/" prefix to "./" would send the browser to look for modules next to the
  // report.
  EXPECT_EQ(page.find("\"kadu/\":\"./\""), std::string::npos);
}

TEST_F(ServeReport, WritesNothingWhenAnyPartFails) {
  const auto out = scratch_ / "report.html";
  // An unknown kind, a top of zero, a window that ends before it starts, a capture that does not
  // exist, and an output that is the input itself.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"report", k_capture.string(), "-o", out.string(), "--kind", "x"},
        std::vector<std::string>{"report", k_capture.string(), "-o", out.string(), "--top", "0"},
        std::vector<std::string>{"report", k_capture.string(), "-o", out.string(), "--window",
                                 "9:3"},
        std::vector<std::string>{"report", (scratch_ / "missing.kadu").string(), "-o",
                                 out.string()},
        std::vector<std::string>{"report", k_capture.string(), "-o", k_capture.string()}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const auto run = kadu(arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err, "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Whatever order is given, the result has one fixed order; repeated and empty items are dropped,
// so "compute,compute,,exchange" becomes "exchange,compute".
TEST(ServeReportRequests, KindsInOneOrder) {
  for (const auto& [given, want] : std::vector<std::pair<std::string, std::string>>{
           {"compute", "compute"},
           {"idle,compute,exchange", "exchange,compute,idle"},
           {"synchronization,exchange", "exchange,synchronization"},
           {"compute,compute,,exchange", "exchange,compute"},
           {"", ""}}) {
    EXPECT_EQ(kadu_tool::serve::canonical_kinds(given), want) << given;
  }
}

// The base64 cases cover each padding: one byte left over gives "==", two give "=", three give
// none.
TEST(ServeReportPage, Base64AndScriptSafeJson) {
  using kadu_tool::serve::base64;
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  // The length is passed because a string built from the literal alone would stop at the zero
  // byte.
  EXPECT_EQ(base64(std::string("\xff\x00\x10", 3)), "/wAQ");
  EXPECT_EQ(kadu_tool::serve::script_safe_json("{ \"a b\" : [1, \"</script> x\"]\n}"),
            "{\"a b\":[1,\"\\u003c/script> x\"]}");
  // The escaped quote does not end the string, so the space after it is still inside and must be
  // kept.
  EXPECT_EQ(kadu_tool::serve::script_safe_json(R"({"q\" ": " "})"), R"({"q\" ":" "})");
}

}  // namespace
