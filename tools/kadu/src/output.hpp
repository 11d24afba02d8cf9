#pragma once

#include "failure.hpp"

#include <kadu_io/output_file.hpp>
#include <kadu_json/profile_writer.hpp>
#include <kadu_package/columnar_profile.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kadu_tool {

// The name that stands for standard output after -o, and for standard input
// where a profile is named.
inline constexpr std::string_view k_standard_stream = "-";

// Whether the output `path` is standard output: "-", or the empty name an
// absent -o leaves.
[[nodiscard]] bool is_standard_output(const std::string& path);

// The output `path` names: standard output for "-" (or the empty name an
// absent -o leaves), otherwise the file (OutputFile::create).
[[nodiscard]] Outcome<kadu_io::OutputFile> open_output(const std::string& path);

// Writes `text` to the output `path` names (open_output): a file appears
// complete or not at all.
[[nodiscard]] Outcome<void> emit(std::string_view text, const std::string& path);

// Writes `profile` to the file `path`, in the form its name picks, or as
// JSON to standard output for "-". JSON output of a text that is not UTF-8
// is refused unless options.replace_invalid_utf8 (the message says how to
// ask for it). When standard error is a terminal and not `quiet`, a JSON
// document shows its progress while written, and a written profile ends
// with one summary line (written_summary) timed from `started`, the start
// of the command's work.
[[nodiscard]] Outcome<void> write_profile_output(const kadu_package::ColumnarProfile& profile,
                                                 const std::string& path,
                                                 kadu_json::WriteOptions options, bool quiet,
                                                 std::chrono::steady_clock::time_point started);

// The display columns an aligned table should fit, or nothing for every
// column: nothing when `wide` (--wide) or when the output is no terminal
// (`to_terminal` false: a file, a pipe), so scripts see every column;
// otherwise the terminal's width, from `columns_variable` (COLUMNS) when it
// holds a positive number, else `window_columns` (the terminal's own, 0 when
// unknown), else 80.
[[nodiscard]] std::optional<std::size_t> table_width(bool wide, bool to_terminal,
                                                     const char* columns_variable,
                                                     unsigned window_columns);

// table_width for output to `path` ("-" or empty: standard output), asking
// the environment and the terminal.
[[nodiscard]] std::optional<std::size_t> table_width_for(const std::string& path, bool wide);

// A usage failure when the output `path` (standard output for "-" or the
// empty name) is the same stored file as one of the profiles `inputs` (by
// device and inode, so through any link; "-" as an input is standard
// input): writing it would replace what the command reads. Nothing
// otherwise.
[[nodiscard]] std::optional<Failure> refuse_output_over_inputs(const std::string& path,
                                                               std::span<const std::string> inputs);

}  // namespace kadu_tool
