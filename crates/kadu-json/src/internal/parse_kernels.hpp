#pragma once

// Internal to kadu_json, not part of the public API.

#include "internal/document_source.hpp"
#include "kadu_json/read_options.hpp"

#include <kadu_package/columnar_builder.hpp>
#include <kadu_package/columnar_profile.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kadu_json::internal {

// The profile reader is compiled more than once, each time for other CPU
// features, and the reads use the fastest one the machine runs: "baseline"
// for any x86-64 (or other) CPU, "avx2" where simdjson's AVX2 kernel runs
// (its on-demand parser is compiled for one kernel only, chosen when it is
// compiled). Each kernel lives in a namespace of its own, so that no inline
// function compiled with AVX2 ever stands in for the baseline's. Only the
// walk over the parser's index differs between them: the index itself is
// built by the simdjson library, which picks its fastest kernel at run time
// whichever reader kernel runs.

// Bytes of the document one window covers; see document_window.hpp.
inline constexpr std::uint64_t k_window_bytes = std::uint64_t{16} << 20;

// What one kernel's read gives: the profile read (in the builder it was
// given), or the exact message of a fault in the document.
struct KernelOutcome {
  bool read = false;
  std::string error;
};

// Whether a second thread reads windows ahead of their turn, and where to
// count the windows it read that joined the profile (tests look).
struct ReadAheadSettings {
  bool on = false;
  std::uint64_t* joined = nullptr;
};

struct ParseKernel {
  std::string_view name;
  // Whether this machine's CPU runs the kernel.
  bool (*supported)();
  // Reads the document `source` holds into `builder`, which must be new,
  // `window_bytes` of it at a time; with read_ahead.on, a second thread
  // reads every other window ahead of its turn (see columnar_parse.hpp). (The kernel hands back no
  // profile: a ColumnarProfile's members are not the kernel's to compile.)
  KernelOutcome (*parse)(const DocumentSource& source, const ReadOptions& options,
                         std::uint64_t window_bytes, ReadAheadSettings read_ahead,
                         kadu_package::ColumnarProfileBuilder& builder);
};

// Every kernel compiled in, the baseline first.
[[nodiscard]] std::span<const ParseKernel> parse_kernels() noexcept;

// The last kernel of parse_kernels() this machine's CPU runs.
[[nodiscard]] const ParseKernel& fastest_parse_kernel() noexcept;

// How a read goes: the kernel and the window size; tests set both.
struct ParseSettings {
  const ParseKernel* kernel = nullptr;  // null: fastest_parse_kernel()
  std::uint64_t window_bytes = k_window_bytes;
  // Whether a second thread reads windows ahead; nothing: when the machine
  // has a second processor. The profile, and any fault's message, are the
  // same either way.
  std::optional<bool> two_threads;
  // Where to count the windows read ahead that joined the profile; may be null.
  std::uint64_t* windows_read_ahead = nullptr;
};

// Reads the document `source` holds into a columnar profile. A fault is
// named as a read of the whole document in one piece names it: by the same
// byte offset, value path and words. (Of several faults, the first one met
// is named, while a read in one piece names a fault in the bytes themselves,
// such as invalid UTF-8, before one in the values wherever it lies.)
[[nodiscard]] std::expected<kadu_package::ColumnarProfile, std::string> parse_columnar(
    const DocumentSource& source, const ReadOptions& options, const ParseSettings& settings = {});

}  // namespace kadu_json::internal
