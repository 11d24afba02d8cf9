#pragma once

// Internal to kadu_json, not part of the public API. A parse kernel's entry
// point, compiled once per kernel like strict_reader.hpp.

#include "internal/document_source.hpp"
#include "internal/document_window.hpp"
#include "internal/kernel/columnar_walk.hpp"
#include "internal/kernel/strict_reader.hpp"
#include "internal/kernel/strict_reader_definitions.hpp"
#include "internal/padded_bytes.hpp"
#include "internal/parse_kernels.hpp"
#include "internal/text_cache.hpp"

#include <kadu_package/columnar_builder.hpp>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace kadu_json::internal::KADU_JSON_KERNEL {
namespace {

static_assert(simdjson::SIMDJSON_PADDING <= k_padding);
static_assert(k_max_document_bytes <= simdjson::SIMDJSON_MAXSIZE_BYTES);

// The shortest a sample of a profile document is written (no texts, zero
// numbers, no metadata or activities): a bound on how many samples a
// document of a given size holds, to reserve the builder's columns by.
constexpr std::uint64_t k_shortest_sample_bytes = 160;

// The most a window grows to hold one sample, or one stretch between samples:
// a document whose value runs on past it is refused, so that an endless
// string or number never claims more memory than this.
// Reading a window takes about six times its size (the text, its padding,
// simdjson's index), so 32 MiB keeps a refused input well under 1 GB; no
// sample of a real capture comes near it.
constexpr std::uint64_t k_longest_window = std::uint64_t{32} << 20;

// A number or literal longer than this is no JSON value of a profile: a
// fault in it is the document's own, wherever the window ends.
constexpr std::size_t k_longest_token = 4096;

// Reads with no progress reports: a window read again for its fault's message.
const ReadOptions k_quiet{};

// The text of one window, and where it lies in the document.
class Window {
 public:
  // Fills the window from `source` at `point` with up to `bytes` of the
  // document. Returns whether it reaches the document's end.
  // A stream keeps the document from `keep_from` on (see DocumentSource::read).
  std::expected<bool, std::string> fill(const DocumentSource& source, const ResumePoint& point,
                                        std::uint64_t bytes,
                                        std::optional<std::uint64_t> keep_from = std::nullopt) {
    place_.offset = point.offset;
    // A document held whole and padded is parsed where it is.
    if (!point.in_samples && source.padded() != nullptr && source.padded()->size() <= bytes) {
      in_place_ = source.padded();
      place_.text = in_place_->view();
      place_.prefix_size = 0;
      return true;
    }
    in_place_ = nullptr;
    const std::string prefix = point.in_samples ? resume_prefix(point) : std::string();
    const auto length =
        static_cast<std::size_t>(bytes);  // at most k_longest_window or the document
    buffer_.clear();
    if (!buffer_.reserve(prefix.size() + length) || !buffer_.append(prefix)) {
      return std::unexpected(std::string("out of memory"));
    }
    auto read =
        source.read(point.offset, {buffer_.spare(), length}, keep_from.value_or(point.offset));
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    buffer_.grow_into(*read);
    place_.text = buffer_.view();
    place_.prefix_size = prefix.size();
    return *read < length;
  }

  // Ends the window's text at `length` bytes.
  void cut(std::size_t length) {
    buffer_.truncate(length);
    place_.text = buffer_.view();
  }

  [[nodiscard]] simdjson::padded_string_view padded() const noexcept {
    const PaddedBytes& bytes = in_place_ != nullptr ? *in_place_ : buffer_;
    return simdjson::padded_string_view(bytes.data(), place_.text.size(), bytes.capacity());
  }
  [[nodiscard]] const WindowPlace& place() const noexcept { return place_; }

