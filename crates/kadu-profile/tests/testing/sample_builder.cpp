/*
 * Builds one sample for hand-written reports, deriving its index, phase, operation and metadata
 * from a single number.
 */
#include "testing/sample_builder.hpp"

#include <string>

namespace kadu_profile::testing {

CycleSample sample(std::uint32_t phase, ProfileStepKind kind, std::string_view kernel,
                   std::uint32_t start, std::uint32_t end) {
  const std::string number = std::to_string(phase);
  // The kernel is copied, so its view need only outlive the call. Exchange activities stay empty
  // even for an Exchange step.
  return CycleSample{
      .step =
          ProfileStep{
              .local_index = phase,
              .phase = phase,
              .epoch = 0,
              .operation = "operation " + number,
              .kind = kind,
              .kernel = std::string(kernel),
              .metadata = {ProfileMetadata{"block", number}},
              .exchange_activities = {},
              .exchange_event_cycles = 0,
          },
      .start_cycle = start,
      .end_cycle = end,
  };
}

}  // namespace kadu_profile::testing
