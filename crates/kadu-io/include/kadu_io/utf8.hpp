#pragma once

// UTF-8 well-formedness, shared by every writer and every message that shows
// a text.

#include <cstddef>
#include <string_view>

namespace kadu_io {

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at `text[at]`,
// or 0 when the bytes there do not form one: stray continuation bytes,
// truncated sequences, overlong forms, surrogates (U+D800 to U+DFFF) and code
// points above U+10FFFF are all ill-formed. `at` must be below text.size().
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept;

// Whether every byte of `text` belongs to a well-formed UTF-8 sequence.
[[nodiscard]] bool is_utf8(std::string_view text) noexcept;

}  // namespace kadu_io
