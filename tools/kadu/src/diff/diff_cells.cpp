/*
 * Formats the figures of a diff as text for people. Functions that return a Cell give Unknown when
 * there is no value, and otherwise text that is already rounded, so the number can't be read back
 * from the cell at full precision. The rest return plain strings for table cells and summary
 * lines.
 */
#include "diff/diff_cells.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace kadu_tool {

std::string signed_text(std::int64_t change) {
  return fmt::format("{:+}", change);
}

Cell percent_cell(std::optional<double> percent) {
  if (!percent) {
    return Unknown{};
  }
  return fmt::format("{:+.2f}%", *percent);
}

Cell shift_cell(const std::optional<kadu_profile::RankTest>& test) {
  if (!test) {
    return Unknown{};
  }
  // The shift is a whole number of cycles or a half: never rounded away.
  if (test->shift == std::floor(test->shift)) {
    // A whole shift drops its decimals, 12 showing as "+12", while 12.5 takes the other branch and
    // shows as "+12.5". The interval's ends are printed with as many digits as they need.
    return fmt::format("{:+.0f} [{:+}, {:+}]", test->shift, test->shift_low, test->shift_high);
  }
  return fmt::format("{:+.1f} [{:+}, {:+}]", test->shift, test->shift_low, test->shift_high);
}

// Only an unsigned count is shown as a number; a cell of another kind, a signed change or a Real
// included, becomes "-".
std::string pair_text(const Cell& base, const Cell& changed) {
  const auto shown = [](const Cell& cell) {
    if (const auto* count = std::get_if<std::uint64_t>(&cell)) {
      return std::to_string(*count);
    }
    return std::string("-");
  };
  return shown(base) + " -> " + shown(changed);
}

Cell p_value_cell(std::optional<double> p_value) {
  if (!p_value) {
    return Unknown{};
  }
  return fmt::format("{:.3g}", *p_value);
}

std::string status_tally(std::span<const kadu_profile::ChangeStatus> statuses) {
  using kadu_profile::ChangeStatus;
  // Sets the order of the tally and also what it counts: a status that is not listed here would be
  // left out without notice.
  constexpr std::array k_order = {ChangeStatus::Slower, ChangeStatus::Faster, ChangeStatus::Same,
                                  ChangeStatus::OnlyInBase, ChangeStatus::OnlyInChanged};
  std::string tally;
  for (const ChangeStatus status : k_order) {
    const auto count = std::ranges::count(statuses, status);
    if (count > 0) {
      tally += fmt::format("{}{} {}", tally.empty() ? "" : ", ", count,
                           kadu_profile::change_status_name(status));
    }
  }
  return tally.empty() ? std::string("none") : tally;
}

// `one` serves twice, as the singular for the count and in "each group's", so it must be a bare
// noun such as "group".
std::string test_sentence(std::uint64_t tested, std::string_view one, std::string_view many,
                          double alpha) {
  return fmt::format(
      "{} tested (Mann-Whitney U on each {}'s durations, Holm-corrected, alpha {:g})",
      counted(tested, one, many), one, alpha);
}

}  // namespace kadu_tool
