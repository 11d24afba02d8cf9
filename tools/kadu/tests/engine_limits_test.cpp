#include "kadu_tool_fixture.hpp"

#include <kadu_package/testing/sample_builder.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KADU_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KADU_UNDER_SANITIZER 1
#endif
#endif

namespace kadu_tool::testing {
namespace {

// Runs kadu with `arguments` under an address-space limit of `megabytes`
// (the shell's `ulimit -v`), and returns its exit status (128 + the signal
// when one ended it) and standard error.
[[maybe_unused]] Finished kadu_within(std::uint64_t megabytes, const std::filesystem::path& folder,
                                      const std::vector<std::string>& arguments) {
  const std::filesystem::path err = folder / "limited-stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words = {
      "/bin/sh", "-c", "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"",
      KADU_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  Finished run;
  run.status = run_to_end(std::move(words), actions);
  posix_spawn_file_actions_destroy(&actions);
  run.err = contents(err);
  return run;
}

// From too little address space to read the profile up to plenty, a query
// over many groups either answers or says that memory ran out, wherever the
// allocation failed: on the calling thread or on one of the scan's. An
// allocation failure on a worker thread once aborted the tool (status 134).
TEST_F(KaduTool, QueryUnderAnyAddressSpaceLimitAnswersOrSaysOutOfMemory) {
#ifdef KADU_UNDER_SANITIZER
  GTEST_SKIP() << "sanitizers reserve far more address space than any limit tried here";
#else
  std::vector<std::vector<kadu_package::CycleSample> > tiles(4);
  std::uint32_t kernel = 0;
  for (auto& samples : tiles) {
    for (std::uint32_t index = 0; index < 5000; ++index, ++kernel) {
      samples.push_back(kadu_package::testing::sample(0, kadu_package::ProfileStepKind::Compute,
                                                      "kernel_" + std::to_string(kernel),
                                                      10 * index, 10 * index + 7));
    }
  }
  const std::filesystem::path profile =
      write("groups.json", kadu_package::testing::report_of(std::move(tiles)));
  bool answered = false;
  // Here about 40 MB reads the profile, and the scan's threads, each with a
  // stack and an arena of its own, need about 130 MB; machines with more
  // cores start more threads.
  for (const std::uint64_t megabytes :
       {24U, 40U, 56U, 72U, 88U, 104U, 120U, 136U, 160U, 256U, 1024U, 4096U}) {
    SCOPED_TRACE(::testing::Message() << megabytes << " MB");
    const Finished run =
        kadu_within(megabytes, profile.parent_path(), {"query", profile.string(), "--limit", "1"});
    if (run.status == 0) {
      answered = true;
      EXPECT_EQ(run.err, "");
    } else {
      // One line: "kadu: out of memory", naming the profile when it ran
      // out while reading it.
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(run.err.starts_with("kadu: ") && run.err.ends_with(": out of memory\n") &&
                  run.err.find('\n') + 1 == run.err.size())
          << run.err;
    }
  }
  EXPECT_TRUE(answered) << "no limit tried was enough to answer";
#endif
}

}  // namespace
}  // namespace kadu_tool::testing
