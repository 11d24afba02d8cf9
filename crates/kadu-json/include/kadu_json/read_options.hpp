#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace kadu_json {

// How far a read has come: `done` of `total` bytes of the stage, where
// `total` is 0 when not known in advance (input from a pipe).
struct ReadProgress {
  std::string_view stage;  // "reading" the file, then "parsing" the document
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

struct ReadOptions {
  // Called now and then while a read runs (about every 16 MiB read and every
  // 65536 samples parsed), never after it returns. May be empty.
  std::function<void(const ReadProgress&)> progress;
};

// The largest document, in bytes after decompression, that one read accepts.
inline constexpr std::uint64_t k_max_document_bytes = 0xFFFFFFFFU;

}  // namespace kadu_json
