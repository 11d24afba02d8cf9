#include "kadu_json/read_options.hpp"

#include <array>

namespace kadu_json {

std::string byte_size_text(std::uint64_t bytes) {
  static constexpr std::array<std::string_view, 7> k_units = {"bytes", "KiB", "MiB", "GiB",
                                                              "TiB",   "PiB", "EiB"};
  std::size_t unit = 0;
  while (unit + 1 < k_units.size() && bytes >> (10 * (unit + 1)) != 0) {
    ++unit;
  }
  if (unit == 0) {
    return std::to_string(bytes) + " bytes";
  }
  // Tenths of the unit, rounded down so that a limit never reads larger
  // than it is; the remainder is below 2^50, so ten of it fit in 64 bits.
  const std::size_t shift = 10 * unit;
  const std::uint64_t whole = bytes >> shift;
  const std::uint64_t tenth = ((bytes - (whole << shift)) * 10) >> shift;
  std::string text = std::to_string(whole);
  if (tenth != 0) {
    text += "." + std::to_string(tenth);
  }
  return text + " " + std::string(k_units[unit]);
}

}  // namespace kadu_json
