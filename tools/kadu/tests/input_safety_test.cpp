// kadu against input that is not what it should be, or that comes another
// way: files of other kinds named by their first bytes, profiles from
// standard input in every form, the limit on a document's size, documents
// that fail before they have been read whole, and captures changed while
// kadu reads them.
#include "kadu_tool_fixture.hpp"

#include <kadu_json/kadu_json.hpp>
#include <kadu_json/profile_file.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kadu_tool::testing::Feed;
using kadu_tool::testing::Finished;
using kadu_tool::testing::k_example;
using kadu_tool::testing::kadu_words;
using kadu_tool::testing::KaduTool;
using kadu_tool::testing::spawn;

class InputSafety : public KaduTool {
 protected:
  fs::path write_bytes(const std::string& name, std::string_view bytes) const {
    const fs::path path = scratch_ / name;
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The example profile in each form a profile file takes.
  std::vector<fs::path> example_in_every_form() const {
    std::vector<fs::path> paths;
    for (const std::string name : {"example.json", "example.json.zst", "example.kadu"}) {
      const fs::path path = scratch_ / name;
      EXPECT_TRUE(
          kadu_json::write_profile_file(kadu_package::to_columnar(example()), path).has_value());
      paths.push_back(path);
    }
    return paths;
  }
};

TEST_F(InputSafety, NamesOtherKindsOfFileByTheirFirstBytes) {
  using namespace std::string_literals;
  const std::string reads =
      "; kadu reads plain JSON, zstd-compressed JSON (.json.zst) and .kadu files";
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string what;  // the message after the file's name
  };
  const Case cases[] = {
      {"x.json.gz", "\x1f\x8b\x08\x00rest"s,
       "this is a gzip-compressed file" + reads + ": decompress it first (gzip -d)"},
      {"x.json.xz", "\xfd\x37\x7a\x58\x5a\x00rest"s,
       "this is an xz-compressed file" + reads + ": decompress it first (xz -d)"},
      {"x.json.bz2", "BZh91AY&SY"s,
       "this is a bzip2-compressed file" + reads + ": decompress it first (bzip2 -d)"},
      {"x.json.lz4", "\x04\x22\x4d\x18rest"s,
       "this is an lz4-compressed file" + reads + ": decompress it first (lz4 -d)"},
      {"x.zip", "PK\x03\x04rest"s,
       "this is a zip archive" + reads + ": extract the profile from it first (unzip)"},
      {"x.7z", "7z\xbc\xaf\x27\x1crest"s,
       "this is a 7-Zip archive" + reads + ": extract the profile from it first (7z x)"},
      {"a.out",
       "\x7f"
       "ELF\x02\x01\x01"s,
       "this is an executable or shared library (ELF)" + reads},
      {"x.exe", "MZ\x90\x00"s, "this is a Windows executable or library (PE)" + reads},
      {"x.macho", "\xcf\xfa\xed\xfe\x07\x00"s, "this is a Mach-O executable" + reads},
      {"x.png", "\x89PNG\r\n\x1a\n"s, "this is a PNG image" + reads},
      {"x.pdf", "%PDF-1.7\n"s, "this is a PDF document" + reads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write_bytes(std::string(c.name), c.bytes);
    const Finished run = kadu({"query", path.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kadu: \"" + path.string() + "\": " + c.what + "\n");
    // From a pipe the first bytes tell the same.
    const Finished piped = kadu_reading({"query", "-"}, path, Feed::Pipe);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "kadu: \"-\": " + c.what + "\n");
  }
}

TEST_F(InputSafety, ReadsAProfileFromStandardInputInEveryForm) {
  const std::string want = output_of({"query", "--format", "csv", k_example.string()});
  for (const fs::path& path : example_in_every_form()) {
    for (const Feed feed : {Feed::File, Feed::Pipe}) {
      SCOPED_TRACE(path.filename().string() + (feed == Feed::Pipe ? " through a pipe" : ""));
      const Finished run = kadu_reading({"query", "--format", "csv", "-"}, path, feed);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, want);
    }
  }
  // Every command that reads a profile takes "-".
  const fs::path json = scratch_ / "example.json";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"roles", "-"},
        std::vector<std::string>{"trace", "-", "-o", (scratch_ / "trace.json").string()},
        std::vector<std::string>{"convert", "-", "-o", (scratch_ / "back.kadu").string()},
        std::vector<std::string>{"calibrate", "-", "--target", "t", "--build-id", "b"}}) {
    SCOPED_TRACE(arguments.front());
    const Finished run = kadu_reading(arguments, json, Feed::Pipe);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  // An empty standard input is an empty document.
  const Finished empty = kadu_reading({"query", "-"}, write_bytes("empty", ""), Feed::Pipe);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "kadu: \"-\": the document is empty\n");
}

