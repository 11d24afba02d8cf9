#include "query/internal/group_name.hpp"

#include <charconv>

namespace kadu_profile::internal {
namespace {

constexpr std::string_view k_no_kernel = "(no kernel)";
constexpr std::string_view k_missing = "(missing)";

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

}  // namespace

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

}  // namespace kadu_profile::internal
