// The checks of a whole profile run over its chunks on several threads; they
// must report what a plain loop over the chunks in order reports.
#include "internal/first_problem.hpp"
#include "kadu_package/columnar_builder.hpp"
#include "kadu_package/columnar_profile.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_package {
namespace {

// The answer must not depend on the number of workers, even with 0 workers or no parts. With parts
// 3 and 60 faulty out of 64, one worker may meet part 60 before another reaches part 3, yet part 3
// has to come back.
TEST(FirstProblem, IsThatOfTheLowestFaultyPartWhateverTheWorkers) {
  struct Case {
    std::string_view name;
    std::size_t count;
    std::set<std::size_t> faulty;
  };
  const Case cases[] = {
      {"no parts", 0, {}},
      {"no faulty part", 9, {}},
      {"the first part", 9, {0}},
      {"the last part", 9, {8}},
      {"two faulty parts, far apart", 64, {3, 60}},
      {"every part but the first", 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const Case& c : cases) {
    for (const std::size_t workers : {0U, 1U, 2U, 3U, 8U}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << workers << " workers");
      // The counters are atomic because the callback may run on several threads at once. The
      // vector gets its full size here, as atomics can be neither copied nor moved.
      std::vector<std::atomic<int>> calls(c.count);
      const auto problem = internal::first_problem(
          c.count, workers, [&](std::size_t index) -> std::optional<std::string> {
            calls[index].fetch_add(1);
            if (c.faulty.contains(index)) {
              return "part " + std::to_string(index);
            }
            return std::nullopt;
          });
      if (c.faulty.empty()) {
        EXPECT_EQ(problem, std::nullopt);
      } else {
        // std::set keeps its elements sorted, so begin() is the lowest faulty part.
        EXPECT_EQ(problem, "part " + std::to_string(*c.faulty.begin()));
      }
      // Every part before the first faulty one is checked, and none twice.
      const std::size_t first = c.faulty.empty() ? c.count : *c.faulty.begin();
      // With parts 3 and 60 faulty, parts 0 to 3 must be checked exactly once, while later ones
      // may be skipped. With no faulty part `first` equals the count, so every part must be
      // checked.
      for (std::size_t index = 0; index < c.count; ++index) {
        EXPECT_LE(calls[index].load(), 1) << index;
        if (index <= first) {
          EXPECT_EQ(calls[index].load(), 1) << index;
        }
      }
    }
  }
}

TEST(FirstProblem, RethrowsWhatACheckThrows) {
  // With two workers the throw may happen on a thread other than the caller's, where an uncaught
  // exception would end the program; it has to be carried back to the call.
  for (const std::size_t workers : {1U, 2U}) {
    SCOPED_TRACE(workers);
    EXPECT_THROW((void)internal::first_problem(8, workers,
                                               [](std::size_t index) -> std::optional<std::string> {
                                                 if (index == 5) {
                                                   throw std::bad_alloc();
                                                 }
                                                 return std::nullopt;
                                               }),
                 std::bad_alloc);
  }
}

// Eight chunks of 65,536 samples make 524,288 samples in all.
constexpr std::uint64_t k_chunk_samples = std::uint64_t{1} << 16;
constexpr std::size_t k_chunks = 8;

// A profile of k_chunks chunks, enough samples for its checks to share them
// out, and copies of the columns the cases break.
struct LargeProfile {
  ColumnarProfile profile;
  std::vector<std::vector<std::uint32_t>> kernel, operation;
  std::vector<std::vector<ProfileStepKind>> kind;
  std::vector<std::vector<ExchangeActivityKind>> activity_kind;

