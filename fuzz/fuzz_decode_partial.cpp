// Decoding arbitrary bytes as a query partial and as a calibration partial:
// either an error that says which kind of partial it is about, or a partial
// that passes validate() and whose bytes decode to the same partial again.
// scripts/fuzz runs it with -malloc_limit_mb=2: decoding a 4096-byte input
// must never ask for more (the seeds balloon_*.partial, made by
// fuzz/ballooning_partials.py, claim megabytes of zero words).
#include "fuzz_check.hpp"

#include <kadu_profile/partial.hpp>
#include <kadu_wire/partial_codec.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kadu_fuzz {
namespace {

void check_error(const std::string& error, std::string_view kind) {
  KADU_FUZZ_REQUIRE(error.find(kind) != std::string::npos);
}

template <class Partial, class Decode>
void check_partial(std::span<const std::byte> bytes, Decode decode, std::string_view kind) {
  const auto decoded = decode(bytes);
  if (!decoded) {
    check_error(decoded.error(), kind);
    return;
  }
  const Partial& partial = *decoded;
  KADU_FUZZ_REQUIRE(!kadu_profile::validate(partial).has_value());
  const auto again = decode(kadu_wire::encode_partial(partial));
  KADU_FUZZ_REQUIRE(again.has_value());
  KADU_FUZZ_REQUIRE(*again == partial);
}

}  // namespace
}  // namespace kadu_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kadu_fuzz;
  const std::span bytes(reinterpret_cast<const std::byte*>(data), size);
  check_partial<kadu_profile::QueryPartial>(bytes, kadu_wire::decode_query_partial,
                                            "query partial");
  check_partial<kadu_profile::CalibrationPartial>(bytes, kadu_wire::decode_calibration_partial,
                                                  "calibration partial");
  return 0;
}
