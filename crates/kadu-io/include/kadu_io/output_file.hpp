#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kadu_io {

// How an output file's bytes are stored.
enum class Compression { None, Zstd, Gzip };

// Zstd for a file name that ends in ".zst", Gzip for one that ends in ".gz",
// otherwise None.
[[nodiscard]] Compression compression_for(const std::filesystem::path& path);

// A file that appears at its path complete or not at all, or, where no file
// can be replaced, bytes written in place as the shell's `>` would write them.
//
// - A regular file, or no file yet: bytes go to a new temporary file beside
//   the destination, created exclusively (an existing file or link of that
//   name is never followed), and commit() flushes it to disk and renames it
//   over the destination. A replaced file keeps its permission bits, and its
//   owner and group where the process may set them. A destination that is a
//   link, even a dangling one, keeps the link: the file at the end of the
//   chain is the one replaced (or created). A file with other hard links is
//   replaced under the name given and its other names keep the old bytes:
//   writing in place would keep the links but could leave a half-written
//   file under all of them.
// - A file the process may not write (a read-only file, as `>` would refuse
//   it; root may write any) is refused when created.
// - A name of one of the process's descriptors (/dev/stdout, /dev/stderr,
//   /dev/fd/N, /proc/self/fd/N) is written through that descriptor, so a
//   standard output appended to a log (`>> log`) is appended to, not
//   replaced; so is a file that is the same file as standard output or
//   standard error. Other destinations that are not regular files (a
//   terminal, a pipe, /dev/null) are opened and written in place.
//
// An OutputFile destroyed without commit() removes its temporary file, and
// remove_temporary_files() removes those of every live one. Errors name the
// destination and the system's reason.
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

  // The name messages give the output: the path it was created with, or
  // "standard output".
  [[nodiscard]] const std::filesystem::path& destination() const noexcept;

  [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes);
  // Ends the compressed stream, if any, and puts the file in place. No write
  // may follow.
  [[nodiscard]] std::expected<void, std::string> commit();

 private:
  struct State;
  explicit OutputFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A file whose bytes stay where they are written (a regular file or a block
// device), by device and inode: what an output must not be when it is also
// an input, whatever names lead to it.
struct StoredFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const StoredFile&, const StoredFile&) = default;
};

// The stored file `path` names, through any link and through /dev/fd/N;
// nothing when there is no file, or it is a terminal, pipe, socket or other
// stream, whose bytes written are not the bytes read.
[[nodiscard]] std::optional<StoredFile> stored_file(const std::filesystem::path& path);
// The same for the file open at `descriptor` (standard output, say).
[[nodiscard]] std::optional<StoredFile> stored_file(int descriptor);

// Removes the temporary file of every OutputFile not yet committed, so that
// a signal that ends the process leaves nothing beside the destinations.
// Async-signal-safe: made to be called from a signal handler. The first 64
// live temporary files are known to it (a program writes a few at a time);
// a file beyond those is removed only by its OutputFile.
void remove_temporary_files() noexcept;

// For SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGXCPU, SIGPIPE, SIGALRM,
// SIGUSR1 and SIGUSR2 whose action is still the default, installs
// a handler that calls remove_temporary_files(), restores the default action
// and raises the signal again, so the process ends as that signal would have
// ended it. Signals that are ignored (as under nohup) or already handled are
// left alone: a program with handlers of its own calls
// remove_temporary_files() from them instead. The library never installs
// handlers unless asked. Fails with the system's reason.
[[nodiscard]] std::expected<void, std::string> remove_temporary_files_on_signals();

}  // namespace kadu_io
