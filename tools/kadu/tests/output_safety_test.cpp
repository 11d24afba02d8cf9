// What `-o` does to the files around it: standard output and the names of
// descriptors, outputs that are inputs, replaced files' modes and links,
// read-only files, the empty name, and signals in the middle of a write.
#include "kadu_tool_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kadu_tool::testing::contents;
using kadu_tool::testing::Finished;
using kadu_tool::testing::k_example;
using kadu_tool::testing::KaduTool;

// The unprivileged user that root's tests run kadu as.
constexpr uid_t k_nobody = 65534;
constexpr gid_t k_nogroup = 65534;

// How one run of kadu starts: in the scratch folder, with these streams.
struct Launch {
  std::vector<std::string> arguments;
  fs::path standard_input = "/dev/null";
  int output_flags = O_WRONLY | O_CREAT | O_TRUNC;  // O_APPEND for `>> file`
  bool unprivileged = false;                        // as nobody, when the tests run as root
  fs::path standard_output{};                       // the scratch "stdout" when empty
  bool interrupt_ignored = false;                   // as a shell starts a background job (`&`)
  fs::path binary = KADU_BINARY;
};

class OutputSafety : public KaduTool {
 protected:
  OutputSafety() { fs::copy_file(k_example, scratch_ / "p.json"); }

  // Starts kadu as `launch` says, with the termination signals at their
  // default action whatever the test runner's are, and returns its id.
  pid_t start(const Launch& launch) const {
    std::vector<std::string> words = {launch.binary.string()};
    words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string folder = scratch_.path().string();
    const std::string out =
        (launch.standard_output.empty() ? standard_output() : launch.standard_output).string();
    const std::string err = (scratch_ / "stderr").string();
    const std::string in = launch.standard_input.string();
    const bool drop = launch.unprivileged && ::geteuid() == 0;
    const pid_t child = ::fork();
    if (child != 0) {
      return child;
    }
    // Only async-signal-safe calls from here to exec.
    const bool ready = ::chdir(folder.c_str()) == 0 &&
                       redirect(in.c_str(), O_RDONLY, STDIN_FILENO) &&
                       redirect(out.c_str(), launch.output_flags, STDOUT_FILENO) &&
                       redirect(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO) &&
                       (!drop || (::setgid(k_nogroup) == 0 && ::setuid(k_nobody) == 0));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      ::signal(signal, SIG_DFL);
    }
    if (launch.interrupt_ignored) {
      ::signal(SIGINT, SIG_IGN);
      ::signal(SIGQUIT, SIG_IGN);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (ready) {
      ::execv(argv[0], argv.data());
    }
    ::_exit(127);
  }

  // Waits for `child`; a signal's end is 128 + the signal, as in the shell.
  Finished finish(pid_t child) const {
    Finished run;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = contents(standard_output());
    run.err = contents(scratch_ / "stderr");
    return run;
  }

  Finished run(const Launch& launch) const { return finish(start(launch)); }

  fs::path standard_output() const { return scratch_ / "stdout"; }

  // The names in the scratch folder but for the streams kadu was given.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "stdout" && name != "stderr") {
        found.insert(name);
      }
    }
    return found;
  }

  void put(const std::string& name, const std::string& text) const {
    fs::remove(scratch_ / name);
    std::ofstream(scratch_ / name, std::ios::binary) << text;
  }

 private:
  static bool redirect(const char* path, int flags, int descriptor) {
    const int opened = ::open(path, flags, 0644);
    return opened >= 0 && ::dup2(opened, descriptor) == descriptor && ::close(opened) == 0;
  }
};

// One command line per command, reading p.json; "-o NAME" goes at the end.
struct CommandLine {
  std::string_view name;
  std::vector<std::string> arguments;
};

const std::vector<CommandLine> k_every_command = {
    {"query", {"query", "p.json"}},
    {"roles", {"roles", "p.json", "--format", "json"}},
    {"calibrate", {"calibrate", "--target", "t", "--build-id", "b", "p.json"}},
    {"trace", {"trace", "p.json", "--shared-clock"}},
    {"generate", {"generate", "--tiles", "3", "--samples-per-tile", "7"}},
    {"convert", {"convert", "p.json"}},
};

std::vector<std::string> with_output(std::vector<std::string> arguments, const std::string& name) {
  arguments.push_back("-o");
  arguments.push_back(name);
  return arguments;
}

