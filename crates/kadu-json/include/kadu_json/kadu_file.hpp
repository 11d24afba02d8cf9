#pragma once

#include <kadu_package/capture_id.hpp>
#include <kadu_package/columnar_profile.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kadu_json {

// The .kadu capture file (docs/kadu-format.md): a columnar profile in a form
// that opens by mapping the file, its columns used in place.

// How many first bytes of a file is_kadu_file needs.
inline constexpr std::size_t k_kadu_magic_bytes = 8;

// True when `first_bytes` (a file's first bytes, k_kadu_magic_bytes or more)
// begin as a .kadu capture file does. No JSON document, zstd frame or other
// text file begins so.
[[nodiscard]] bool is_kadu_file(std::span<const std::byte> first_bytes) noexcept;

// The most tiles a .kadu file holds: its tile offsets (8 bytes per tile and
// one more) fill one block of at most 2^29 - 1 bytes.
inline constexpr std::uint64_t k_max_kadu_tiles = ((std::uint64_t{1} << 29) - 1) / 8 - 1;

// Consecutive tiles [first, end) of a capture, in capture order.
struct TileRange {
  std::size_t first = 0;
  std::size_t end = 0;
};

struct KaduOpenOptions {
  // When given, the opened profile holds only these tiles, numbered from 0
  // in their capture order, their samples numbered from the range's first;
  // the chunks of other tiles are neither checked nor read. Otherwise the
  // whole capture.
  std::optional<TileRange> tiles;
};

// Writes `profile`, which must keep the invariants validate() checks, as a
// .kadu file at `path`; the file appears complete or not at all
// (kadu_io::OutputFile). Fails, naming the file, when the profile is not valid, when
// one of its columns is longer than a block of the file holds (2^29 - 1
// bytes, which the chunks of ColumnarProfileBuilder never are), or when the
// name asks for compression (".zst"), which a file used in place cannot have.
// The file's message is built in memory first, taking as much again as the
// file's size.
[[nodiscard]] std::expected<void, std::string> write_kadu_file(
    const kadu_package::ColumnarProfile& profile, const std::filesystem::path& path);

// Opens the .kadu file at `path` by mapping it read-only: the profile's
// columns view the mapping, which its storage keeps until the last copy of
// the profile goes. Reads eagerly only the header, the texts, the metadata
// lists, the tile table and the chunk table, and checks every offset,
// length, id and range of what the profile holds before returning it (for
// the whole file, a pass over every column). A file that is not a capture,
// is cut short, damaged or hostile gets an error naming the file and what
// is wrong, e.g. `"big.kadu": chunk 3: the kernel column holds 6 bytes, not
// a whole number of 4-byte values`. A tile range checks each chunk it
// touches whole, as the whole open does, and so refuses, in the same words,
// every such chunk the whole open refuses; chunks it does not touch are not
// checked.
//
// The file is used in place for as long as the profile lives, so it must be
// replaced (as every kadu writer and `mv` do), never truncated or rewritten
// in place (as `cp` onto it does). Such a change is caught, not trusted: the
// profile keeps the file open and check_kadu_file_unchanged tells whether it
// changed since the open; a read of a part cut off while in use sees zeros
// instead of ending the process with SIGBUS. A front door that keeps a
// profile checks before and after each use, and reports a change as the
// error; what was computed while the bytes changed is never an answer.
[[nodiscard]] std::expected<kadu_package::ColumnarProfile, std::string> open_kadu_file(
    const std::filesystem::path& path, const KaduOpenOptions& options = {});

// An opened .kadu capture with the identity its file records: the writer
// hashes every column as it writes (kadu_package::CaptureId). A file written
// before identities were recorded gets one derived from its clock, tables
// and chunk layout, which does not change with sample values alone. A task
// that opens tiles of a capture compares it with the outline's, so that a
// file replaced in between is found out.
struct KaduCapture {
  kadu_package::ColumnarProfile profile;
  kadu_package::CaptureId capture_id;
};

// open_kadu_file, with the identity read from the same mapping; errors as
// open_kadu_file gives them.
[[nodiscard]] std::expected<KaduCapture, std::string> open_kadu_capture(
    const std::filesystem::path& path, const KaduOpenOptions& options = {});

// Nothing when `profile` was not opened from a .kadu file, or its file is
// as it was when opened (the same file, of the same size and modification
// time, and no read of it found it cut short); otherwise an error naming
// the file, `"run.kadu": changed since it was opened ...`. One fstat.
[[nodiscard]] std::expected<void, std::string> check_kadu_file_unchanged(
    const kadu_package::ColumnarProfile& profile);

// What a .kadu capture holds, without its samples but each tile's first
// reading: enough to split the capture into tile ranges by sample count and
// to work out a query's time frame (the analysis library's query_time_frame) before
// any range is read.
struct KaduOutline {
  std::uint64_t clock_hz = 0;
  std::vector<std::uint32_t> physical_tile;   // per tile, capture order
  std::vector<std::uint64_t> tile_offsets;    // one more than tiles, from 0
  std::vector<std::uint32_t> first_readings;  // start_cycle of the first sample of each tile
                                              // that holds one, in capture order
  kadu_package::CaptureId capture_id;         // as open_kadu_capture gives it
  bool operator==(const KaduOutline&) const = default;
};

// The outline of the .kadu file at `path`, read through a mapping of the file:
// its header, tile table and chunk table are checked as open_kadu_file checks
// them, and one start_cycle is read per tile that holds samples; no other
// column is read or checked. Errors name the file as open_kadu_file's do.
// Takes a few values per tile and per chunk, whatever the samples.
[[nodiscard]] std::expected<KaduOutline, std::string> read_kadu_outline(
    const std::filesystem::path& path);

}  // namespace kadu_json
