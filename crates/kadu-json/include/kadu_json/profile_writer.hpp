#pragma once

#include "kadu_json/output_file.hpp"

#include <kadu_package/kadu_package.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace kadu_json {

struct WriteOptions {
  int indent = 0;  // spaces per level; 0 writes the document on one line
};

// `profile` as a kadu profile document (docs/profile-format.md). Reading it
// back gives an equal profile, except that bytes of texts that are not valid
// UTF-8 come back as U+FFFD.
[[nodiscard]] std::string profile_json(const kadu_package::ColumnarProfile& profile,
                                       const WriteOptions& options = {});

// The document of `report`: the same bytes as for to_columnar(report).
[[nodiscard]] std::string profile_json(const kadu_package::ProfileReport& report,
                                       const WriteOptions& options = {});

// Writes the document of `profile` to `path`, zstd-compressed when the name
// ends in ".zst", streaming it in chunks of about 1 MiB; the file appears
// complete or not at all (OutputFile). Fails, leaving no file, when the
// document would exceed k_max_document_bytes, which no read accepts.
[[nodiscard]] std::expected<void, std::string> write_profile(
    const kadu_package::ColumnarProfile& profile, const std::filesystem::path& path,
    const WriteOptions& options = {});

// The same, to `file` (standard output, say), which is committed at the end;
// on failure it is left uncommitted.
[[nodiscard]] std::expected<void, std::string> write_profile(
    const kadu_package::ColumnarProfile& profile, OutputFile& file,
    const WriteOptions& options = {});

// The same for `report`, written as to_columnar(report).
[[nodiscard]] std::expected<void, std::string> write_profile(
    const kadu_package::ProfileReport& report, const std::filesystem::path& path,
    const WriteOptions& options = {});

}  // namespace kadu_json
