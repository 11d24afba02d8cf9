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

namespace kadu_json::internal {

// The message holding `profile`, which must keep the invariants validate()
// checks; its columns are copied in. Fails, saying which, when a column is
// longer than one block of a message holds (k_max_block_bytes).
[[nodiscard]] std::expected<std::unique_ptr<capnp::MallocMessageBuilder>, std::string>
capture_message(const kadu_package::ColumnarProfile& profile);

// Writes the header for `version`, then `message`, to `out`.
void write_capture(kj::OutputStream& out, capnp::MessageBuilder& message,
                   std::uint32_t version = k_kadu_format_version);

}  // namespace kadu_json::internal
