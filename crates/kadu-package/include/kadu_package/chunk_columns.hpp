#pragma once

#include "kadu_package/columnar_builder.hpp"
#include "kadu_package/columnar_profile.hpp"
#include "kadu_package/record_fields.hpp"

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kadu_package {

// How many values a column of a chunk of n samples holds.
enum class ColumnLength {
  Samples,        // n
  SamplesAndOne,  // n + 1: offsets into the activity columns
  Activities,     // one per exchange activity of the chunk
};

// One column of a SampleChunk. `field` is the record field whose values it
// holds: texts as their ids, a step's metadata as the id of its list, a
// step's exchange activities as offsets into the activity columns. `input`
// is where ColumnarProfileBuilder takes the value from: a SampleFields
// member, the member of an added ProfileExchangeActivity, or nullptr for a
// column the builder fills itself (the metadata list ids, the offsets).
template <class Value, class Field, class Input>
struct ChunkColumn {
  using value_type = Value;
  std::string_view name;  // as the .kadu format, messages and Python call it
  ColumnLength length;
  Column<Value> SampleChunk::*member;
  Field field;
  Input input;
};

// A ChunkColumn, its types taken from its members.
template <class Value, class Field, class Input>
constexpr ChunkColumn<Value, Field, Input> chunk_column(std::string_view name, ColumnLength length,
                                                        Column<Value> SampleChunk::*member,
                                                        Field field, Input input) {
  return {name, length, member, field, input};
}

// The columns of a SampleChunk (all its members but first_sample). This is
// the one list of them: the builder, validate_chunk, the .kadu reader and
// writer, the JSON reader and writer, the tests' comparison and Python's
// sample export all walk it, and the checks below fail to compile until a
// member added to SampleChunk is listed here. The order is part of the
// .kadu format: files store the columns, and hash them, in this order.
inline constexpr auto k_chunk_columns = [] {
  using S = SampleChunk;
  using F = SampleFields;
  using A = ProfileExchangeActivity;
  constexpr ColumnLength per_sample = ColumnLength::Samples;
  constexpr ColumnLength per_activity = ColumnLength::Activities;
  return std::tuple{
      chunk_column("start_cycle", per_sample, &S::start_cycle, &CycleSample::start_cycle,
                   &F::start_cycle),
      chunk_column("end_cycle", per_sample, &S::end_cycle, &CycleSample::end_cycle, &F::end_cycle),
      chunk_column("kind", per_sample, &S::kind, &ProfileStep::kind, &F::kind),
      chunk_column("kernel", per_sample, &S::kernel, &ProfileStep::kernel, &F::kernel),
      chunk_column("operation", per_sample, &S::operation, &ProfileStep::operation, &F::operation),
      chunk_column("phase", per_sample, &S::phase, &ProfileStep::phase, &F::phase),
      chunk_column("epoch", per_sample, &S::epoch, &ProfileStep::epoch, &F::epoch),
      chunk_column("local_index", per_sample, &S::local_index, &ProfileStep::local_index,
                   &F::local_index),
      chunk_column("exchange_event_cycles", per_sample, &S::exchange_event_cycles,
                   &ProfileStep::exchange_event_cycles, &F::exchange_event_cycles),
      chunk_column("metadata", per_sample, &S::metadata, &ProfileStep::metadata, nullptr),
      chunk_column("activity_offsets", ColumnLength::SamplesAndOne, &S::activity_offsets,
                   &ProfileStep::exchange_activities, nullptr),
      chunk_column("activity_kind", per_activity, &S::activity_kind, &A::kind, &A::kind),
      chunk_column("activity_start", per_activity, &S::activity_start, &A::start_cycle,
                   &A::start_cycle),
      chunk_column("activity_end", per_activity, &S::activity_end, &A::end_cycle, &A::end_cycle),
  };
}();

inline constexpr std::size_t k_chunk_column_count =
    std::tuple_size_v<std::remove_const_t<decltype(k_chunk_columns)>>;

// The column at `I` in k_chunk_columns, as a constant.
template <std::size_t I>
inline constexpr const auto& k_chunk_column = std::get<I>(k_chunk_columns);

// Calls `visit.template operator()<I>()` for each index I of k_chunk_columns,
// in order, so that the column (k_chunk_column<I>) is a constant in the call:
// its members can be template arguments and its branches `if constexpr`.
template <class Visit>
constexpr void for_each_chunk_column_index(Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (visit.template operator()<I>(), ...);
  }
  (std::make_index_sequence<k_chunk_column_count>{});
}

// Calls `visit(column)` for each column of k_chunk_columns, in order.
template <class Visit>
constexpr void for_each_chunk_column(Visit&& visit) {
  std::apply([&visit](const auto&... column) { (visit(column), ...); }, k_chunk_columns);
}

