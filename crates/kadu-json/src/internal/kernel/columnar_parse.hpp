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
#include <optional>
#include <string>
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
  std::expected<bool, std::string> fill(const DocumentSource& source, const ResumePoint& point,
                                        std::uint64_t bytes) {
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
    auto read = source.read(point.offset, {buffer_.spare(), length});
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

}  // namespace

// Reads the document `source` holds, `window_bytes` of it at a time: this
// kernel's ParseKernel::parse. A fault ends the read once the window it lies
// in has been read: the document is never read past it.
KernelOutcome parse(const DocumentSource& source, const ReadOptions& options,
                    std::uint64_t window_bytes, kadu_package::ColumnarProfileBuilder& builder) {
  const std::uint64_t most_samples = source.size_guess() / k_shortest_sample_bytes;
  builder.reserve(most_samples, most_samples);
  TextCache texts(builder);
  ParseProgress progress(options, source);
  od::parser parser(k_max_document_bytes);
  Window window;
  ResumePoint from;
  std::uint64_t span = window_bytes;
  const std::uint64_t longest_span = std::max(window_bytes, k_longest_window);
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
    } else {
      span *= 2;  // a sample or a stretch between samples longer than the window
    }
  }
}

}  // namespace kadu_json::internal::KADU_JSON_KERNEL
