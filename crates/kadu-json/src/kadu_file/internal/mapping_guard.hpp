#pragma once

// Internal to kadu_json, not part of the public API: keeps a read of a
// mapped .kadu file that was cut short from ending the process.
//
// Reading a page of a mapping past the end of its file raises SIGBUS, whose
// default action ends the process: a capture truncated while open would
// take the tool, or a Python interpreter, down with it. A guarded mapping is
// covered by a process-wide SIGBUS handler: a fault inside it replaces the
// whole mapping with zero pages (a read then sees zeros, never a mix of old,
// new and missing bytes) and marks the guard, so that the owner's next check
// reports the change. Faults anywhere else go on to the handler that was
// installed before, or to the default action.

#include <cstddef>

namespace kadu_json::internal {

class MappingGuard {
 public:
  // Guards the `size` bytes mapped at `address`, installing the handler on
  // the first guard of the process. A process with more guarded mappings
  // open at once than the registry holds (k_guarded_mappings) leaves the
  // extra ones unguarded, as every mapping was before.
  MappingGuard(const void* address, std::size_t size) noexcept;
  MappingGuard(const MappingGuard&) = delete;
  MappingGuard& operator=(const MappingGuard&) = delete;
  // Stops guarding; the mapping must still be in place.
  ~MappingGuard();

  // True once a read of the mapping faulted (its file became shorter) and
  // the mapping was replaced with zeros.
  [[nodiscard]] bool faulted() const noexcept;

 private:
  static constexpr std::size_t k_none = ~std::size_t{0};
  std::size_t slot_ = k_none;
};

// How many mappings can be guarded at once: far more than any front door
// keeps open (one per open capture or tile range).
inline constexpr std::size_t k_guarded_mappings = 1024;

}  // namespace kadu_json::internal
