#include "internal/document_source.hpp"
#include <kadu_io/file_descriptor.hpp>
#include <kadu_io/message_text.hpp>
#include "internal/file_kind.hpp"
#include "kadu_json/kadu_file.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace kadu_json::internal {
namespace {

// Bytes asked of the file at a time when reading a stream.
constexpr std::size_t k_read_chunk = std::size_t{1} << 20;
constexpr std::array<unsigned char, 4> k_zstd_magic = {0x28, 0xB5, 0x2F, 0xFD};
// A skippable frame's magic number is 0x184D2A50 to 0x184D2A5F, little-endian;
// pzstd starts its output with one.
constexpr std::array<unsigned char, 3> k_skippable_magic_end = {0x2A, 0x4D, 0x18};
// The largest window a zstd frame may ask for: 2 GiB, what `zstd --long=31`
// writes. The window is real memory, but only as much as the frame asks for.
constexpr int k_zstd_window_log_max = 31;

std::string file_error(std::string_view name, std::string_view problem) {
  return kadu_io::quoted_path(std::filesystem::path(name)) + ": " + std::string(problem);
}

std::string system_error(int error) {
  return std::generic_category().message(error);
}

std::string too_large(const ReadOptions& options) {
  return "the document is larger than the input size limit of " +
         byte_size_text(options.max_input_bytes) + " (" + std::to_string(options.max_input_bytes) +
         " bytes)" + options.limit_advice;
}

bool starts_zstd(std::string_view head) {
  if (head.size() < k_zstd_magic.size()) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
  return std::equal(k_zstd_magic.begin(), k_zstd_magic.end(), bytes) ||
         ((bytes[0] & 0xF0U) == 0x50U &&
          std::equal(k_skippable_magic_end.begin(), k_skippable_magic_end.end(), bytes + 1));
}

// Reads up to `size` bytes; 0 only at the end of the file.
std::expected<std::size_t, int> read_some(int descriptor, char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(descriptor, into, size);
    if (got >= 0) {
      return static_cast<std::size_t>(got);  // never more than `size`
    }
    if (errno != EINTR) {
      return std::unexpected(errno);
    }
  }
}

std::string zstd_problem(std::size_t result) {
  switch (ZSTD_getErrorCode(result)) {
    case ZSTD_error_frameParameter_windowTooLarge:
      return "the zstd data asks for a window larger than 2 GiB, the most kadu decompresses "
             "with";
    case ZSTD_error_memory_allocation:
      return "out of memory";
    default:
      break;
  }
  return std::string("corrupt zstd data: ") + ZSTD_getErrorName(result);
}

// The bytes of a document that come in order, read from `descriptor` and
// decompressed when it holds zstd frames; they are kept from the last offset
// asked for on, so that the document is never held whole.
class Stream {
 public:
  Stream(kadu_io::Descriptor descriptor, std::string_view head, bool zstd, std::uint64_t file_size,
         const ReadOptions& options)
      : descriptor_(std::move(descriptor)),
        pending_(head),
        file_size_(file_size),
        limit_(options.max_input_bytes),
        limit_problem_(too_large(options)) {
    if (zstd) {
      decoder_.reset(ZSTD_createDCtx());
      input_.resize(k_read_chunk);
    }
  }

  [[nodiscard]] bool ready() const noexcept { return input_.empty() || decoder_ != nullptr; }
  [[nodiscard]] bool zstd() const noexcept { return !input_.empty(); }
  [[nodiscard]] bool set_window_limit() noexcept {
    return ZSTD_isError(ZSTD_DCtx_setParameter(decoder_.get(), ZSTD_d_windowLogMax,
                                               k_zstd_window_log_max)) == 0U;
  }

  [[nodiscard]] std::uint64_t file_size() const noexcept { return file_size_; }
  [[nodiscard]] std::uint64_t consumed() const noexcept { return consumed_; }

