#pragma once

#include <kadu_profile/kadu_profile.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kadu_tool {

// A number shown with `decimals` places in an aligned table and with every
// digit it needs to read back exactly in CSV and JSON.
struct Real {
  double value = 0.0;
  int decimals = 0;
};

// A figure that cannot be known, as a time in milliseconds is without a
// clock: an empty CSV cell, null in JSON, "-" in an aligned table.
struct Unknown {};

// Name/value annotations in their order: a listed sample's metadata.
using Entries = std::vector<kadu_profile::MetadataEntry>;

// The value of one field of one rendered record: a signed integer is a
// change between two counts.
using Cell = std::variant<std::string, std::uint64_t, std::int64_t, Real, Unknown, Entries>;

// `entries` as one text, "name=value" pairs a space apart.
[[nodiscard]] std::string entries_text(const Entries& entries);

// `count` and the word for that many, for people: "1 sample", "400 samples".
[[nodiscard]] std::string counted(std::uint64_t count, std::string_view one, std::string_view many);

}  // namespace kadu_tool
