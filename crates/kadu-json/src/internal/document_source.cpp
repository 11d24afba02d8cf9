#include "internal/document_source.hpp"
#include "internal/file_descriptor.hpp"
#include "kadu_json/message_text.hpp"

#include <zstd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace kadu_json::internal {
namespace {

constexpr std::size_t k_read_chunk = std::size_t{16} << 20;
constexpr std::array<unsigned char, 4> k_zstd_magic = {0x28, 0xB5, 0x2F, 0xFD};

std::string file_error(const std::filesystem::path& path, std::string_view problem) {
  return quoted_path(path) + ": " + std::string(problem);
}

std::string system_error(const std::filesystem::path& path, int error) {
  return file_error(path, std::generic_category().message(error));
}

std::string too_large(const std::filesystem::path& path) {
  return file_error(path, "the document is larger than " + std::to_string(k_max_document_bytes) +
                              " bytes, the most one read accepts");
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

void report(const ReadOptions& options, std::uint64_t done, std::uint64_t total) {
  if (options.progress) {
    options.progress(ReadProgress{.stage = "reading", .done = done, .total = total});
  }
}

std::expected<PaddedBytes, std::string> decompress(const std::filesystem::path& path,
                                                   int descriptor, std::string_view head,
                                                   std::uint64_t file_size,
                                                   const ReadOptions& options) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  PaddedBytes document;
  // Compressed profiles shrink about eightfold; the frame header may know better.
  std::uint64_t expected_size = std::max<std::uint64_t>(file_size, head.size()) * 8;
  const unsigned long long content_size = ZSTD_getFrameContentSize(head.data(), head.size());
  if (content_size != ZSTD_CONTENTSIZE_UNKNOWN && content_size != ZSTD_CONTENTSIZE_ERROR) {
    expected_size = content_size;
  }
  expected_size =
      std::clamp<std::uint64_t>(expected_size, std::uint64_t{1} << 16, k_max_document_bytes);
  if (!context || !document.reserve(static_cast<std::size_t>(expected_size))) {
    return std::unexpected(file_error(path, "out of memory"));
  }

  std::vector<char> input(k_read_chunk);
  std::copy(head.begin(), head.end(), input.begin());
  std::size_t input_size = head.size();
  std::uint64_t consumed = 0;
  std::size_t last_result = 0;
  bool at_end = false;
  while (!at_end || input_size > 0) {
    ZSTD_inBuffer in{input.data(), input_size, 0};
    while (in.pos < in.size) {
      if (document.spare_size() == 0) {
        if (document.size() >= k_max_document_bytes) {
          return std::unexpected(too_large(path));
        }
        const std::size_t grown =
            std::min<std::size_t>(document.size() * 2, k_max_document_bytes + 1);
        if (!document.reserve(grown)) {
          return std::unexpected(file_error(path, "out of memory"));
        }
      }
      ZSTD_outBuffer out{document.spare(), document.spare_size(), 0};
      last_result = ZSTD_decompressStream(context.get(), &out, &in);
      if (ZSTD_isError(last_result) != 0U) {
        return std::unexpected(
            file_error(path, std::string("corrupt zstd data: ") + ZSTD_getErrorName(last_result)));
      }
      document.grow_into(out.pos);
      if (document.size() > k_max_document_bytes) {
        return std::unexpected(too_large(path));
      }
    }
    consumed += input_size;
    report(options, consumed, file_size);
    input_size = 0;
    if (!at_end) {
      auto got = read_some(descriptor, input.data(), input.size());
      if (!got) {
        return std::unexpected(system_error(path, got.error()));
      }
      input_size = *got;
      at_end = input_size == 0;
    }
  }
  // The decoder returns 0 exactly when it has ended a frame and holds
  // nothing more; anything else means the stream was cut short.
  if (last_result != 0) {
    return std::unexpected(file_error(path, "the zstd data ends early (truncated file?)"));
  }
  return document;
}

// A pipe or other stream without a size: read to its end.
std::expected<PaddedBytes, std::string> read_stream(const std::filesystem::path& path,
                                                    int descriptor, std::string_view head,
                                                    const ReadOptions& options) {
  PaddedBytes document;
  if (!document.reserve(std::max(head.size(), k_read_chunk)) || !document.append(head)) {
    return std::unexpected(file_error(path, "out of memory"));
  }
  for (;;) {
    if (document.spare_size() == 0) {
      if (document.size() >= k_max_document_bytes) {
        return std::unexpected(too_large(path));
      }
      if (!document.reserve(std::max<std::size_t>(document.size() * 2, k_read_chunk))) {
        return std::unexpected(file_error(path, "out of memory"));
      }
    }
    auto got =
        read_some(descriptor, document.spare(), std::min(document.spare_size(), k_read_chunk));
    if (!got) {
      return std::unexpected(system_error(path, got.error()));
    }
    if (*got == 0) {
      break;
    }
    document.grow_into(*got);
    report(options, document.size(), 0);
  }
  if (document.size() > k_max_document_bytes) {
    return std::unexpected(too_large(path));
  }
  return document;
}

// A regular file of known size, read where asked.
struct PlainFile {
  Descriptor descriptor;
  std::uint64_t size = 0;

