#pragma once

// Internal to kadu_json, not part of the public API.

#include <kadu_io/file_descriptor.hpp>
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

// Where the bytes of one profile document come from, read piece by piece as
// parsing goes so that the document is never held whole: a plain file, read
// where asked; a stream (a pipe, or the zstd decompression of any file), read
// in order and kept only from the last place asked for on; or memory.
class DocumentSource {
 public:
  // The document of the file at `path`, recognising zstd by its first bytes
  // and refusing, by theirs, files of other kinds (gzip, executables, ...).
  // Errors name the file.
  [[nodiscard]] static std::expected<DocumentSource, std::string> open(
      const std::filesystem::path& path, const ReadOptions& options);
  // The same for the open `descriptor` (a pipe, standard input) named
  // `name` in errors, whose first bytes `head` have been read from it already.
  [[nodiscard]] static std::expected<DocumentSource, std::string> open_descriptor(
      kadu_io::Descriptor descriptor, std::string_view name, std::string_view head,
      const ReadOptions& options);
  // `text`, which must outlive the source.
  [[nodiscard]] static DocumentSource of_view(std::string_view text);
  [[nodiscard]] static DocumentSource of_bytes(PaddedBytes bytes);

  DocumentSource(DocumentSource&&) noexcept;
  DocumentSource& operator=(DocumentSource&&) noexcept;
  ~DocumentSource();

  // A guess at the document's size, to reserve by; 0 when there is none.
  [[nodiscard]] std::uint64_t size_guess() const noexcept;
  // How far reading has come once parsing has reached `offset`, and of how
  // much (0: unknown): in bytes of the file for a compressed one.
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> progress_at(
      std::uint64_t offset) const noexcept;
  // Copies the document's bytes from `offset` into `into`, as many as there
  // are up to its size: fewer only at the document's end. A stream keeps the
  // document only from the lowest offset of the last call on, so offsets must
  // never go below it. Errors say what went wrong, not which file.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::uint64_t offset,
                                                             std::span<char> into) const;
  // The same, but a stream keeps the document from `keep_from` on, which
  // must be at most `offset` and at least what the last call kept.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::uint64_t offset,
                                                             std::span<char> into,
                                                             std::uint64_t keep_from) const;
  // Whether the document comes in order, from a stream: only one thread
  // may read it then, and never below what it keeps. Any other source may
  // be read anywhere, by several threads at once.
  [[nodiscard]] bool in_order() const noexcept;
  // What to add to a problem with the document to say what the file is
  // ("; this is a file of the kernel's proc file system, not a capture"):
  // empty unless that helps.
  [[nodiscard]] const std::string& note() const noexcept;
  // The whole document followed by k_padding readable bytes, when the source
  // holds it so; null otherwise.
  [[nodiscard]] const PaddedBytes* padded() const noexcept;

 private:
  struct State;
  // The source of a document whose first bytes `head` have been read from
  // `descriptor`: `regular` when it is a regular file of `file_size` bytes,
  // read then where asked. Errors do not name the file.
  [[nodiscard]] static std::expected<DocumentSource, std::string> from_head(
      kadu_io::Descriptor descriptor, std::string_view head, bool regular, std::uint64_t file_size,
      const ReadOptions& options);
  explicit DocumentSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::string note_;
};

}  // namespace kadu_json::internal
