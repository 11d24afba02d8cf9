/*
 * Names the CSV columns of a rank test and fills the cells under them. append_test_cells pushes
 * seven cells in the order of the names, tested or not, so the columns after them stay aligned.
 */
#include "diff/test_columns.hpp"

#include <array>

namespace kadu_tool {

namespace {

constexpr std::array<std::string_view, 7> k_test_fields = {
    "u", "z", "p_value", "adjusted_p_value", "shift", "shift_low", "shift_high"};

}  // namespace

std::span<const std::string_view> test_fields() noexcept {
  return k_test_fields;
}

void append_test_cells(std::vector<Cell>& row, const std::optional<kadu_profile::RankTest>& test,
                       std::optional<double> adjusted_p_value) {
  if (!test) {
    row.insert(row.end(), k_test_fields.size(), Cell{Unknown{}});
    return;
  }
  const auto real = [](double value) { return Cell{Real{value, 6}}; };
  row.push_back(real(test->u_statistic));
  row.push_back(real(test->z));
  row.push_back(real(test->p_value));
  // The adjusted value arrives apart from the test, so it may be unknown in a row whose other
  // cells are filled.
  row.push_back(adjusted_p_value ? real(*adjusted_p_value) : Cell{Unknown{}});
  row.push_back(real(test->shift));
  row.push_back(Cell{test->shift_low});
  row.push_back(Cell{test->shift_high});
}

}  // namespace kadu_tool
