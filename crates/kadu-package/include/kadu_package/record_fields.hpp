#pragma once

#include "kadu_package/records.hpp"

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

namespace kadu_package {

// One field of a record: its name, which profile files use as well, and the
// member that holds it.
template <class Record, class Value>
struct Field {
  using value_type = Value;
  std::string_view name;
  Value Record::*member;
};

// The fields of each record, in declaration order. This is the one list of a
// record's fields: the profile-file reader and writer and the fuzzers' byte
// codec all walk it, so a field added to a record and to its list reaches
// every one of them.
template <class Record>
struct RecordFields;

template <>
struct RecordFields<ProfileMetadata> {
  static constexpr auto fields = std::tuple{
      Field<ProfileMetadata, std::string>{"name", &ProfileMetadata::name},
      Field<ProfileMetadata, std::string>{"value", &ProfileMetadata::value},
  };
};

template <>
struct RecordFields<ProfileExchangeActivity> {
  using A = ProfileExchangeActivity;
  static constexpr auto fields = std::tuple{
      Field<A, ExchangeActivityKind>{"kind", &A::kind},
      Field<A, std::uint32_t>{"start_cycle", &A::start_cycle},
      Field<A, std::uint32_t>{"end_cycle", &A::end_cycle},
  };
};

template <>
struct RecordFields<ProfileStep> {
  using S = ProfileStep;
  static constexpr auto fields = std::tuple{
      Field<S, std::uint32_t>{"local_index", &S::local_index},
      Field<S, std::uint32_t>{"phase", &S::phase},
      Field<S, std::uint32_t>{"epoch", &S::epoch},
      Field<S, std::string>{"operation", &S::operation},
      Field<S, ProfileStepKind>{"kind", &S::kind},
      Field<S, std::string>{"kernel", &S::kernel},
      Field<S, std::vector<ProfileMetadata>>{"metadata", &S::metadata},
      Field<S, std::vector<ProfileExchangeActivity>>{"exchange_activities",
                                                     &S::exchange_activities},
      Field<S, std::uint32_t>{"exchange_event_cycles", &S::exchange_event_cycles},
  };
};

template <>
struct RecordFields<CycleSample> {
  static constexpr auto fields = std::tuple{
      Field<CycleSample, ProfileStep>{"step", &CycleSample::step},
      Field<CycleSample, std::uint32_t>{"start_cycle", &CycleSample::start_cycle},
      Field<CycleSample, std::uint32_t>{"end_cycle", &CycleSample::end_cycle},
  };
};

template <>
struct RecordFields<TileProfile> {
  static constexpr auto fields = std::tuple{
      Field<TileProfile, std::uint32_t>{"physical_tile", &TileProfile::physical_tile},
      Field<TileProfile, std::vector<CycleSample>>{"samples", &TileProfile::samples},
  };
};

template <>
struct RecordFields<ProfileReport> {
  static constexpr auto fields = std::tuple{
      Field<ProfileReport, std::uint64_t>{"clock_hz", &ProfileReport::clock_hz},
      Field<ProfileReport, std::vector<TileProfile>>{"tiles", &ProfileReport::tiles},
  };
};

// A record with a field list.
template <class T>
concept DescribedRecord = requires {
  RecordFields<T>::fields;
};

// The number of fields of `Record`.
template <DescribedRecord Record>
inline constexpr std::size_t k_field_count =
    std::tuple_size_v<std::remove_const_t<decltype(RecordFields<Record>::fields)>>;

namespace internal {

// Stands in for any one member's initializer when counting an aggregate's
// members.
struct AnyInitializer {
  template <class T>
  operator T() const;  // only named in unevaluated checks, never defined
};

// The number of members of the aggregate `Record`: the most initializers
// that a braced list of it takes.
template <class Record, class... Initializers>
consteval std::size_t member_count() {
  if constexpr (requires { Record{Initializers{}..., AnyInitializer{}}; }) {
    return member_count<Record, Initializers..., AnyInitializer>();
  } else {
    return sizeof...(Initializers);
  }
}

}  // namespace internal

// A member added to a record must be added to its field list as well.
static_assert(k_field_count<ProfileMetadata> == internal::member_count<ProfileMetadata>());
static_assert(k_field_count<ProfileExchangeActivity> ==
              internal::member_count<ProfileExchangeActivity>());
static_assert(k_field_count<ProfileStep> == internal::member_count<ProfileStep>());
static_assert(k_field_count<CycleSample> == internal::member_count<CycleSample>());
static_assert(k_field_count<TileProfile> == internal::member_count<TileProfile>());
static_assert(k_field_count<ProfileReport> == internal::member_count<ProfileReport>());

// Calls `visit(field)` for each field of `Record`, in order.
template <DescribedRecord Record, class Visit>
constexpr void for_each_field(Visit&& visit) {
  std::apply([&visit](const auto&... field) { (visit(field), ...); }, RecordFields<Record>::fields);
}

// Calls `visit(field)` for the field of `Record` at `index` (below
// k_field_count<Record>).
template <DescribedRecord Record, class Visit>
constexpr void visit_field(std::size_t index, Visit&& visit) {
  std::size_t at = 0;
  for_each_field<Record>([&](const auto& field) {
    if (at++ == index) {
      visit(field);
    }
  });
}

}  // namespace kadu_package
