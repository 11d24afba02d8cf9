#pragma once

#include <cstdint>

namespace kadu_package {

// How many samples lasted `cycles` cycles: one entry of the value-to-count
// histogram that nearest-rank percentiles are read from exactly. A plain
// record, so that the files layer can read and write such histograms (the
// calibration document's) without the analysis library.
struct DurationCount {
  std::uint32_t cycles = 0;
  std::uint64_t count = 0;
  bool operator==(const DurationCount&) const = default;
};

}  // namespace kadu_package