 private:
  PaddedBytes buffer_;
  const PaddedBytes* in_place_ = nullptr;
  WindowPlace place_;
};

// Where the first byte other than whitespace lies from `offset` on; nothing
// when there is none to the document's end.
std::expected<std::optional<std::uint64_t>, std::string> text_after(const DocumentSource& source,
                                                                    std::uint64_t offset) {
  std::string piece(std::size_t{1} << 16, '\0');
  for (;;) {
    auto read = source.read(offset, piece);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    if (*read == 0) {
      return std::nullopt;
    }
    const std::size_t text = std::string_view(piece).substr(0, *read).find_first_not_of(" \t\r\n");
    if (text != std::string_view::npos) {
      return offset + text;
    }
    offset += *read;
  }
}

// How building a window's index went.
enum class Indexed {
  Done,      // the index is built
  TooShort,  // the window holds no place to end it at: it must grow
  Failed,    // simdjson found a fault in the text
};

// Builds the parser's index of `window`: unless the window reaches the
// document's end, first ending it where it most likely lies between samples,
// and again before the string it ends in, when it does.
Indexed index_window(Window& window, bool final, od::parser& parser, od::document& document,
                     simdjson::error_code& code) {
  const std::size_t keep = window.place().prefix_size + 1;
  if (!final) {
    const auto cut = window_cut(window.place().text, keep);
    if (!cut) {
      return Indexed::TooShort;
    }
    window.cut(*cut);
  }
  code = parser.iterate(window.padded()).get(document);
  if (code == simdjson::UNCLOSED_STRING && !final) {
    const auto cut = cut_before_open_string(window.place().text, keep);
    if (!cut) {
      return Indexed::TooShort;
    }
    window.cut(*cut);
    code = parser.iterate(window.padded()).get(document);
  }
  return code == simdjson::SUCCESS ? Indexed::Done : Indexed::Failed;
}

KernelOutcome succeeded() {
  return {.read = true, .error = {}};
}

KernelOutcome failed(std::string error) {
  return {.read = false, .error = std::move(error)};
}

// Whether a fault at `fault` in a window's `text` is the document's own: it
// lies before the last token, which the window's end may have cut short, or
// that token is longer than any value of a profile.
bool document_fault(const char* fault, std::string_view text) {
  if (fault == nullptr) {
    return false;
  }
  const std::size_t last_token = last_token_start(text);
  return fault < text.data() + last_token || text.size() - last_token > k_longest_token;
}

// The message of the fault a read of `window` from `from` meets, as a read of
// the whole document in one piece names it: the window read again, its byte
// offsets those of the document, with a scan of it where simdjson gives no
// position. Nothing when that fault may be the window's end's doing. Reads
// into a builder of its own: the fault ends the read.
std::optional<std::string> window_fault(const DocumentSource& source, const Window& window,
                                        bool final, const ResumePoint& from, od::parser& parser) {
  const WindowPlace& place = window.place();
  const TextOrigin origin{.offset = place.offset,
                          .prefix_size = place.prefix_size,
                          .top_level_start = from.top_level_start,
                          .tile_start = from.tile_start,
                          .goes_on = !final};
  od::document document;
  const simdjson::error_code code = parser.iterate(window.padded()).get(document);
  StrictReader reader(place.text, document, true, origin);
  if (code != simdjson::SUCCESS) {
    reader.malformed(code, nullptr);
  } else {
    kadu_package::ColumnarProfileBuilder builder;
    // The walk goes on inside a tile the document began before the window:
    // this builder of its own has to hold that tile too.
    if (from.in_samples) {
      builder.begin_tile(from.physical_tile);
    }
    TextCache texts(builder);
    ParseProgress progress(k_quiet, source);
    ColumnarWalk walk(reader, builder, texts, progress, place, from);
    if (walk.read()) {
      return std::nullopt;
    }
  }
  if (final || document_fault(reader.fault_at(), place.text)) {
    return std::move(reader.error());
  }
  return std::nullopt;
}

std::string too_long_value(std::uint64_t offset) {
  return "byte " + std::to_string(offset) +
         ": a sample or value runs on for more than 32 MiB, the most a read takes in one piece";
}

// Whether the object that opens at `open` in `text` has a key "step" of
// its own: a sample has; its metadata entries and activities have not.
bool opens_sample(std::string_view text, std::size_t open) {
  static constexpr std::string_view k_step = "\"step\"";
  std::size_t depth = 0;
  for (std::size_t at = open; at < text.size(); ++at) {
    const char byte = text[at];
    if (byte == '"') {
      const std::size_t start = at;
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        at += text[at] == '\\' ? std::size_t{1} : std::size_t{0};
      }
      if (depth == 1 && text.substr(start, at + 1 - start) == k_step) {
        const std::size_t next = text.find_first_not_of(" \t\r\n", at + 1);
        if (next != std::string_view::npos && text[next] == ':') {
          return true;
        }
      }
    } else if (byte == '{' || byte == '[') {
      ++depth;
    } else if (byte == '}' || byte == ']') {
      if (--depth == 0) {
        return false;
      }
    }
  }
  return false;
}

