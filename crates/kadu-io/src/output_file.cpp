#include "kadu_io/output_file.hpp"

#include "internal/temporary_files.hpp"
#include "kadu_io/message_text.hpp"

#include <zlib.h>
#include <zstd.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

namespace kadu_io {
namespace fs = std::filesystem;

namespace {

// The kernel's own limit on links followed in one path (MAXSYMLINKS).
constexpr int k_max_link_hops = 40;
constexpr std::array k_standard_output_descriptors = {STDOUT_FILENO, STDERR_FILENO};

std::string system_reason(int error) {
  return std::generic_category().message(error);
}

std::string describe_failure(std::string_view action, const fs::path& path, int error) {
  return std::string(action) + " " + quoted_path(path) + ": " + system_reason(error);
}

struct ZstdContextDeleter {
  void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};

struct GzipStreamDeleter {
  void operator()(z_stream* stream) const noexcept {
    deflateEnd(stream);
    delete stream;
  }
};

// zlib's windowBits for its largest window, plus 16 for a gzip wrapper
// (header and CRC) rather than a bare zlib stream.
constexpr int k_gzip_window_bits = 15 + 16;
constexpr int k_gzip_memory_level = 8;  // zlib's default

// The descriptor N that `path` names as /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N or /proc/<this process>/fd/N. Opening such a name
// would open the file anew (and a socket not at all); writing through the
// descriptor keeps what the shell set up, such as appending.
std::optional<int> named_descriptor(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  const fs::path folder = normal.parent_path();
  const bool descriptor_folder = folder == "/dev/fd" || folder == "/proc/self/fd" ||
                                 folder == "/proc/thread-self/fd" ||
                                 folder == fs::path("/proc") / std::to_string(::getpid()) / "fd";
  const std::string name = normal.filename().string();
  int descriptor = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
  if (!descriptor_folder || error != std::errc{} || end != name.data() + name.size() ||
      descriptor < 0) {
    return std::nullopt;
  }
  return descriptor;
}

// Where writing to `path` lands: the name at the end of its chain of links
// (existing or not: a dangling link's target is created, as by `>`), or the
// descriptor a name in the chain stands for.
struct Resolved {
  fs::path path;
  std::optional<int> descriptor;
};

std::expected<Resolved, int> resolve(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop <= k_max_link_hops; ++hop) {
    if (auto descriptor = named_descriptor(current)) {
      return Resolved{current, descriptor};
    }
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) {
        return Resolved{current, std::nullopt};
      }
      return std::unexpected(errno);
    }
    if (!S_ISLNK(status.st_mode)) {
      return Resolved{current, std::nullopt};
    }
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) {
      return std::unexpected(errno);
    }
    // readlink() returns at most the buffer's size; a full buffer may be cut.
    const auto size = static_cast<std::size_t>(length);
    if (size == target.size()) {
      return std::unexpected(ENAMETOOLONG);
    }
    const fs::path next(std::string(target.data(), size));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

