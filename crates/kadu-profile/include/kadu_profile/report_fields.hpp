#pragma once

// The field lists of a query report's records (kadu_package/record_fields.hpp
// describes how a list is walked). Each is the one list of its record: the
// tool's columns (aligned table, CSV, JSON) and the Python package's
// dictionaries walk it, under these names, so a field added to a record and
// to its list reaches every one of them.

#include "kadu_profile/query_report.hpp"

#include <kadu_package/record_fields.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kadu_package {

template <>
struct RecordFields<kadu_profile::GroupSummary> {
  using G = kadu_profile::GroupSummary;
  static constexpr auto fields = std::tuple{
      Field<G, std::string>{"name", &G::name},
      Field<G, kadu_profile::Dimensions>{"dimensions", &G::dimensions},
      Field<G, std::uint64_t>{"sample_count", &G::sample_count},
      Field<G, std::uint64_t>{"tile_count", &G::tile_count},
      Field<G, std::uint64_t>{"phase_count", &G::phase_count},
      Field<G, std::uint64_t>{"phase_cycles", &G::phase_cycles},
      Field<G, double>{"phase_ms", &G::phase_ms},  // unknown (0) without a clock
      Field<G, std::uint64_t>{"work_cycles", &G::work_cycles},
      Field<G, double>{"average_active_tiles", &G::average_active_tiles},
      Field<G, double>{"mean_cycles", &G::mean_cycles},
      Field<G, std::uint32_t>{"p50_cycles", &G::p50_cycles},
      Field<G, std::uint32_t>{"p95_cycles", &G::p95_cycles},
      Field<G, std::uint32_t>{"maximum_cycles", &G::maximum_cycles},
      Field<G, std::uint64_t>{"first_offset", &G::first_offset},
      Field<G, std::uint64_t>{"last_offset", &G::last_offset},
  };
};

template <>
struct RecordFields<kadu_profile::SampleRecord> {
  using S = kadu_profile::SampleRecord;
  static constexpr auto fields = std::tuple{
      Field<S, std::uint32_t>{"physical_tile", &S::physical_tile},
      Field<S, std::uint64_t>{"offset", &S::offset},
      Field<S, std::uint32_t>{"duration", &S::duration},
      Field<S, std::uint32_t>{"phase", &S::phase},
      Field<S, std::uint32_t>{"epoch", &S::epoch},
      Field<S, std::string>{"kind", &S::kind},
      Field<S, std::string>{"operation", &S::operation},
      Field<S, std::string>{"kernel", &S::kernel},
      Field<S, std::vector<kadu_profile::MetadataEntry>>{"metadata", &S::metadata},
      Field<S, std::uint64_t>{"sample", &S::sample},
      Field<S, std::uint32_t>{"local_index", &S::local_index},
  };
};

// A member added to a record must be added to its field list as well.
static_assert(k_field_count<kadu_profile::GroupSummary> ==
              internal::member_count<kadu_profile::GroupSummary>());
static_assert(k_field_count<kadu_profile::SampleRecord> ==
              internal::member_count<kadu_profile::SampleRecord>());

}  // namespace kadu_package

namespace kadu_profile {

// Whether the field named `name` is a time in milliseconds, which a report
// without a clock (clock_hz 0) cannot know.
[[nodiscard]] constexpr bool is_milliseconds_field(std::string_view name) noexcept {
  return name.ends_with("_ms");
}

}  // namespace kadu_profile
