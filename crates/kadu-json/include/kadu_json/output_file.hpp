#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kadu_json {

// How an output file's bytes are stored.
enum class Compression { None, Zstd };

// Zstd for a file name that ends in ".zst", otherwise None.
[[nodiscard]] Compression compression_for(const std::filesystem::path& path);

// A file that appears at its path complete or not at all. Bytes go to a new
// temporary file beside the destination, created exclusively (an existing file
// or link of that name is never followed), and commit() flushes it to disk and
// renames it over the destination; a destination that is a link to a regular
// file keeps the link and has its target replaced. An OutputFile destroyed
// without commit() removes its temporary file. Destinations that are not
// regular files (a terminal, a pipe, /dev/null) are written directly, as is
// standard output. Errors name the destination and the system's reason.
class OutputFile {
 public:
  // Writes to `path`, compressed as compression_for(path) says.
  [[nodiscard]] static std::expected<OutputFile, std::string> create(
      const std::filesystem::path& path);
  // Writes to the process's standard output, uncompressed.
  [[nodiscard]] static OutputFile standard_output();

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes);
  // Ends the compressed stream, if any, and puts the file in place. No write
  // may follow.
  [[nodiscard]] std::expected<void, std::string> commit();

 private:
  struct State;
  explicit OutputFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kadu_json
