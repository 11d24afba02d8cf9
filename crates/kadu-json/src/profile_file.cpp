#include "kadu_json/profile_file.hpp"

#include <kadu_io/file_descriptor.hpp>
#include <kadu_io/message_text.hpp>
#include "internal/document_source.hpp"
#include "internal/parse_kernels.hpp"
#include "kadu_file/internal/capture_reader.hpp"
#include "kadu_json/kadu_file.hpp"
#include "kadu_json/profile_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace kadu_json {
namespace {

bool ends_with(const std::filesystem::path& path, std::string_view suffix) {
  return path.native().ends_with(suffix);
}

// True when `path` is a regular file that starts like a binary capture file.
// Pipes and other special files cannot be mapped: read_profile_descriptor
// tells their forms apart.
bool holds_kadu_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return false;
  }
  std::array<char, k_kadu_magic_bytes> first{};
  std::ifstream file(path, std::ios::binary);
  file.read(first.data(), static_cast<std::streamsize>(first.size()));
  return file.gcount() == static_cast<std::streamsize>(first.size()) &&
         is_kadu_file(std::as_bytes(std::span(first)));
}

std::string named(std::string_view name, std::string_view problem) {
  return kadu_io::quoted_path(std::filesystem::path(name)) + ": " + std::string(problem);
}

// Reads up to `size` bytes; 0 only at the end of the file, -1 with errno set.
ssize_t read_some(int descriptor, char* into, std::size_t size) {
  ssize_t got = 0;
  do {
    got = ::read(descriptor, into, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(descriptor, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));  // never more than asked
  }
  return true;
}

// How much of a capture's start is kept to learn its length from: its header
// and segment table take a few hundred bytes.
constexpr std::size_t k_capture_start_bytes = std::size_t{64} << 10;

// A binary capture file from a pipe, whose first bytes `head` have been read:
// copied to a file in memory, which is then mapped as any capture file is.
std::expected<kadu_package::ColumnarProfile, std::string> open_kadu_stream(
    int descriptor, std::string_view name, std::string_view head, const ReadOptions& options) {
  const kadu_io::Descriptor memory(::memfd_create("kadu-input", MFD_CLOEXEC));
  if (memory.get() < 0 || !write_all(memory.get(), head)) {
    return std::unexpected(named(name, std::generic_category().message(errno)));
  }
  std::uint64_t size = head.size();
  // The stream's first bytes, to learn the capture's length from: nothing
  // past it is read, so a stream that goes on never fills memory.
  std::vector<std::byte> start(head.size());
  std::memcpy(start.data(), head.data(), head.size());
  std::vector<char> piece(std::size_t{1} << 20);
  while (size <= internal::capture_bytes_from_start(start)) {
    const ssize_t got = read_some(descriptor, piece.data(), piece.size());
    if (got < 0) {
      return std::unexpected(named(name, std::generic_category().message(errno)));
    }
    if (got == 0) {
      break;
    }
    const auto count = static_cast<std::size_t>(got);  // never more than asked
    size += count;
    if (size > options.max_input_bytes) {
      return std::unexpected(named(name, "the file is larger than the input size limit of " +
                                             byte_size_text(options.max_input_bytes) + " (" +
                                             std::to_string(options.max_input_bytes) + " bytes)" +
                                             options.limit_advice));
    }
    if (!write_all(memory.get(), {piece.data(), count})) {
      return std::unexpected(named(name, std::generic_category().message(errno)));
    }
    const std::size_t kept =
        std::min(count, k_capture_start_bytes - std::min(start.size(), k_capture_start_bytes));
    const auto* bytes = reinterpret_cast<const std::byte*>(piece.data());
    start.insert(start.end(), bytes, bytes + kept);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(memory.get());
  auto profile = open_kadu_file(path);
  if (!profile) {
    // The message names the memory file: name the input instead.
    std::string error = std::move(profile.error());
    const std::string memory_name = kadu_io::quoted_path(path);
    if (error.starts_with(memory_name)) {
      error.replace(0, memory_name.size(), kadu_io::quoted_path(std::filesystem::path(name)));
    }
    return std::unexpected(std::move(error));
  }
  return profile;
}

}  // namespace

std::expected<kadu_package::ColumnarProfile, std::string> read_profile_descriptor(
    int descriptor, std::string_view name, const ReadOptions& options) {
  std::array<char, 64> head{};
  std::size_t head_size = 0;
  while (head_size < head.size()) {
    const ssize_t got = read_some(descriptor, head.data() + head_size, head.size() - head_size);
    if (got < 0) {
      return std::unexpected(named(name, std::generic_category().message(errno)));
    }
    if (got == 0) {
      break;
    }
    head_size += static_cast<std::size_t>(got);  // never more than asked
  }
  const std::string_view first(head.data(), head_size);
  if (head_size >= k_kadu_magic_bytes &&
      is_kadu_file(std::as_bytes(std::span(head.data(), k_kadu_magic_bytes)))) {
    return open_kadu_stream(descriptor, name, first, options);
  }
  // The source closes its own copy of the descriptor; the caller keeps theirs.
  kadu_io::Descriptor own(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
  if (own.get() < 0) {
    return std::unexpected(named(name, std::generic_category().message(errno)));
  }
  auto source = internal::DocumentSource::open_descriptor(std::move(own), name, first, options);
  if (!source) {
    return std::unexpected(std::move(source.error()));
  }
  auto profile = internal::parse_columnar(*source, options);
  if (!profile) {
    return std::unexpected(named(name, profile.error()));
  }
  return profile;
}

ProfileForm output_form(const std::filesystem::path& path) {
  if (ends_with(path, ".kadu")) {
    return ProfileForm::Kadu;
  }
  return ends_with(path, ".zst") ? ProfileForm::JsonZstd : ProfileForm::Json;
}

std::expected<kadu_package::ColumnarProfile, std::string> read_profile_file(
    const std::filesystem::path& path, const ReadOptions& options) {
  if (holds_kadu_file(path)) {
    return open_kadu_file(path);
  }
  // A pipe or other special file (a FIFO, /dev/stdin) may hold any form,
  // which only its first bytes can tell.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
      !std::filesystem::is_directory(status)) {
    const kadu_io::Descriptor special(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (special.get() >= 0) {
      return read_profile_descriptor(special.get(), path.string(), options);
    }
  }
  return read_columnar_profile(path, options);
}

std::expected<void, std::string> write_profile_file(const kadu_package::ColumnarProfile& profile,
                                                    const std::filesystem::path& path,
                                                    const WriteOptions& options) {
  if (output_form(path) == ProfileForm::Kadu) {
    return write_kadu_file(profile, path);
  }
  // The JSON writer compresses by the same rule of the name.
  return write_profile(profile, path, options);
}

}  // namespace kadu_json
