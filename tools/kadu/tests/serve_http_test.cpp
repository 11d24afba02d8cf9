// The explorer's server over HTTP, started in process on a free port and
// asked with cpp-httplib's client: who may ask, what is refused, and that an
// endpoint's answer arrives as its handler gives it.
#include "kadu_tool_fixture.hpp"
#include "serve/access.hpp"
#include "serve/assets.hpp"
#include "serve/handlers.hpp"
#include "serve/http_server.hpp"
#include "serve/work_gate.hpp"
#include "serve_test_support.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using kadu_tool::serve::ExplorerServer;
using kadu_tool::testing::served_captures;

// Each test gets a fresh fixture object and so its own server, port and token, while the captures
// are one shared object. The server runs on a second thread, and the test body talks to it only
// through HTTP clients made by client().
class ServeHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binding on this thread, before run() starts on the other, makes the port known to every
    // client a test creates. It also lets a failed bind end the set-up here, with no thread
    // started.
    auto bound = server_.bind();
    ASSERT_TRUE(bound.has_value()) << bound.error().text;
    port_ = *bound;
    thread_ = std::thread([this] { server_.run(); });
    // run() may not have started listening yet; the socket is bound, so a
    // client's connection waits in the backlog until it does.
  }
  void TearDown() override {
    // stop() before run() has begun would be lost: wait until it answers.
    httplib::Client probe("127.0.0.1", port_);
    // Any response counts as an answer, whatever its status; a result without one converts to
    // false. The sleeps add up to one second at most, after which stop() is called regardless.
    for (int attempt = 0; attempt < 100 && !probe.Get("/"); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server_.stop();
    // When bind() failed there is no thread to join. Otherwise the join must come before the
    // members are destroyed, since run() still uses server_ and destroying a joinable std::thread
    // ends the process.
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  httplib::Client client() const {
    httplib::Client made("127.0.0.1", port_);
    made.set_read_timeout(30);
    return made;
  }
  // Appends the token with whichever separator fits: "/api/query" gains "?token=...", while
  // "/api/timeline?buckets=50" gains "&token=...". The token needs no percent-encoding, as
  // make_token() yields hexadecimal digits only.
  std::string with_token(const std::string& path) const {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token_;
  }

  // Must stay declared before server_: members are initialised in the order of declaration, and
  // server_ takes this string in its initialiser.
  std::string token_ = kadu_tool::serve::make_token();
  ExplorerServer server_{served_captures(), token_, {}};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(ServeHttp, AnEndpointAnswersAsItsHandlerDoesWithTheTokenInTheUrlOrAHeader) {
  auto http = client();
  // The handler is called directly on the same captures, so the bodies can be compared byte for
  // byte. No token is among these parameters, hence equality also shows that carrying one does not
  // alter the answer.
  const auto expected = kadu_tool::serve::respond(served_captures(), "/api/timeline",
                                                  {{"buckets", "50"}, {"rows", "3-5"}});
  const auto by_url = http.Get(with_token("/api/timeline?buckets=50&rows=3-5").c_str());
  ASSERT_TRUE(by_url);
  EXPECT_EQ(by_url->status, 200);
  EXPECT_EQ(by_url->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(by_url->body, expected.body);
  // The extra lane and seq are absent from the expected request, yet the body must be the same:
  // they may decide whether a request still runs, not what it answers.
  const auto by_header =
      http.Get("/api/timeline?buckets=50&rows=3-5&lane=timeline&seq=4", {{"X-Kadu-Token", token_}});
  ASSERT_TRUE(by_header);
  EXPECT_EQ(by_header->status, 200);
  EXPECT_EQ(by_header->body, expected.body);
  // Percent-encoded settings reach the parser decoded.
  const auto encoded = http.Get(with_token("/api/query?group-by=kind&window=10%3A5000").c_str());
  // In the URL the colon of the window is written %3A; the direct call below gets "10:5000"
  // already decoded.
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->body, kadu_tool::serve::respond(served_captures(), "/api/query",
                                                     {{"group-by", "kind"}, {"window", "10:5000"}})
                               .body);
}

// Walks a table of requests, each with the status it must get. The rows pair every kind of refusal
// with a valid token or host wherever possible, so that a single cause explains the status.
TEST_F(ServeHttp, RefusesWhoeverLacksTheTokenOrNamesAnotherHost) {
  auto http = client();
  struct Case {
    std::string path;
    httplib::Headers headers;
    int status;
  };
  // As long as the real token, so that its refusal cannot come from a length check alone; the row
  // with substr(1) covers a token of another length.
  const std::string wrong(token_.size(), '0');
  const std::string port = std::to_string(port_);
  // Besides wrong tokens and hosts, the rows fix the order of the checks. An unknown endpoint is
  // 403 without the token and 404 with it, so only a token holder learns which paths exist. One
  // wrong token spoils a request that also carries the right one. The page at "/" needs no token,
  // but its Host is still checked. /api/diff is 404 even with the token because these captures are
  // not served as a compared pair. A lane without a seq, a seq that is no number and an unknown
  // setting are each 400.
  const std::vector<Case> cases = {
      {"/api/captures", {}, 403},
      {"/api/captures?token=" + wrong, {}, 403},
      {"/api/captures?token=" + token_.substr(1), {}, 403},
      {"/api/captures", {{"X-Kadu-Token", wrong}}, 403},
      {"/api/captures?token=" + token_ + "&token=" + wrong, {}, 403},
      {"/api/captures?token=" + token_, {{"X-Kadu-Token", wrong}}, 403},
      {"/api/nothing", {}, 403},
      {"/api/captures?token=" + token_, {{"Host", "evil.example:" + port}}, 403},
      {"/api/captures?token=" + token_, {{"Host", "127.0.0.1:1"}}, 403},
      {"/api/captures?token=" + token_, {{"Host", "127.0.0.1.evil.example:" + port}}, 403},
      {"/", {{"Host", "evil.example"}}, 403},
      {"/api/captures?token=" + token_, {{"Host", "LOCALHOST:" + port}}, 200},
      {"/api/captures?token=" + token_, {{"Host", "[::1]:" + port}}, 200},
      {"/api/captures?token=" + token_, {}, 200},
      {"/api/nothing?token=" + token_, {}, 404},
      {"/api/diff", {}, 403},
      {"/api/diff?token=" + token_, {{"Host", "evil.example:" + port}}, 403},
      {"/api/diff?token=" + token_, {}, 404},
      {"/api/query?token=" + token_ + "&lane=a", {}, 400},
      {"/api/query?token=" + token_ + "&lane=a&seq=x", {}, 400},
      {"/api/query?token=" + token_ + "&bogus=1", {}, 400},
  };
  for (const Case& item : cases) {
    // A row has at most one header, so the first value names the case; the check for empty keeps
    // begin() from being dereferenced when there is none.
    SCOPED_TRACE(item.path + " " + (item.headers.empty() ? "" : item.headers.begin()->second));
    const auto answer = http.Get(item.path.c_str(), item.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, item.status) << answer->body;
    // Refusals must carry an error in their body too, not just a status.
    if (item.status != 200) {
      EXPECT_NE(answer->body.find("\"error\""), std::string::npos);
    }
  }
}

TEST_F(ServeHttp, ServesThePagesFilesWithoutATokenAndNoOtherFile) {
  auto http = client();
  const auto index = http.Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index->body, kadu_tool::serve::find_embedded("index.html")->bytes);
  // Walking the embedded list itself means a file added to the page is covered here without a
  // change to the test.
  for (const auto& file : kadu_tool::serve::embedded_files()) {
    const auto answer = http.Get(("/" + std::string(file.name)).c_str());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << file.name;
    EXPECT_EQ(answer->body, file.bytes);
  }
  // Climbing out of the root, plainly and as %2e%2e, is tried along with a directory, a doubled
  // slash and a trailing one. Only success is ruled out; which refusal each path gets is left
  // open.
  for (const char* path : {"/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/web/index.html",
                           "/etc/passwd", "//index.html", "/vendor/", "/index.html/"}) {
    SCOPED_TRACE(path);
    const auto answer = http.Get(path);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->status, 200);
  }
}

