#include "internal/temporary_files.hpp"

#include "kadu_io/output_file.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace kadu_io {
namespace {

// Plain atomic pointers: the handler reads them without a lock, which only
// lock-free atomics allow in a signal handler.
static_assert(std::atomic<const char*>::is_always_lock_free);
constinit std::array<std::atomic<const char*>, internal::k_temporary_file_slots> g_live_files{};

// Every signal whose default action ends the process and that a run meets in
// practice: interrupts and hang-ups, a file-size or CPU-time limit (ulimit -f,
// ulimit -t), a closed pipe, and the alarm and user signals scripts send.
constexpr std::array k_termination_signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGXFSZ,
                                              SIGXCPU, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

sigset_t termination_signals() noexcept {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : k_termination_signals) {
    sigaddset(&signals, signal);
  }
  return signals;
}

extern "C" void remove_and_raise_again(int signal) {
  const int saved_errno = errno;
  remove_temporary_files();
  // The signal stays blocked until the handler returns; then its default
  // action ends the process with the status the signal gives.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  ::raise(signal);
  errno = saved_errno;
}

}  // namespace

void remove_temporary_files() noexcept {
  for (std::atomic<const char*>& slot : g_live_files) {
    if (const char* path = slot.load(std::memory_order_acquire); path != nullptr) {
      ::unlink(path);
    }
  }
}

std::expected<void, std::string> remove_temporary_files_on_signals() {
  struct sigaction handler {};
  handler.sa_handler = remove_and_raise_again;
  // The other two wait while one is handled, so no handler runs twice.
  handler.sa_mask = termination_signals();
  for (const int signal : k_termination_signals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) {
      return std::unexpected("cannot handle signals: " + std::generic_category().message(errno));
    }
    const bool default_action =
        (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    if (default_action && ::sigaction(signal, &handler, nullptr) != 0) {
      return std::unexpected("cannot handle signals: " + std::generic_category().message(errno));
    }
  }
  return {};
}

namespace internal {

int remember_temporary_file(const char* path) noexcept {
  for (std::size_t slot = 0; slot < g_live_files.size(); ++slot) {
    const char* empty = nullptr;
    if (g_live_files[slot].compare_exchange_strong(empty, path, std::memory_order_acq_rel)) {
      // At most k_temporary_file_slots (64), so the slot fits an int.
      return static_cast<int>(slot);
    }
  }
  return -1;
}

void forget_temporary_file(int slot) noexcept {
  if (slot >= 0) {
    g_live_files[static_cast<std::size_t>(slot)].store(nullptr, std::memory_order_release);
  }
}

TerminationSignalsBlocked::TerminationSignalsBlocked() noexcept {
  const sigset_t signals = termination_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, &previous_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace internal
}  // namespace kadu_io
