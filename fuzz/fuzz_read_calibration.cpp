// The calibration document reader over arbitrary bytes: an error or a
// document, never a crash; and a document it accepts is one the writer
// writes back to the same document.
#include "fuzz_check.hpp"

#include <kadu_json/calibration_document.hpp>
#include <kadu_json/calibration_reader.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto read = kadu_json::parse_calibration_document(bytes, "fuzz.json");
  if (!read) {
    KADU_FUZZ_REQUIRE(read.error().starts_with("\"fuzz.json\": "));
    return 0;
  }
  const auto again = kadu_json::parse_calibration_document(
      kadu_json::render_json(read->database, read->cycles), "fuzz.json");
  KADU_FUZZ_REQUIRE(again.has_value());
  KADU_FUZZ_REQUIRE(*again == *read);
  return 0;
}
