#pragma once

// Internal to kadu_wire, not part of the public API: the frame around the
// message of a serialised partial (magic, format version, packed message),
// and the checked read of its bytes.

#include <kadu_io/capnp/message_problem.hpp>
#include "internal/field_coding.hpp"

#include <capnp/message.h>
#include <capnp/serialize-packed.h>
#include <kj/exception.h>
#include <kj/io.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kadu_wire::internal {

// While alive, keeps the message library from writing its reports to
// stderr on this thread: a malformed message makes the library report an
// error it meets while an exception already unwinds (a packed run past the
// end, say) with stack addresses, where the decoder has its own error to
// give. Scoped to one decode: other users of the library keep its logging.
class QuietMessageLibrary final : public kj::ExceptionCallback {
 public:
  void logMessage(kj::LogSeverity severity, const char* file, int line, int context_depth,
                  kj::String&& text) override;
};

// `body()`, run with the message library quiet. The library insists that a
// callback lives on the thread's stack, near the frame that makes it; under
// AddressSanitizer an instrumented function's locals may live on a separate
// fake stack, so this one frame is left uninstrumented and never inlined.
template <class Body>
__attribute__((noinline, no_sanitize_address)) auto quietly(Body&& body) -> decltype(body()) {
  const QuietMessageLibrary quiet;
  return std::forward<Body>(body)();
}

// The kind of a partial, which its magic tells.
struct PartialKind {
  std::array<std::byte, 8> magic;
  std::string_view name;  // "query partial"
};

// "KADU", the kind's two letters, then a byte with the high bit set and ^Z,
// which no text holds in that place.
inline constexpr PartialKind k_query_partial{
    {std::byte{'K'}, std::byte{'A'}, std::byte{'D'}, std::byte{'U'}, std::byte{'Q'}, std::byte{'P'},
     std::byte{0x89}, std::byte{0x1A}},
    "query partial"};
inline constexpr PartialKind k_calibration_partial{
    {std::byte{'K'}, std::byte{'A'}, std::byte{'D'}, std::byte{'U'}, std::byte{'C'}, std::byte{'P'},
     std::byte{0x89}, std::byte{0x1A}},
    "calibration partial"};
// A query on its own (kadu_wire/query_codec.hpp), framed the same way.
inline constexpr PartialKind k_query{
    {std::byte{'K'}, std::byte{'A'}, std::byte{'D'}, std::byte{'U'}, std::byte{'Q'}, std::byte{'Y'},
     std::byte{0x89}, std::byte{0x1A}},
    "query"};

// The magic of `kind`, k_partial_format_version, and `message` packed.
[[nodiscard]] std::vector<std::byte> partial_bytes(const PartialKind& kind,
                                                   capnp::MessageBuilder& message);

// Why the segment table at the start of the packed message `packed` claims
// more words than any partial of its size unpacks to (at most 8 per packed
// byte, and 1 Ki words more), or nothing. Reads only the table. May throw
// kj::Exception for a table cut short.
[[nodiscard]] std::optional<std::string> claimed_size_problem(std::span<const std::byte> packed);

// A message unpacked from the bytes of a partial: the library allocates its
// segments as the segment table claims, once claimed_size_problem() has
// found no fault with them, and the message is then read with a limit of
// its true size, so that pointers sharing their targets stop there.
class PartialMessage {
 public:
  // Reads the message packed in `packed`, which holds `packed_bytes`.
  PartialMessage(kj::BufferedInputStream& packed, std::uint64_t packed_bytes);
  [[nodiscard]] capnp::MessageReader& reader() noexcept { return reader_; }

 private:
  capnp::PackedMessageReader unpacked_;
  std::vector<kj::ArrayPtr<const capnp::word>> segments_;
  capnp::SegmentArrayMessageReader reader_;
};

// The packed message after the frame of `bytes`, or what is wrong with the
// frame: another kind's magic or none, or another version.
[[nodiscard]] std::expected<std::span<const std::byte>, std::string> packed_message(
    const PartialKind& kind, std::span<const std::byte> bytes);

// What follows the message in `packed` once it is read, if anything.
[[nodiscard]] std::optional<std::string> bytes_after_message(const PartialKind& kind,
                                                             kj::BufferedInputStream& packed);

// `decode(root, budget)` of the message in `bytes`, its errors and the message
// library's prefixed with the kind's name. The message lives on the stack
// within the try block: the library's readers may throw as they are
// destroyed, which a heap object's owner could not let through.
template <class Root, class Decode>
auto decode_partial(const PartialKind& kind, std::span<const std::byte> bytes, Decode&& decode)
    -> decltype(decode(std::declval<typename Root::Reader>(), std::declval<ElementBudget&>())) {
  const auto packed_bytes = packed_message(kind, bytes);
  if (!packed_bytes) {
    return std::unexpected(packed_bytes.error());
  }
  using Decoded =
      decltype(decode(std::declval<typename Root::Reader>(), std::declval<ElementBudget&>()));
  return quietly([&]() -> Decoded {
    try {
      if (auto problem = claimed_size_problem(*packed_bytes)) {
        return std::unexpected(std::string(kind.name) + ": damaged message: " + *problem);
      }
      kj::ArrayInputStream packed(kj::arrayPtr(
          reinterpret_cast<const kj::byte*>(packed_bytes->data()), packed_bytes->size()));
      PartialMessage message(packed, packed_bytes->size());
      if (auto problem = bytes_after_message(kind, packed)) {
        return std::unexpected(std::move(*problem));
      }
      ElementBudget budget(packed_bytes->size());
      auto decoded = decode(message.reader().template getRoot<Root>(), budget);
      if (!decoded) {
        return std::unexpected(std::string(kind.name) + ": " + decoded.error());
      }
      return decoded;
    } catch (const kj::Exception& exception) {
      return std::unexpected(std::string(kind.name) +
                             ": damaged message: " + kadu_io::message_problem(exception));
    }
  });
}

}  // namespace kadu_wire::internal
