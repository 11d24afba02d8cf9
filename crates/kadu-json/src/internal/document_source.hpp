#pragma once

// Internal to kadu_json, not part of the public API.

#include "internal/padded_bytes.hpp"
#include "kadu_json/read_options.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kadu_json::internal {

// Where the bytes of one profile document come from: a plain file, read piece
// by piece as parsing goes so that the document is never held whole; or
// memory, which a compressed file or a pipe is read into first.
class DocumentSource {
 public:
  // The document of the file at `path`, recognising zstd by its first bytes.
  // Errors name the file.
  [[nodiscard]] static std::expected<DocumentSource, std::string> open(
      const std::filesystem::path& path, const ReadOptions& options);
  // `text`, which must outlive the source.
  [[nodiscard]] static DocumentSource of_view(std::string_view text);
  [[nodiscard]] static DocumentSource of_bytes(PaddedBytes bytes);

  DocumentSource(DocumentSource&&) noexcept;
  DocumentSource& operator=(DocumentSource&&) noexcept;
  ~DocumentSource();

  [[nodiscard]] std::uint64_t size() const noexcept;
  // Copies the document's bytes from `offset` into all of `into`, which must
  // lie within size(). Errors say what went wrong, not which file.
  [[nodiscard]] std::expected<void, std::string> copy(std::uint64_t offset,
                                                      std::span<char> into) const;
  // The whole document followed by k_padding readable bytes, when the source
  // holds it so; null otherwise.
  [[nodiscard]] const PaddedBytes* padded() const noexcept;
  // The whole document in padded memory: a copy of it, read or taken from
  // the source's own memory.
  [[nodiscard]] std::expected<PaddedBytes, std::string> load_whole() const;

 private:
  struct State;
  explicit DocumentSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kadu_json::internal
