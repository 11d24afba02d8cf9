// Decoding arbitrary bytes as a query partial, as a calibration partial and
// as a query: either an error that says which kind of message it is about,
// or a value that passes validate() and whose bytes decode to the same value
// again.
// scripts/fuzz runs it with -malloc_limit_mb=2: decoding a 4096-byte input
// must never ask for more (the seeds balloon_*.partial, made by
// fuzz/ballooning_partials.py, claim megabytes of zero words).
#include "fuzz_check.hpp"

#include <kadu_profile/partial.hpp>
#include <kadu_wire/partial_codec.hpp>
#include <kadu_wire/query_codec.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_fuzz {
namespace {

void check_error(const std::string& error, std::string_view kind) {
  KADU_FUZZ_REQUIRE(error.find(kind) != std::string::npos);
}

// The bytes of a partial, or of a query.
std::vector<std::byte> encode(const auto& partial) {
  return kadu_wire::encode_partial(partial);
}
std::vector<std::byte> encode(const kadu_profile::Query& query) {
  return kadu_wire::encode_query(query);
}

bool valid(const auto& partial) {
  return !kadu_profile::validate(partial).has_value();
}
bool valid(const kadu_profile::Query& query) {
  return kadu_profile::validate(query).has_value();
}

template <class Partial, class Decode>
void check_partial(std::span<const std::byte> bytes, Decode decode, std::string_view kind) {
  const auto decoded = decode(bytes);
  if (!decoded) {
    check_error(decoded.error(), kind);
    return;
  }
  const Partial& partial = *decoded;
  KADU_FUZZ_REQUIRE(valid(partial));
  const auto again = decode(encode(partial));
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
  check_partial<kadu_profile::Query>(bytes, kadu_wire::decode_query, "query");
  return 0;
}
