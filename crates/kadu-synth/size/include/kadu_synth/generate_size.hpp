#pragma once

#include "kadu_synth/synthetic_profile.hpp"

#include <kadu_json/profile_writer.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kadu_synth {

// Bytes of the smallest JSON document (with `options`) of `tiles` tiles
// holding `samples_per_tile` samples each, every one no longer than
// smallest_synthetic_sample(), as the writer itself writes it.
// In doubles: the size may pass 2^64; below 2^53, where the document limit
// lies, it is exact.
[[nodiscard]] double smallest_document_bytes(std::uint64_t tiles, std::uint64_t samples_per_tile,
                                             std::uint64_t clock_hz,
                                             const kadu_json::WriteOptions& options);

// Why a generated profile cannot be had: it is too large for the form its
// output's name picks (a mistake in the request), or for the memory of
// this process.
struct GeneratedSizeProblem {
  enum class Kind { TooLargeForForm, OutOfMemory };
  Kind kind = Kind::TooLargeForForm;
  std::string message;
};

// Why the profile `options` describe cannot be written to `output` (in the
// form its name picks) or built on this machine, judged from the counts
// alone before anything is built; nothing when it may fit. A JSON document
// holds at most k_max_document_bytes, a .kadu file k_max_kadu_tiles tiles,
// and building must fit in the memory the process may take
// (build_memory_problem: the measured cost of the columns, and for .kadu of
// the message built in memory beside them). The document and tile bounds
// are lower bounds, so a profile refused for them could never be written;
// the memory bound is a measured estimate with a small margin.
[[nodiscard]] std::optional<GeneratedSizeProblem> generated_size_problem(
    const SyntheticProfileOptions& options, const std::string& output,
    const kadu_json::WriteOptions& write_options);

}  // namespace kadu_synth