  std::expected<std::size_t, std::string> read(std::uint64_t offset, std::span<char> into,
                                               std::uint64_t keep_from) {
    assert(keep_from <= offset && keep_from >= kept_from_);
    const std::uint64_t kept_end = kept_from_ + kept_.size();
    const auto dropped = static_cast<std::size_t>(std::min(keep_from, kept_end) - kept_from_);
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(dropped));
    kept_from_ += dropped;
    // What lies between the kept bytes and `offset` is produced and dropped.
    const std::uint64_t wanted_end = offset + into.size();
    while (!ended_ && kept_from_ + kept_.size() < wanted_end) {
      const std::size_t before = kept_.size();
      const std::size_t more = std::max<std::size_t>(
          static_cast<std::size_t>(wanted_end - kept_from_) - before, std::size_t{1} << 16);
      kept_.resize(before + more);
      auto got = produce({kept_.data() + before, more});
      if (!got) {
        return std::unexpected(std::move(got.error()));
      }
      kept_.resize(before + *got);
      ended_ = *got == 0;
      if (kept_from_ < keep_from) {
        const auto skipped =
            static_cast<std::size_t>(std::min<std::uint64_t>(keep_from - kept_from_, kept_.size()));
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(skipped));
        kept_from_ += skipped;
      }
    }
    if (offset >= kept_from_ + kept_.size()) {
      return 0;
    }
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>(into.size(), kept_from_ + kept_.size() - offset));
    std::memcpy(into.data(), kept_.data() + (offset - kept_from_), count);
    return count;
  }

 private:
  // The document's next bytes, up to into.size() of them; 0 at its end.
  // A fault stays: a decoder that has failed is never asked again, so every
  // read past the fault names it as the first did.
  std::expected<std::size_t, std::string> produce(std::span<char> into) {
    if (failed_) {
      return std::unexpected(*failed_);
    }
    auto got = zstd() ? decompress(into) : read_plain(into);
    if (got && *got > limit_ - std::min(limit_, produced_)) {
      got = std::unexpected(limit_problem_);
    }
    if (!got) {
      failed_ = got.error();
      return got;
    }
    produced_ += *got;
    return got;
  }

  std::expected<std::size_t, std::string> read_plain(std::span<char> into) {
    if (!pending_.empty()) {
      const std::size_t count = std::min(into.size(), pending_.size());
      std::memcpy(into.data(), pending_.data(), count);
      pending_.erase(0, count);
      return count;
    }
    // A file of /proc/sys refuses, as out of memory, a read much larger
    // than what it holds.
    auto got = read_some(descriptor_.get(), into.data(), std::min(into.size(), k_read_chunk));
    if (!got) {
      return std::unexpected(system_error(got.error()));
    }
    return *got;
  }

  std::expected<std::size_t, std::string> decompress(std::span<char> into) {
    for (;;) {
      if (in_.pos == in_.size && !input_ended_) {
        auto got = read_plain(input_);
        if (!got) {
          return std::unexpected(std::move(got.error()));
        }
        consumed_ += *got;
        in_ = ZSTD_inBuffer{input_.data(), *got, 0};
        input_ended_ = *got == 0;
      }
      ZSTD_outBuffer out{into.data(), into.size(), 0};
      const std::size_t input_before = in_.pos;
      const std::size_t result = ZSTD_decompressStream(decoder_.get(), &out, &in_);
      if (ZSTD_isError(result) != 0U) {
        return std::unexpected(zstd_problem(result));
      }
      // A call that moves nothing (no input left) says nothing about the frame.
      if (in_.pos != input_before || out.pos > 0) {
        last_result_ = result;
      }
      if (out.pos > 0) {
        return out.pos;
      }
      if (in_.pos == in_.size && input_ended_) {
        // The decoder returns 0 exactly when it has ended a frame and holds
        // nothing more; anything else means the data was cut short.
        if (last_result_ != 0) {
          return std::unexpected(std::string("the zstd data ends early (truncated file?)"));
        }
        return 0;
      }
    }
  }

  kadu_io::Descriptor descriptor_;
  std::string pending_;  // bytes read already, to come before the descriptor's
  std::uint64_t file_size_ = 0;
  std::uint64_t limit_ = 0;
  std::string limit_problem_;
  std::uint64_t produced_ = 0;
  std::uint64_t consumed_ = 0;
  std::optional<std::string> failed_;
  // The decoder, with its input; neither for a plain stream.
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> decoder_{nullptr, &ZSTD_freeDCtx};
  std::vector<char> input_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool input_ended_ = false;
  std::size_t last_result_ = 0;
  // The document's bytes from kept_from_ on, as far as produced.
  std::vector<char> kept_;
  std::uint64_t kept_from_ = 0;
  bool ended_ = false;
};

