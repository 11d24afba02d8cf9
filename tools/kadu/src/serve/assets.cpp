/*
 * Looks up the page's files in the embedded table by exact name and picks a content type from a
 * name's ending.
 */
#include "serve/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kadu_tool::serve {

const EmbeddedFile* find_embedded(std::string_view name) noexcept {
  const std::span<const EmbeddedFile> files = embedded_files();
  const auto found =
      std::ranges::find_if(files, [&](const EmbeddedFile& file) { return file.name == name; });
  // Points into the embedded table itself, so the caller must not free it.
  return found == files.end() ? nullptr : &*found;
}

// The views returned cover whole string literals, so data() on them is null-terminated, which the
// HTTP server relies on.
std::string_view content_type_of(std::string_view name) noexcept {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 10> k_types = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".map", "application/json"},
  }};
  for (const auto& [ending, type] : k_types) {
    // app.js.map ends in .map and not in .js, so it gets application/json.
    if (name.ends_with(ending)) {
      return type;
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace kadu_tool::serve
