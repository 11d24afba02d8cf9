#pragma once

// The explorer's page: every file of web/ and web/vendor/, compiled into the
// binary at build time. Requests name an entry of this table, never a file.

#include <span>
#include <string_view>

namespace kadu_tool::serve {

// One file of the page, by its name below web/ ("app.js", "vendor/x.js").
struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

// Every file of the page, in name order (generated at build time).
[[nodiscard]] std::span<const EmbeddedFile> embedded_files() noexcept;

// The file named `name` (below web/), if the page has one.
[[nodiscard]] const EmbeddedFile* find_embedded(std::string_view name) noexcept;

// The content type of a file named `name`, by its ending; text/plain for a
// name with none known (a licence, say).
[[nodiscard]] std::string_view content_type_of(std::string_view name) noexcept;

}  // namespace kadu_tool::serve