// Whether the member pointers `Member` and `Other` name the same member
// (false for members of different types, which do not compare).
template <auto Member, auto Other>
inline constexpr bool k_same_member = [] {
  if constexpr (std::is_same_v<decltype(Member), decltype(Other)>) {
    return Member == Other;
  } else {
    return false;
  }
}();

namespace internal {

// The index of the first column for which `matches.template operator()<I>()`
// holds, or k_chunk_column_count when none does.
template <class Matches>
consteval std::size_t chunk_column_where(Matches matches) {
  std::size_t found = k_chunk_column_count;
  for_each_chunk_column_index([&]<std::size_t I>() {
    if (found == k_chunk_column_count && matches.template operator()<I>()) {
      found = I;
    }
  });
  return found;
}

}  // namespace internal

// The index in k_chunk_columns of the column that holds record field
// `Field`, or k_chunk_column_count when none does.
template <auto Field>
inline constexpr std::size_t k_chunk_column_holding = internal::chunk_column_where(
    []<std::size_t I>() { return k_same_member<k_chunk_column<I>.field, Field>; });

// The index in k_chunk_columns of the column stored in SampleChunk member
// `Member`.
template <auto Member>
inline constexpr std::size_t k_chunk_column_index = internal::chunk_column_where(
    []<std::size_t I>() { return k_same_member<k_chunk_column<I>.member, Member>; });

// The record and the value type of member pointer type `Member`.
template <class Member>
struct MemberTraits;
template <class Record_, class Value_>
struct MemberTraits<Value_ Record_::*> {
  using Record = Record_;
  using Value = Value_;
};
// The type of the values member `Member` holds.
template <auto Member>
using MemberValueOf = typename MemberTraits<decltype(Member)>::Value;

namespace internal {

// No two columns share a name, a member, a record field or an input.
consteval bool chunk_columns_distinct() {
  bool distinct = true;
  for_each_chunk_column_index([&]<std::size_t I>() {
    constexpr auto& column = k_chunk_column<I>;
    for_each_chunk_column_index([&]<std::size_t J>() {
      constexpr auto& other = k_chunk_column<J>;
      if constexpr (I < J) {
        distinct = distinct && column.name != other.name &&
                   !k_same_member<column.member, other.member> &&
                   !k_same_member<column.field, other.field>;
        if constexpr (!std::is_null_pointer_v<std::remove_const_t<decltype(column.input)>>) {
          distinct = distinct && !k_same_member<column.input, other.input>;
        }
      }
    });
  });
  return distinct;
}

// The number of columns whose input is a member of `Record`.
template <class Record>
consteval std::size_t inputs_from() {
  std::size_t count = 0;
  for_each_chunk_column_index([&]<std::size_t I>() {
    using Input = std::remove_const_t<decltype(k_chunk_column<I>.input)>;
    if constexpr (std::is_member_object_pointer_v<Input>) {
      count += std::is_same_v<typename MemberTraits<Input>::Record, Record> ? 1 : 0;
    }
  });
  return count;
}

// The number of fields of `Record`'s field list that a column holds.
template <DescribedRecord Record>
consteval std::size_t fields_held() {
  std::size_t held = 0;
  [&]<std::size_t... F>(std::index_sequence<F...>) {
    ((held += k_chunk_column_holding<std::get<F>(RecordFields<Record>::fields).member> <
                      k_chunk_column_count
                  ? 1
                  : 0),
     ...);
  }
  (std::make_index_sequence<k_field_count<Record>>{});
  return held;
}

}  // namespace internal

// A member added to SampleChunk, or a field added to a sample's records or
// to SampleFields, fails these until it is given its column.
static_assert(k_chunk_column_count + 1 == internal::member_count<SampleChunk>(),
              "every member of SampleChunk but first_sample is a column");
static_assert(internal::chunk_columns_distinct(), "each column is listed once");
static_assert(internal::inputs_from<SampleFields>() == internal::member_count<SampleFields>(),
              "every member of SampleFields feeds a column");
static_assert(internal::inputs_from<ProfileExchangeActivity>() ==
                  k_field_count<ProfileExchangeActivity>,
              "every field of an activity feeds a column");
static_assert(internal::fields_held<ProfileStep>() == k_field_count<ProfileStep> &&
                  internal::fields_held<ProfileExchangeActivity>() ==
                      k_field_count<ProfileExchangeActivity> &&
                  internal::fields_held<CycleSample>() + 1 == k_field_count<CycleSample>,
              "every field of a sample but its step (whose fields are held) has a column");

}  // namespace kadu_package