// Where the next window most likely begins when this one's `text` is cut at
// `cut` bytes: at the document's offset of the last sample that begins in
// it, which the cut most likely ends or lies in, found by matching brackets
// back from the cut over strings. Nothing when no sample opens within the
// last MiB before the cut.
std::optional<std::uint64_t> predicted_resume(const WindowPlace& place, std::size_t cut) {
  constexpr std::size_t k_farthest = std::size_t{1} << 20;
  const std::string_view text = place.text.substr(0, cut);
  const std::size_t floor =
      std::max(place.prefix_size, text.size() - std::min(text.size(), k_farthest));
  // How many brackets close between here and the cut, less those that
  // open: an opening one that takes it below its lowest yet encloses the
  // cut, or opens what the cut ends.
  std::ptrdiff_t depth = 0;
  std::ptrdiff_t lowest = 1;
  for (std::size_t at = text.size(); at-- > floor;) {
    const char byte = text[at];
    if (byte == '"') {
      // Back to the quote that opens the string: one no backslash escapes.
      for (;;) {
        const std::size_t quote = text.rfind('"', at - 1);
        if (quote == std::string_view::npos || quote <= floor) {
          return std::nullopt;
        }
        std::size_t backslashes = 0;
        while (text[quote - 1 - backslashes] == '\\') {
          ++backslashes;
        }
        at = quote;
        if (backslashes % 2 == 0) {
          break;
        }
      }
    } else if (byte == '}' || byte == ']') {
      ++depth;
    } else if (byte == '{' || byte == '[') {
      if (--depth < lowest) {
        lowest = depth;
        if (byte == '{' && opens_sample(text, at)) {
          return place.document_offset(text.data() + at);
        }
      }
    }
  }
  return std::nullopt;
}

// Reads a window ahead of its turn on a thread of its own, from a resume
// point guessed before the window before it has been read: the place where
// that window most likely ends (predicted_resume()), with the state where
// that window began. What depends on the window's place in the document
// (tile and sample numbers) counts from 0 and is set right once the guess
// is confirmed (accepted()). The window's samples go to a builder of its
// own, joined to the profile's in order. Any fault, or anything out of the
// ordinary, drops the read: the window is read again in its turn, as it
// always is, so that the profile and every message stay those of a read in
// one thread.
class ReadAhead {
 public:
  explicit ReadAhead(const DocumentSource& source) : source_(source) {}

  // The guess for a window at `offset` when the window before it began at `before`.
  static ResumePoint guess(const ResumePoint& before, std::uint64_t offset) {
    ResumePoint guess = before;
    guess.offset = offset;
    guess.after_samples = false;
    guess.tile = 0;
    guess.sample = 0;
    guess.samples_read = 0;
    guess.tile_start = 0;
    return guess;
  }

