#include <kadu_io/file_descriptor.hpp>
#include <kadu_io/message_text.hpp>
#include "kadu_file/internal/capture_reader.hpp"
#include "kadu_file/internal/file_header.hpp"
#include "kadu_file/internal/kadu_bytes.hpp"
#include "kadu_file/internal/mapping_guard.hpp"
#include "kadu_json/kadu_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kadu_json {
namespace {

using kadu_io::Descriptor;

static_assert(k_kadu_magic_bytes == internal::k_kadu_magic.size());

std::string file_error(std::string_view name, std::string_view problem) {
  return kadu_io::quoted_path(name) + ": " + std::string(problem);
}

// What tells one state of a file from another: which file it is, its size,
// and the time every write or truncation moves. Not the change time, which
// also moves when the file is unlinked, as replacing it by name does: a
// profile of the file replaced is still the file it read.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  explicit FileState(const struct stat& status) noexcept
      : device(status.st_dev),
        inode(status.st_ino),
        size(status.st_size),
        modified(status.st_mtim) {}

  bool operator==(const FileState& other) const noexcept {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

// A file mapped read-only, unmapped when the last profile viewing it goes.
// It keeps the file open, to tell by its state whether the file changed
// since the mapping was made, and guards the mapping against the file
// becoming shorter (MappingGuard).
class MappedFile final : public internal::CaptureSource {
 public:
  MappedFile(std::string name, kadu_io::Descriptor file, const struct stat& status, void* address,
             std::size_t size) noexcept
      : name_(std::move(name)),
        file_(std::move(file)),
        state_(status),
        mapping_(address, size),
        guard_(address, size) {}
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() override = default;
  [[nodiscard]] std::span<const std::byte> bytes() const noexcept override {
    return {static_cast<const std::byte*>(mapping_.address), mapping_.size};
  }
  [[nodiscard]] std::optional<std::string> changed() const override {
    struct stat status {};
    if (guard_.faulted() || ::fstat(file_.get(), &status) != 0 || !(FileState(status) == state_)) {
      return file_error(name_, k_changed_problem);
    }
    return std::nullopt;
  }

 private:
  static constexpr std::string_view k_changed_problem =
      "changed since it was opened (a .kadu capture is read in place: replace the file, do not "
      "rewrite or truncate it); open it again";

  std::string name_;
  kadu_io::Descriptor file_;
  // Unmaps when it goes, which is after guard_ (members go in reverse): the
  // handler must never take the freed range, which another mapping may
  // reuse, for this one.
  struct Mapping {
    void* address;
    std::size_t size;
    Mapping(void* mapped, std::size_t bytes) noexcept : address(mapped), size(bytes) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
      if (size > 0) {
        ::munmap(address, size);
      }
    }
  };

  FileState state_;
  Mapping mapping_;
  internal::MappingGuard guard_;
};

// Bytes held in memory, which never change.
class MemoryBytes final : public internal::CaptureSource {
 public:
  explicit MemoryBytes(std::span<const std::byte> bytes)
      : words_((bytes.size() + 7) / 8), size_(bytes.size()) {
    if (!bytes.empty()) {
      std::memcpy(words_.data(), bytes.data(), bytes.size());
    }
  }
  // Words, so that the message after the 16-byte header starts on an
  // 8-byte boundary, as it does in a mapped file.
  [[nodiscard]] std::span<const std::byte> bytes() const noexcept override {
    return {reinterpret_cast<const std::byte*>(words_.data()), size_};
  }
  [[nodiscard]] std::optional<std::string> changed() const override { return std::nullopt; }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t size_;
};

std::expected<std::shared_ptr<const MappedFile>, std::string> map_file(
    const std::filesystem::path& path) {
  const std::string name = path.string();
  const auto failure = [&name](int error) {
    return std::unexpected(file_error(name, std::generic_category().message(error)));
  };
  kadu_io::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  void* address = nullptr;
  if (size > 0) {
    address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (address == MAP_FAILED) {
      return failure(errno);
    }
    // A capture is read in long runs of its columns, and every small page
    // first touched costs a fault (dearer still under a hypervisor's shadow
    // page tables): a file cached in 2 MiB folios is mapped 2 MiB at a time
    // and opens and scans several times faster. Asked for huge pages, the
    // kernel reads what is not yet cached through this mapping into folios
    // that large, for this open and every later one. Only advice: refused,
    // nothing changes.
    (void)::madvise(address, size, MADV_HUGEPAGE);
  }
  return std::make_shared<const MappedFile>(name, std::move(file), status, address, size);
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
  const std::shared_ptr<const MappedFile> file = std::move(*mapping);
  // The capture first, so that a damaged file gets the checks' own words.
  auto profile = internal::read_capture(file, options);
  auto capture_id = internal::read_capture_id(file->bytes());
  // A change while the file was read may have shown the checks bytes of
  // two states, or zeros, and paired the capture with another's identity:
  // the change is the error, whatever they found.
  if (auto changed = file->changed()) {
    return std::unexpected(std::move(*changed));
  }
  if (!profile) {
    return std::unexpected(file_error(path.string(), profile.error()));
  }
  if (!capture_id) {
    return std::unexpected(file_error(path.string(), capture_id.error()));
  }
  return KaduCapture{std::move(*profile), *capture_id};
}

std::expected<void, std::string> check_kadu_file_unchanged(
    const kadu_package::ColumnarProfile& profile) {
  const internal::CaptureSource* source = internal::capture_source(profile);
  if (source == nullptr) {
    return {};
  }
  if (auto changed = source->changed()) {
    return std::unexpected(std::move(*changed));
  }
  return {};
}

std::expected<KaduOutline, std::string> read_kadu_outline(const std::filesystem::path& path) {
  auto mapping = map_file(path);
  if (!mapping) {
    return std::unexpected(mapping.error());
  }
  auto outline = internal::read_capture_outline((*mapping)->bytes());
  // The identity before the check, as for an open: the outline's tiles and
  // its identity are then of one state of the file.
  auto capture_id = internal::read_capture_id((*mapping)->bytes());
  if (auto changed = (*mapping)->changed()) {
    return std::unexpected(std::move(*changed));
  }
  if (!outline) {
    return std::unexpected(file_error(path.string(), outline.error()));
  }
  if (!capture_id) {
    return std::unexpected(file_error(path.string(), capture_id.error()));
  }
  outline->capture_id = *capture_id;
  return outline;
}

namespace internal {

std::expected<kadu_package::ColumnarProfile, std::string> open_kadu_bytes(
    std::span<const std::byte> bytes, std::string_view name, const KaduOpenOptions& options) {
  auto profile = read_capture(std::make_shared<const MemoryBytes>(bytes), options);
  if (!profile) {
    return std::unexpected(file_error(name, profile.error()));
  }
  return profile;
}

}  // namespace internal
}  // namespace kadu_json
