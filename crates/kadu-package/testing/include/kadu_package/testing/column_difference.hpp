#pragma once

// Test-only: compares two columnar profiles column by column. Never installed.

#include <kadu_package/columnar_profile.hpp>

#include <optional>
#include <string>

namespace kadu_package::testing {

// Nothing when `got` and `want` hold the same values in every column, texts
// under the same ids and samples in the same chunks; otherwise the first
// column that differs, e.g. "chunk 0 kernel: value 3 is 7, not 5".
[[nodiscard]] std::optional<std::string> column_difference(const ColumnarProfile& got,
                                                           const ColumnarProfile& want);

}  // namespace kadu_package::testing
