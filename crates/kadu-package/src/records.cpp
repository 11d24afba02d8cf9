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

std::string_view kind_name(ExchangeActivityKind kind) noexcept {
  switch (kind) {
    case ExchangeActivityKind::Send:
      return "send";
    case ExchangeActivityKind::Receive:
      return "receive";
    case ExchangeActivityKind::PartnerBusy:
      return "partner_busy";
  }
  // Only a cast can produce another value; give it a text rather than none.
  return "unknown";
}

}  // namespace kadu_package
