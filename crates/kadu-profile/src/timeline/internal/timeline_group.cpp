/*
 * Turns a group's name into a form that can be tested per sample without comparing strings. A
 * phase name becomes a pair of numbers; a kernel or operation name becomes one flag per text id,
 * looked up through the matching id column.
 */
#include "timeline/internal/timeline_group.hpp"

#include "query/internal/group_name.hpp"

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace kadu_profile::internal {
namespace {

// The phase and epoch that `name` is the group name of, or nothing: read
// back, then formatted again, so that only the exact spelling a query gives
// ("phase 3/0", not "phase 03/0") is taken.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_phase(std::string_view name) {
  constexpr std::string_view prefix = "phase ";
  if (!name.starts_with(prefix)) {
    return std::nullopt;
  }
  const char* const end = name.data() + name.size();
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  const auto [after_phase, phase_error] = std::from_chars(name.data() + prefix.size(), end, phase);
  // The test against end comes before the read, as a name such as "phase 3" leaves nothing to read
  // after the number.
  if (phase_error != std::errc() || after_phase == end || *after_phase != '/') {
    return std::nullopt;
  }
  const auto [after_epoch, epoch_error] = std::from_chars(after_phase + 1, end, epoch);
  if (epoch_error != std::errc() || after_epoch != end) {
    return std::nullopt;
  }
  GroupNameBuffer buffer;
  if (phase_group_name(phase, epoch, buffer) != name) {
    return std::nullopt;
  }
  return std::pair{phase, epoch};
}

}  // namespace

TimelineGroupMatcher::TimelineGroupMatcher(const ColumnarProfile& profile,
                                           const TimelineGroup& group) {
  if (group.group_by == GroupBy::Phase) {
    // Set even when the name does not parse: phase_ then stays false and matches() rejects each
    // sample.
    by_phase_ = true;
    if (const auto parsed = parse_phase(group.name)) {
      phase_ = true;
      phase_number_ = parsed->first;
      epoch_ = parsed->second;
    }
    return;
  }
  const bool kernel = group.group_by == GroupBy::Kernel;
  column_ = kernel ? &SampleChunk::kernel : &SampleChunk::operation;
  texts_.assign(profile.texts.size(), 0);
  for (std::uint32_t id = 0; id < profile.texts.size(); ++id) {
    const std::string_view text = profile.texts[id];
    // Flags rather than a single id, since several texts may yield the same group name.
    texts_[id] = (kernel ? kernel_group_name(text) : text) == group.name ? 1 : 0;
  }
}

}  // namespace kadu_profile::internal
