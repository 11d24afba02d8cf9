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

inline constexpr std::array<Named<kadu_profile::GroupBy>, 6> k_group_by_names = {{
    {"kind", kadu_profile::GroupBy::Kind},
    {"kernel", kadu_profile::GroupBy::Kernel},
    {"operation", kadu_profile::GroupBy::Operation},
    {"phase", kadu_profile::GroupBy::Phase},
    {"tile", kadu_profile::GroupBy::Tile},
    {"metadata", kadu_profile::GroupBy::Metadata},
}};

inline constexpr std::array<Named<kadu_profile::SortBy>, 5> k_sort_by_names = {{
    {"phase-cycles", kadu_profile::SortBy::PhaseCycles},
    {"work-cycles", kadu_profile::SortBy::WorkCycles},
    {"maximum-cycles", kadu_profile::SortBy::MaximumCycles},
    {"samples", kadu_profile::SortBy::Samples},
    {"name", kadu_profile::SortBy::Name},
}};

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

// "exchange", "compute", "synchronization", "idle".
[[nodiscard]] inline std::vector<std::string> step_kind_names() {
  std::vector<std::string> names;
  names.reserve(kadu_package::k_step_kinds.size());
  for (const auto kind : kadu_package::k_step_kinds) {
    names.emplace_back(kadu_package::kind_name(kind));
  }
  return names;
}

}  // namespace kadu_tool