TEST_F(ServeHttp, RefusesOtherMethodsAndOversizedRequests) {
  auto http = client();
  // The token is valid in all three requests of this test, so 405 and 414 can only be about the
  // method and the length.
  const auto posted = http.Post(with_token("/api/query").c_str(), "x", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
  const auto deleted = http.Delete(with_token("/api/query").c_str());
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 405);
  // The 9000 letters of the value alone make the request target too long. The answer must be a
  // proper 414 response, not a dropped connection, which would fail the ASSERT_TRUE below.
  const std::string huge = with_token("/api/query?kernel=" + std::string(9000, 'k'));
  const auto oversized = http.Get(huge.c_str());
  ASSERT_TRUE(oversized);
  EXPECT_EQ(oversized->status, 414);
}

// Runs the real command as a child process instead of a server inside the test. start_serve()
// returns without waiting for the server to be ready, so each test polls a file for output, then
// sends SIGTERM and reaps the child itself.
class ServeCommand : public kadu_tool::testing::KaduTool {
 protected:
  // Starts `kadu serve` with `arguments`, its standard output into `out`.
  static pid_t start_serve(const std::vector<std::string>& arguments,
                           const std::filesystem::path& out) {
    std::vector<std::string> words = {"serve"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirection is carried out in the child, so the test's own standard output is untouched.
    // O_TRUNC drops any earlier content, which polling would otherwise take for the new address;
    // mode 0600 keeps the token in it from other users.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t child = kadu_tool::testing::spawn(kadu_tool::testing::kadu_words(words), actions);
    // The actions are used only during the spawn, so they can be released as soon as it returns.
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }
};

// `kadu serve` itself: it prints the address with a fresh token as soon as
// the captures are open, and answers there until stopped.
TEST_F(ServeCommand, PrintsAnAddressThatAnswersWithTheToken) {
  const std::filesystem::path capture =
      std::filesystem::path(KADU_SOURCE_DIR) / "examples" / "synthetic-8x50.kadu";
  const std::filesystem::path out = scratch_ / "address";
  // The same capture is given twice so that there is a second entry, index 1, to look for in the
  // answer.
  const pid_t child = start_serve({capture.string(), capture.string(), "--quiet"}, out);
  ASSERT_GT(child, 0);
  std::string address;
  // Waits for the newline rather than for any text, since a read may catch the line half written.
  // The sleeps allow 500 times 20 ms, ten seconds, for the captures to open.
  for (int attempt = 0; attempt < 500 && address.find('\n') == std::string::npos; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    address = kadu_tool::testing::contents(out);
  }
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_TRUE(address.starts_with(prefix)) << address;
  const std::size_t slash = address.find("/?token=");
  ASSERT_NE(slash, std::string::npos);
  const int port = std::stoi(address.substr(prefix.size(), slash - prefix.size()));
  // Skips the 8 characters of "/?token=" and takes the 32 digits of the token.
  const std::string token = address.substr(slash + 8, 32);
  // The final 1 is the newline, so anything printed before or after the address line breaks the
  // equality.
  EXPECT_EQ(address.size(), slash + 8 + 32 + 1) << "one line: the address";
  httplib::Client http("127.0.0.1", port);
  const auto facts = http.Get(("/api/captures?token=" + token).c_str());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->status, 200);
  EXPECT_NE(facts->body.find("\"index\":1,\"name\":\"synthetic-8x50.kadu\""), std::string::npos)
      << "captures are named by their file name alone";
  // The directory the capture was read from must not show anywhere in the answer.
  EXPECT_EQ(facts->body.find(KADU_SOURCE_DIR), std::string::npos);
  const auto refused = http.Get("/api/captures?token=0");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  ::kill(child, SIGTERM);
  // Waiting after the signal reaps the child, so that it does not linger as a zombie. How it ended
  // is not checked.
  int status = 0;
  ::waitpid(child, &status, 0);
}

