#pragma once

// Internal to kadu_json, not part of the public API.

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace kadu_json::internal {

// What a simdjson error code means for the person who wrote the document.
[[nodiscard]] std::string_view problem_text(simdjson::error_code code) noexcept;

// A byte of the document and what is wrong there.
struct Located {
  std::size_t offset = 0;
  std::string_view problem;
};

// simdjson reports some malformed documents (bad UTF-8, broken strings,
// unbalanced brackets, trailing text) before it has a position. This scan of
// `text`'s strings and brackets, to run only after such a failure `code`,
// finds the first byte that explains it; nothing when it finds no such fault.
// When `goes_on`, `text` is a piece of the document that goes on past it: a
// string or bracket still open at its end is no fault. Linear in the size of
// `text`.
[[nodiscard]] std::optional<Located> locate_unpositioned_error(std::string_view text,
                                                               simdjson::error_code code,
                                                               bool goes_on = false);

// `text` without the whitespace at its end (raw tokens carry what follows them).
[[nodiscard]] std::string_view trimmed(std::string_view text) noexcept;

}  // namespace kadu_json::internal
