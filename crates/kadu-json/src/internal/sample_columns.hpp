#pragma once

// Internal to kadu_json, not part of the public API.

#include <kadu_package/chunk_columns.hpp>
#include <kadu_package/columnar_builder.hpp>
#include <kadu_package/columnar_profile.hpp>
#include <kadu_package/record_fields.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kadu_json::internal {

// The ids of one metadata entry's texts, as the columnar form keeps them.
struct MetadataEntryIds {
  std::uint32_t name = 0;
  std::uint32_t value = 0;
};

template <auto Column, auto Input>
struct ColumnAndInput {
  static constexpr auto column = Column;
  static constexpr auto input = Input;
};

// Where the record field `Member` lives in the columnar form: `column` is
// the member of the part that stores it (a SampleChunk or the MetadataLists),
// `input` the member of what the reader hands a ColumnarProfileBuilder
// (SampleFields, MetadataEntryIds or the activity itself). Texts are stored
// as ids. A sample's fields are found in kadu_package::k_chunk_columns; a
// field added to a record's field list needs its column there (or, for a
// metadata entry, its entry below): the reader and the writer fail to
// compile until it has one.
template <auto Member>
struct ColumnOf
    : ColumnAndInput<
          kadu_package::k_chunk_column<kadu_package::k_chunk_column_holding<Member>>.member,
          kadu_package::k_chunk_column<kadu_package::k_chunk_column_holding<Member>>.input> {};

template <>
struct ColumnOf<&kadu_package::ProfileMetadata::name>
    : ColumnAndInput<&kadu_package::MetadataLists::names, &MetadataEntryIds::name> {};
template <>
struct ColumnOf<&kadu_package::ProfileMetadata::value>
    : ColumnAndInput<&kadu_package::MetadataLists::values, &MetadataEntryIds::value> {};

using kadu_package::k_same_member;

// The field of `Record` at index `I` of its field list, as a constant.
template <kadu_package::DescribedRecord Record, std::size_t I>
inline constexpr const auto& k_field = std::get<I>(kadu_package::RecordFields<Record>::fields);

// The names of `Record`'s fields, in the order of its field list.
template <kadu_package::DescribedRecord Record>
inline constexpr std::array<std::string_view, kadu_package::k_field_count<Record>> k_field_names =
    [] {
      std::array<std::string_view, kadu_package::k_field_count<Record>> names{};
      std::size_t at = 0;
      kadu_package::for_each_field<Record>([&](const auto& field) { names[at++] = field.name; });
      return names;
    }();

// Calls `visit.template operator()<I>()` for each index I of `Record`'s field
// list, in order, so that the field is a constant in the call.
template <kadu_package::DescribedRecord Record, class Visit>
constexpr void for_each_field_index(Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (visit.template operator()<I>(), ...);
  }
  (std::make_index_sequence<kadu_package::k_field_count<Record>>{});
}

// The index of the field `Member` in its record's field list.
template <auto Member>
inline constexpr std::size_t k_index_of = [] {
  using Record = typename kadu_package::MemberTraits<decltype(Member)>::Record;
  std::size_t found = kadu_package::k_field_count<Record>;
  for_each_field_index<Record>([&]<std::size_t I>() {
    if constexpr (k_same_member<k_field<Record, I>.member, Member>) {
      found = I;
    }
  });
  return found;
}();

// Calls `visit.template operator()<I>()` for the field of `Record` at
// `index`, which must be below its field count; returns what it returns.
template <kadu_package::DescribedRecord Record, class Visit>
constexpr bool visit_field_index(std::size_t index, Visit&& visit) {
  bool result = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    static_cast<void>(
        ((index == I ? (result = visit.template operator()<I>(), true) : false) || ...));
  }
  (std::make_index_sequence<kadu_package::k_field_count<Record>>{});
  return result;
}

}  // namespace kadu_json::internal