// --compare takes exactly one base capture; the pair is served with its
// sides and its diff.
TEST_F(ServeCommand, ComparesExactlyOneBaseWithTheCaptureGivenToCompare) {
  const std::string capture =
      (std::filesystem::path(KADU_SOURCE_DIR) / "examples" / "synthetic-8x50.kadu").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string says;
  };
  // Two bases, no base at all, and standard input named on both sides.
  const std::vector<Case> refused = {
      {{capture, capture, "--compare", capture}, "give exactly one capture before --compare"},
      {{"--compare", capture}, "PROFILE is required"},
      {{"-", "--compare", "-"}, "standard input can be read only once"},
  };
  for (const Case& item : refused) {
    SCOPED_TRACE(testing::PrintToString(item.arguments));
    // The lambda, called on the spot, puts "serve" in front of the row's arguments.
    const auto run = kadu([&] {
      std::vector<std::string> words = {"serve"};
      words.insert(words.end(), item.arguments.begin(), item.arguments.end());
      return words;
    }());
    // A usage error exits with 2 and explains itself on standard error. Standard output stays
    // empty, so a script that reads the address from there cannot mistake the message for one.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(item.says), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << "no address for a server that never started";
  }
  const std::filesystem::path changed = scratch_ / "new.kadu";
  // A capture generated from its own seed gives the diff something to compare with the example
  // file.
  ASSERT_EQ(kadu({"generate", "--tiles", "8", "--samples-per-tile", "50", "--seed", "9", "-q", "-o",
                  changed.string()})
                .status,
            0);
  const std::filesystem::path out = scratch_ / "address";
  const pid_t child = start_serve({capture, "--compare", changed.string(), "--quiet"}, out);
  ASSERT_GT(child, 0);
  std::string address;
  for (int attempt = 0; attempt < 500 && address.find('\n') == std::string::npos; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    address = kadu_tool::testing::contents(out);
  }
  const std::size_t slash = address.find("/?token=");
  ASSERT_NE(slash, std::string::npos) << address;
  const int port = std::stoi(address.substr(17, slash - 17));
  const std::string token = address.substr(slash + 8, 32);
  httplib::Client http("127.0.0.1", port);
  const auto facts = http.Get(("/api/captures?token=" + token).c_str());
  ASSERT_TRUE(facts);
  // The base comes first whatever the order of work inside the server, and the capture given to
  // --compare has the side "new" in the answer.
  EXPECT_NE(facts->body.find("\"index\":0,\"name\":\"synthetic-8x50.kadu\",\"side\":\"base\""),
            std::string::npos)
      << facts->body.substr(0, 300);
  EXPECT_NE(facts->body.find("\"index\":1,\"name\":\"new.kadu\",\"side\":\"new\""),
            std::string::npos);
  // Byte for byte what `kadu diff` prints, but for the names: the command
  // names the files as given, the server by their file names alone.
  const std::vector<std::pair<std::string, std::vector<std::string>>> settings = {
      {"", {}},
      {"group-by=tile&sort-by=work-cycles&limit=3&alpha=0.2",
       {"--group-by", "tile", "--sort-by", "work-cycles", "--limit", "3", "--alpha", "0.2"}},
      {"group-by=kind&kind=compute,idle&shared-clock=1",
       {"--group-by", "kind", "--kind", "compute,idle", "--shared-clock"}},
  };
  // A row states the same settings twice, as a URL query and as command-line flags; a flag without
  // a value, such as --shared-clock, is written shared-clock=1 in the URL.
  for (const auto& [query, flags] : settings) {
    SCOPED_TRACE(query);
    // For the empty query this asks "/api/diff?&token=...", so the server must also put up with an
    // empty parameter.
    const auto diff = http.Get(("/api/diff?" + query + "&token=" + token).c_str());
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->status, 200) << diff->body.substr(0, 300);
    std::vector<std::string> words = {"diff", capture, changed.string(), "--format", "json"};
    words.insert(words.end(), flags.begin(), flags.end());
    const auto printed = kadu(words);
    ASSERT_EQ(printed.status, 0) << printed.err;
    std::string expected = printed.out;
    // Turns the command's output into what the server should send by swapping each full path for
    // its file name.
    for (const auto& [path, name] : {std::pair{capture, std::string("synthetic-8x50.kadu")},
                                     std::pair{changed.string(), std::string("new.kadu")}}) {
      const std::string quoted_path = "\"" + path + "\"";
      // The quotes are part of the search, so only a whole JSON string matches. Just the first
      // match is replaced, so the comparison below also demands that each path is printed once.
      const std::size_t at = expected.find(quoted_path);
      ASSERT_NE(at, std::string::npos) << expected.substr(0, 300);
      expected.replace(at, quoted_path.size(), "\"" + name + "\"");
    }
    EXPECT_EQ(diff->body, expected);
  }
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
}

