#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"
#include "kadu_profile/placement.hpp"
#include "kadu_profile/query_report.hpp"
#include "kadu_profile/records.hpp"
#include "query/internal/dense_id_table.hpp"
#include "query/internal/duration_histogram.hpp"
#include "query/internal/interval_union.hpp"
#include "query/internal/name_fingerprint.hpp"
#include "query/internal/phase_membership.hpp"
#include "statistics/internal/duration_counts.hpp"

#include <kadu_package/keyed_hash.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kadu_profile::internal {

// The running totals of one group. Its tiles and phases are noted only when
// they differ from the member before's, and made distinct once, when sealed;
// its first and last offsets are the ends of its union of intervals.
struct GroupState {
  // Above every tile and phase id, which are 32-bit.
  static constexpr std::uint64_t k_none = std::uint64_t{1} << 32;

  // What fold() reads and writes for every member comes first, on as few
  // cache lines as it takes.
  std::uint64_t last_tile = k_none;      // the tile of the member before
  std::uint64_t last_phase_id = k_none;  // its phase id
  std::uint64_t work_cycles = 0;
  IntervalUnion intervals;
  DurationHistogram durations;
  std::vector<std::uint32_t> tiles;
  PhaseMembership phases;
  Dimensions dimensions;

  static GroupState opened(Dimensions dimensions) {
    GroupState state;
    state.dimensions = std::move(dimensions);
    return state;
  }

  // Adds a member of `tile` placed at `placement`, which has a length; its
  // phase is noted apart, by note_phase().
  [[gnu::always_inline]] void fold(std::uint32_t tile, const SamplePlacement& placement) {
    if (tile != last_tile) [[unlikely]] {
      enter_tile(tile);
    }
    durations.add(placement.sample_duration);
    intervals.add(placement.offset, placement.offset + placement.sample_duration);
    work_cycles += placement.sample_duration;
  }

  // Notes that a member ran in phase `phase_id`.
  [[gnu::always_inline]] void note_phase(std::uint32_t phase_id) {
    if (phase_id != last_phase_id) {
      last_phase_id = phase_id;
      phases.add(phase_id, durations.members());
    }
  }

  // The group as a partial holds it, under `name`; `phases` numbered its
  // phase ids, and `scratch` is working memory shared by every group.
  [[nodiscard]] PartialGroup sealed(std::string name, const PhaseIndex& phases,
                                    HistogramScratch& scratch) &&;

 private:
  // A tile's members come in time order, as the intervals' union expects.
  [[gnu::noinline]] void enter_tile(std::uint32_t tile) {
    last_tile = tile;
    tiles.push_back(tile);
    intervals.turn_back();
  }
};

// Groups by name in first-seen order, found by a view of the name: a sample
// of an existing group costs a hash and a compare, never an allocation.
class GroupTable {
 public:
  // The group named `name`; `open` makes its state when it is new.
  template <typename Open>
  GroupState& find_or_open(std::string_view name, Open&& open) {
    return groups_[index_of(name, std::forward<Open>(open))];
  }

  // The index of the group named `name`, opened by `open` when it is new:
  // indices count from 0 in first-seen order and stay valid for the table's
  // life, so a caller may keep them where a name would cost a hash.
  template <typename Open>
  std::uint32_t index_of(std::string_view name, Open&& open) {
    const NameFingerprint print(name);
    if (last_ < names_.size() && same_name(last_, print, name)) {
      return last_;  // runs of one group skip the hash
    }
    last_ = ids_.find_or_insert((*hash_)(name),
                                [&](std::uint32_t id) { return same_name(id, print, name); },
                                [&] {
                                  prints_.push_back(print);
                                  names_.emplace_back(name);
                                  groups_.push_back(open());
                                });
    return last_;
  }

  std::size_t size() const noexcept { return names_.size(); }
  std::string& name(std::size_t index) noexcept { return names_[index]; }
  GroupState& group(std::size_t index) noexcept { return groups_[index]; }
  // The states by index, until the next group opens.
  GroupState* states() noexcept { return groups_.data(); }

 private:
  bool same_name(std::size_t id, const NameFingerprint& print, std::string_view name) const {
    return prints_[id] == print && (print.covers_name() || names_[id] == name);
  }

  const kadu_package::KeyedHash* hash_ = &kadu_package::KeyedHash::of_process();
  DenseIdTable ids_;
  std::vector<NameFingerprint> prints_;  // by id
  std::vector<std::string> names_;       // by id
  std::vector<GroupState> groups_;       // by id
  std::uint32_t last_ = 0;
};

}  // namespace kadu_profile::internal
