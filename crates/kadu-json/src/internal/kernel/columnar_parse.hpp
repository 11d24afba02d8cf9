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

// The text of one window, and where it lies in the document.
class Window {
 public:
  // Fills the window from `source` at `point` with up to `bytes` of the
  // document. Returns whether it reaches the document's end.
  std::expected<bool, std::string> fill(const DocumentSource& source, const ResumePoint& point,
                                        std::uint64_t bytes) {
    const std::uint64_t size = source.size();
    const std::uint64_t end = std::min(size, point.offset + bytes);
    const bool final = end == size;
    place_.offset = point.offset;
    // A document held whole and padded is parsed where it is.
    if (final && !point.in_samples && source.padded() != nullptr) {
      in_place_ = source.padded();
      place_.text = in_place_->view();
      place_.prefix_size = 0;
      return true;
    }
    in_place_ = nullptr;
    const std::string prefix = point.in_samples ? resume_prefix(point) : std::string();
    const auto length = static_cast<std::size_t>(end - point.offset);  // within one window
    buffer_.clear();
    if (!buffer_.reserve(prefix.size() + length) || !buffer_.append(prefix)) {
      return std::unexpected(std::string("out of memory"));
    }
    if (auto copied = source.copy(point.offset, {buffer_.spare(), length}); !copied) {
      return std::unexpected(std::move(copied.error()));
    }
    buffer_.grow_into(length);
    place_.text = buffer_.view();
    place_.prefix_size = prefix.size();
    return final;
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

// Whether the document has nothing but whitespace from `offset` on.
std::expected<bool, std::string> only_whitespace_from(const DocumentSource& source,
                                                      std::uint64_t offset) {
  std::string piece;
  while (offset < source.size()) {
    piece.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(source.size() - offset, 1 << 16)));
    if (auto copied = source.copy(offset, piece); !copied) {
      return std::unexpected(std::move(copied.error()));
    }
    if (piece.find_first_not_of(" \t\r\n") != std::string::npos) {
      return false;
    }
    offset += piece.size();
  }
  return true;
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
  return {.read = true, .error = {}, .whole_document_needed = false};
}

KernelOutcome needs_whole_document() {
  return {.read = false, .error = {}, .whole_document_needed = true};
}

KernelOutcome failed(std::string error) {
  return {.read = false, .error = std::move(error), .whole_document_needed = false};
}

// The outcome of a walk that read the document's top level to its end in a
// window before the document's: right when only whitespace follows.
KernelOutcome ended_early(const DocumentSource& source, const WindowPlace& place) {
  auto blank =
      only_whitespace_from(source, place.document_offset(place.text.data() + place.text.size()));
  if (!blank) {
    return failed(std::move(blank.error()));
  }
  return *blank ? succeeded() : needs_whole_document();
}

}  // namespace

// Reads the document `source` holds, `window_bytes` of it at a time: this
// kernel's ParseKernel::parse.
KernelOutcome parse(const DocumentSource& source, const ReadOptions& options,
                    std::uint64_t window_bytes, kadu_package::ColumnarProfileBuilder& builder) {
  const std::uint64_t most_samples = source.size() / k_shortest_sample_bytes;
  builder.reserve(most_samples, most_samples);
  TextCache texts(builder);
  ParseProgress progress(options, source.size());
  od::parser parser(k_max_document_bytes);
  Window window;
  ResumePoint from;
  std::uint64_t span = window_bytes;
  for (;;) {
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
      if (!whole) {
        return needs_whole_document();
      }
      reader.malformed(code, nullptr);
      return failed(std::move(reader.error()));
    }
    ColumnarWalk walk(reader, builder, texts, progress, window.place(), from);
    if (walk.read()) {
      const KernelOutcome outcome = final ? succeeded() : ended_early(source, window.place());
      if (outcome.read) {
        builder.set_clock_hz(walk.clock_hz());
        progress.finish();
      }
      return outcome;
    }
    if (whole) {
      return failed(std::move(reader.error()));
    }
    // A fault before the window's last token is the document's own: the
    // window's end cannot have caused it.
    const char* fault = reader.fault_at();
    if (final || (fault != nullptr &&
                  fault < window.place().text.data() + last_token_start(window.place().text))) {
      return needs_whole_document();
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
