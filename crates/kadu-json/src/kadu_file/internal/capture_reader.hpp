#pragma once

// Internal to kadu_json, not part of the public API: the checks and views
// that turn the bytes of a .kadu capture file into a columnar profile. The
// mapped file and a copy in memory both come through here.

#include "kadu_json/kadu_file.hpp"

#include <kadu_package/capture_id.hpp>
#include <kadu_package/columnar_profile.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kadu_json::internal {

// The bytes of a capture file as a profile read from them views them: a
// mapped file, or a copy in memory.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // The whole file, starting on an 8-byte boundary.
  [[nodiscard]] virtual std::span<const std::byte> bytes() const noexcept = 0;
  // Nothing while the bytes still hold what they held when the source was
  // made; otherwise the whole error, naming the file.
  [[nodiscard]] virtual std::optional<std::string> changed() const = 0;
};

// The profile stored in `source`, or the tiles `options` asks for, its
// columns viewing the source's bytes in place; the source becomes part of
// the profile's storage. Checks every offset, length, id and range the
// result can reach, once; errors say what is wrong, without naming the
// file. Never throws for a damaged file.
[[nodiscard]] std::expected<kadu_package::ColumnarProfile, std::string> read_capture(
    std::shared_ptr<const CaptureSource> source, const KaduOpenOptions& options);

// The source `profile` was read from by read_capture, or null for a profile
// built any other way. Copies of a profile share their source.
[[nodiscard]] const CaptureSource* capture_source(const kadu_package::ColumnarProfile& profile);

// What the capture in `file` holds, read from its tile table and chunk
// table and the first start_cycle of each tile; nothing else of the chunks
// is read or checked. Errors as read_capture gives them.
[[nodiscard]] std::expected<KaduOutline, std::string> read_capture_outline(
    std::span<const std::byte> file);

// The identity of the capture in `file` (recorded_capture_id). Errors as
// read_capture gives them.
[[nodiscard]] std::expected<kadu_package::CaptureId, std::string> read_capture_id(
    std::span<const std::byte> file);

// How many bytes a capture file whose first bytes are `start` holds in all,
// as far as they tell: exact once they hold the header and the message's
// segment table, otherwise more than start.size(). A reader of a stream
// stops there, so that bytes past the message never pile up.
[[nodiscard]] std::uint64_t capture_bytes_from_start(std::span<const std::byte> start);

}  // namespace kadu_json::internal
