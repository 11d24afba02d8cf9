#include "internal/padded_bytes.hpp"

#include <zstd.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace kadu_json::internal {
namespace {

constexpr std::size_t k_read_chunk = std::size_t{16} << 20;
constexpr std::array<unsigned char, 4> k_zstd_magic = {0x28, 0xB5, 0x2F, 0xFD};

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  [[nodiscard]] int get() const noexcept { return descriptor_; }

 private:
  int descriptor_;
};

std::string file_error(const std::filesystem::path& path, std::string_view problem) {
  return "\"" + path.string() + "\": " + std::string(problem);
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

}  // namespace

PaddedBytes::PaddedBytes(PaddedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PaddedBytes& PaddedBytes::operator=(PaddedBytes&& other) noexcept {
  if (this != &other) {
    this->~PaddedBytes();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PaddedBytes::~PaddedBytes() {
  if (data_ != nullptr) {
    ::munmap(data_, capacity_);
  }
}

bool PaddedBytes::reserve(std::size_t size) {
  if (size + k_padding <= capacity_) {
    return true;
  }
  const std::size_t capacity = size + k_padding;
  void* grown = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) {
    return false;
  }
  // Only a request: without transparent huge pages the buffer works as well.
  static_cast<void>(::madvise(grown, capacity, MADV_HUGEPAGE));
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  clear_padding();
  return true;
}

void PaddedBytes::grow_into(std::size_t bytes) noexcept {
  size_ += bytes;
  clear_padding();
}

void PaddedBytes::clear_padding() noexcept {
  if (capacity_ > 0) {
    std::memset(data_ + size_, 0, k_padding);
  }
}

bool PaddedBytes::append(std::string_view bytes) {
  if (!reserve(size_ + bytes.size())) {
    return false;
  }
  std::memcpy(spare(), bytes.data(), bytes.size());
  grow_into(bytes.size());
  return true;
}

std::expected<PaddedBytes, std::string> load_document(const std::filesystem::path& path,
                                                      const ReadOptions& options) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  // Only a regular file knows its size; a pipe is read to its end.
  const std::uint64_t file_size =
      S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;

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
    return decompress(path, file.get(), head, file_size, options);
  }

  if (file_size > k_max_document_bytes) {
    return std::unexpected(too_large(path));
  }
  PaddedBytes document;
  if (!document.reserve(std::max<std::size_t>(static_cast<std::size_t>(file_size), head.size())) ||
      !document.append(head)) {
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
        read_some(file.get(), document.spare(), std::min(document.spare_size(), k_read_chunk));
    if (!got) {
      return std::unexpected(system_error(path, got.error()));
    }
    if (*got == 0) {
      break;
    }
    document.grow_into(*got);
    report(options, document.size(), file_size);
  }
  if (document.size() > k_max_document_bytes) {
    return std::unexpected(too_large(path));
  }
  return document;
}

}  // namespace kadu_json::internal
