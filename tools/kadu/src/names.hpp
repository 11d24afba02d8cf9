#pragma once

#include <kadu_package/records.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_tool {

// A command-line spelling of one enumerator.
template <class Enum>
struct Named {
  std::string_view name;
  Enum value;
};

enum class Format { Table, Json, Csv };

inline constexpr std::array<Named<Format>, 3> k_format_names = {{
    {"table", Format::Table},
    {"json", Format::Json},
    {"csv", Format::Csv},
}};

template <class Enum, std::size_t N>
[[nodiscard]] std::vector<std::string> names_of(const std::array<Named<Enum>, N>& table) {
  std::vector<std::string> names;
  names.reserve(N);
  for (const Named<Enum>& entry : table) {
    names.emplace_back(entry.name);
  }
  return names;
}

// The enumerator spelled `name`; the caller has checked that it is one of
// names_of(table), so the first entry is only a fallback.
template <class Enum, std::size_t N>
[[nodiscard]] Enum value_of(const std::array<Named<Enum>, N>& table, std::string_view name) {
  for (const Named<Enum>& entry : table) {
    if (entry.name == name) {
      return entry.value;
    }
  }
  return table.front().value;
}

// The names `name_of` gives each of `values`, in their order.
template <class Enum, std::size_t N, class Name>
[[nodiscard]] std::vector<std::string> names_of(const std::array<Enum, N>& values, Name name_of) {
  std::vector<std::string> names;
  names.reserve(N);
  for (const Enum value : values) {
    names.emplace_back(name_of(value));
  }
  return names;
}

// "exchange", "compute", "synchronization", "idle".
[[nodiscard]] inline std::vector<std::string> step_kind_names() {
  return names_of(kadu_package::k_step_kinds,
                  [](kadu_package::ProfileStepKind kind) { return kadu_package::kind_name(kind); });
}

}  // namespace kadu_tool
