/*
 * Writes bytes to a file, a device or pipe, or standard output, compressed with zstd when the
 * given name ends in .zst. For a new or regular file, create opens a temporary file beside the
 * destination, write fills it, and commit syncs, closes and renames it, so the destination changes
 * in one step. State carries the descriptor and paths between these calls. Until commit succeeds,
 * destroying or overwriting the object discards the state along with its temporary file.
 */
#include "kadu_json/output_file.hpp"

#include "kadu_json/message_text.hpp"

#include <zstd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

namespace kadu_json {
namespace fs = std::filesystem;

namespace {

std::string system_reason(int error) {
  return std::generic_category().message(error);
}

std::string describe_failure(std::string_view action, const fs::path& path, int error) {
  return std::string(action) + " " + quoted_path(path) + ": " + system_reason(error);
}

struct ZstdContextDeleter {
  void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};

}  // namespace

struct OutputFile::State {
  fs::path destination;     // what the user named, for messages
  fs::path final_path;      // where the file ends up
  fs::path temporary_path;  // empty when writing directly
  int descriptor = -1;
  bool owns_descriptor = true;  // false for standard output
  bool committed = false;
  std::unique_ptr<ZSTD_CCtx, ZstdContextDeleter> compressor;
  std::vector<char> compressed;  // one output block of the compressor

  std::expected<void, std::string> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // One call may take only part of the bytes: of 100 asked, 60 may be written, and the other
      // 40 go in the next pass.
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
      // Without end, the work is done once the input is consumed, though the compressor may still
      // hold output back. With end, only a return of 0 says that the frame is fully flushed; until
      // then another output block is needed.
      if (end ? remaining == 0 : input_done) {
        return {};
      }
    }
  }

  // A second call does nothing, since the descriptor and the temporary path are both reset.
  // Devices and standard output have an empty temporary path, so nothing is unlinked for them.
  void discard() noexcept {
    if (owns_descriptor && descriptor >= 0) {
      ::close(descriptor);
    }
    descriptor = -1;
    if (!temporary_path.empty()) {
      ::unlink(temporary_path.c_str());
      temporary_path.clear();
    }
  }
};

Compression compression_for(const fs::path& path) {
  // Only the last extension counts, and so does its case: a.json.zst gives Zstd, a.ZST gives None,
  // and so does a file named just .zst, which has no extension.
  return path.extension() == ".zst" ? Compression::Zstd : Compression::None;
}

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&& other) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // The held output must go first: replacing the pointer alone would free the State without
    // closing its descriptor or removing its temporary file.
    if (state_ && !state_->committed) {
      state_->discard();
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (state_ && !state_->committed) {
    state_->discard();
  }
}

std::expected<OutputFile, std::string> OutputFile::create(const fs::path& path) {
  auto state = std::make_unique<State>();
  state->destination = path;
  if (path.empty()) {
    return std::unexpected(std::string("the output file name is empty"));
  }

  std::error_code status_error;  // a missing destination is the usual case, not an error
  const fs::file_status status = fs::status(path, status_error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    if (fs::is_directory(status)) {
      return std::unexpected(describe_failure("cannot write", path, EISDIR));
    }
    // A device or a pipe: there is nothing to rename over, so write in place.
    state->descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (state->descriptor < 0) {
      return std::unexpected(describe_failure("cannot open", path, errno));
    }
  } else {
    // Replace the file a link points to, not the link.
    std::error_code error;
    state->final_path = fs::is_regular_file(status) ? fs::canonical(path, error) : path;
    if (error) {
      return std::unexpected(describe_failure("cannot resolve", path, error.value()));
    }
    // The temporary file shares the destination's directory because rename cannot cross file
    // systems. A bare out.json has no parent path, so "." is used.
    const fs::path directory =
        state->final_path.has_parent_path() ? state->final_path.parent_path() : fs::path(".");
    std::random_device entropy;
    // A name already taken gets a new random number, for up to 16 tries; any other failure ends at
    // once. For /data/out.json, process 42 and number 7, the name is
    // /data/.out.json.kadu-42-7.tmp.
    for (int attempt = 0; attempt < 16 && state->descriptor < 0; ++attempt) {
      const fs::path candidate =
          directory / ("." + state->final_path.filename().string() + ".kadu-" +
                       std::to_string(::getpid()) + "-" + std::to_string(entropy()) + ".tmp");
      // O_EXCL: never reuse or follow anything that already has this name.
      // Mode 0666 lets the umask decide the permissions, as for any new file.
      state->descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (state->descriptor >= 0) {
        state->temporary_path = candidate;
      } else if (errno != EEXIST) {
        return std::unexpected(describe_failure("cannot create a file beside", path, errno));
      }
    }
    if (state->descriptor < 0) {
      return std::unexpected(describe_failure("cannot create a file beside", path, EEXIST));
    }
  }

  // The name as given decides, not the resolved one: writing through a link a.zst to a file b
  // compresses.
  if (compression_for(path) == Compression::Zstd) {
    state->compressor.reset(ZSTD_createCCtx());
    if (!state->compressor) {
      return std::unexpected("cannot compress " + quoted_path(path) + ": out of memory");
    }
    // A checksum lets the reader tell a damaged file from a valid one.
    ZSTD_CCtx_setParameter(state->compressor.get(), ZSTD_c_checksumFlag, 1);
    state->compressed.resize(ZSTD_CStreamOutSize());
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

std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
  if (bytes.empty()) {
    return {};
  }
  return state_->compressor ? state_->compress(bytes, false) : state_->write_all(bytes);
}

std::expected<void, std::string> OutputFile::commit() {
  State& state = *state_;
  if (state.compressor) {
    // The end of the frame has to reach the file before the sync and the close; without it a zstd
    // reader finds a truncated frame.
    if (auto ended = state.compress({}, true); !ended) {
      return ended;
    }
  }
  if (!state.temporary_path.empty()) {
    // Only a temporary file is synced, as fsync fails on a pipe. Syncing before the rename keeps a
    // crash from leaving the final name on data that never reached the disk.
    if (::fsync(state.descriptor) != 0) {
      return std::unexpected(describe_failure("cannot write", state.destination, errno));
    }
  }
  if (state.owns_descriptor) {
    const int descriptor = state.descriptor;
    // Cleared before the close, so that discard does not close the same number again when close
    // reports an error.
    state.descriptor = -1;
    if (::close(descriptor) != 0) {
      return std::unexpected(describe_failure("cannot write", state.destination, errno));
    }
  }
  if (!state.temporary_path.empty()) {
    if (::rename(state.temporary_path.c_str(), state.final_path.c_str()) != 0) {
      return std::unexpected(describe_failure("cannot replace", state.destination, errno));
    }
    state.temporary_path.clear();
  }
  state.committed = true;
  return {};
}

}  // namespace kadu_json