bool open_for_writing(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// The standard output or standard error that is the file `status` describes,
// if one is, open for writing.
std::optional<int> standard_descriptor_of(const struct stat& status) {
  for (const int descriptor : k_standard_output_descriptors) {
    struct stat standard {};
    if (::fstat(descriptor, &standard) == 0 && standard.st_dev == status.st_dev &&
        standard.st_ino == status.st_ino && open_for_writing(descriptor)) {
      return descriptor;
    }
  }
  return std::nullopt;
}

// Gives the new file at `descriptor` the owner, group and permission bits of
// the file it replaces. Only root may give a file away; a group the process
// belongs to may still be set. The set-user-ID and set-group-ID bits are kept
// only with the owner and group they were set for.
std::expected<void, int> keep_owner_and_mode(int descriptor, const struct stat& replaced) {
  struct stat created {};
  if (::fstat(descriptor, &created) != 0) {
    return std::unexpected(errno);
  }
  bool owner_kept = created.st_uid == replaced.st_uid && created.st_gid == replaced.st_gid;
  if (!owner_kept) {
    owner_kept = ::fchown(descriptor, replaced.st_uid, replaced.st_gid) == 0;
    if (!owner_kept && created.st_gid != replaced.st_gid) {
      // Failing is the usual case for a file of another user: keep going.
      (void)::fchown(descriptor, static_cast<uid_t>(-1), replaced.st_gid);
    }
  }
  const mode_t permissions = replaced.st_mode & (owner_kept ? 07777U : 01777U);
  if (::fchmod(descriptor, permissions) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::optional<StoredFile> stored_file_of(const struct stat& status) {
  if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
    return std::nullopt;
  }
  // dev_t and ino_t are unsigned and no wider than 64 bits on Linux.
  return StoredFile{static_cast<std::uint64_t>(status.st_dev),
                    static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

std::optional<StoredFile> stored_file(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? stored_file_of(status) : std::nullopt;
}

std::optional<StoredFile> stored_file(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 ? stored_file_of(status) : std::nullopt;
}

struct OutputFile::State {
  fs::path destination;     // what the user named, for messages
  fs::path final_path;      // where the file ends up
  fs::path temporary_path;  // empty when writing in place
  int temporary_slot = -1;  // where remove_temporary_files() finds it
  int descriptor = -1;
  bool owns_descriptor = true;  // false for standard output
  bool committed = false;
  std::unique_ptr<ZSTD_CCtx, ZstdContextDeleter> compressor;
  std::unique_ptr<z_stream, GzipStreamDeleter> gzip;
  std::vector<char> compressed;  // one output block of the compressor

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!committed) {
      discard();
    }
  }

  std::expected<void, std::string> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(describe_failure("cannot write", destination, errno));
      }
      // write() returns at most the requested size, so the cast cannot wrap.
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  // Feeds `bytes` to the compressor and writes what it produces; with `end`,
  // also ends the frame.
  std::expected<void, std::string> compress(std::string_view bytes, bool end) {
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    const ZSTD_EndDirective directive = end ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer output{compressed.data(), compressed.size(), 0};
      const std::size_t remaining =
          ZSTD_compressStream2(compressor.get(), &output, &input, directive);
      if (ZSTD_isError(remaining) != 0U) {
        return std::unexpected("cannot compress " + quoted_path(destination) + ": " +
                               ZSTD_getErrorName(remaining));
      }
      if (auto written = write_all({compressed.data(), output.pos}); !written) {
        return written;
      }
      const bool input_done = input.pos == input.size;
      if (end ? remaining == 0 : input_done) {
        return {};
      }
    }
  }

  // The same through zlib's gzip stream.
  std::expected<void, std::string> deflate_gzip(std::string_view bytes, bool end) {
    // A write beyond zlib's 32-bit counts is fed in pieces.
    std::string_view rest = bytes;
    for (;;) {
      const std::size_t piece =
          std::min<std::size_t>(rest.size(), std::numeric_limits<uInt>::max());
      // zlib takes a non-const input pointer but never writes through it.
      gzip->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      gzip->avail_in = static_cast<uInt>(piece);
      const bool last_piece = piece == rest.size();
      const int flush = end && last_piece ? Z_FINISH : Z_NO_FLUSH;
      int status = Z_OK;
      do {
        gzip->next_out = reinterpret_cast<Bytef*>(compressed.data());
        gzip->avail_out = static_cast<uInt>(compressed.size());
        status = deflate(gzip.get(), flush);
        if (status == Z_STREAM_ERROR) {
          return std::unexpected("cannot compress " + quoted_path(destination) + ": zlib failed");
        }
        const std::size_t produced = compressed.size() - gzip->avail_out;
        if (auto written = write_all({compressed.data(), produced}); !written) {
          return written;
        }
      } while (flush == Z_FINISH ? status != Z_STREAM_END : gzip->avail_out == 0);
      rest.remove_prefix(piece);
      if (last_piece) {
        return {};
      }
    }
  }

  // Writes through a copy of `standard`, which the shell or the caller set
  // up (appending, a socket, a pipe).
  std::expected<void, std::string> write_through(int standard) {
    if (!open_for_writing(standard)) {
      return std::unexpected(quoted_path(destination) + " is descriptor " +
                             std::to_string(standard) + ", which is not open for writing");
    }
    descriptor = ::fcntl(standard, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
      return std::unexpected(describe_failure("cannot write", destination, errno));
    }
    return {};
  }

  // A device, a pipe or a socket: there is nothing to rename over.
  std::expected<void, std::string> open_in_place() {
    descriptor = ::open(destination.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
      return std::unexpected(describe_failure("cannot open", destination, errno));
    }
    return {};
  }

  // Opens a new temporary file beside final_path, to be renamed over it;
  // `replaced` is the file there now, if any.
  std::expected<void, std::string> open_beside(const struct stat* replaced) {
    // What `>` would refuse is refused: a file the process may not write.
    // Effective ids, as open() would use; root passes, as it does for `>`.
    if (replaced != nullptr && ::faccessat(AT_FDCWD, final_path.c_str(), W_OK, AT_EACCESS) != 0) {
      return std::unexpected(describe_failure("cannot write", destination, errno));
    }
    const fs::path folder = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");
    std::random_device entropy;
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
      fs::path candidate =
          folder / ("." + final_path.filename().string() + ".kadu-" + std::to_string(::getpid()) +
                    "-" + std::to_string(entropy()) + ".tmp");
      // A signal between creating the file and remembering it would leave it.
      const internal::TerminationSignalsBlocked blocked;
      // O_EXCL: never reuse or follow anything that already has this name.
      // Mode 0666 lets the umask decide the permissions, as for any new file.
      descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor >= 0) {
        temporary_path = std::move(candidate);
        temporary_slot = internal::remember_temporary_file(temporary_path.c_str());
      } else if (errno != EEXIST) {
        return std::unexpected(describe_failure("cannot create a file beside", destination, errno));
      }
    }
    if (descriptor < 0) {
      return std::unexpected(describe_failure("cannot create a file beside", destination, EEXIST));
    }
    if (replaced != nullptr) {
      if (auto kept = keep_owner_and_mode(descriptor, *replaced); !kept) {
        return std::unexpected(
            describe_failure("cannot keep the permissions of", destination, kept.error()));
      }
    }
    return {};
  }

  std::expected<void, std::string> open(const fs::path& path) {
    auto resolved = resolve(path);
    if (!resolved) {
      return std::unexpected(describe_failure("cannot resolve", path, resolved.error()));
    }
    if (resolved->descriptor) {
      return write_through(*resolved->descriptor);
    }
    final_path = resolved->path;
    struct stat status {};
    if (::stat(final_path.c_str(), &status) != 0) {
      return open_beside(nullptr);  // a new file; its folder's faults show there
    }
    if (auto standard = standard_descriptor_of(status)) {
      return write_through(*standard);
    }
    if (S_ISDIR(status.st_mode)) {
      return std::unexpected(describe_failure("cannot write", path, EISDIR));
    }
    if (!S_ISREG(status.st_mode)) {
      return open_in_place();
    }
    return open_beside(&status);
  }

  // Called before the path changes, so that a handler never reads a freed one.
  void forget_temporary_file() noexcept {
    internal::forget_temporary_file(temporary_slot);
    temporary_slot = -1;
  }

  void discard() noexcept {
    if (owns_descriptor && descriptor >= 0) {
      ::close(descriptor);
    }
    descriptor = -1;
    if (!temporary_path.empty()) {
      forget_temporary_file();
      ::unlink(temporary_path.c_str());
      temporary_path.clear();
    }
  }
};