  // Starts reading `bytes` of the document from `guess`; a stream is read
  // here, keeping the document from `keep_from` on, and the window not read
  // ahead when it reaches the document's end.
  void start(const ResumePoint& guess, std::uint64_t bytes, std::uint64_t keep_from) {
    finish();
    guess_ = guess;
    piece_.reset();
    bool filled = false;
    if (source_.in_order()) {
      auto final = window_.fill(source_, guess, bytes, keep_from);
      if (!final || *final) {
        return;
      }
      filled = true;
    }
    try {
      thread_ = std::thread([this, bytes, filled] {
        // Out of memory here leaves the window to be read in its turn, where
        // it fails as it would on one thread.
        try {
          read(bytes, filled);
        } catch (const std::bad_alloc&) {
          piece_.reset();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the window is read in its turn.
    }
  }

  // Waits for the read to end.
  void finish() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  ~ReadAhead() { finish(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Once finished: joins the window's samples to `builder` when the window
  // read ahead began where the window before it ended, `reached`, in the
  // state guessed; returns the resume point that window reached.
  std::optional<ResumePoint> accepted(const ResumePoint& reached,
                                      kadu_package::ColumnarProfileBuilder& builder) {
    if (!piece_ || reached.offset != guess_.offset || !reached.in_samples ||
        reached.after_samples || reached.top_level_seen != guess_.top_level_seen ||
        reached.clock_hz != guess_.clock_hz || reached.tile_seen != guess_.tile_seen) {
      return std::nullopt;
    }
    builder.append(*piece_, {.continues_tile = true, .renumbers_tile = renumbered_});
    piece_.reset();
    ResumePoint next = ended_;
    next.samples_read += reached.samples_read;
    next.top_level_start = reached.top_level_start;
    if (ended_.tile == 0) {
      // Still in the tile the window began in.
      next.sample += reached.sample;
      next.tile_start = reached.tile_start;
      constexpr std::size_t k_number = k_index_of<&kadu_package::TileProfile::physical_tile>;
      if (!ended_.tile_seen.test(k_number) || guess_.tile_seen.test(k_number)) {
        next.physical_tile = reached.physical_tile;
      }
    }
    next.tile += reached.tile;
    return next;
  }

 private:
  void read(std::uint64_t bytes, bool filled) {
    if (!filled) {
      auto final = window_.fill(source_, guess_, bytes);
      if (!final || *final) {
        return;
      }
    }
    od::document document;
    simdjson::error_code code = simdjson::SUCCESS;
    if (index_window(window_, false, parser_, document, code) != Indexed::Done) {
      return;
    }
    StrictReader reader(window_.place().text, document, false);
    kadu_package::ColumnarProfileBuilder builder;
    const std::uint64_t most_samples = bytes / k_shortest_sample_bytes;
    builder.reserve(most_samples, most_samples);
    builder.begin_tile(guess_.physical_tile);
    TextCache texts(builder);
    ParseProgress quiet(k_quiet, source_);
    ColumnarWalk walk(reader, builder, texts, quiet, window_.place(), guess_);
    // A window that holds the document's end, a fault, or no whole sample
    // is read in its turn.
    if (walk.read() || document_fault(reader.fault_at(), window_.place().text) ||
        walk.reached().offset <= guess_.offset) {
      return;
    }
    ended_ = walk.reached();
    renumbered_ = walk.renumbered_first_tile();
    piece_ = std::move(builder).finish();
  }

  const DocumentSource& source_;
  od::parser parser_{k_max_document_bytes};
  Window window_;
  std::thread thread_;
  ResumePoint guess_;
  // What the read gave: the window's samples, where it ended, and whether
  // it renumbered the tile it began in.
  std::optional<kadu_package::ColumnarProfile> piece_;
  ResumePoint ended_;
  bool renumbered_ = false;
};

}  // namespace

// Reads the document `source` holds, `window_bytes` of it at a time: this
// kernel's ParseKernel::parse. A fault ends the read once the window it lies
// in has been read: the document is never read past it.
//
// With read_ahead.on, while this thread reads a window, a second one reads
// the next ahead of its turn (see ReadAhead): each window's samples join
// the profile in order, and a window read ahead from a wrong guess is read
// again here, so that the profile, and the first fault's message, are
// exactly those of a read in one thread.
KernelOutcome parse(const DocumentSource& source, const ReadOptions& options,
                    std::uint64_t window_bytes, ReadAheadSettings read_ahead,
                    kadu_package::ColumnarProfileBuilder& builder) {
  const std::uint64_t most_samples = source.size_guess() / k_shortest_sample_bytes;
  builder.reserve(most_samples, most_samples);
  TextCache texts(builder);
  ParseProgress progress(options, source);
  od::parser parser(k_max_document_bytes);
  Window window;
  ResumePoint from;
  std::uint64_t span = window_bytes;
  const std::uint64_t longest_span = std::max(window_bytes, k_longest_window);
  std::optional<ReadAhead> ahead;
  if (read_ahead.on) {
    ahead.emplace(source);
  }
  for (;;) {
    if (span > longest_span) {
      return failed(too_long_value(from.offset));
    }
    auto filled = window.fill(source, from, span);
    if (!filled) {
      return failed(std::move(filled.error()));
    }
    const bool final = *filled;
    // Only the whole document in one window reads exactly as a fault is named.
    const bool whole = final && !from.in_samples;
    // The next window begins where this one most likely ends: read it ahead.
    bool reading_ahead = false;
    if (ahead && from.in_samples && !final && span == window_bytes) {
      const std::size_t keep = window.place().prefix_size + 1;
      if (const auto cut = window_cut(window.place().text, keep)) {
        if (const auto next = predicted_resume(window.place(), *cut)) {
          ahead->start(ReadAhead::guess(from, *next), window_bytes, from.offset);
          reading_ahead = true;
        }
      }
    }
    od::document document;
    simdjson::error_code code = simdjson::SUCCESS;
    const Indexed indexed = index_window(window, final, parser, document, code);
    if (indexed == Indexed::TooShort) {
      span *= 2;
      continue;
    }
    StrictReader reader(window.place().text, document, whole);
    if (indexed == Indexed::Failed) {
      if (whole) {
        reader.malformed(code, nullptr);
        return failed(std::move(reader.error()));
      }
      if (auto fault = window_fault(source, window, final, from, parser)) {
        return failed(std::move(*fault));
      }
      span *= 2;
      continue;
    }
    ColumnarWalk walk(reader, builder, texts, progress, window.place(), from);
    if (walk.read()) {
      const WindowPlace& place = window.place();
      const std::uint64_t end = place.document_offset(place.text.data() + place.text.size());
      if (!final) {
        // The top level has ended before the window: only whitespace may follow.
        auto trailing = text_after(source, end);
        if (!trailing) {
          return failed(std::move(trailing.error()));
        }
        if (*trailing) {
          return failed("byte " + std::to_string(**trailing) +
                        ": malformed JSON: unexpected text after the end of the document");
        }
      }
      builder.set_clock_hz(walk.clock_hz());
      progress.finish(end);
      return succeeded();
    }
    if (whole) {
      return failed(std::move(reader.error()));
    }
    if (final || document_fault(reader.fault_at(), window.place().text)) {
      if (auto fault = window_fault(source, window, final, from, parser)) {
        return failed(std::move(*fault));
      }
    }
    if (walk.reached().offset > from.offset) {
      from = walk.reached();
      span = window_bytes;
      if (reading_ahead) {
        ahead->finish();
        if (auto next = ahead->accepted(from, builder)) {
          from = *next;
          if (read_ahead.joined != nullptr) {
            ++*read_ahead.joined;
          }
          progress.at(from.offset);
        }
      }
    } else {
      span *= 2;  // a sample or a stretch between samples longer than the window
    }
  }
}

}  // namespace kadu_json::internal::KADU_JSON_KERNEL
