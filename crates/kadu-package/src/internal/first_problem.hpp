#pragma once

// Internal to kadu_package, not part of the public API.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kadu_package::internal {

// What check(index) finds wrong with part number `index` of something
// checked in parts, or nothing.
using PartCheck = std::function<std::optional<std::string>(std::size_t index)>;

// The problem of the lowest-numbered part in [0, count) that has one, as a
// loop over the parts in order would return it; nothing when none has.
// The parts are checked on up to `workers` threads (one when 0 or 1, or when
// no thread can be started), each taking the next part in order; a part
// after one already found faulty is skipped. `check` must be safe to call
// from several threads at once.
[[nodiscard]] std::optional<std::string> first_problem(std::size_t count, std::size_t workers,
                                                       const PartCheck& check);

// Samples below which checking a profile's chunks on one thread is quicker
// than starting another (about a millisecond of checks).
inline constexpr std::uint64_t k_samples_per_check_worker = std::uint64_t{1} << 18;

// The workers for checks of `count` parts holding `samples` samples in all:
// every hardware thread, at most one per part and one per
// k_samples_per_check_worker samples, and at least one.
[[nodiscard]] std::size_t check_workers(std::size_t count, std::uint64_t samples) noexcept;

}  // namespace kadu_package::internal
