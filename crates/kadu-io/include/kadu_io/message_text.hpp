#pragma once

// Pieces of untrusted text (file names, keys, values, number tokens) made
// fit to repeat in a message or a table for people: nothing in them can act
// on a terminal, and a message never grows with the input it quotes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kadu_io {

// How many characters of a document's text a message repeats before it cuts.
inline constexpr std::size_t k_message_text_characters = 64;
// A file name is cut only beyond PATH_MAX, so every name a file can have
// shows whole.
inline constexpr std::size_t k_message_path_characters = 4096;

// `text` with whatever could act on a terminal shown as an escape: C0
// controls and DEL as \n, \r, \t or \xNN (\x1b for ESC), C1 controls
// (U+0080 to U+009F) and bidirectional controls (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) as \uNNNN, and each byte outside a
// well-formed UTF-8 sequence as \xNN. Everything else, backslashes included,
// passes unchanged. Linear in the size of `text`.
[[nodiscard]] std::string printable(std::string_view text);

// `text` printable as above and cut after `limit` characters (a UTF-8
// sequence, or a byte outside one, is a character): a cut text ends in "…"
// and the note " (cut; N bytes in all)". Never longer than about 6 bytes
// per character kept.
[[nodiscard]] std::string message_text(std::string_view text,
                                       std::size_t limit = k_message_text_characters);

// message_text in double quotes, with the quotes and backslashes inside
// escaped (\" and \\), so that the piece is unambiguous: "gemm\x1b[2J",
// "aaaa…" (cut; 10485760 bytes in all).
[[nodiscard]] std::string quoted(std::string_view text,
                                 std::size_t limit = k_message_text_characters);

// The name of `path` as quoted gives it, cut only beyond
// k_message_path_characters.
[[nodiscard]] std::string quoted_path(const std::filesystem::path& path);

// The name of `path` as message_text gives it, unquoted, cut only beyond
// k_message_path_characters: for a heading that starts with the name.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace kadu_io
