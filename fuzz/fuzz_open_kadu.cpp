// Opening a .kadu capture file from arbitrary bytes: either an error that
// names the file, or a profile whose every column is safe to read (the whole
// report, a query and the exchange role totals over it), that writes and
// opens again to the same report, and whose tile ranges open as the same
// tiles of that report. A range opens safely even where the whole file does
// not.
#include "fuzz_check.hpp"
#include "kadu_file/internal/kadu_bytes.hpp"

#include <kadu_json/kadu_file.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kadu_fuzz {
namespace {

using kadu_json::KaduOpenOptions;
using kadu_json::TileRange;
using kadu_json::internal::open_kadu_bytes;
using kadu_package::ColumnarProfile;
using kadu_profile::ProfileReport;

constexpr std::string_view k_name = "fuzz.kadu";

void check_error(const std::string& error) {
  KADU_FUZZ_REQUIRE(error.starts_with("\"fuzz.kadu\": "));
  KADU_FUZZ_REQUIRE(error.size() > k_name.size() + 4);
}

// Every column of `profile` read, through the record form and two of the
// operations on it.
ProfileReport read_everything(const ColumnarProfile& profile) {
  KADU_FUZZ_REQUIRE(!kadu_package::validate(profile).has_value());
  ProfileReport report = kadu_package::to_report(profile);
  kadu_profile::Query longest;
  longest.sample_limit = 3;
  const kadu_profile::QueryReport answer = kadu_profile::query(report, longest);
  KADU_FUZZ_REQUIRE(answer.sample_count == profile.sample_count());
  const kadu_profile::ExchangeRoleTotals roles = kadu_profile::exchange_role_totals(report);
  KADU_FUZZ_REQUIRE(roles.tiles.size() <= report.tiles.size());
  return report;
}

// A range of tiles drawn from the input's size, so that every range of a
// small capture comes up.
TileRange range_for(std::size_t tiles, std::size_t size) {
  const std::size_t first = size % (tiles + 1);
  return {first, first + (size / 7) % (tiles - first + 1)};
}

void check_capture(const ColumnarProfile& profile, std::size_t size) {
  const ProfileReport report = read_everything(profile);

  const auto rewritten = kadu_json::internal::kadu_file_bytes(profile, k_name);
  KADU_FUZZ_REQUIRE(rewritten.has_value());
  const auto reopened = open_kadu_bytes(*rewritten, k_name);
  KADU_FUZZ_REQUIRE(reopened.has_value());
  KADU_FUZZ_REQUIRE(kadu_package::to_report(*reopened) == report);

  const TileRange range = range_for(report.tiles.size(), size);
  const auto part = open_kadu_bytes(*rewritten, k_name, {.tiles = range});
  KADU_FUZZ_REQUIRE(part.has_value());
  ProfileReport expected{.clock_hz = report.clock_hz, .tiles = {}};
  expected.tiles.assign(report.tiles.begin() + static_cast<std::ptrdiff_t>(range.first),
                        report.tiles.begin() + static_cast<std::ptrdiff_t>(range.end));
  KADU_FUZZ_REQUIRE(read_everything(*part) == expected);
}

}  // namespace
}  // namespace kadu_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kadu_fuzz;
  const std::span bytes(reinterpret_cast<const std::byte*>(data), size);
  const auto opened = open_kadu_bytes(bytes, k_name);
  if (opened) {
    check_capture(*opened, size);
    return 0;
  }
  check_error(opened.error());
  // The chunks outside a range go unchecked, so the range must stand alone.
  const auto part = open_kadu_bytes(bytes, k_name, {.tiles = TileRange{size % 3, size % 3 + 1}});
  if (part) {
    read_everything(*part);
  } else {
    check_error(part.error());
  }
  return 0;
}
