/*
 * Turns calibration partials into framed bytes and back. Encoding fills a message key by key and
 * hands it to the shared framing code; decoding passes read_partial to the shared decoder, which
 * checks the frame and size first and turns the library's exceptions into error texts. One element
 * budget runs through the whole read, and validation comes last, once the partial is complete.
 */
#include <kadu_io/message_text.hpp>
#include "internal/field_coding.hpp"
#include "internal/partial_message.hpp"
#include "kadu_wire/partial_codec.hpp"

#include <capnp/message.h>

#include <cstdint>
#include <string>
#include <utility>

namespace kadu_wire {
namespace {

using internal::Checked;
using kadu_profile::CalibrationCycles;
using kadu_profile::CalibrationPartial;
namespace schema = partial_schema;

void set_key(const CalibrationCycles& key, schema::CalibrationKey::Builder builder) {
  builder.setKernel(internal::data_of(key.key.kernel));
  internal::set_entries(builder.initDimensions(static_cast<capnp::uint>(key.key.dimensions.size())),
                        key.key.dimensions);
  const auto values = static_cast<capnp::uint>(key.cycles.size());
  // Both lists get the same length, as entry i of one belongs to entry i of the other and the
  // reader refuses unequal sizes.
  internal::set_histogram(builder.initCycles(values), builder.initCounts(values), key.cycles);
}

Checked<CalibrationCycles> read_key(schema::CalibrationKey::Reader reader,
                                    internal::ElementBudget& budget) {
  auto dimensions = internal::read_dimensions(reader.getDimensions(), budget);
  if (!dimensions) {
    return std::unexpected(std::move(dimensions.error()));
  }
  // Stored cycles 100, 20 with counts 3, 1 come back as 100 three times and 120 once. The budget
  // is not charged here, as it covers struct lists only.
  auto cycles = internal::read_histogram(reader.getCycles(), reader.getCounts(), "cycles");
  if (!cycles) {
    return std::unexpected(std::move(cycles.error()));
  }
  return CalibrationCycles{{internal::text_of(reader.getKernel()), std::move(*dimensions)},
                           std::move(*cycles)};
}

Checked<CalibrationPartial> read_partial(schema::CalibrationPartial::Reader reader,
                                         internal::ElementBudget& budget) {
  CalibrationPartial partial;
  partial.profile_count = reader.getProfileCount();
  partial.clock_hz = reader.getClockHz();
  partial.clocks_differ = reader.getClocksDiffer();
  const auto keys = reader.getKeys();
  // Taken before the reserve, so a false size allocates nothing. Of 40 packed bytes, 10 keys leave
  // 30 elements for the dimensions of all keys together.
  if (auto problem = budget.take(keys.size(), "keys")) {
    return std::unexpected(std::move(*problem));
  }
  partial.keys.reserve(keys.size());
  for (capnp::uint index = 0; index < keys.size(); ++index) {
    auto key = read_key(keys[index], budget);
    if (!key) {
      // The index counts from 0, and the decoder adds the kind in front: "calibration partial: key
      // 2: ...".
      return std::unexpected("key " + std::to_string(index) + ": " + key.error());
    }
    partial.keys.push_back(std::move(*key));
  }
  // Every partial this kadu writes has a key list, empty or not.
  if (!reader.hasKeys()) {
    // An unset list reads as one of size 0, so the loop above cannot tell it from a written empty
    // list.
    return std::unexpected(std::string("the message's root is empty: it holds no partial"));
  }
  if (auto problem = kadu_profile::validate(partial)) {
    return std::unexpected(kadu_io::printable(*problem));
  }
  return partial;
}

}  // namespace

std::vector<std::byte> encode_partial(const CalibrationPartial& partial) {
  capnp::MallocMessageBuilder message;
  auto builder = message.initRoot<schema::CalibrationPartial>();
  builder.setProfileCount(partial.profile_count);
  builder.setClockHz(partial.clock_hz);
  builder.setClocksDiffer(partial.clocks_differ);
  // Called even for no keys, since the reader refuses a message whose key list is unset.
  auto keys = builder.initKeys(static_cast<capnp::uint>(partial.keys.size()));
  for (capnp::uint index = 0; index < keys.size(); ++index) {
    set_key(partial.keys[index], keys[index]);
  }
  return internal::partial_bytes(internal::k_calibration_partial, message);
}

std::expected<CalibrationPartial, std::string> decode_calibration_partial(
    std::span<const std::byte> bytes) {
  return internal::decode_partial<schema::CalibrationPartial>(internal::k_calibration_partial,
                                                              bytes, read_partial);
}

}  // namespace kadu_wire
