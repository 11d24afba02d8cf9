/*
 * Builds repeatable pseudo-random reports for tests and turns them into columns. varied_report
 * seeds one generator and hands it by reference down to the samples, steps and activities, so
 * adding, removing or reordering a draw changes what the same seed gives from there on.
 * columnar_forms makes two differently chunked profiles of a report, and columnar_forms_of_each
 * regroups them by form.
 */
#include "testing/varied_reports.hpp"

#include <kadu_package/testing/columnar_reports.hpp>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace kadu_profile::testing {
namespace {

// The most exchange activities a step of varied_report carries.
constexpr std::uint64_t k_step_activities = 3;

// How many forms columnar_forms gives.
constexpr std::size_t k_forms = 2;

constexpr std::array<std::string_view, 5> k_kernels = {"", "add", "gemm", "Zed", "\xC3\xA9"};
constexpr std::array<std::string_view, 6> k_names = {"block",       "reason", "value",
                                                     "invocations", "Reason", "lane"};
constexpr std::array<std::string_view, 7> k_values = {"", "0", "1", "2", "+3", "x", "0004"};

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : random_(seed) {}

  // `bound` must be above zero, since a remainder by zero is undefined. Results run from 0 to
  // bound - 1, so below(4) gives 0 to 3.
  std::uint64_t below(std::uint64_t bound) { return random_() % bound; }
  std::uint32_t reading() { return static_cast<std::uint32_t>(random_()); }
  std::uint32_t small(std::uint64_t bound) { return static_cast<std::uint32_t>(below(bound)); }
  template <std::size_t N>
  std::string text(const std::array<std::string_view, N>& texts) {
    return std::string(texts[below(N)]);
  }

 private:
  std::mt19937_64 random_;
};

void draw_activities(Draw& draw, ProfileStep& step) {
  for (std::uint64_t left = draw.below(k_step_activities + 1); left > 0; --left) {
    // Braces draw left to right, which the arguments of a plain call would not promise. The last
    // two numbers are independent, so the second may be the smaller, and both reach 47 while the
    // window set below reaches only 39.
    step.exchange_activities.push_back(
        {static_cast<ExchangeActivityKind>(draw.below(3)), draw.small(48), draw.small(48)});
  }
  step.exchange_event_cycles = draw.small(40);
}

CycleSample draw_sample(Draw& draw) {
  CycleSample sample;
  ProfileStep& step = sample.step;
  step.local_index = draw.reading();
  step.phase = draw.small(4);
  step.epoch = draw.small(2);
  step.operation = draw.text(k_kernels);
  step.kind = static_cast<ProfileStepKind>(draw.below(4));
  step.kernel = draw.text(k_kernels);
  for (std::uint64_t left = draw.below(5); left > 0; --left) {
    step.metadata.push_back({draw.text(k_names), draw.text(k_values)});
  }
  // An exchange step takes this branch without the extra draw, yet may still draw no activities.
  if (step.kind == ProfileStepKind::Exchange || draw.below(4) == 0) {
    draw_activities(draw, step);
  }
  // The start may be any 32-bit value, so the sum below can wrap: 4294967290 + 16 gives 10.
  sample.start_cycle = draw.reading();
  // Mostly short samples, some of them across the wrap; now and then any end.
  sample.end_cycle = draw.below(8) == 0 ? draw.reading() : sample.start_cycle + draw.small(3000);
  return sample;
}

}  // namespace

ProfileReport varied_report(std::uint64_t seed, std::uint64_t clock_hz) {
  Draw draw(seed);
  ProfileReport report{.clock_hz = clock_hz, .tiles = {}};
  for (std::uint64_t tiles = draw.below(7); tiles > 0; --tiles) {
    // Only four numbers for up to six tiles, so five or more tiles must repeat one.
    TileProfile tile{.physical_tile = draw.small(4), .samples = {}};
    const std::uint64_t samples = draw.below(4) == 0 ? 0 : draw.below(13);
    for (std::uint64_t index = 0; index < samples; ++index) {
      tile.samples.push_back(draw_sample(draw));
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

std::vector<ColumnarProfile> columnar_forms(const ProfileReport& report) {
  // Starts at the three activities varied_report allows a step, and rises for reports whose steps
  // hold more.
  std::uint64_t max_values = 3;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      max_values = std::max<std::uint64_t>(max_values, sample.step.exchange_activities.size());
    }
  }
  std::vector<ColumnarProfile> forms;
  // The order of these two pushes is the form index columnar_forms_of_each uses, and their count
  // must stay equal to k_forms.
  forms.push_back(to_columnar(report));
  forms.push_back(kadu_package::testing::columnar_with_bounds(
      report, {.samples = 2, .max_values = max_values}));
  return forms;
}

std::vector<std::vector<ColumnarProfile>> columnar_forms_of_each(
    std::span<const ProfileReport> reports) {
  // Sized before the loop, so that no reports still give k_forms empty lists.
  std::vector<std::vector<ColumnarProfile>> forms(k_forms);
  for (const ProfileReport& report : reports) {
    std::vector<ColumnarProfile> of_report = columnar_forms(report);
    for (std::size_t form = 0; form < k_forms; ++form) {
      forms[form].push_back(std::move(of_report[form]));
    }
  }
  return forms;
}

}  // namespace kadu_profile::testing