TEST_F(OutputSafety, MinusIsStandardOutputForEveryCommand) {
  for (const CommandLine& command : k_every_command) {
    SCOPED_TRACE(command.name);
    const Finished to_file = run({with_output(command.arguments, "want")});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    const Finished to_standard_output = run({with_output(command.arguments, "-")});
    EXPECT_EQ(to_standard_output.status, 0) << to_standard_output.err;
    EXPECT_EQ(to_standard_output.err, "");
    EXPECT_FALSE(to_standard_output.out.empty());
    EXPECT_EQ(to_standard_output.out, contents(scratch_ / "want"));
    EXPECT_EQ(names(), (std::set<std::string>{"p.json", "want"}));
    fs::remove(scratch_ / "want");
  }
}

TEST_F(OutputSafety, AnEmptyOutputNameIsAUsageErrorForEveryCommand) {
  for (const CommandLine& command : k_every_command) {
    for (const bool joined : {false, true}) {
      SCOPED_TRACE(std::string(command.name) + (joined ? " --output=" : " -o ''"));
      std::vector<std::string> arguments = command.arguments;
      if (joined) {
        arguments.push_back("--output=");
      } else {
        arguments = with_output(arguments, "");
      }
      const Finished refused = run({arguments});
      EXPECT_EQ(refused.status, 2);
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err.rfind("kadu " + std::string(command.name) + ": --output: ", 0), 0U)
          << refused.err;
      if (!joined) {  // CLI11 itself refuses "--output=" as a missing value
        EXPECT_NE(refused.err.find("the output file name is empty"), std::string::npos)
            << refused.err;
      }
      EXPECT_EQ(names(), std::set<std::string>{"p.json"});
    }
  }
}

// `>> log` then `-o /dev/stdout` (or another name of the same file) adds to
// the log: the descriptor the shell opened is written, not the file renamed.
TEST_F(OutputSafety, NamesOfStandardOutputAppendWhereItAppends) {
  const std::string log = standard_output().string();
  struct Case {
    std::string name;  // given to -o
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"/dev/stdout", {"query", "p.json"}},
      {"/dev/fd/1", {"roles", "p.json"}},
      {"/proc/self/fd/1", {"trace", "p.json", "--shared-clock"}},
      {"/dev/stdout", {"convert", "p.json"}},
      {log, {"calibrate", "--target", "t", "--build-id", "b", "p.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " -o " + c.name);
    const Finished alone = run({with_output(c.arguments, "want")});
    ASSERT_EQ(alone.status, 0) << alone.err;
    put("stdout", "earlier\n");
    const Finished appended =
        run({.arguments = with_output(c.arguments, c.name), .output_flags = O_WRONLY | O_APPEND});
    EXPECT_EQ(appended.status, 0) << appended.err;
    EXPECT_EQ(appended.err, "");
    EXPECT_EQ(appended.out, "earlier\n" + contents(scratch_ / "want"));
  }
}

TEST_F(OutputSafety, AnOutputThatIsAnInputIsRefusedBeforeAnyWork) {
  fs::create_directory(scratch_ / "folder");
  fs::create_symlink("../p.json", scratch_ / "folder" / "link.json");
  fs::create_hard_link(scratch_ / "p.json", scratch_ / "hard.json");
  put("q.json", contents(scratch_ / "p.json"));
  const std::string profile = contents(scratch_ / "p.json");
  struct Case {
    std::string_view name;
    std::vector<std::string> arguments;  // -o follows
    std::string output;
    std::string input;  // as the message names it
    fs::path standard_input = "/dev/null";
  };
  const std::vector<Case> cases = {
      {"same name", {"query", "p.json"}, "p.json", "the profile \"p.json\""},
      {"another spelling", {"roles", "p.json"}, "./folder/../p.json", "the profile \"p.json\""},
      {"link to the input", {"trace", "p.json"}, "folder/link.json", "the profile \"p.json\""},
      {"input through a link",
       {"convert", "folder/link.json"},
       "p.json",
       "the profile \"folder/link.json\""},
      {"hard link", {"convert", "p.json"}, "hard.json", "the profile \"p.json\""},
      {"one of several",
       {"calibrate", "--target", "t", "--build-id", "b", "q.json", "p.json"},
       "hard.json",
       "the profile \"p.json\""},
      {"standard input", {"convert", "-"}, "p.json", "standard input", scratch_ / "p.json"},
  };
  const std::set<std::string> before = names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished refused =
        run({.arguments = with_output(c.arguments, c.output), .standard_input = c.standard_input});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "kadu: the output \"" + c.output + "\" is the same file as " + c.input +
                               ", which this command reads; name another output file\n");
    EXPECT_EQ(contents(scratch_ / "p.json"), profile);
    EXPECT_EQ(names(), before);
  }
  // The check comes first: a profile that would fail to load is not read.
  put("broken.json", "{\"clock_hz\":");
  const Finished broken = run({with_output({"query", "broken.json"}, "broken.json")});
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.err.find("is the same file as"), std::string::npos) << broken.err;
}

