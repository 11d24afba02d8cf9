// What kadu tells a person at a terminal about long work: progress while it
// runs and one summary line after a profile is written, both on standard
// error, only to a terminal, and never under --quiet.
#include "progress.hpp"
#include "kadu_tool_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using kadu_tool::testing::KaduTool;

TEST(WrittenSummary, CountsSamplesTilesBytesAndSecondsInWords) {
  struct Case {
    std::uint64_t samples;
    std::uint64_t tiles;
    std::uint64_t bytes;
    double seconds;
    std::string line;
  };
  const Case cases[] = {
      {400, 8, 1572864, 0.314, R"(wrote 400 samples on 8 tiles to "out.json": 1.5 MiB in 0.31 s)"},
      {1, 1, 100, 2.0, R"(wrote 1 sample on 1 tile to "out.json": 100 bytes in 2.00 s)"},
      {0, 0, 0, 0.0, R"(wrote 0 samples on 0 tiles to "out.json": 0 bytes in 0.00 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(kadu_tool::written_summary("\"out.json\"", c.samples, c.tiles, c.bytes,
                                         std::chrono::duration<double>(c.seconds)),
              c.line);
  }
}

class TerminalTool : public KaduTool {
 protected:
  // Runs kadu with `arguments`, standard error on a pseudo-terminal, and
  // returns what the terminal showed.
  std::string terminal_error(const std::vector<std::string>& arguments) const {
    int terminal = -1;
    int side = -1;
    EXPECT_EQ(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, side, 2);
    posix_spawn_file_actions_addclose(&actions, terminal);
    const pid_t child =
        kadu_tool::testing::spawn(kadu_tool::testing::kadu_words(arguments), actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(side);
    std::string shown;
    char buffer[4096];
    // Read until the child closes its side (EIO on Linux), so that a long
    // display never fills the terminal's buffer and stalls the child.
    for (ssize_t got = 0; (got = ::read(terminal, buffer, sizeof buffer)) > 0;) {
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    return shown;
  }
};

TEST_F(TerminalTool, WritingAProfileEndsWithOneSummaryLineUnlessQuiet) {
  const std::string generated = (scratch_ / "g.json").string();
  const std::string converted = (scratch_ / "c.kadu").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string begins;  // empty: nothing shown
  };
  const Case cases[] = {
      {{"generate", "--tiles", "3", "--samples-per-tile", "7", "-o", generated},
       "kadu: wrote 21 samples on 3 tiles to \"" + generated + "\": "},
      {{"convert", generated, "-o", converted},
       "kadu: wrote 21 samples on 3 tiles to \"" + converted + "\": "},
      {{"generate", "--tiles", "1", "--samples-per-tile", "1", "-o", "-"},
       "kadu: wrote 1 sample on 1 tile to standard output: "},
      {{"generate", "--tiles", "3", "--samples-per-tile", "7", "-o", generated, "--quiet"}, ""},
      {{"convert", generated, "-o", converted, "-q"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    const std::string shown = terminal_error(c.arguments);
    if (c.begins.empty()) {
      EXPECT_EQ(shown, "");
      continue;
    }
    // The terminal turns each \n into \r\n.
    EXPECT_TRUE(shown.starts_with(c.begins)) << shown;
    EXPECT_TRUE(shown.ends_with(" s\r\n")) << shown;
    EXPECT_EQ(std::ranges::count(shown, '\n'), 1) << shown;
  }
  // Standard error that is no terminal stays empty: scripts see what they
  // always saw.
  EXPECT_EQ(kadu({"generate", "--tiles", "3", "--samples-per-tile", "7", "-o", generated}).err, "");
}

}  // namespace
