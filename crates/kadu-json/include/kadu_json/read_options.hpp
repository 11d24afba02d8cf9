#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kadu_json {

// How far a read has come: `done` of `total` bytes of the stage, where
// `total` is 0 when not known in advance (input from a pipe).
struct ReadProgress {
  std::string_view stage;  // "parsing" the document as it is read
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// The largest document, in bytes after decompression, that one read takes in
// one piece: the most the JSON parser indexes at once.
inline constexpr std::uint64_t k_max_document_bytes = 0xFFFFFFFFU;

// The default limit on a document's size after decompression: room for
// captures of about 25 million samples (a 10 M-sample capture is 3.35 GB),
// while a small compressed file that expands without end is refused once it
// passes it.
inline constexpr std::uint64_t k_default_max_input_bytes = std::uint64_t{8} << 30;

struct ReadOptions {
  // Called now and then while a read runs (about every 65536 samples
  // parsed), never after it returns. May be empty.
  std::function<void(const ReadProgress&)> progress;
  // The most bytes a document may hold after decompression (whatever it is
  // read from: a file, a pipe, a .kadu file from a pipe); a larger one is
  // refused as soon as it passes the limit.
  std::uint64_t max_input_bytes = k_default_max_input_bytes;
  // Added to the message of a document larger than max_input_bytes, e.g. how
  // to raise the limit.
  std::string limit_advice{};
};

// "8 GiB", "1.5 MiB", "100 bytes": `bytes` for people, in the largest binary
// unit that leaves at least 1, with up to one decimal.
[[nodiscard]] std::string byte_size_text(std::uint64_t bytes);

}  // namespace kadu_json
