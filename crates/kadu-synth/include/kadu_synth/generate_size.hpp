#pragma once

#include "failure.hpp"

#include <kadu_json/profile_writer.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kadu_tool {

// Bytes of the smallest JSON document (with `options`) of `tiles` tiles
// holding `samples_per_tile` samples each, every one no longer than
// kadu_synth::smallest_synthetic_sample(), as the writer itself writes it.
// In doubles: the size may pass 2^64; below 2^53, where the document limit
// lies, it is exact.
[[nodiscard]] double smallest_document_bytes(std::uint64_t tiles, std::uint64_t samples_per_tile,
                                             std::uint64_t clock_hz,
                                             const kadu_json::WriteOptions& options);

// Why the profile `options` describe cannot be written to `output` (in the
// form its name picks) or built on this machine, judged from the counts
// alone before anything is built; nothing when it may fit. A JSON document
// holds at most k_max_document_bytes, a .kadu file k_max_kadu_tiles tiles,
// and building must fit in the memory the process may take
// (kadu_synth::build_memory_problem: the measured cost of the columns, and for
// .kadu of the message built in memory beside them). The document and tile
// bounds are lower bounds, so a profile refused for them could never be
// written; the memory bound is a measured estimate with a small margin.
[[nodiscard]] std::optional<Failure> generated_size_problem(
    const kadu_synth::SyntheticProfileOptions& options, const std::string& output,
    const kadu_json::WriteOptions& write_options);

}  // namespace kadu_tool