Compression compression_for(const fs::path& path) {
  const fs::path extension = path.extension();
  if (extension == ".zst") {
    return Compression::Zstd;
  }
  return extension == ".gz" ? Compression::Gzip : Compression::None;
}

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&& other) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept = default;
OutputFile::~OutputFile() = default;

std::expected<OutputFile, std::string> OutputFile::create(const fs::path& path) {
  if (path.empty()) {
    return std::unexpected(std::string("the output file name is empty"));
  }
  auto state = std::make_unique<State>();
  state->destination = path;
  if (auto opened = state->open(path); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  if (compression_for(path) == Compression::Zstd) {
    state->compressor.reset(ZSTD_createCCtx());
    if (!state->compressor) {
      return std::unexpected("cannot compress " + quoted_path(path) + ": out of memory");
    }
    // A checksum lets the reader tell a damaged file from a valid one.
    ZSTD_CCtx_setParameter(state->compressor.get(), ZSTD_c_checksumFlag, 1);
    state->compressed.resize(ZSTD_CStreamOutSize());
  }
  if (compression_for(path) == Compression::Gzip) {
    state->gzip.reset(new z_stream{});
    if (deflateInit2(state->gzip.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, k_gzip_window_bits,
                     k_gzip_memory_level, Z_DEFAULT_STRATEGY) != Z_OK) {
      return std::unexpected("cannot compress " + quoted_path(path) + ": out of memory");
    }
    state->compressed.resize(std::size_t{1} << 16);
  }
  return OutputFile(std::move(state));
}

OutputFile OutputFile::standard_output() {
  auto state = std::make_unique<State>();
  state->destination = "standard output";
  state->descriptor = STDOUT_FILENO;
  state->owns_descriptor = false;
  return OutputFile(std::move(state));
}

const fs::path& OutputFile::destination() const noexcept {
  return state_->destination;
}

std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
  if (bytes.empty()) {
    return {};
  }
  if (state_->gzip) {
    return state_->deflate_gzip(bytes, false);
  }
  return state_->compressor ? state_->compress(bytes, false) : state_->write_all(bytes);
}

std::expected<void, std::string> OutputFile::commit() {
  State& state = *state_;
  if (state.compressor) {
    if (auto ended = state.compress({}, true); !ended) {
      return ended;
    }
  }
  if (state.gzip) {
    if (auto ended = state.deflate_gzip({}, true); !ended) {
      return ended;
    }
  }
  if (!state.temporary_path.empty()) {
    if (::fsync(state.descriptor) != 0) {
      return std::unexpected(describe_failure("cannot write", state.destination, errno));
    }
  }
  if (state.owns_descriptor) {
    const int descriptor = state.descriptor;
    state.descriptor = -1;
    if (::close(descriptor) != 0) {
      return std::unexpected(describe_failure("cannot write", state.destination, errno));
    }
  }
  if (!state.temporary_path.empty()) {
    if (::rename(state.temporary_path.c_str(), state.final_path.c_str()) != 0) {
      return std::unexpected(describe_failure("cannot replace", state.destination, errno));
    }
    state.forget_temporary_file();
    state.temporary_path.clear();
  }
  state.committed = true;
  return {};
}

}  // namespace kadu_io
