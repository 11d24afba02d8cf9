// Extra memory of one query: generates a profile, resets the kernel's peak
// resident-set mark, runs the query once and reports how far the peak rose
// above the resident set the profile alone holds.
// With "converted", the query runs on the report's column form, the
// conversion included.
//   kadu_query_memory [samples-per-tile] [threads] [converted]
#include "profiles.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// A field of /proc/self/status in kibibytes, e.g. "VmRSS" or "VmHWM".
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto samples_per_tile = static_cast<std::uint32_t>(argc > 1 ? std::atoi(argv[1]) : 7000);
  const auto threads = static_cast<unsigned>(argc > 2 ? std::atoi(argv[2]) : 1);
  const auto& report = kadu_bench::profile(samples_per_tile);
  std::ofstream("/proc/self/clear_refs") << "5";  // reset VmHWM to the current RSS
  const long before = status_kib("VmRSS");
  const bool converted = argc > 3 && std::string_view(argv[3]) == "converted";
  const auto run = [threads](const auto& capture) {
    return threads == 1 ? kadu_profile::query(capture, kadu_profile::Query{})
                        : kadu_profile::query(capture, kadu_profile::Query{}, threads);
  };
  const auto result = converted ? run(kadu_package::to_columnar(report)) : run(report);
  const long peak = status_kib("VmHWM");
  const double extra_bytes = static_cast<double>(peak - before) * 1024.0;
  std::printf("samples %llu matched %llu groups %zu\n",
              static_cast<unsigned long long>(result.sample_count),
              static_cast<unsigned long long>(result.matched_sample_count), result.groups.size());
  std::printf(
      "resident before %ld KiB, peak during query %ld KiB: %.1f extra bytes per matched sample\n",
      before, peak, extra_bytes / static_cast<double>(result.matched_sample_count));
  return 0;
}
