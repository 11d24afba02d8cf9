#pragma once

// Texts a synthetic capture interns once, on first use, so that their ids
// come in the order to_columnar meets them and the columns equal those of
// the records.

#include <kadu_package/columnar_builder.hpp>

#include <cstdint>
#include <optional>
#include <type_traits>

namespace kadu_synth {

// The id in `slot`, interning `text` (a text, or a callable making one, so
// that a composed text is built only the first time) when the slot is empty.
template <class Text>
std::uint32_t interned_id(kadu_package::ColumnarProfileBuilder& builder,
                          std::optional<std::uint32_t>& slot, const Text& text) {
  if (!slot) {
    if constexpr (std::is_invocable_v<const Text&>) {
      slot = builder.intern(text());
    } else {
      slot = builder.intern(text);
    }
  }
  return *slot;
}

}  // namespace kadu_synth
