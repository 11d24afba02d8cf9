#include "query/engine/group_table.hpp"

#include <kadu_package/keyed_hash.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kadu_profile::internal {
namespace {

// The splitmix64 finaliser, which the group table once hashed short names with.
std::uint64_t splitmix_finaliser(std::uint64_t value) {
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

// The group table's former, unkeyed hash of a 16-byte name: its first and
// last eight bytes and its size, mixed by a public function.
std::uint64_t unkeyed_hash(const std::string& name) {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::memcpy(&first, name.data(), 8);
  std::memcpy(&last, name.data() + name.size() - 8, 8);
  return splitmix_finaliser(first ^ splitmix_finaliser(last ^ name.size()));
}

// Distinct 16-byte names that all share one unkeyed hash, as a profile could
// name its kernels: pick the last eight bytes, then solve for the first eight.
std::vector<std::string> names_sharing_one_unkeyed_hash(std::size_t count) {
  std::mt19937_64 random(20261216);
  std::vector<std::string> names;
  std::set<std::uint64_t> lasts;
  while (names.size() < count) {
    const std::uint64_t last = random();
    if (!lasts.insert(last).second) {
      continue;
    }
    const std::uint64_t first = 0x6B65726E656C5F5FULL ^ splitmix_finaliser(last ^ 16);
    std::string name(16, '\0');
    std::memcpy(name.data(), &first, 8);
    std::memcpy(name.data() + 8, &last, 8);
    names.push_back(name);
  }
  return names;
}

TEST(GroupTable, NamesCraftedToCollideSpreadOverTheSlots) {
  const std::vector<std::string> names = names_sharing_one_unkeyed_hash(4096);
  ASSERT_EQ(unkeyed_hash(names.front()), unkeyed_hash(names.back()));
  // The table probes from the low bits of a hash. Under the unkeyed hash all
  // these names start at one slot; under the keyed one they fall like random
  // draws, which fill about 63% of 4096 slots (and fewer than half with a
  // chance far below 10^-100).
  std::set<std::uint64_t> slots;
  for (const std::string& name : names) {
    slots.insert(kadu_package::KeyedHash::of_process()(name) % 4096);
  }
  EXPECT_GT(slots.size(), 2048U);
}

TEST(GroupTable, NumbersCraftedNamesInFirstSeenOrder) {
  const std::vector<std::string> names = names_sharing_one_unkeyed_hash(2000);
  GroupTable groups;
  const auto open = [] { return GroupState{}; };
  for (std::size_t pass = 0; pass < 2; ++pass) {
    for (std::uint32_t index = 0; index < names.size(); ++index) {
      ASSERT_EQ(groups.index_of(names[index], open), index) << "pass " << pass;
    }
  }
  ASSERT_EQ(groups.size(), names.size());
  for (std::size_t index = 0; index < names.size(); ++index) {
    EXPECT_EQ(groups.name(index), names[index]);
  }
}

}  // namespace
}  // namespace kadu_profile::internal