  std::expected<void, std::string> copy(std::uint64_t offset, std::span<char> into) const {
    while (!into.empty()) {
      const ssize_t got = ::pread(descriptor.get(), into.data(), into.size(),
                                  static_cast<off_t>(offset));  // below the 4 GiB document limit
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(std::generic_category().message(errno));
      }
      if (got == 0) {
        return std::unexpected(std::string("the file became shorter while it was read"));
      }
      const auto count = static_cast<std::size_t>(got);  // never more than asked
      into = into.subspan(count);
      offset += count;
    }
    return {};
  }
};

}  // namespace

struct DocumentSource::State {
  std::variant<std::string_view, PaddedBytes, PlainFile> bytes;
};

DocumentSource::DocumentSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
DocumentSource::DocumentSource(DocumentSource&&) noexcept = default;
DocumentSource& DocumentSource::operator=(DocumentSource&&) noexcept = default;
DocumentSource::~DocumentSource() = default;

DocumentSource DocumentSource::of_view(std::string_view text) {
  return DocumentSource(std::make_unique<State>(State{text}));
}

DocumentSource DocumentSource::of_bytes(PaddedBytes bytes) {
  return DocumentSource(std::make_unique<State>(State{std::move(bytes)}));
}

std::expected<DocumentSource, std::string> DocumentSource::open(const std::filesystem::path& path,
                                                                const ReadOptions& options) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return std::unexpected(system_error(path, errno));
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return std::unexpected(system_error(path, errno));
  }
  if (S_ISDIR(status.st_mode)) {
    return std::unexpected(system_error(path, EISDIR));
  }
  // Only a regular file knows its size and can be read at any offset.
  const bool regular = S_ISREG(status.st_mode);
  const std::uint64_t file_size = regular ? static_cast<std::uint64_t>(status.st_size) : 0;

  std::array<char, 1 << 16> head_bytes{};
  std::size_t head_size = 0;
  while (head_size < k_zstd_magic.size()) {
    auto got = read_some(file.get(), head_bytes.data() + head_size, head_bytes.size() - head_size);
    if (!got) {
      return std::unexpected(system_error(path, got.error()));
    }
    if (*got == 0) {
      break;
    }
    head_size += *got;
  }
  const std::string_view head(head_bytes.data(), head_size);
  if (head.size() >= k_zstd_magic.size() &&
      std::memcmp(head.data(), k_zstd_magic.data(), k_zstd_magic.size()) == 0) {
    auto document = decompress(path, file.get(), head, file_size, options);
    if (!document) {
      return std::unexpected(std::move(document.error()));
    }
    return of_bytes(std::move(*document));
  }
  if (!regular) {
    auto document = read_stream(path, file.get(), head, options);
    if (!document) {
      return std::unexpected(std::move(document.error()));
    }
    return of_bytes(std::move(*document));
  }
  if (file_size > k_max_document_bytes) {
    return std::unexpected(too_large(path));
  }
  return DocumentSource(
      std::make_unique<State>(State{PlainFile{.descriptor = std::move(file), .size = file_size}}));
}

std::uint64_t DocumentSource::size() const noexcept {
  return std::visit(
      [](const auto& bytes) -> std::uint64_t {
        using Bytes = std::decay_t<decltype(bytes)>;
        if constexpr (std::is_same_v<Bytes, PlainFile>) {
          return bytes.size;
        } else {
          return bytes.size();
        }
      },
      state_->bytes);
}

std::expected<void, std::string> DocumentSource::copy(std::uint64_t offset,
                                                      std::span<char> into) const {
  if (const auto* file = std::get_if<PlainFile>(&state_->bytes)) {
    return file->copy(offset, into);
  }
  const std::string_view text = std::holds_alternative<PaddedBytes>(state_->bytes)
                                    ? std::get<PaddedBytes>(state_->bytes).view()
                                    : std::get<std::string_view>(state_->bytes);
  std::memcpy(into.data(), text.data() + offset, into.size());
  return {};
}

const PaddedBytes* DocumentSource::padded() const noexcept {
  return std::get_if<PaddedBytes>(&state_->bytes);
}

std::expected<PaddedBytes, std::string> DocumentSource::load_whole() const {
  PaddedBytes whole;
  const auto size = static_cast<std::size_t>(this->size());  // at most the 4 GiB document limit
  if (!whole.reserve(size)) {
    return std::unexpected(std::string("out of memory"));
  }
  if (auto copied = copy(0, {whole.spare(), size}); !copied) {
    return std::unexpected(std::move(copied.error()));
  }
  whole.grow_into(size);
  return whole;
}

}  // namespace kadu_json::internal
