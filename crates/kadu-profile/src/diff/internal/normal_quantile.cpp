/*
 * Computes the normal quantile and tail probability that the rank test needs for its interval and
 * p-value. A rational guess is chosen by region, then corrected once against the error function.
 */
#include "diff/internal/normal_quantile.hpp"

#include <array>
#include <cmath>
#include <numbers>

namespace kadu_profile::internal {
namespace {

// Coefficients of P. J. Acklam's rational approximation (relative error
// below 1.2e-9), which the Halley step then brings to a double's precision.
constexpr std::array k_a = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                            1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
constexpr std::array k_b = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                            6.680131188771972e+01, -1.328068155288572e+01};
constexpr std::array k_c = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                            -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
constexpr std::array k_d = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                            3.754408661907416e+00};
// Below this probability, or above 1 minus it, the tail formula applies; 0.975, needed for 95
// percent confidence, is under 0.97575 and so uses the central one.
constexpr double k_low_region = 0.02425;

double tail_guess(double q) noexcept {
  return (((((k_c[0] * q + k_c[1]) * q + k_c[2]) * q + k_c[3]) * q + k_c[4]) * q + k_c[5]) /
         ((((k_d[0] * q + k_d[1]) * q + k_d[2]) * q + k_d[3]) * q + 1.0);
}

double first_guess(double probability) noexcept {
  if (probability < k_low_region) {
    return tail_guess(std::sqrt(-2.0 * std::log(probability)));
  }
  if (probability > 1.0 - k_low_region) {
    // The upper tail mirrors the lower one with its sign flipped; log1p keeps precision when the
    // probability is close to 1.
    return -tail_guess(std::sqrt(-2.0 * std::log1p(-probability)));
  }
  const double q = probability - 0.5;
  const double r = q * q;
  return (((((k_a[0] * r + k_a[1]) * r + k_a[2]) * r + k_a[3]) * r + k_a[4]) * r + k_a[5]) * q /
         (((((k_b[0] * r + k_b[1]) * r + k_b[2]) * r + k_b[3]) * r + k_b[4]) * r + 1.0);
}

}  // namespace

double normal_quantile(double probability) noexcept {
  const double x = first_guess(probability);
  // The guess's cumulative probability minus the wanted one. Dividing it by the density gives the
  // Newton step, which the last line bends by the curvature term.
  const double error = 0.5 * std::erfc(-x / std::numbers::sqrt2) - probability;
  const double step = error * std::sqrt(2.0 * std::numbers::pi) * std::exp(x * x / 2.0);
  return x - step / (1.0 + x * step / 2.0);
}

double two_sided_normal_tail(double z) noexcept {
  return std::erfc(std::fabs(z) / std::numbers::sqrt2);
}

}  // namespace kadu_profile::internal
