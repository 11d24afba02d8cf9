#pragma once

// Internal to kadu_json, not part of the public API: the identity of the
// capture in a .kadu message (kadu_package::CaptureId), as the writer
// records it and as a reader finds it.

#include "kadu_file/profile.capnp.h"

#include <kadu_package/capture_id.hpp>
#include <kadu_package/columnar_profile.hpp>

#include <expected>
#include <string>

namespace kadu_json::internal {

// The identity the writer records for `capture`: XXH3-128 over its clock,
// every table block, the chunk count and every chunk's first sample and
// column blocks, in the schema's order, each block with its length. A pass
// over the whole message; the captureId field itself is left out.
[[nodiscard]] kadu_package::CaptureId written_capture_id(kadu_file_schema::Capture::Reader capture);
// The same identity hashed over the columns of `profile` itself, equal to
// written_capture_id() of the message capture_message() makes of it.
[[nodiscard]] kadu_package::CaptureId written_capture_id(
    const kadu_package::ColumnarProfile& profile);

// The identity `capture` records; for a file written before identities were
// recorded, one derived from the same fields but for the chunk columns,
// of which only the lengths count (reading them would take a pass over the
// whole file on every open of a few tiles). Weaker: two such files that
// differ only in sample values share it. Fails when the recorded identity
// is not 16 bytes.
[[nodiscard]] std::expected<kadu_package::CaptureId, std::string> recorded_capture_id(
    kadu_file_schema::Capture::Reader capture);

}  // namespace kadu_json::internal
