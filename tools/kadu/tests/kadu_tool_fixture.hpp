#pragma once

// Runs the built kadu executable (KADU_BINARY) in a scratch directory and
// reads what it printed: the fixture every tool test shares.
#include <kadu_json/kadu_json.hpp>
#include <kadu_package/testing/scratch_directory.hpp>

#include <simdjson.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kadu_tool::testing {

inline const std::filesystem::path k_example =
    std::filesystem::path(KADU_SOURCE_DIR) / "examples" / "synthetic-8x50.json";

inline std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Splits at runs of spaces.
inline std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts `words` (the program's path first, then its arguments) with
// `actions`: the child's process id, or -1 when it could not start.
inline pid_t spawn(std::vector<std::string> words, const posix_spawn_file_actions_t& actions) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv.front(), &actions, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  return child;
}

// kadu's path, then `arguments`: the words spawn() takes.
inline std::vector<std::string> kadu_words(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {KADU_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// Starts `words` as spawn() does and waits for it to end: its exit status,
// 128 + the signal that ended it, or -1 when it could not start.
inline int run_to_end(std::vector<std::string> words, const posix_spawn_file_actions_t& actions) {
  const pid_t child = spawn(std::move(words), actions);
  if (child < 0) {
    return -1;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// How KaduTool::kadu_reading() hands a file to kadu's standard input.
enum class Feed { File, Pipe };

class KaduTool : public ::testing::Test {
 protected:
  // Runs kadu with `arguments`, standard input empty, and collects its
  // exit status and both output streams.
  Finished kadu(const std::vector<std::string>& arguments) const {
    const std::filesystem::path out = scratch_ / "stdout";
    const std::filesystem::path err = scratch_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = {KADU_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    Finished run;
    run.status = run_to_end(std::move(words), actions);
    posix_spawn_file_actions_destroy(&actions);
    run.out = contents(out);
    run.err = contents(err);
    return run;
  }

  // Runs kadu with `arguments` and standard input reading `input`: the file
  // itself, or its bytes written into a pipe (as `cat input |` would), which
  // kadu may leave unread.
  Finished kadu_reading(const std::vector<std::string>& arguments,
                        const std::filesystem::path& input, Feed feed) const {
    const std::filesystem::path out = scratch_ / "stdout";
    const std::filesystem::path err = scratch_ / "stderr";
    int ends[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feed == Feed::Pipe) {
      EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Finished run;
    const pid_t child = spawn(kadu_words(arguments), actions);
    const bool spawned = child >= 0;
    posix_spawn_file_actions_destroy(&actions);
    if (feed == Feed::Pipe) {
      ::close(ends[0]);
      // A kadu that stops reading early closes the pipe: the write then fails
      // with EPIPE instead of a signal ending the test.
      const auto previous = std::signal(SIGPIPE, SIG_IGN);
      const std::string bytes = contents(input);
      std::string_view rest = bytes;
      while (spawned && !rest.empty()) {
        const ssize_t wrote = ::write(ends[1], rest.data(), rest.size());
        if (wrote <= 0) {
          break;
        }
        rest.remove_prefix(static_cast<std::size_t>(wrote));
      }
      ::close(ends[1]);
      std::signal(SIGPIPE, previous);
    }
    if (spawned) {
      int status = 0;
      ::waitpid(child, &status, 0);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = contents(out);
    run.err = contents(err);
    return run;
  }

  // Runs kadu, requires success with nothing on standard error, and returns
  // standard output.
  std::string output_of(const std::vector<std::string>& arguments) const {
    const Finished run = kadu(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  std::filesystem::path write(const std::string& name,
                              const kadu_package::ProfileReport& report) const {
    const std::filesystem::path path = scratch_ / name;
    EXPECT_TRUE(kadu_json::write_profile(report, path).has_value());
    return path;
  }

  simdjson::dom::element parse_json(const std::string& text) {
    simdjson::dom::element root;
    documents_.push_back(std::make_unique<simdjson::dom::parser>());
    const auto error = documents_.back()->parse(text).get(root);
    EXPECT_EQ(error, simdjson::SUCCESS) << text.substr(0, 200);
    return root;
  }

  static const kadu_package::ProfileReport& example() {
    static const kadu_package::ProfileReport report = [] {
      auto read = kadu_json::read_profile(k_example);
      EXPECT_TRUE(read.has_value()) << read.error();
      return read.value_or(kadu_package::ProfileReport{});
    }();
    return report;
  }

  kadu_package::testing::ScratchDirectory scratch_;
  std::vector<std::unique_ptr<simdjson::dom::parser>> documents_;
};

inline std::uint64_t number(simdjson::dom::element element, std::string_view key) {
  std::uint64_t value = 0;
  EXPECT_EQ(element[key].get_uint64().get(value), simdjson::SUCCESS) << key;
  return value;
}

inline double real(simdjson::dom::element element, std::string_view key) {
  double value = 0;
  EXPECT_EQ(element[key].get_double().get(value), simdjson::SUCCESS) << key;
  return value;
}

inline std::string text(simdjson::dom::element element, std::string_view key) {
  std::string_view value;
  EXPECT_EQ(element[key].get_string().get(value), simdjson::SUCCESS) << key;
  return std::string(value);
}

inline std::vector<simdjson::dom::element> list(simdjson::dom::element element,
                                                std::string_view key) {
  std::vector<simdjson::dom::element> elements;
  simdjson::dom::array array;
  EXPECT_EQ(element[key].get_array().get(array), simdjson::SUCCESS) << key;
  for (const simdjson::dom::element item : array) {
    elements.push_back(item);
  }
  return elements;
}

inline std::map<std::string, std::string> dimensions(simdjson::dom::element element) {
  std::map<std::string, std::string> found;
  simdjson::dom::object object;
  EXPECT_EQ(element["dimensions"].get_object().get(object), simdjson::SUCCESS);
  for (const auto field : object) {
    found[std::string(field.key)] = std::string(field.value.get_string().value_unsafe());
  }
  return found;
}

}  // namespace kadu_tool::testing
