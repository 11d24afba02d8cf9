#pragma once

#include "failure.hpp"

#include <string>
#include <string_view>

namespace kadu_tool {

// Writes `text` to the file `path` (compressed when it ends in ".zst"), or
// to standard output when `path` is empty or "-". A file appears complete or
// not at all.
[[nodiscard]] Outcome<void> emit(std::string_view text, const std::string& path);

}  // namespace kadu_tool
