/*
 * Checks that KeyedHash is a function of its key and its input: equal keys agree across separately
 * built objects, and different keys or inputs give different values. Text and 64-bit integers are
 * both hashed. The key from of_process() must stay the same within the run and match none of the
 * keys 0 to 15.
 */
#include <kadu_package/keyed_hash.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kadu_package {
namespace {

TEST(KeyedHash, DependsOnTheKeyAndOnEveryByte) {
  const KeyedHash one(1);
  const KeyedHash other(2);
  // Order matters, because the second loop compares neighbours only: the two kernel names differ
  // in their last byte, and the long pair by one appended byte. The explicit length 1 keeps the
  // NUL, which would otherwise end the literal.
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "gemm_f16",
                                          "kernel_00000001",
                                          "kernel_00000002",
                                          std::string(300, 'x'),
                                          std::string(300, 'x') + "y",
                                          std::string("\0", 1)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_EQ(one(text), KeyedHash(1)(text));
    EXPECT_NE(one(text), other(text));
  }
  for (std::size_t index = 1; index < texts.size(); ++index) {
    EXPECT_NE(one(texts[index]), one(texts[index - 1])) << index;
  }
  EXPECT_EQ(one(std::uint64_t{7}), KeyedHash(1)(std::uint64_t{7}));
  EXPECT_NE(one(std::uint64_t{7}), other(std::uint64_t{7}));
  EXPECT_NE(one(std::uint64_t{7}), one(std::uint64_t{8}));
}

TEST(KeyedHash, TheProcessKeyIsNeitherAFixedKeyNorChanging) {
  const KeyedHash& process = KeyedHash::of_process();
  EXPECT_EQ(&process, &KeyedHash::of_process());
  const std::string_view text = "phase 3/1";
  EXPECT_EQ(process(text), KeyedHash::of_process()(text));
  // Drawn at random: a key of all zeros or the small keys are not it.
  for (std::uint64_t key = 0; key < 16; ++key) {
    EXPECT_NE(process(text), KeyedHash(key)(text)) << key;
  }
}

}  // namespace
}  // namespace kadu_package
