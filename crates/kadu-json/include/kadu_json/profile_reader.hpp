#pragma once

#include <kadu_package/kadu_package.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kadu_json {

// How far a read has come: `done` of `total` bytes of the stage, where
// `total` is 0 when not known in advance (input from a pipe).
struct ReadProgress {
  std::string_view stage;  // "reading" the file, then "parsing" the document
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

struct ReadOptions {
  // Called now and then while a read runs (about every 16 MiB read and every
  // 65536 samples parsed), never after it returns. May be empty.
  std::function<void(const ReadProgress&)> progress;
};

// The largest document, in bytes after decompression, that one read accepts.
inline constexpr std::uint64_t k_max_document_bytes = 0xFFFFFFFFU;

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