// --open starts the browser on a private file that leads on to the address,
// so the token never shows on a command line, which /proc lets every local
// user read. A stand-in xdg-open records what it was given.
TEST_F(ServeCommand, OpensTheBrowserWithoutTheTokenOnACommandLine) {
  const std::filesystem::path bin = scratch_ / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path opened = scratch_ / "opened";
  {
    // The enclosing block closes the stream, which writes the script out in full before the
    // command can start it.
    std::ofstream script(bin / "xdg-open");
    // printf '%s' writes the argument without a newline, so the recorded text can be used below as
    // it stands.
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // Copied into a string because setenv() may invalidate the pointer getenv() returned. The old
  // value is put back right after the spawn, when the child has its own environment.
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  ::setenv("TMPDIR", scratch_.path().c_str(), 1);
  const std::filesystem::path capture =
      std::filesystem::path(KADU_SOURCE_DIR) / "examples" / "synthetic-8x50.kadu";
  const std::filesystem::path out = scratch_ / "address";
  const pid_t child = start_serve({capture.string(), "--open", "--quiet"}, out);
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("TMPDIR");
  ASSERT_GT(child, 0);
  std::string argument;
  for (int attempt = 0; attempt < 500 && argument.empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    argument = kadu_tool::testing::contents(opened);
  }
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Read only after the child has ended, so the output can no longer grow.
  std::string address = kadu_tool::testing::contents(out);
  ASSERT_TRUE(address.ends_with('\n')) << address;
  address.pop_back();
  const std::string token = address.substr(address.find("token=") + 6);
  ASSERT_EQ(token.size(), 32U);
  ASSERT_TRUE(argument.starts_with("file://")) << argument;
  EXPECT_EQ(argument.find(token), std::string::npos) << "the token was on the command line";
  const std::filesystem::path page = argument.substr(7);
  // Exactly 0600, for the page holds the address with its token and other local users must not
  // read it.
  EXPECT_EQ(std::filesystem::status(page).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The closing quote in the search makes sure that the address ends there, token included.
  EXPECT_NE(kadu_tool::testing::contents(page).find("url=" + address + "\""), std::string::npos)
      << "the page leads on to the address";
}

TEST(ServeAccess, HostsAndTokens) {
  using kadu_tool::serve::host_allowed;
  EXPECT_TRUE(host_allowed("127.0.0.1:8080", "127.0.0.1", 8080));
  EXPECT_TRUE(host_allowed("localhost:8080", "127.0.0.1", 8080));
  EXPECT_TRUE(host_allowed("[::1]:8080", "127.0.0.1", 8080));
  EXPECT_TRUE(host_allowed("box.lan:8080", "box.lan", 8080));
  // An IPv6 address stands in brackets in the header but without them in the server's own setting.
  EXPECT_TRUE(host_allowed("[fe80::1]:8080", "fe80::1", 8080));
  EXPECT_FALSE(host_allowed("box.lan:8080", "127.0.0.1", 8080));
  EXPECT_FALSE(host_allowed("127.0.0.1", "127.0.0.1", 8080));
  // 80801 begins with 8080, so comparing only the start of the port would let it through. The line
  // above shows that a header without a port is refused as well.
  EXPECT_FALSE(host_allowed("127.0.0.1:80801", "127.0.0.1", 8080));
  EXPECT_FALSE(host_allowed("", "127.0.0.1", 8080));
  const std::string token = kadu_tool::serve::make_token();
  EXPECT_EQ(token.size(), 32U);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls must differ: a token belongs to one server run.
  EXPECT_NE(token, kadu_tool::serve::make_token());
  EXPECT_TRUE(kadu_tool::serve::token_matches(token, token));
  // The right token with one more digit, then an empty one: neither a matching start nor a missing
  // token is enough.
  EXPECT_FALSE(kadu_tool::serve::token_matches(token + "0", token));
  EXPECT_FALSE(kadu_tool::serve::token_matches("", token));
}

// arrive() notes the newest number seen in a lane, and enter() then drops a ticket that is behind
// it. All three tickets arrive before the first one enters, as requests do that queue while the
// server is busy.
TEST(ServeWorkGate, DropsARequestWhenANewerOneOfItsLaneArrivedBeforeItStarts) {
  kadu_tool::serve::WorkGate gate(1);
  const kadu_tool::serve::LaneTicket older{"timeline", 1};
  const kadu_tool::serve::LaneTicket newer{"timeline", 2};
  const kadu_tool::serve::LaneTicket other{"samples", 1};
  gate.arrive(older);
  gate.arrive(other);
  gate.arrive(newer);
  EXPECT_FALSE(gate.enter(older).has_value());
  // Numbers are compared within a lane only, so 1 in "samples" is not behind 2 in "timeline". The
  // slot is a temporary that is given back at the end of the statement; were it kept, the next
  // enter() would wait forever.
  EXPECT_TRUE(gate.enter(other).has_value());
  EXPECT_TRUE(gate.enter(std::nullopt).has_value());
  // One slot: a second request waits until the first is done.
  std::atomic<bool> second_started = false;
  // Holding this slot in a variable keeps the gate's only place taken until reset().
  std::optional<kadu_tool::serve::WorkGate::Slot> first = gate.enter(newer);
  ASSERT_TRUE(first.has_value());
  std::thread waiter([&] {
    auto slot = gate.enter(std::nullopt);
    second_started = slot.has_value();
  });
  // Gives the waiter time to get past the gate if it wrongly could. On a slow machine the check
  // may prove less, but it does not fail falsely.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_started.load());
  // Must come before join(): the waiter cannot finish until this slot is free.
  first.reset();
  waiter.join();
  EXPECT_TRUE(second_started.load());
}

// Every page load names new lanes, so a long-lived server sees far more lanes
// than it keeps: the least recently seen are forgotten, never the one in use,
// and a new lane is never refused.
TEST(ServeWorkGate, ForgetsTheLeastRecentlySeenLanesAndKeepsTheOneInUse) {
  kadu_tool::serve::WorkGate gate(1);
  const kadu_tool::serve::LaneTicket older{"timeline", 1};
  const kadu_tool::serve::LaneTicket newer{"timeline", 2};
  gate.arrive(older);
  gate.arrive(newer);
  // Ten times as many lanes as the gate keeps, so forgetting has to happen many times over.
  for (std::size_t lane = 0; lane < 10 * kadu_tool::serve::k_max_lanes; ++lane) {
    gate.arrive({"page" + std::to_string(lane), 5});
    // At most eight new lanes arrive between two sightings of "timeline", so it stays among the
    // recent ones as long as k_max_lanes is larger than eight.
    if (lane % 8 == 0) {
      gate.arrive(newer);  // the lane in use keeps being seen
    }
    // The ticket that just arrived is the newest of its lane, so it must get in even when the gate
    // already holds all the lanes it keeps.
    const kadu_tool::serve::LaneTicket fresh{"page" + std::to_string(lane), 5};
    ASSERT_TRUE(gate.enter(fresh).has_value()) << "lane " << lane;
  }
  // Dropping number 1 takes the memory that number 2 was seen; had the lane been forgotten, this
  // ticket would be let in.
  EXPECT_FALSE(gate.enter(older).has_value()) << "the lane in use was forgotten";
  // A lane long unseen is forgotten: its stale request runs rather than
  // being dropped, the only cost of forgetting it.
  EXPECT_TRUE(gate.enter({{"page1", 1}}).has_value());
}

}  // namespace
