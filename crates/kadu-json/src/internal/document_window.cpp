/*
 * Picks where a piece of a large document may end and how a later piece opens, by looking at bytes
 * without parsing them. window_cut() makes the first cut; if simdjson then finds a string left
 * open, cut_before_open_string() shortens the text again. last_token_start() serves after a failed
 * read, to tell the document's own fault from a token the cut broke.
 */
#include "internal/document_window.hpp"

#include <algorithm>

namespace kadu_json::internal {
namespace {

// How far back from a window's end to look for a closing brace to cut after.
constexpr std::size_t k_brace_search = std::size_t{64} << 10;

bool is_whitespace(char byte) noexcept {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool is_punctuation(char byte) noexcept {
  return byte == '{' || byte == '}' || byte == '[' || byte == ']' || byte == ':' || byte == ',';
}

bool is_continuation_byte(char byte) noexcept {
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

}  // namespace

std::string resume_prefix(const ResumePoint& point) {
  // Both names come from the record tables, so the prefix follows a renamed field.
  const auto tiles = std::string(
      k_field<kadu_package::ProfileReport, k_index_of<&kadu_package::ProfileReport::tiles>>.name);
  const auto samples = std::string(
      k_field<kadu_package::TileProfile, k_index_of<&kadu_package::TileProfile::samples>>.name);
  return "{\"" + tiles + "\":[{\"" + samples + "\":[" + (point.after_samples ? "]" : "");
}

std::optional<std::size_t> window_cut(std::string_view text, std::size_t keep) {
  const std::size_t search_from =
      std::max(keep, text.size() - std::min(text.size(), k_brace_search));
  // This brace may lie inside a string; the cut then leaves that string open, which
  // cut_before_open_string() mends.
  const std::size_t brace = text.rfind('}');
  if (brace != std::string_view::npos && brace >= search_from) {
    return brace + 1;
  }
  // Step back over the continuation bytes at the end to the byte that leads
  // them; keep the character only when all of its bytes are there.
  std::size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 3 && is_continuation_byte(text[lead - 1])) {
    --lead;
  }
  std::size_t end = text.size();
  if (lead > 0) {
    // Ten bytes ending in E2 82 give lead 9: the byte at 8 asks for 3 bytes, 8 + 3 > 10, so the
    // text ends at 8.
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (lead - 1 + length > text.size()) {
      end = lead - 1;
    }
  }
  return end >= keep && end > 0 ? std::optional(end) : std::nullopt;
}

std::optional<std::size_t> cut_before_open_string(std::string_view text, std::size_t keep) {
  for (std::size_t end = text.size(); end > keep;) {
    const std::size_t quote = text.rfind('"', end - 1);
    if (quote == std::string_view::npos || quote < keep) {
      return std::nullopt;
    }
    std::size_t backslashes = 0;
    while (backslashes < quote && text[quote - 1 - backslashes] == '\\') {
      ++backslashes;
    }
    // An even run of backslashes escapes only itself. In `"a\"b` the quote at 3 follows one
    // backslash and is passed over, so the quote at 0 is the answer.
    if (backslashes % 2 == 0) {
      return quote;
    }
    end = quote;
  }
  return std::nullopt;
}

std::size_t last_token_start(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0 && is_whitespace(text[end - 1])) {
    --end;
  }
  if (end == 0 || text[end - 1] == '"' || is_punctuation(text[end - 1])) {
    return text.size();
  }
  std::size_t start = end - 1;
  while (start > 0 && !is_whitespace(text[start - 1]) && !is_punctuation(text[start - 1]) &&
         text[start - 1] != '"') {
    --start;
  }
  // `"step":12` gives 7, since 12 may be the beginning of 123.
  return start;
}

}  // namespace kadu_json::internal
