/*
 * Derives a group's name and dimensions from the query's grouping. Names are views and allocate
 * nothing; phase and tile names are formatted piece by piece into the caller's buffer, each append
 * returning where the next one starts. group_dimensions takes the finished name as well, because
 * metadata grouping stores it as a dimension, so group_name has to run first.
 */
#include "query/internal/group_name.hpp"

#include <charconv>
#include <string>

namespace kadu_profile::internal {
namespace {

constexpr std::string_view k_no_kernel = "(no kernel)";

// The value of the first entry named `key`, or "(missing)".
std::string_view metadata_value(const ProfileStep& step, std::string_view key) noexcept {
  for (const ProfileMetadata& entry : step.metadata) {
    if (entry.name == key) {
      // An entry with an empty value gives the empty text, not "(missing)"; later entries of the
      // same name are ignored.
      return entry.value;
    }
  }
  return k_missing_metadata;
}

// Appends `number` in plain unsigned decimal; returns the new end.
char* append_decimal(char* out, char* last, std::uint32_t number) noexcept {
  // to_chars writes no terminating null, so the returned end is the only mark of where the text
  // stops.
  return std::to_chars(out, last, number).ptr;
}

// Does not check for room: the caller must have space for all of `text`.
char* append_text(char* out, std::string_view text) noexcept {
  return text.copy(out, text.size()) + out;
}

// `number` in plain unsigned decimal.
std::string decimal(std::uint32_t number) {
  // Ten digits hold the largest 32-bit number, 4294967295.
  std::array<char, 10> digits{};
  return {digits.data(), append_decimal(digits.data(), digits.data() + digits.size(), number)};
}

}  // namespace

std::string_view kernel_group_name(std::string_view kernel) noexcept {
  return kernel.empty() ? k_no_kernel : kernel;
}

std::string_view phase_group_name(std::uint32_t phase, std::uint32_t epoch,
                                  GroupNameBuffer& buffer) noexcept {
  char* const first = buffer.data();
  char* const last = buffer.data() + buffer.size();
  // The longest result takes 6 + 10 + 1 + 10 = 27 of the buffer's 32 characters, so the unchecked
  // appends fit.
  char* out = append_text(first, "phase ");
  out = append_decimal(out, last, phase);
  out = append_text(out, "/");
  out = append_decimal(out, last, epoch);
  return {first, out};
}

std::string_view tile_group_name(std::uint32_t tile, GroupNameBuffer& buffer) noexcept {
  char* const first = buffer.data();
  char* const out = append_text(first, "tile ");
  return {first, append_decimal(out, buffer.data() + buffer.size(), tile)};
}

std::string_view group_name(const Query& query, std::uint32_t tile, const CycleSample& sample,
                            GroupNameBuffer& buffer) noexcept {
  const ProfileStep& step = sample.step;
  switch (query.group_by) {
    case GroupBy::Kind:
      return kind_name(sample);
    case GroupBy::Kernel:
      return kernel_group_name(step.kernel);
    case GroupBy::Operation:
      return step.operation;
    case GroupBy::Phase:
      return phase_group_name(step.phase, step.epoch, buffer);
    case GroupBy::Tile:
      return tile_group_name(tile, buffer);
    case GroupBy::Metadata:
      return metadata_value(step, metadata_key_of(query));
  }
  // Reached only when group_by holds none of the values above; the name is then empty.
  return {};
}

Dimensions group_dimensions(const Query& query, std::string_view name, std::uint32_t tile,
                            std::uint32_t phase, std::uint32_t epoch) {
  Dimensions dimensions;
  switch (query.group_by) {
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      break;
    case GroupBy::Phase:
      // A phase group is told apart by both numbers, as the same phase number in another epoch has
      // another name.
      dimensions.emplace("epoch", decimal(epoch));
      dimensions.emplace("phase", decimal(phase));
      break;
    case GroupBy::Tile:
      dimensions.emplace("physicalTile", decimal(tile));
      break;
    case GroupBy::Metadata:
      // Under metadata grouping the name is the value itself.
      dimensions.emplace("metadataKey", std::string(metadata_key_of(query)));
      // Members without the key therefore carry "(missing)" as their value.
      dimensions.emplace("metadataValue", std::string(name));
      break;
  }
  return dimensions;
}

}  // namespace kadu_profile::internal
