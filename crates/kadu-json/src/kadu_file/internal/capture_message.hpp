#pragma once

// Internal to kadu_json, not part of the public API: a columnar profile as
// the message of a .kadu capture file, and the file's bytes.

#include "kadu_file/internal/file_header.hpp"

#include <kadu_package/columnar_profile.hpp>

#include <capnp/message.h>
#include <kj/io.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace kadu_json::internal {

// The message holding `profile`, which must keep the invariants validate()
// checks; its columns are copied in. Fails, saying which, when a column is
// longer than one block of a message holds (k_max_block_bytes).
[[nodiscard]] std::expected<std::unique_ptr<capnp::MallocMessageBuilder>, std::string>
capture_message(const kadu_package::ColumnarProfile& profile);

// The message of `profile` laid out as capture_message() lays it out, but
// with its blocks left unwritten, and where each block's bytes are to come
// from: write_capture() of it writes the same file without the copy of
// the columns. The profile must outlive it.
class CaptureLayout {
 public:
  struct PendingBlock {
    const capnp::byte* at = nullptr;
    capnp::Data::Reader values;
  };

  // Fails as capture_message() does.
  [[nodiscard]] static std::expected<CaptureLayout, std::string> of(
      const kadu_package::ColumnarProfile& profile);

  // Writes the header, then the message with every block in its place, to `out`.
  void write(kj::OutputStream& out) const;

 private:
  std::unique_ptr<capnp::MallocMessageBuilder> message_;
  std::vector<PendingBlock> blocks_;  // in the order of their places in memory
};

// Writes the header for `version`, then `message`, to `out`.
void write_capture(kj::OutputStream& out, capnp::MessageBuilder& message,
                   std::uint32_t version = k_kadu_format_version);

}  // namespace kadu_json::internal
