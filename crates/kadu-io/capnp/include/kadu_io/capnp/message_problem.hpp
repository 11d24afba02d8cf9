#pragma once

// For kadu's own builds only, never installed: what the Cap'n Proto
// library found wrong with a message it was reading, for an error message.

#include <kj/exception.h>

#include <string>
#include <string_view>

namespace kadu_io {

// The library's description without the condition it checked ("expected
// boundsCheck(...); Message contained ..." gives "Message contained ...").
inline std::string message_problem(const kj::Exception& exception) {
  const std::string_view description = exception.getDescription().cStr();
  const std::size_t reason = description.find("; ");
  return std::string(description.starts_with("expected ") && reason != std::string_view::npos
                         ? description.substr(reason + 2)
                         : description);
}

}  // namespace kadu_io