  LargeProfile() {
    // The sample bound equals the length of a tile, so each tile fills one chunk and a tile's
    // index is also its chunk's index.
    ColumnarProfileBuilder builder({.samples = k_chunk_samples});
    const std::uint32_t add = builder.intern("add");
    const std::uint32_t operation_text = builder.intern("operation");
    for (std::size_t tile = 0; tile < k_chunks; ++tile) {
      builder.begin_tile(static_cast<std::uint32_t>(tile));
      for (std::uint64_t position = 0; position < k_chunk_samples; ++position) {
        // The largest start is 655,350, well within 32 bits.
        const auto start = static_cast<std::uint32_t>(position * 10);
        // One activity per sample means that activity n of a chunk belongs to its row n.
        builder.add_activity({ExchangeActivityKind::Send, start, start + 2});
        if (!builder.add_sample({.start_cycle = start,
                                 .end_cycle = start + 5,
                                 .kind = ProfileStepKind::Exchange,
                                 .kernel = add,
                                 .operation = operation_text})) {
          ADD_FAILURE() << "a sample of one activity was refused";
        }
      }
    }
    profile = std::move(builder).finish();
    for (SampleChunk& chunk : profile.chunks) {
      kernel.emplace_back(chunk.kernel.begin(), chunk.kernel.end());
      operation.emplace_back(chunk.operation.begin(), chunk.operation.end());
      kind.emplace_back(chunk.kind.begin(), chunk.kind.end());
      activity_kind.emplace_back(chunk.activity_kind.begin(), chunk.activity_kind.end());
      const std::size_t index = kernel.size() - 1;
      // The columns view these vectors, so a case that writes to one changes the profile with no
      // further step. Growing the outer vector moves the inner ones but keeps their buffers, so
      // columns set earlier stay valid. Cases may overwrite values but must not resize an inner
      // vector.
      chunk.kernel = kernel[index];
      chunk.operation = operation[index];
      chunk.kind = kind[index];
      chunk.activity_kind = activity_kind[index];
    }
  }
  // The columns of a copied profile would still view the source's vectors, and a break made in the
  // copy's own vectors would not show.
  LargeProfile(const LargeProfile&) = delete;
  LargeProfile& operator=(const LargeProfile&) = delete;
};

TEST(ValidateColumnarProfile, ChunksCheckedTogetherReportTheFirstProblemInOrder) {
  LargeProfile large;
  ASSERT_EQ(large.profile.chunks.size(), k_chunks);
  // On a single worker the cases below could pass without two threads ever competing.
  ASSERT_GT(internal::check_workers(k_chunks, large.profile.sample_count()), 1U)
      << "the profile is too small for its chunks to be checked on several threads";
  ASSERT_EQ(validate(large.profile), std::nullopt);
  const std::string texts = std::to_string(large.profile.texts.size());
  // Messages number samples across the whole profile: position 65,535 of chunk 7 is sample
  // 524,287.
  const auto sample_number = [](std::size_t chunk, std::uint64_t position) {
    return std::to_string(chunk * k_chunk_samples + position);
  };

  struct Case {
    std::string_view name;
    std::function<void(LargeProfile&)> breaks;
    std::string message;
  };
  // Problems rank by chunk, then column, then sample, and a misplaced chunk counts as that chunk's
  // own problem. In chunk 5 the operation fault sits at the earlier row 10, but kernels are
  // checked before operations, so kernel row 4000 is named. Chunk 7 out of place loses to the
  // fault in chunk 4, while chunk 3 out of place beats the fault in chunk 7.
  const std::vector<Case> cases = {
      {"a kernel id in the last sample of the last chunk",
       [](LargeProfile& p) { p.kernel[k_chunks - 1].back() = 99; },
       "sample " + sample_number(k_chunks - 1, k_chunk_samples - 1) +
           " names kernel text 99, but there are " + texts},
      {"an earlier chunk's problem wins over a later one's, whatever the columns",
       [](LargeProfile& p) {
         p.kind[6][0] = static_cast<ProfileStepKind>(9);
         p.activity_kind[2][70] = static_cast<ExchangeActivityKind>(7);
       },
       "chunk activity 70 has kind 7, which is not one"},
      {"within a chunk, the columns' order, then the samples'",
       [](LargeProfile& p) {
         p.operation[5][10] = 1000;
         p.kernel[5][4000] = 2000;
         p.kernel[5][5000] = 3000;
       },
       "sample " + sample_number(5, 4000) + " names kernel text 2000, but there are " + texts},
      {"a chunk out of place after a faulty one",
       [](LargeProfile& p) {
         p.profile.chunks[7].first_sample += 1;
         p.operation[4][k_chunk_samples - 1] = 5000;
       },
       "sample " + sample_number(4, k_chunk_samples - 1) +
           " names operation text 5000, but there are " + texts},
      {"a chunk out of place before a faulty one",
       [](LargeProfile& p) {
         p.profile.chunks[3].first_sample = 0;
         p.kernel[7][0] = 99;
       },
       "chunk 3 starts at sample 0, not " + sample_number(3, 0)},
  };
  for (const Case& broken : cases) {
    SCOPED_TRACE(broken.name);
    // Built anew for each case, since the type cannot be copied and the breaks must not add up.
    LargeProfile copy;
    broken.breaks(copy);
    // The same answer every time, whichever thread reaches which chunk first.
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(validate(copy.profile), broken.message);
    }
  }
}

}  // namespace
}  // namespace kadu_package
