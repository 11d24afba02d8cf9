/*
 * Delivers what a command produces to standard output or to a file, and answers two questions
 * around that: how wide a table may be, and whether the output would land on an input. Finished
 * text goes through emit, while a profile is written by write_profile_output, which reports
 * progress and closes with a summary. Both take an empty path or "-" as standard output.
 * refuse_output_over_inputs protects the inputs only if it is called before any writing starts.
 */
#include "output.hpp"

#include "progress.hpp"
#include "table.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_json/profile_file.hpp>

#include <fmt/format.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kadu_tool {
bool is_standard_output(const std::string& path) {
  return path.empty() || path == k_standard_stream;
}

namespace {

// The stored file an input names; the input "-" is standard input.
std::optional<kadu_io::StoredFile> input_file(const std::string& path) {
  // Only "-" is special for an input. An empty path, which means standard output elsewhere here,
  // is looked up as a path.
  return path == k_standard_stream ? kadu_io::stored_file(STDIN_FILENO)
                                   : kadu_io::stored_file(path);
}

}  // namespace

// The file returned is only opened: the caller still has to write to it and then commit it, as
// emit does.
Outcome<kadu_io::OutputFile> open_output(const std::string& path) {
  if (is_standard_output(path)) {
    return kadu_io::OutputFile::standard_output();
  }
  auto file = kadu_io::OutputFile::create(path);
  if (!file) {
    return std::unexpected(failure(std::move(file.error())));
  }
  return std::move(*file);
}

Outcome<void> emit(std::string_view text, const std::string& path) {
  auto file = open_output(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  if (auto written = file->write(text); !written) {
    return std::unexpected(failure(written.error()));
  }
  // A successful write is not yet success: commit can fail too, and its error is reported in the
  // same way.
  if (auto committed = file->commit(); !committed) {
    return std::unexpected(failure(committed.error()));
  }
  return {};
}

// `options` is a copy, so the advice and the progress callback set here do not reach the caller's
// own; a callback the caller had set is replaced. `started` comes from the caller, so the time in
// the summary can cover work done before the write.
Outcome<void> write_profile_output(const kadu_package::ColumnarProfile& profile,
                                   const std::string& path, kadu_json::WriteOptions options,
                                   bool quiet, std::chrono::steady_clock::time_point started) {
  options.lossy_advice = "; or pass --replace-invalid-utf8 to write it with U+FFFD";
  const bool standard_output = is_standard_output(path);
  const std::string destination =
      standard_output ? std::string("standard output") : kadu_io::quoted_path(path);
  Progress progress(standard_output ? destination : kadu_io::path_text(path), quiet);
  // Keeps the last byte count the writer reported, which the summary uses for standard output,
  // where there is no path to ask for a size.
  std::uint64_t document_bytes = 0;
  options.progress = [&](std::uint64_t bytes) {
    document_bytes = bytes;
    progress.update("writing", bytes, 0);
  };
  std::expected<void, std::string> written;
  if (standard_output) {
    kadu_io::OutputFile file = kadu_io::OutputFile::standard_output();
    written = kadu_json::write_profile(profile, file, options);
  } else {
    written = kadu_json::write_profile_file(profile, path, options);
  }
  progress.finish();
  if (!written) {
    return std::unexpected(failure(std::move(written.error())));
  }
  if (tells_terminal(quiet)) {
    // A file's size on disk, compressed or not; standard output's the document's.
    std::error_code unknown;
    // The overload taking an error code does not throw. When the size cannot be read, `unknown` is
    // set and the summary gets 0 instead of the error value; the profile is already written, so
    // this is no failure.
    const std::uint64_t bytes =
        standard_output ? document_bytes : std::filesystem::file_size(path, unknown);
    fmt::print(stderr, "kadu: {}\n",
               written_summary(destination, profile.sample_count(), profile.tile_count(),
                               unknown ? 0 : bytes, std::chrono::steady_clock::now() - started));
  }
  return {};
}

// No value means no width limit. Otherwise a usable COLUMNS value wins over the window's width,
// and 80 is the last resort: "120" gives 120 even in a window of 200, while "0", "wide" or an
// overflowing number falls through to 200.
std::optional<std::size_t> table_width(bool wide, bool to_terminal, const char* columns_variable,
                                       unsigned window_columns) {
  if (wide || !to_terminal) {
    return std::nullopt;
  }
  constexpr std::size_t k_usual_width = 80;
  if (columns_variable != nullptr) {
    std::size_t columns = 0;
    const std::string_view text = columns_variable;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), columns);
    // from_chars stops at the first character that is no digit and still reports success, so
    // "120x" would pass as 120 without the check on `end`.
    if (error == std::errc() && end == text.data() + text.size() && columns > 0) {
      return columns;
    }
  }
  return window_columns > 0 ? window_columns : k_usual_width;
}

std::optional<std::size_t> table_width_for(const std::string& path, bool wide) {
  const bool to_terminal = is_standard_output(path) && ::isatty(STDOUT_FILENO) == 1;
  winsize window{};
  // A width of 0 stands for unknown, whether the query failed or the terminal reported 0, and
  // table_width then falls back to 80.
  const unsigned window_columns =
      to_terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 ? window.ws_col : 0;
  return table_width(wide, to_terminal, std::getenv("COLUMNS"), window_columns);
}

std::optional<Failure> refuse_output_over_inputs(const std::string& path,
                                                 std::span<const std::string> inputs) {
  // Standard output counts as any -o does: `>> input` or `1<> input` would
  // write over what the command reads (a mapped .kadu file under its reader).
  const bool standard_output = is_standard_output(path);
  const auto output =
      standard_output ? kadu_io::stored_file(STDOUT_FILENO) : kadu_io::stored_file(path);
  // This return also guards the comparison below: two empty optionals are equal, so an input with
  // no stored file would otherwise match an output with none.
  if (!output) {
    return std::nullopt;
  }
  for (const std::string& input : inputs) {
    // Compares the stored files and not the path texts; the first input that matches decides the
    // message.
    if (input_file(input) != output) {
      continue;
    }
    const std::string what = input == k_standard_stream
                                 ? std::string("standard input")
                                 : "the profile " + kadu_io::quoted_path(input);
    if (standard_output) {
      return usage_failure("standard output is the same file as " + what +
                           ", which this command reads; send the output elsewhere or name "
                           "another file with -o");
    }
    return usage_failure("the output " + kadu_io::quoted_path(path) + " is the same file as " +
                         what + ", which this command reads; name another output file");
  }
  return std::nullopt;
}

}  // namespace kadu_tool
