#include "kadu_file/internal/mapping_guard.hpp"

#include <signal.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace kadu_json::internal {
namespace {

// One guarded mapping. The handler reads the registry while other threads
// change it, so every field is a lock-free atomic: `begin` is published
// after `size` and withdrawn before the slot is given up, so a handler that
// sees a begin sees its size.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::size_t> size{0};
  std::atomic<bool> faulted{false};
};

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

std::array<Slot, k_guarded_mappings> g_slots;
// The disposition of SIGBUS before ours, written once before ours is
// installed and only read after.
struct sigaction g_previous {};

// Makes the fault at `address` harmless when it lies in a guarded mapping.
bool absorb_fault(std::uintptr_t address) noexcept {
  for (Slot& slot : g_slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0) {
      continue;
    }
    const std::size_t size = slot.size.load(std::memory_order_acquire);
    if (address - begin >= size) {
      continue;
    }
    // The whole mapping, not the page alone: zeros throughout are ids,
    // offsets and kinds that stay in range, a mix of file and zeros is not.
    // mmap is a system call, safe in a signal handler.
    void* zeros = ::mmap(reinterpret_cast<void*>(begin), size, PROT_READ,
                         MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (zeros == MAP_FAILED) {
      return false;
    }
    slot.faulted.store(true, std::memory_order_release);
    return true;
  }
  return false;
}

// What SIGBUS would have done without us.
void pass_on(int signal, siginfo_t* info, void* context) noexcept {
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
    return;
  }
  // The default action: restored, it takes effect when the faulting read
  // runs again on return, or at once for a SIGBUS that another process sent.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  if (info->si_code <= 0) {
    ::raise(signal);
  }
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  // Only a fault (si_code > 0) has an address; a SIGBUS sent by kill() holds
  // the sender's pid and uid there.
  if (info->si_code <= 0 || !absorb_fault(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
    pass_on(signal, info, context);
  }
}

void install_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction ours {};
    ours.sa_sigaction = on_bus_error;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&ours.sa_mask);
    ::sigaction(SIGBUS, &ours, &g_previous);
  });
}

}  // namespace

MappingGuard::MappingGuard(const void* address, std::size_t size) noexcept {
  if (address == nullptr || size == 0) {
    return;
  }
  install_handler();
  for (std::size_t index = 0; index < g_slots.size(); ++index) {
    Slot& slot = g_slots[index];
    bool free = false;
    if (slot.taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
      slot.faulted.store(false, std::memory_order_relaxed);
      slot.size.store(size, std::memory_order_release);
      slot.begin.store(reinterpret_cast<std::uintptr_t>(address), std::memory_order_release);
      slot_ = index;
      return;
    }
  }
}

MappingGuard::~MappingGuard() {
  if (slot_ == k_none) {
    return;
  }
  Slot& slot = g_slots[slot_];
  slot.begin.store(0, std::memory_order_release);
  slot.size.store(0, std::memory_order_release);
  slot.taken.store(false, std::memory_order_release);
}

bool MappingGuard::faulted() const noexcept {
  return slot_ != k_none && g_slots[slot_].faulted.load(std::memory_order_acquire);
}

}  // namespace kadu_json::internal
