#pragma once

#include "kadu_json/read_options.hpp"

#include <kadu_package/kadu_package.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kadu_json {

// Reads the kadu profile file at `path` (docs/profile-format.md), plain JSON
// or zstd-compressed (recognised by its content, whatever the name). Errors
// name the file, and for a document that does not parse or does not match the
// format, the byte offset in the (decompressed) document and the path of the
// offending value, e.g. `tiles[2].samples[7].step.kind`.
[[nodiscard]] std::expected<kadu_package::ProfileReport, std::string> read_profile(
    const std::filesystem::path& path, const ReadOptions& options = {});

// The same for a document held in memory (uncompressed). Copies `document`
// once to give the parser the padding it reads past the end.
[[nodiscard]] std::expected<kadu_package::ProfileReport, std::string> parse_profile(
    std::string_view document, const ReadOptions& options = {});

}  // namespace kadu_json