// A regular file of known size, read where asked.
struct PlainFile {
  kadu_io::Descriptor descriptor;
  std::uint64_t size = 0;

  std::expected<std::size_t, std::string> read(std::uint64_t offset, std::span<char> into) const {
    into = into.first(static_cast<std::size_t>(
        std::min<std::uint64_t>(into.size(), size - std::min(size, offset))));
    const std::size_t count = into.size();
    while (!into.empty()) {
      const ssize_t got = ::pread(descriptor.get(), into.data(), into.size(),
                                  static_cast<off_t>(offset));  // within the file's size
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(system_error(errno));
      }
      if (got == 0) {
        return std::unexpected(std::string("the file became shorter while it was read"));
      }
      const auto got_bytes = static_cast<std::size_t>(got);  // never more than asked
      into = into.subspan(got_bytes);
      offset += got_bytes;
    }
    return count;
  }
};

}  // namespace

struct DocumentSource::State {
  std::variant<std::string_view, PaddedBytes, PlainFile, Stream> bytes;
  std::uint64_t size_guess = 0;
};

DocumentSource::DocumentSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
DocumentSource::DocumentSource(DocumentSource&&) noexcept = default;
DocumentSource& DocumentSource::operator=(DocumentSource&&) noexcept = default;
DocumentSource::~DocumentSource() = default;

DocumentSource DocumentSource::of_view(std::string_view text) {
  return DocumentSource(std::make_unique<State>(State{text, text.size()}));
}

DocumentSource DocumentSource::of_bytes(PaddedBytes bytes) {
  const std::uint64_t size = bytes.size();
  return DocumentSource(std::make_unique<State>(State{std::move(bytes), size}));
}

std::expected<DocumentSource, std::string> DocumentSource::from_head(kadu_io::Descriptor descriptor,
                                                                     std::string_view head,
                                                                     bool regular,
                                                                     std::uint64_t file_size,
                                                                     const ReadOptions& options) {
  if (starts_zstd(head)) {
    // Compressed profiles shrink about eightfold; the frame header may know better.
    std::uint64_t guess = file_size * 8;
    const unsigned long long content_size = ZSTD_getFrameContentSize(head.data(), head.size());
    if (content_size != ZSTD_CONTENTSIZE_UNKNOWN && content_size != ZSTD_CONTENTSIZE_ERROR) {
      guess = content_size;
    }
    Stream stream(std::move(descriptor), head, true, file_size, options);
    if (!stream.ready() || !stream.set_window_limit()) {
      return std::unexpected(std::string("out of memory"));
    }
    return DocumentSource(std::make_unique<State>(
        State{std::move(stream), std::min(guess, options.max_input_bytes)}));
  }
  if (auto problem = foreign_file_problem(head)) {
    return std::unexpected(std::move(*problem));
  }
  if (head.size() >= k_kadu_magic_bytes &&
      is_kadu_file(std::as_bytes(std::span(head.data(), k_kadu_magic_bytes)))) {
    return std::unexpected(
        std::string("this is a .kadu file, not a JSON document: open it as a .kadu file"));
  }
  if (!regular) {
    return DocumentSource(std::make_unique<State>(
        State{Stream(std::move(descriptor), head, false, 0, options), std::uint64_t{0}}));
  }
  if (file_size > options.max_input_bytes) {
    return std::unexpected(too_large(options));
  }
  return DocumentSource(std::make_unique<State>(
      State{PlainFile{.descriptor = std::move(descriptor), .size = file_size}, file_size}));
}

