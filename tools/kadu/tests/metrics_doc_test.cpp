// docs/metrics.md explains every figure with worked examples on
// docs/metrics-example.json; each "$ kadu ..." block there is run here and
// must print exactly what the document shows, so the two cannot drift.
#include "kadu_tool_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kadu_tool::testing::contents;
using kadu_tool::testing::KaduTool;
using kadu_tool::testing::lines_of;
using kadu_tool::testing::words_of;

// One ```console block: the words after "$ kadu", and the output below.
struct Example {
  std::vector<std::string> arguments;
  std::string output;
};

std::vector<Example> examples_of(const std::string& document) {
  std::vector<Example> examples;
  bool inside = false;
  for (const std::string& line : lines_of(document)) {
    if (line == "```console") {
      inside = true;
    } else if (line == "```") {
      inside = false;
    } else if (inside && line.starts_with("$ kadu ")) {
      examples.push_back({words_of(line.substr(7)), ""});
    } else if (inside && !examples.empty()) {
      examples.back().output += line + "\n";
    }
  }
  return examples;
}

class MetricsDocument : public KaduTool {
 protected:
  // Runs kadu with `arguments` in the source tree, so that the document's
  // relative paths name its files: standard output, or the failure.
  std::string output_in_source_tree(const std::vector<std::string>& arguments) const {
    const fs::path out = scratch_ / "stdout";
    const fs::path err = scratch_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, KADU_SOURCE_DIR);
    const int status =
        kadu_tool::testing::run_to_end(kadu_tool::testing::kadu_words(arguments), actions);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(status, 0) << contents(err);
    EXPECT_EQ(contents(err), "");
    return contents(out);
  }
};

TEST_F(MetricsDocument, EveryWorkedExamplePrintsWhatTheDocumentShows) {
  const std::vector<Example> examples =
      examples_of(contents(fs::path(KADU_SOURCE_DIR) / "docs" / "metrics.md"));
  // query cropped and on the shared clock, roles, calibrate.
  ASSERT_GE(examples.size(), 4U);
  for (const Example& example : examples) {
    SCOPED_TRACE(example.arguments.front() + " " + example.arguments.back());
    EXPECT_EQ(output_in_source_tree(example.arguments), example.output);
  }
}

TEST_F(MetricsDocument, EveryHelpNamesIt) {
  for (const std::vector<std::string>& help :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"query", "--help"},
                                             {"roles", "--help"},
                                             {"calibrate", "--help"},
                                             {"trace", "--help"},
                                             {"generate", "--help"},
                                             {"convert", "--help"}}) {
    SCOPED_TRACE(help.front());
    const std::string text = output_of(help);
    EXPECT_TRUE(text.ends_with(" in docs/metrics.md.\n")) << text;
  }
}

}  // namespace
