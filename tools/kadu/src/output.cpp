#include "output.hpp"

#include "table.hpp"

#include <kadu_json/message_text.hpp>
#include <kadu_json/profile_file.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace kadu_tool {
namespace {

bool is_standard_output(const std::string& path) {
  return path.empty() || path == k_standard_stream;
}

// The file that `path` opens, through any link; the input "-" is standard
// input.
std::optional<struct stat> file_of(const std::string& path, bool input) {
  struct stat status {};
  const int found = input && path == k_standard_stream ? ::fstat(STDIN_FILENO, &status)
                                                       : ::stat(path.c_str(), &status);
  return found == 0 ? std::optional(status) : std::nullopt;
}

}  // namespace

Outcome<kadu_json::OutputFile> open_output(const std::string& path) {
  if (is_standard_output(path)) {
    return kadu_json::OutputFile::standard_output();
  }
  auto file = kadu_json::OutputFile::create(path);
  if (!file) {
    return std::unexpected(failure(std::move(file.error())));
  }
  return std::move(*file);
}

Outcome<void> emit(std::string_view text, const std::string& path) {
  auto file = open_output(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  if (auto written = file->write(text); !written) {
    return std::unexpected(failure(written.error()));
  }
  if (auto committed = file->commit(); !committed) {
    return std::unexpected(failure(committed.error()));
  }
  return {};
}

Outcome<void> write_profile_output(const kadu_package::ColumnarProfile& profile,
                                   const std::string& path, int indent) {
  const kadu_json::WriteOptions options{.indent = indent};
  std::expected<void, std::string> written;
  if (is_standard_output(path)) {
    kadu_json::OutputFile file = kadu_json::OutputFile::standard_output();
    written = kadu_json::write_profile(profile, file, options);
  } else {
    written = kadu_json::write_profile_file(profile, path, options);
  }
  if (!written) {
    return std::unexpected(failure(std::move(written.error())));
  }
  return {};
}

std::optional<Failure> refuse_output_over_inputs(const std::string& path,
                                                 std::span<const std::string> inputs) {
  if (is_standard_output(path)) {
    return std::nullopt;
  }
  const auto output = file_of(path, false);
  // Only a regular file is replaced; a device both read and written is the
  // user's to ask for.
  if (!output || !S_ISREG(output->st_mode)) {
    return std::nullopt;
  }
  for (const std::string& input : inputs) {
    const auto read = file_of(input, true);
    if (read && read->st_dev == output->st_dev && read->st_ino == output->st_ino) {
      const std::string what = input == k_standard_stream
                                   ? std::string("standard input")
                                   : "the profile " + kadu_json::quoted_path(input);
      return usage_failure("the output " + kadu_json::quoted_path(path) + " is the same file as " +
                           what + ", which this command reads; name another output file");
    }
  }
  return std::nullopt;
}

}  // namespace kadu_tool
