#include "kadu_json/profile_file.hpp"

#include "kadu_json/kadu_file.hpp"
#include "kadu_json/profile_reader.hpp"

#include <array>
#include <cstddef>
#include <fstream>

namespace kadu_json {
namespace {

bool ends_with(const std::filesystem::path& path, std::string_view suffix) {
  return path.native().ends_with(suffix);
}

// True when `path` is a regular file that starts like a binary capture file.
// Pipes and other special files are read as JSON: they cannot be mapped.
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

}  // namespace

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
