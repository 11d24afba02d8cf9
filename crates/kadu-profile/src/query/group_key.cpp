#include "kadu_profile/group_key.hpp"

#include "query/internal/group_name.hpp"

#include <array>
#include <charconv>
#include <string>

namespace kadu_profile {
namespace {

// `number` in plain unsigned decimal.
std::string decimal(std::uint32_t number) {
  std::array<char, 10> digits{};
  return std::string(digits.data(),
                     std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr);
}

}  // namespace

GroupKey group_key(const Query& query, std::uint32_t tile, const CycleSample& sample) {
  internal::GroupNameBuffer buffer;
  GroupKey key{std::string(internal::group_name(query, tile, sample, buffer)), {}};
  switch (query.group_by) {
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      break;
    case GroupBy::Phase:
      key.dimensions.emplace("epoch", decimal(sample.step.epoch));
      key.dimensions.emplace("phase", decimal(sample.step.phase));
      break;
    case GroupBy::Tile:
      key.dimensions.emplace("physicalTile", decimal(tile));
      break;
    case GroupBy::Metadata:
      // Under metadata grouping the name is the value itself.
      key.dimensions.emplace("metadataKey", std::string(internal::metadata_key_of(query)));
      key.dimensions.emplace("metadataValue", key.name);
      break;
  }
  return key;
}

}  // namespace kadu_profile