std::expected<DocumentSource, std::string> DocumentSource::open(const std::filesystem::path& path,
                                                                const ReadOptions& options) {
  kadu_io::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return std::unexpected(file_error(path.string(), system_error(errno)));
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return std::unexpected(file_error(path.string(), system_error(errno)));
  }
  if (S_ISDIR(status.st_mode)) {
    return std::unexpected(file_error(path.string(), system_error(EISDIR)));
  }
  // Only a regular file knows its size and can be read at any offset. A
  // kernel's pseudo-file (/proc/self/status, a /sys file) reports 0 or 4096
  // whatever it holds, and a size of 0 may come from such a file system not
  // known here: these are read in order to their real end, as a pipe is.
  const std::optional<std::string_view> kernel_system = kernel_file_system(file.get());
  const bool regular = S_ISREG(status.st_mode) && status.st_size > 0 && !kernel_system;
  const std::uint64_t file_size = regular ? static_cast<std::uint64_t>(status.st_size) : 0;

  std::array<char, 64> head_bytes{};
  std::size_t head_size = 0;
  while (head_size < head_bytes.size()) {
    auto got = read_some(file.get(), head_bytes.data() + head_size, head_bytes.size() - head_size);
    if (!got) {
      return std::unexpected(file_error(path.string(), system_error(got.error())));
    }
    if (*got == 0) {
      break;
    }
    head_size += *got;
  }
  auto source =
      from_head(std::move(file), {head_bytes.data(), head_size}, regular, file_size, options);
  if (!source) {
    return std::unexpected(file_error(path.string(), source.error()));
  }
  if (kernel_system) {
    source->note_ = "; this is a file of the kernel's " + std::string(*kernel_system) +
                    " file system, not a capture";
  }
  return source;
}

std::expected<DocumentSource, std::string> DocumentSource::open_descriptor(
    kadu_io::Descriptor descriptor, std::string_view name, std::string_view head,
    const ReadOptions& options) {
  auto source = from_head(std::move(descriptor), head, false, 0, options);
  if (!source) {
    return std::unexpected(file_error(name, source.error()));
  }
  return source;
}

std::uint64_t DocumentSource::size_guess() const noexcept {
  return state_->size_guess;
}

std::pair<std::uint64_t, std::uint64_t> DocumentSource::progress_at(
    std::uint64_t offset) const noexcept {
  if (const auto* stream = std::get_if<Stream>(&state_->bytes)) {
    if (stream->zstd() && stream->file_size() > 0) {
      return {stream->consumed(), stream->file_size()};
    }
    return {offset, 0};
  }
  return {offset, state_->size_guess};
}

std::expected<std::size_t, std::string> DocumentSource::read(std::uint64_t offset,
                                                             std::span<char> into) const {
  return read(offset, into, offset);
}

bool DocumentSource::in_order() const noexcept {
  return std::holds_alternative<Stream>(state_->bytes);
}

std::expected<std::size_t, std::string> DocumentSource::read(std::uint64_t offset,
                                                             std::span<char> into,
                                                             std::uint64_t keep_from) const {
  return std::visit(
      [&](auto& bytes) -> std::expected<std::size_t, std::string> {
        using Bytes = std::decay_t<decltype(bytes)>;
        if constexpr (std::is_same_v<Bytes, Stream>) {
          return bytes.read(offset, into, keep_from);
        } else if constexpr (std::is_same_v<Bytes, PlainFile>) {
          return bytes.read(offset, into);
        } else {
          const std::string_view text = [&] {
            if constexpr (std::is_same_v<Bytes, PaddedBytes>) {
              return bytes.view();
            } else {
              return bytes;
            }
          }();
          const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(
              into.size(), text.size() - std::min<std::uint64_t>(text.size(), offset)));
          std::memcpy(into.data(), text.data() + offset, count);
          return count;
        }
      },
      state_->bytes);
}

const std::string& DocumentSource::note() const noexcept {
  return note_;
}

const PaddedBytes* DocumentSource::padded() const noexcept {
  return std::get_if<PaddedBytes>(&state_->bytes);
}

}  // namespace kadu_json::internal
