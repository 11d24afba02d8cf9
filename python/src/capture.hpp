#pragma once

#include <kadu_package/columnar_profile.hpp>

#include <stdexcept>
#include <string>

namespace kadu_python {

// A capture opened from Python: its columns (a mapped .kadu file or the
// vectors a reader filled) and the name it was opened under, for messages.
struct Capture {
  kadu_package::ColumnarProfile profile;
  std::string name;
};

// A profile file that cannot be read, or bytes that are no profile; raised
// in Python as kadu.FormatError, a ValueError, with the tool's message.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kadu_python