TEST_F(InputSafety, RefusesAProfileLargerThanTheLimitAndTakesAHigherOne) {
  const std::vector<fs::path> forms = example_in_every_form();
  const std::string limit =
      " is larger than the input size limit of 1 KiB (1024 bytes); raise it with "
      "--max-input-size SIZE\n";
  struct Case {
    std::string_view name;
    fs::path input;
    Feed feed;
    std::string_view what;  // "document", or "file" for a .kadu file copied whole
  };
  const Case cases[] = {
      {"plain file", forms[0], Feed::File, "document"},
      {"compressed file", forms[1], Feed::File, "document"},
      {"plain pipe", forms[0], Feed::Pipe, "document"},
      {"compressed pipe", forms[1], Feed::Pipe, "document"},
      {".kadu pipe", forms[2], Feed::Pipe, "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string profile = c.feed == Feed::File ? c.input.string() : "-";
    const Finished refused =
        kadu_reading({"query", "--max-input-size", "1K", profile}, c.input, c.feed);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kadu: \"" + profile + "\": the " + std::string(c.what) + limit);
    const Finished raised =
        kadu_reading({"query", "--max-input-size", "64M", profile}, c.input, c.feed);
    EXPECT_EQ(raised.status, 0) << raised.err;
  }
  for (const std::string_view bad : {"lots", "0", "-1", "99999999999E"}) {
    SCOPED_TRACE(bad);
    const Finished run = kadu({"query", "--max-input-size", std::string(bad), forms[0].string()});
    EXPECT_EQ(run.status, 2) << run.err;
  }
  EXPECT_NE(output_of({"query", "--help"}).find("--max-input-size"), std::string::npos);
}

TEST_F(InputSafety, ReadsWhatTheZstdToolsWrite) {
  // The tools themselves where they are installed (Debian's zstd package
  // has both); the library's tests build the same frames by hand.
  const fs::path json = example_in_every_form().front();
  const std::string want = output_of({"query", "--format", "csv", json.string()});
  struct Case {
    std::string_view name;
    std::string tool;
    std::string flags;
  };
  const Case cases[] = {
      {"pzstd: a skippable frame first", "/usr/bin/pzstd", "-q -p 2"},
      {"zstd --long=31: a 2 GiB window", "/usr/bin/zstd", "-q --long=31"},
      {"zstd --long=27", "/usr/bin/zstd", "-q --long=27"},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!fs::exists(c.tool)) {
      continue;
    }
    const fs::path compressed = scratch_ / "tool.json.zst";
    const std::string command =
        c.tool + " " + c.flags + " -f '" + json.string() + "' -o '" + compressed.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Finished run = kadu({"query", "--format", "csv", compressed.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, want);
    ++ran;
  }
  if (ran == 0) {
    GTEST_SKIP() << "neither pzstd nor zstd is installed";
  }
}

TEST_F(InputSafety, FailsEarlyOnInputThatIsNoProfile) {
  // Whatever follows the first window is never read: endless input ends.
  struct Case {
    std::string_view name;
    std::vector<std::string> arguments;
    std::string want;
  };
  const Case cases[] = {
      {"/dev/zero",
       {"query", "/dev/zero"},
       "kadu: \"/dev/zero\": byte 0: malformed JSON: a comma, colon, bracket, brace or key is "
       "missing or out of place\n"},
      {"/dev/urandom",
       {"query", "/dev/urandom"},
       ""},  // random bytes: some fault near the start, whichever it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished run = kadu(c.arguments);
    EXPECT_EQ(run.status, 1);
    if (!c.want.empty()) {
      EXPECT_EQ(run.err, c.want);
    } else {
      EXPECT_TRUE(run.err.starts_with("kadu: \"/dev/urandom\": ")) << run.err;
    }
  }
  // One text longer than any window may grow to, in a small file: refused
  // once the window passes the bound, not after holding the whole text.
  const fs::path long_text = scratch_ / "long-text.json";
  std::ofstream(long_text)
      << R"({"clock_hz":1,"tiles":[{"physical_tile":0,"samples":[{"step":{"local_index":0,)"
      << R"("phase":0,"epoch":0,"operation":"o","kind":"compute","kernel":")"
      << std::string(std::size_t{40} << 20, 'k')
      << R"(","metadata":[],"exchange_activities":[],"exchange_event_cycles":0},)"
      << R"("start_cycle":0,"end_cycle":5}]}]})";
  const Finished refused = kadu({"query", long_text.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("runs on for more than 32 MiB"), std::string::npos) << refused.err;
}

