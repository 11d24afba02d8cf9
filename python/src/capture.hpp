#pragma once

#include <kadu_io/output_file.hpp>
#include <kadu_package/columnar_profile.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kadu_python {

// A capture opened from Python: its columns (a mapped .kadu file or the
// vectors a reader filled), the name it was opened under, for messages, and
// the file it was read from, which saving must not write over.
struct Capture {
  kadu_package::ColumnarProfile profile;
  std::string name;
  std::optional<kadu_io::StoredFile> source;
};

// A profile file that cannot be read, or bytes that are no profile; raised
// in Python as kadu.FormatError, a ValueError, with the tool's message.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises FormatError, naming the file, when the .kadu file `capture` was
// opened from changed since (kadu_json::check_kadu_file_unchanged).
void check_unchanged(const Capture& capture);

// `use()`'s result, between two checks that the capture's file did not
// change: a result computed while it changed is raised as that change,
// never returned. Every use of a capture's columns goes through here.
template <class Use>
auto checked_use(const Capture& capture, Use&& use) {
  check_unchanged(capture);
  auto result = std::forward<Use>(use)();
  check_unchanged(capture);
  return result;
}

}  // namespace kadu_python
