/*
 * Rebuilds a row-shaped report as a columnar profile under chunk bounds the caller picks, driving
 * the builder directly: the clock, then each tile, then its samples in order. Texts go in as ids
 * from intern. A sample the builder refuses ends the process, so a returned profile holds every
 * sample of the report.
 */
#include "kadu_package/testing/columnar_with_bounds.hpp"

#include <cstdio>
#include <cstdlib>

namespace kadu_package::testing {

ColumnarProfile columnar_with_bounds(const ProfileReport& report, ChunkBounds bounds) {
  ColumnarProfileBuilder builder(bounds);
  builder.set_clock_hz(report.clock_hz);
  for (const TileProfile& tile : report.tiles) {
    builder.begin_tile(tile.physical_tile);
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      // Metadata and activities go in ahead of their sample, since add_sample takes up what was
      // added before it.
      for (const ProfileMetadata& entry : step.metadata) {
        builder.add_metadata(builder.intern(entry.name), builder.intern(entry.value));
      }
      for (const ProfileExchangeActivity& activity : step.exchange_activities) {
        builder.add_activity(activity);
      }
      const bool added = builder.add_sample({.start_cycle = sample.start_cycle,
                                             .end_cycle = sample.end_cycle,
                                             .kind = step.kind,
                                             .kernel = builder.intern(step.kernel),
                                             .operation = builder.intern(step.operation),
                                             .phase = step.phase,
                                             .epoch = step.epoch,
                                             .local_index = step.local_index,
                                             .exchange_event_cycles = step.exchange_event_cycles});
      // With a max_values of 2, a sample of three activities is refused; carrying on would lose it
      // without a trace.
      if (!added) {
        std::fprintf(stderr, "columnar_with_bounds: a sample of %zu activities exceeds %llu\n",
                     step.exchange_activities.size(),
                     static_cast<unsigned long long>(bounds.max_values));
        std::abort();
      }
    }
  }
  return std::move(builder).finish();
}

}  // namespace kadu_package::testing