TEST_F(OutputSafety, AReplacedOutputKeepsItsModeAndItsLinks) {
  fs::create_directory(scratch_ / "folder");
  ASSERT_EQ(run({{"convert", "p.json", "-o", "want.json"}}).status, 0);
  const std::string want = contents(scratch_ / "want.json");
  struct Case {
    std::string_view name;
    std::string output;
    void (*prepare)(const fs::path& folder);
    fs::path written;  // where the bytes must land
    fs::perms mode;
  };
  const Case cases[] = {
      {"private file", "private.json",
       [](const fs::path& folder) {
         std::ofstream(folder / "private.json") << "old";
         fs::permissions(folder / "private.json", fs::perms::owner_read | fs::perms::owner_write);
       },
       "private.json", fs::perms::owner_read | fs::perms::owner_write},
      {"link into a folder", "link.json",
       [](const fs::path& folder) {
         std::ofstream(folder / "folder" / "target.json") << "old";
         fs::permissions(folder / "folder" / "target.json", fs::perms(0640));
         fs::create_symlink("folder/target.json", folder / "link.json");
       },
       "folder/target.json", fs::perms(0640)},
      {"dangling link", "dangling.json",
       [](const fs::path& folder) {
         fs::create_symlink("folder/created.json", folder / "dangling.json");
       },
       "folder/created.json", fs::perms(0644)},
  };
  ::umask(022);  // kadu inherits it: a created file is 0644
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(scratch_.path());
    const Finished converted = run({{"convert", "p.json", "-o", c.output}});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(contents(scratch_ / c.written), want);
    EXPECT_EQ(fs::status(scratch_ / c.written).permissions(), c.mode);
    EXPECT_EQ(fs::is_symlink(scratch_ / c.output), c.output != c.written.string());
  }
}

// `>` refuses a file its user may not write; root's shell writes any, so
// when the tests run as root, kadu runs as nobody, from a copy in the
// scratch folder: the build folder may be closed to nobody (a root user's
// home is 0700).
TEST_F(OutputSafety, AReadOnlyOutputIsRefusedAsTheShellWould) {
  put("read-only.txt", "old");
  fs::permissions(scratch_ / "read-only.txt", fs::perms(0444));
  fs::permissions(scratch_.path(), fs::perms(0755));
  fs::create_directory(scratch_ / "bin");
  const fs::path binary = scratch_ / "bin" / "kadu";
  fs::copy_file(KADU_BINARY, binary);
  fs::permissions(scratch_ / "bin", fs::perms(0755));
  fs::permissions(binary, fs::perms(0755));
  if (::geteuid() == 0) {
    // The scratch folder's parents are the system's; say so rather than fail
    // when nobody cannot reach it.
    const std::string folder = scratch_.path().string();
    const std::string program = binary.string();
    const pid_t probe = ::fork();
    if (probe == 0) {
      const bool reached = ::setgid(k_nogroup) == 0 && ::setuid(k_nobody) == 0 &&
                           ::access(folder.c_str(), X_OK) == 0 &&
                           ::access(program.c_str(), X_OK) == 0;
      ::_exit(reached ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "user nobody cannot reach " << folder
                   << "; a folder above it is closed to other users";
    }
  }
  for (const CommandLine& command : k_every_command) {
    SCOPED_TRACE(command.name);
    const Finished refused = run({.arguments = with_output(command.arguments, "read-only.txt"),
                                  .unprivileged = true,
                                  .binary = binary});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "kadu: cannot write \"read-only.txt\": Permission denied\n");
    EXPECT_EQ(contents(scratch_ / "read-only.txt"), "old");
    EXPECT_EQ(names(), (std::set<std::string>{"bin", "p.json", "read-only.txt"}));
  }
}

