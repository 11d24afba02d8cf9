#pragma once

// Internal to kadu_profile: not part of the public API.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kadu_profile::internal {

// Makes `values` hold `count` elements, keeping those it holds (new ones
// are value-initialised) and its memory when that is large enough, so a
// summary filled again and again reuses pages already in place. Fresh memory
// for a whole capture's summary is hundreds of megabytes, and touching that
// many 4 KiB pages one fault at a time costs more than the whole scan (a
// quarter of a second for 100 MB on a virtual machine), so where the system
// offers it that memory is asked for in huge pages first. The advice is only
// a hint: where it is refused the memory is the same, only slower to touch.
template <typename T>
void size_large(std::vector<T>& values, std::size_t count) {
  if (values.capacity() < count) {
    std::vector<T>().swap(values);
    values.reserve(count);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    const std::size_t bytes = count * sizeof(T);
    if (bytes >= 2 * huge_page) {
      const auto begin = reinterpret_cast<std::uintptr_t>(values.data());
      const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
      const std::uintptr_t end = (begin + bytes) & ~(huge_page - 1);
      if (first < end) {
        static_cast<void>(madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE));
      }
    }
#endif
  }
  values.resize(count);
}

}  // namespace kadu_profile::internal
