#include "diff/diff_inputs.hpp"

#include "output.hpp"

#include <kadu_io/message_text.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>

namespace kadu_tool {
namespace {

// Whether the file at `path` opens as a calibration document; nothing for
// standard input. Only a regular file is looked into, as reading a pipe
// would take bytes its reader needs; a file that is none, or cannot be
// read, is a capture, whose read says why.
std::optional<bool> opens_as_database(const std::string& path) {
  if (path == k_standard_stream) {
    return std::nullopt;
  }
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    return false;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return false;
  }
  // The first field follows within a few bytes in every document kadu
  // writes; a longer run of whitespace first is no document of kadu's.
  std::array<char, 256> head{};
  std::size_t filled = 0;
  while (filled < head.size()) {
    const ssize_t got = ::read(descriptor, head.data() + filled, head.size() - filled);
    if (got <= 0) {
      break;
    }
    filled += static_cast<std::size_t>(got);  // positive, at most what was asked
  }
  ::close(descriptor);
  return kadu_json::opens_calibration_document(std::string_view(head.data(), filled));
}

}  // namespace

Outcome<InputKind> input_kinds(const std::string& base, const std::string& changed) {
  const std::optional<bool> base_database = opens_as_database(base);
  const std::optional<bool> changed_database = opens_as_database(changed);
  const bool database = base_database.value_or(changed_database.value_or(false));
  if (base_database.value_or(database) != changed_database.value_or(database)) {
    const bool base_is = *base_database;
    return std::unexpected(usage_failure(
        kadu_io::quoted_path(base_is ? base : changed) + " is a calibration database but " +
        kadu_io::quoted_path(base_is ? changed : base) +
        " is a capture; kadu diff compares two captures or two calibration databases"));
  }
  return database ? InputKind::CalibrationDatabase : InputKind::Capture;
}

Outcome<kadu_json::CalibrationDocument> load_calibration(const std::string& path,
                                                         const InputOptions& input) {
  auto document =
      path == k_standard_stream
          ? kadu_json::read_calibration_descriptor(STDIN_FILENO, path, input.max_input_bytes)
          : kadu_json::read_calibration_document(path, input.max_input_bytes);
  if (!document) {
    return std::unexpected(failure(std::move(document.error())));
  }
  return std::move(*document);
}

}  // namespace kadu_tool
