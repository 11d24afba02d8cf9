#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace kadu_tool {

// Why a command stopped: its message, one or more lines that main writes to
// standard error each after "kadu: ", and the exit status. Usage mistakes
// exit with 2, everything else with 1.
struct Failure {
  std::string text;
  int exit_status = 1;
};

inline constexpr int k_usage_status = 2;

// CLI11's messages repeat the arguments they refuse; one longer than this is
// cut wherever such a message is shown.
inline constexpr std::size_t k_parse_message_characters = 1024;

[[nodiscard]] inline Failure failure(std::string message, int exit_status = 1) {
  return Failure{std::move(message), exit_status};
}

[[nodiscard]] inline Failure usage_failure(std::string message) {
  return failure(std::move(message), k_usage_status);
}

template <class T>
using Outcome = std::expected<T, Failure>;

}  // namespace kadu_tool
