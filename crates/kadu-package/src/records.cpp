#include "kadu_package/records.hpp"

namespace kadu_package {

ProfileStepKind kind_of(const CycleSample& sample) noexcept {
  return sample.step.kind;
}

std::string_view kind_name(ProfileStepKind kind) noexcept {
  switch (kind) {
    case ProfileStepKind::Exchange:
      return "exchange";
    case ProfileStepKind::Compute:
      return "compute";
    case ProfileStepKind::Synchronization:
      return "synchronization";
    case ProfileStepKind::Idle:
      return "idle";
  }
  // A value outside the enumeration can only come from a cast; give it a
  // text rather than read past the table.
  return "unknown";
}

std::string_view kind_name(const CycleSample& sample) noexcept {
  return kind_name(kind_of(sample));
}

}  // namespace kadu_package
