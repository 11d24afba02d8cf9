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

// The name of the kernel's file system the open `descriptor` lies on ("proc",
// "sysfs", ...) when that is one whose files are made as they are read, so
// that the size they report (0, or 4096 whatever they hold) is not their
// content's; nothing for any other.
[[nodiscard]] std::optional<std::string_view> kernel_file_system(int descriptor);

}  // namespace kadu_json::internal
