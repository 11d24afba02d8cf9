#pragma once

// Internal to kadu_json, not part of the public API.

#include "internal/document_source.hpp"
#include "internal/sample_columns.hpp"
#include "kadu_json/read_options.hpp"

#include <kadu_package/records.hpp>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kadu_json::internal {

// A large document is parsed a window at a time, so that the parser's index
// of it (four bytes for each of its tokens, about as large as the document)
// never exists for the whole. A window begins at the document's start or at
// a resume point: a place in a tile's samples list before which everything
// has been handed to the profile builder. Its text there starts with a made
// up prefix that opens the objects and arrays the place lies in,
// `{"tiles":[{"samples":[`, so that simdjson sees one document.

// The fields of the top-level object (the format version, then the report's)
// and of a tile object, as bit sets of the fields read so far.
inline constexpr std::size_t k_top_level_fields =
    1 + kadu_package::k_field_count<kadu_package::ProfileReport>;
inline constexpr std::size_t k_tile_fields = kadu_package::k_field_count<kadu_package::TileProfile>;

// Where a window may begin, and what the walk knows there.
struct ResumePoint {
  std::uint64_t offset = 0;        // the document's byte the window's own text begins at
  bool in_samples = false;         // false: the document's start
  bool after_samples = false;      // the samples list has ended; the tile goes on
  std::size_t tile = 0;            // index of the tile whose samples list it lies in
  std::uint64_t sample = 0;        // index of its next sample
  std::uint64_t samples_read = 0;  // in the whole document so far
  std::bitset<k_top_level_fields> top_level_seen;
  std::uint64_t clock_hz = 0;
  std::bitset<k_tile_fields> tile_seen;
  std::uint32_t physical_tile = 0;
  // Where the top-level object and the tile the point lies in start in the
  // document: the made-up prefix opens them, and a fault of theirs is named there.
  std::uint64_t top_level_start = 0;
  std::uint64_t tile_start = 0;
};

// The made-up text that opens a window at `point`.
[[nodiscard]] std::string resume_prefix(const ResumePoint& point);

// Where to end a window whose text is `text`, when the document goes on past
// it: a length of at least `keep` bytes, best just after a closing brace (the
// end of a sample, most likely), otherwise at a UTF-8 character boundary so
// that no character is split. Nothing when no such length is left.
[[nodiscard]] std::optional<std::size_t> window_cut(std::string_view text, std::size_t keep);

// When the parser finds a window's `text` ending inside a string: the length
// that ends it just before that string's opening quote (the last quote not
// escaped by a backslash). Nothing when that leaves fewer than `keep` bytes.
[[nodiscard]] std::optional<std::size_t> cut_before_open_string(std::string_view text,
                                                                std::size_t keep);

// Where the last token of a window's `text` begins, when that token may be
// cut short by the window's end (a number or literal); text.size() when the
// last token is complete (a string or punctuation). A fault before this is
// the document's own, not the window's.
[[nodiscard]] std::size_t last_token_start(std::string_view text) noexcept;

// Reports how far parsing has come, never going back: windows re-read the
// end of the one before. The figures are the source's (see
// DocumentSource::progress_at).
class ParseProgress {
 public:
  ParseProgress(const ReadOptions& options, const DocumentSource& source) noexcept
      : options_(options), source_(source) {}

  // Parsing has reached the document's byte `offset`.
  void at(std::uint64_t offset) {
    if (options_.progress && offset >= offset_) {
      offset_ = offset;
      const auto [done, total] = source_.progress_at(offset);
      options_.progress(ReadProgress{.stage = "parsing", .done = done, .total = total});
    }
  }
  // Parsing has ended at the document's end, `end`.
  void finish(std::uint64_t end) {
    if (options_.progress) {
      const auto [done, total] = source_.progress_at(end);
      options_.progress(
          ReadProgress{.stage = "parsing", .done = total > 0 ? total : done, .total = total});
    }
  }

 private:
  const ReadOptions& options_;
  const DocumentSource& source_;
  std::uint64_t offset_ = 0;
};

}  // namespace kadu_json::internal
