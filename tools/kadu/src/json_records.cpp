/*
 * Writes a table cell as the JSON value that fits the type it holds, chosen at compile time for
 * each alternative, with Unknown becoming null.
 */
#include "json_records.hpp"

#include <type_traits>
#include <variant>

namespace kadu_tool {

void write_cell(kadu_json::JsonWriter& json, const Cell& cell) {
  std::visit(
      [&json](const auto& value) {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          json.string(value);
        } else if constexpr (std::is_same_v<Value, std::uint64_t>) {
          json.integer(value);
        } else if constexpr (std::is_same_v<Value, std::int64_t>) {
          json.signed_integer(value);
        } else if constexpr (std::is_same_v<Value, Real>) {
          json.real(value.value);
        } else if constexpr (std::is_same_v<Value, Unknown>) {
          json.null();
        } else {
          // Alternatives not named above end here, so a new one compiles only if write_entries
          // accepts it.
          write_entries(json, value);
        }
      },
      cell);
}

}  // namespace kadu_tool