// The temporary file of an output being written, if one exists yet and has
// bytes in it.
std::optional<fs::path> temporary_with_bytes(const fs::path& folder, const std::string& name) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code gone;  // it may be renamed or removed meanwhile
    if (entry.path().filename().string().starts_with("." + name + ".kadu-") &&
        fs::file_size(entry.path(), gone) > 0 && !gone) {
      return entry.path();
    }
  }
  return std::nullopt;
}

TEST_F(OutputSafety, ASignalWhileWritingLeavesNoFile) {
  // About 1 GB of JSON: seconds of writing, long enough to be interrupted.
  const std::vector<std::string> big = {"generate", "--tiles", "1472",    "--samples-per-tile",
                                        "2000",     "-o",      "big.json"};
  struct Case {
    int signal;
    bool background;  // started as `kadu ... &` in a script: SIGINT and SIGQUIT ignored
  };
  const Case cases[] = {
      {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}, {SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.background ? " to a background job" : ""));
    const pid_t child = start({.arguments = big, .interrupt_ignored = c.background});
    ASSERT_GT(child, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < give_up) {
      writing = temporary_with_bytes(scratch_.path(), "big.json").has_value();
      if (!writing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    ::kill(child, c.signal);
    const Finished ended = finish(child);
    ASSERT_TRUE(writing) << "no temporary file appeared";
    EXPECT_EQ(ended.status, 128 + c.signal) << ended.err;
    EXPECT_EQ(names(), std::set<std::string>{"p.json"});
  }
}

// `kadu query in.json >> in.json`, `1<> in.kadu`: standard output that is an
// input is refused as an -o naming it is, before a byte is written, so the
// input stays whole (and a mapped .kadu file is not written under its
// reader).
TEST_F(OutputSafety, AStandardOutputThatIsAnInputIsRefused) {
  ASSERT_EQ(run({{"convert", "p.json", "-o", "p.kadu"}}).status, 0);
  fs::create_hard_link(scratch_ / "p.json", scratch_ / "hard.json");
  put("q.json", contents(scratch_ / "p.json"));
  constexpr int k_append = O_WRONLY | O_APPEND;  // >>
  constexpr int k_read_write = O_RDWR;           // 1<>
  struct Case {
    std::string_view name;
    std::vector<std::string> arguments;
    std::string output;  // the file standard output is
    int flags;
    std::string input;  // as the message names it
    fs::path standard_input = "/dev/null";
  };
  const std::vector<Case> cases = {
      {"query >> input", {"query", "p.json"}, "p.json", k_append, "the profile \"p.json\""},
      {"convert -o - 1<> mapped input",
       {"convert", "p.kadu", "-o", "-"},
       "p.kadu",
       k_read_write,
       "the profile \"p.kadu\""},
      {"trace -o - 1<> mapped input",
       {"trace", "p.kadu", "-o", "-"},
       "p.kadu",
       k_read_write,
       "the profile \"p.kadu\""},
      {"roles >> a hard link",
       {"roles", "p.json"},
       "hard.json",
       k_append,
       "the profile \"p.json\""},
      {"calibrate >> one of several",
       {"calibrate", "--target", "t", "--build-id", "b", "q.json", "p.json"},
       "p.json",
       k_append,
       "the profile \"p.json\""},
      {"standard input", {"query", "-"}, "p.json", k_append, "standard input", scratch_ / "p.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = contents(scratch_ / c.output);
    const Finished refused = run({.arguments = c.arguments,
                                  .standard_input = c.standard_input,
                                  .output_flags = c.flags,
                                  .standard_output = scratch_ / c.output});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "kadu: standard output is the same file as " + c.input +
                               ", which this command reads; send the output elsewhere or name "
                               "another file with -o\n");
    EXPECT_EQ(contents(scratch_ / c.output), before);
  }
  // Another file, or the same one as an output that is no input, is written.
  const Finished elsewhere = run({.arguments = {"query", "p.json"},
                                  .output_flags = k_append,
                                  .standard_output = scratch_ / "q.json"});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
}

}  // namespace
