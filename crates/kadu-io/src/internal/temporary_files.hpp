#pragma once

// Internal to kadu_io: not part of the public API.

#include <signal.h>

#include <cstddef>

namespace kadu_io::internal {

// The live temporary files that remove_temporary_files() removes: a fixed
// table of path pointers that a signal handler may read at any moment.
inline constexpr std::size_t k_temporary_file_slots = 64;

// Makes `path` known until forget_temporary_file(); `path` must stay valid
// and unchanged until then. Returns the slot, or -1 when every slot is taken
// (the file is then removed only by its owner).
[[nodiscard]] int remember_temporary_file(const char* path) noexcept;
// Forgets the file of `slot` (from remember_temporary_file; -1 does nothing).
void forget_temporary_file(int slot) noexcept;

// Blocks the signals that remove_temporary_files_on_signals() handles while
// it exists, so that a file is created and remembered as one step.
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked() noexcept;
  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;
  ~TerminationSignalsBlocked();

 private:
  sigset_t previous_;  // the thread's mask before
};

}  // namespace kadu_io::internal
