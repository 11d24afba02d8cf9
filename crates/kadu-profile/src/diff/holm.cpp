#include "kadu_profile/rank_test.hpp"

#include <algorithm>
#include <numeric>

namespace kadu_profile {

std::vector<double> holm_adjusted(std::span<const double> p_values) {
  std::vector<std::size_t> order(p_values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Equal p-values keep their given order: the index breaks ties, so the
  // order is total (std::stable_sort's buffer is deprecated under clang).
  std::ranges::sort(order, [&](std::size_t left, std::size_t right) {
    return p_values[left] < p_values[right] ||
           (!(p_values[right] < p_values[left]) && left < right);
  });
  std::vector<double> adjusted(p_values.size());
  double running = 0.0;
  for (std::size_t step = 0; step < order.size(); ++step) {
    const double scaled =
        std::min(1.0, static_cast<double>(order.size() - step) * p_values[order[step]]);
    running = std::max(running, scaled);
    adjusted[order[step]] = running;
  }
  return adjusted;
}

}  // namespace kadu_profile
