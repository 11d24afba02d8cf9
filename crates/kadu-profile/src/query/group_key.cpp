#include "internal/group_name.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace kadu_profile {
namespace {

constexpr std::string_view k_no_kernel = "(no kernel)";
constexpr std::string_view k_missing = "(missing)";

std::string_view metadata_key_of(const Query& query) noexcept {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
}

// The value of the first entry named `key`, or "(missing)".
std::string_view metadata_value(const ProfileStep& step, std::string_view key) noexcept {
  for (const ProfileMetadata& entry : step.metadata) {
    if (entry.name == key) {
      return entry.value;
    }
  }
  return k_missing;
}

// Appends `number` in plain unsigned decimal; returns the new end.
char* append_decimal(char* out, char* last, std::uint32_t number) noexcept {
  return std::to_chars(out, last, number).ptr;
}

char* append_text(char* out, std::string_view text) noexcept {
  return text.copy(out, text.size()) + out;
}

std::string decimal(std::uint32_t number) {
  std::array<char, 10> digits{};
  return std::string(digits.data(),
                     append_decimal(digits.data(), digits.data() + digits.size(), number));
}

}  // namespace

namespace internal {

std::string_view group_name(const Query& query, std::uint32_t tile, const CycleSample& sample,
                            GroupNameBuffer& buffer) noexcept {
  const ProfileStep& step = sample.step;
  char* const first = buffer.data();
  char* const last = buffer.data() + buffer.size();
  switch (query.group_by) {
    case GroupBy::Kind:
      return kind_name(sample);
    case GroupBy::Kernel:
      return step.kernel.empty() ? k_no_kernel : std::string_view(step.kernel);
    case GroupBy::Operation:
      return step.operation;
    case GroupBy::Phase: {
      char* out = append_text(first, "phase ");
      out = append_decimal(out, last, step.phase);
      out = append_text(out, "/");
      out = append_decimal(out, last, step.epoch);
      return {first, out};
    }
    case GroupBy::Tile: {
      char* out = append_text(first, "tile ");
      out = append_decimal(out, last, tile);
      return {first, out};
    }
    case GroupBy::Metadata:
      return metadata_value(step, metadata_key_of(query));
  }
  return {};
}

}  // namespace internal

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
      key.dimensions.emplace("metadataKey", std::string(metadata_key_of(query)));
      key.dimensions.emplace("metadataValue", key.name);
      break;
  }
  return key;
}

}  // namespace kadu_profile
