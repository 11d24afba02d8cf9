#pragma once

#include "kadu_json/profile_writer.hpp"
#include "kadu_json/read_options.hpp"

#include <kadu_package/columnar_profile.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kadu_json {

// The forms a profile file takes: the binary capture file (docs/kadu-format.md),
// and the JSON document (docs/profile-format.md), plain or zstd-compressed.
enum class ProfileForm { Kadu, Json, JsonZstd };

// The form a file named `path` is written in: ".kadu" gives the binary file,
// ".zst" (as in ".json.zst") compressed JSON, any other name plain JSON.
[[nodiscard]] ProfileForm output_form(const std::filesystem::path& path);

// Reads the profile at `path` in whichever form its first bytes show, whatever
// its name: a binary capture file is mapped and checked, anything else read as
// JSON (zstd-compressed or not); a pipe or other special file is read as
// read_profile_descriptor reads it. Errors name the file and what is wrong.
[[nodiscard]] std::expected<kadu_package::ColumnarProfile, std::string> read_profile_file(
    const std::filesystem::path& path, const ReadOptions& options = {});

// Reads a profile from the open file `descriptor` (standard input, a pipe),
// which it reads to the end but does not close, in whichever form its first
// bytes show; `name` names it in errors. JSON is parsed as it arrives; a
// binary capture file, which a pipe cannot map, is first copied into memory,
// within options.max_input_bytes.
[[nodiscard]] std::expected<kadu_package::ColumnarProfile, std::string> read_profile_descriptor(
    int descriptor, std::string_view name, const ReadOptions& options = {});

// Writes `profile` to `path` in the form output_form(path) picks; the file
// appears whole or not at all. `options` shape JSON output only.
[[nodiscard]] std::expected<void, std::string> write_profile_file(
    const kadu_package::ColumnarProfile& profile, const std::filesystem::path& path,
    const WriteOptions& options = {});

}  // namespace kadu_json
