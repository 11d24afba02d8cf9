#pragma once

#include <kadu_io/output_file.hpp>

#include <kadu_package/kadu_package.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kadu_json {

struct WriteOptions {
  int indent = 0;  // spaces per level; 0 writes the document on one line
  // JSON holds only UTF-8: write_profile refuses a profile with a text that
  // is not, unless this is set. Then each byte outside a valid UTF-8
  // sequence is written as U+FFFD, and texts that differ only there read
  // back as one text.
  bool replace_invalid_utf8 = false;
  // Added to the message of that refusal, e.g. how to accept the loss.
  std::string lossy_advice{};
  // Called with the document's bytes handed on so far each time write_profile
  // hands on a piece (about every MiB, and once at the end), never after it
  // returns; a progress display's feed. May be empty.
  std::function<void(std::uint64_t document_bytes)> progress{};
};

// `profile` as a kadu profile document (docs/profile-format.md). Reading it
// back gives an equal profile, except that bytes of texts that are not valid
// UTF-8 come back as U+FFFD, whatever options.replace_invalid_utf8 says.
[[nodiscard]] std::string profile_json(const kadu_package::ColumnarProfile& profile,
                                       const WriteOptions& options = {});

// The document of `report`: the same bytes as for to_columnar(report).
[[nodiscard]] std::string profile_json(const kadu_package::ProfileReport& report,
                                       const WriteOptions& options = {});

// Why `profile` cannot be written as JSON to `destination` without loss, the
// message write_profile refuses it with (`advice` ends it): its first text
// that is not valid UTF-8, quoted and escaped. Nothing when every text is
// UTF-8. Reads the text dictionary, where each text is once, not the samples.
[[nodiscard]] std::optional<std::string> lossy_json_problem(
    const kadu_package::ColumnarProfile& profile, const std::filesystem::path& destination,
    std::string_view advice = {});

// Writes the document of `profile` to `path`, zstd-compressed when the name
// ends in ".zst", streaming it in chunks of about 1 MiB; the file appears
// complete or not at all (kadu_io::OutputFile). Fails, leaving no file, when the
// document would exceed k_max_document_bytes, which no read accepts, and,
// before writing a byte, when a text is not valid UTF-8 and
// options.replace_invalid_utf8 is not set (the message quotes the first) or
// the name ends in ".gz" (gzip, which no profile reader takes).
[[nodiscard]] std::expected<void, std::string> write_profile(
    const kadu_package::ColumnarProfile& profile, const std::filesystem::path& path,
    const WriteOptions& options = {});

// The same, to `file` (standard output, say), which is committed at the end;
// on failure it is left uncommitted.
[[nodiscard]] std::expected<void, std::string> write_profile(
    const kadu_package::ColumnarProfile& profile, kadu_io::OutputFile& file,
    const WriteOptions& options = {});

// The same for `report`, written as to_columnar(report).
[[nodiscard]] std::expected<void, std::string> write_profile(
    const kadu_package::ProfileReport& report, const std::filesystem::path& path,
    const WriteOptions& options = {});

}  // namespace kadu_json
