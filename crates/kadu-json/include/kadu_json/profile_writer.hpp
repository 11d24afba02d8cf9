#pragma once

#include <kadu_package/kadu_package.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace kadu_json {

struct WriteOptions {
  int indent = 0;  // spaces per level; 0 writes the document on one line
};

// `report` as a kadu profile document (docs/profile-format.md). Reading it
// back gives an equal report, except that bytes of texts that are not valid
// UTF-8 come back as U+FFFD.
[[nodiscard]] std::string profile_json(const kadu_package::ProfileReport& report,
                                       const WriteOptions& options = {});

// Writes the document of `report` to `path`, zstd-compressed when the name
// ends in ".zst", streaming it in chunks of about 1 MiB; the file appears
// complete or not at all (OutputFile). Fails, leaving no file, when the
// document would exceed k_max_document_bytes, which no read accepts.
[[nodiscard]] std::expected<void, std::string> write_profile(
    const kadu_package::ProfileReport& report, const std::filesystem::path& path,
    const WriteOptions& options = {});

}  // namespace kadu_json
