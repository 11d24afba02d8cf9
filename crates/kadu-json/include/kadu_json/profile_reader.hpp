#pragma once

#include "kadu_json/read_options.hpp"

#include <kadu_package/kadu_package.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kadu_json {

// Reads the kadu profile file at `path` (docs/profile-format.md), plain JSON
// or zstd-compressed (recognised by its content, whatever the name), into a
// columnar profile. Errors name the file, and for a document that does not
// parse or does not match the format, the byte offset in the (decompressed)
// document and the path of the offending value, e.g.
// `tiles[2].samples[7].step.kind`. Texts get ids in the order the document
// names them. The file (plain, compressed, or a pipe) is parsed a window of
// 16 MiB at a time as it is read and decompressed, so that besides the
// profile a read holds only that window and the parser's index of it; the
// first fault ends the read. A document larger than options.max_input_bytes
// is refused; so is a file whose first bytes show another kind (gzip, an
// executable, ...), with a message that says what it is.
[[nodiscard]] std::expected<kadu_package::ColumnarProfile, std::string> read_columnar_profile(
    const std::filesystem::path& path, const ReadOptions& options = {});

// The same for a document held in memory (uncompressed), which must outlive
// the call only.
[[nodiscard]] std::expected<kadu_package::ColumnarProfile, std::string> parse_columnar_profile(
    std::string_view document, const ReadOptions& options = {});

// The profile file at `path` as records: to_report() of read_columnar_profile(),
// with the same errors.
[[nodiscard]] std::expected<kadu_package::ProfileReport, std::string> read_profile(
    const std::filesystem::path& path, const ReadOptions& options = {});

// A document held in memory as records: to_report() of parse_columnar_profile().
[[nodiscard]] std::expected<kadu_package::ProfileReport, std::string> parse_profile(
    std::string_view document, const ReadOptions& options = {});

}  // namespace kadu_json
