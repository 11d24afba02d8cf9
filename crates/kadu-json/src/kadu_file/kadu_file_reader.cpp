#include "internal/file_descriptor.hpp"
#include "kadu_file/internal/capture_reader.hpp"
#include "kadu_file/internal/file_header.hpp"
#include "kadu_file/internal/kadu_bytes.hpp"
#include "kadu_json/kadu_file.hpp"
#include "kadu_json/message_text.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

namespace kadu_json {
namespace {

using internal::Descriptor;

static_assert(k_kadu_magic_bytes == internal::k_kadu_magic.size());

std::string file_error(std::string_view name, std::string_view problem) {
  return quoted_path(name) + ": " + std::string(problem);
}

// A file mapped read-only, unmapped when the last profile viewing it goes.
class Mapping {
 public:
  Mapping(void* address, std::size_t size) noexcept : address_(address), size_(size) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (size_ > 0) {
      ::munmap(address_, size_);
    }
  }
  [[nodiscard]] std::span<const std::byte> bytes() const noexcept {
    return {static_cast<const std::byte*>(address_), size_};
  }

 private:
  void* address_;
  std::size_t size_;
};

std::expected<std::shared_ptr<const Mapping>, std::string> map_file(
    const std::filesystem::path& path) {
  const std::string name = path.string();
  const auto failure = [&name](int error) {
    return std::unexpected(file_error(name, std::generic_category().message(error)));
  };
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return failure(errno);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return failure(errno);
  }
  if (S_ISDIR(status.st_mode)) {
    return failure(EISDIR);
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(
        file_error(name, "a .kadu capture is read in place, which needs a regular file"));
  }
  // A regular file's size is never negative.
  const auto size = static_cast<std::size_t>(status.st_size);
  if (size == 0) {
    return std::make_shared<const Mapping>(nullptr, 0);
  }
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (address == MAP_FAILED) {
    return failure(errno);
  }
  return std::make_shared<const Mapping>(address, size);
}

}  // namespace

bool is_kadu_file(std::span<const std::byte> first_bytes) noexcept {
  return first_bytes.size() >= internal::k_kadu_magic.size() &&
         std::ranges::equal(first_bytes.first(internal::k_kadu_magic.size()),
                            internal::k_kadu_magic);
}

std::expected<kadu_package::ColumnarProfile, std::string> open_kadu_file(
    const std::filesystem::path& path, const KaduOpenOptions& options) {
  auto capture = open_kadu_capture(path, options);
  if (!capture) {
    return std::unexpected(std::move(capture.error()));
  }
  return std::move(capture->profile);
}

std::expected<KaduCapture, std::string> open_kadu_capture(const std::filesystem::path& path,
                                                          const KaduOpenOptions& options) {
  auto mapping = map_file(path);
  if (!mapping) {
    return std::unexpected(mapping.error());
  }
  const std::span<const std::byte> bytes = (*mapping)->bytes();
  // The capture first, so that a damaged file gets the checks' own words.
  auto profile = internal::read_capture(bytes, std::move(*mapping), options);
  if (!profile) {
    return std::unexpected(file_error(path.string(), profile.error()));
  }
  auto capture_id = internal::read_capture_id(bytes);
  if (!capture_id) {
    return std::unexpected(file_error(path.string(), capture_id.error()));
  }
  return KaduCapture{std::move(*profile), *capture_id};
}

std::expected<KaduOutline, std::string> read_kadu_outline(const std::filesystem::path& path) {
  auto mapping = map_file(path);
  if (!mapping) {
    return std::unexpected(mapping.error());
  }
  auto outline = internal::read_capture_outline((*mapping)->bytes());
  if (!outline) {
    return std::unexpected(file_error(path.string(), outline.error()));
  }
  auto capture_id = internal::read_capture_id((*mapping)->bytes());
  if (!capture_id) {
    return std::unexpected(file_error(path.string(), capture_id.error()));
  }
  outline->capture_id = *capture_id;
  return outline;
}

namespace internal {

std::expected<kadu_package::ColumnarProfile, std::string> open_kadu_bytes(
    std::span<const std::byte> bytes, std::string_view name, const KaduOpenOptions& options) {
  // Words, so that the message after the 16-byte header starts on an
  // 8-byte boundary, as it does in a mapped file.
  auto words = std::make_shared<std::vector<std::uint64_t>>((bytes.size() + 7) / 8);
  if (!bytes.empty()) {
    std::memcpy(words->data(), bytes.data(), bytes.size());
  }
  const std::span<const std::byte> aligned(reinterpret_cast<const std::byte*>(words->data()),
                                           bytes.size());
  auto profile = read_capture(aligned, std::move(words), options);
  if (!profile) {
    return std::unexpected(file_error(name, profile.error()));
  }
  return profile;
}

}  // namespace internal
}  // namespace kadu_json