// A kernel's pseudo-file reports a size that is not its content's (0 for
// /proc, 4096 for /sys): it is read to its real end, as a pipe is, and the
// message says what was found there and what the file is, never that it is
// empty or became shorter.
TEST_F(InputSafety, NamesTheKernelsPseudoFilesForWhatTheyAre) {
  struct Case {
    std::string_view name;
    std::vector<std::string> arguments;
    std::string want;  // somewhere in the message
  };
  const std::string proc = "this is a file of the kernel's proc file system, not a capture";
  const std::string sysfs = "this is a file of the kernel's sysfs file system, not a capture";
  const fs::path output = scratch_ / "out.kadu";
  const Case cases[] = {
      {"text of /proc", {"query", "/proc/self/status"}, "byte 0: malformed JSON: "},
      {"text of /proc, converted", {"convert", "/proc/self/status", "-o", output.string()}, proc},
      {"NUL bytes of /proc", {"trace", "/proc/self/cmdline", "-o", "-"}, proc},
      // Refuses, as out of memory, a read much larger than what it holds.
      {"a number of /proc/sys", {"query", "/proc/sys/kernel/pid_max"}, "found a number; " + proc},
      {"text of /sys", {"query", "/sys/kernel/mm/transparent_hugepage/enabled"}, sysfs},
      {"a number of /sys", {"query", "/sys/kernel/profiling"}, "found a number; " + sysfs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& path = c.arguments[1];
    if (!fs::exists(path)) {
      std::printf("[ SKIPPED  ] %s: %s is absent on this machine\n", std::string(c.name).c_str(),
                  path.c_str());
      continue;
    }
    const Finished run = kadu(c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("kadu: \"" + path + "\": ")) << run.err;
    EXPECT_NE(run.err.find(c.want), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not a capture\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("empty"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("shorter"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST_F(InputSafety, StopsReadingAPipedCaptureAtTheEndOfItsMessage) {
  // A capture followed by endless bytes: the read stops where the capture's
  // own table says it ends, long before the size limit, and names the fault.
  const fs::path err = scratch_ / "piped-capture-stderr";
  const std::string command =
      "cat '" + (fs::path(KADU_SOURCE_DIR) / "examples" / "synthetic-8x50.kadu").string() +
      "' /dev/zero | '" KADU_BINARY "' query --max-input-size 1G - 2>'" + err.string() +
      "' >/dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string message = kadu_tool::testing::contents(err);
  EXPECT_TRUE(message.starts_with("kadu: \"-\": ")) << message;
  EXPECT_NE(message.find("bytes follow the end of the message"), std::string::npos) << message;
}

TEST_F(InputSafety, StandardInputIsOneProfileAtMost) {
  const Finished run = kadu({"calibrate", "--target", "t", "--build-id", "b", "-", "-"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "kadu: standard input (-) may be named once among the profiles\n");
}

}  // namespace

namespace {

// Runs kadu with `arguments`, its standard output a pipe: `change` runs once
// kadu has written its first bytes, then the rest is read to the end. The
// output is far larger than a pipe holds, so kadu is still at work when the
// change comes.
Finished kadu_changing(const std::vector<std::string>& arguments, const fs::path& err,
                       const std::function<void()>& change) {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Finished run;
  const pid_t child = spawn(kadu_words(arguments), actions);
  const bool started = child >= 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (!started) {
    ::close(ends[0]);
    return run;
  }
  std::array<char, 4096> piece{};
  bool changed = false;
  for (ssize_t got = 0; (got = ::read(ends[0], piece.data(), piece.size())) > 0;) {
    run.out.append(piece.data(), static_cast<std::size_t>(got));
    if (!changed) {
      change();
      changed = true;
    }
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = kadu_tool::testing::contents(err);
  return run;
}

}  // namespace

TEST_F(InputSafety, ACaptureCutShortWhileReadIsAnErrorNotACrash) {
  const auto profile = kadu_synth::synthetic_columnar_profile(
      {.tiles = 8, .samples_per_tile = 2000, .seed = 9, .clock_hz = 1000});
  struct Case {
    std::string_view name;
    std::vector<std::string> arguments;
    std::uintmax_t cut_to;
  };
  const fs::path path = scratch_ / "run.kadu";
  const std::vector<Case> cases = {
      {"convert, cut to nothing", {"convert", path.string(), "-o", "-"}, 0},
      {"convert, cut to a page", {"convert", path.string(), "-o", "-"}, 4096},
      {"trace, cut to nothing", {"trace", path.string(), "-o", "-"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kadu_json::write_kadu_file(profile, path).has_value());
    const Finished run =
        kadu_changing(c.arguments, scratch_ / "stderr", [&] { fs::resize_file(path, c.cut_to); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kadu: \"" + path.string() +
                           "\": changed since it was opened (a .kadu capture is read in place: "
                           "replace the file, do not rewrite or truncate it); open it again\n");
  }
}

TEST_F(InputSafety, RefusesASegmentTableNoWriterMakesNamingTheFile) {
  // The header, then a table of 2^26 segments, all empty: 256 MiB, almost
  // all of it a hole, that the message library would take gigabytes for.
  const fs::path path = scratch_ / "sparse.kadu";
  {
    std::ofstream out(path, std::ios::binary);
    // Magic, format 1, four zero bytes, then the segment count less one.
    const std::array<unsigned char, 20> start = {
        'K', 'A', 'D', 'U', 0x89, '\r', '\n', 0x1A, 1, 0, 0, 0, 0, 0, 0, 0, 0xFA, 0xFF, 0xFF, 0x03};
    out.write(reinterpret_cast<const char*>(start.data()), start.size());
  }
  fs::resize_file(path, std::uintmax_t{256} << 20);
  const Finished run = kadu({"query", path.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kadu: \"" + path.string() +
                         "\": the message lists 67108859 segments; one of 268435440 bytes "
                         "written by kadu has at most 2\n");
}
