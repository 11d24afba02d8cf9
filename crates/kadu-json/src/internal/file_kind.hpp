#pragma once

// Internal to kadu_json, not part of the public API.

#include <optional>
#include <string>
#include <string_view>

namespace kadu_json::internal {

// The problem with a file whose first bytes are `head` (as many as there are,
// up to 8) when they show a kind of file no profile read takes: a gzip, xz,
// bzip2, lz4 or zip file, an executable, an image or a PDF. It says what the
// file is, what kadu reads, and how to decompress it when that is what it
// needs. Nothing for anything else, which is read as JSON.
[[nodiscard]] std::optional<std::string> foreign_file_problem(std::string_view head);

}  // namespace kadu_json::internal
