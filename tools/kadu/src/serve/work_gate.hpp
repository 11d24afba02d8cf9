#pragma once

// How many requests are at work at once, and which are no longer wanted: a
// page that pans sends a new view before the last is answered, tagged with
// a lane ("timeline") and a rising sequence number; a request that would
// start work after a newer one of its lane arrived is dropped instead.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kadu_tool::serve {

// A request's place in its lane, when it gave one.
struct LaneTicket {
  std::string lane;
  std::uint64_t seq = 0;
};

// The most lanes the server tracks and the longest lane name, so that
// requests cannot grow its memory. Past that many, the lane that saw a
// request longest ago is forgotten: every page names its own lanes, so a
// server that lives through many page loads must let old ones go, and
// forgetting one costs at most one stale request that runs instead of being
// dropped.
inline constexpr std::size_t k_max_lanes = 64;
inline constexpr std::size_t k_max_lane_name = 64;

class WorkGate {
 public:
  explicit WorkGate(unsigned slots) : free_(slots == 0 ? 1 : slots) {}

  // Notes `ticket` as seen, forgetting the least recently seen lane when a
  // new lane would make more than k_max_lanes.
  void arrive(const LaneTicket& ticket);

  // One slot of work, held until destroyed.
  class Slot {
   public:
    explicit Slot(WorkGate& gate) : gate_(&gate) {}
    Slot(Slot&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    WorkGate* gate_;
  };

  // Waits for a free slot; nothing, at once when the slot comes, if a newer
  // request of `ticket`'s lane arrived meanwhile.
  [[nodiscard]] std::optional<Slot> enter(const std::optional<LaneTicket>& ticket);

 private:
  void leave();

  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned free_;
  struct Lane {
    std::uint64_t newest_seq = 0;
    std::uint64_t last_seen = 0;  // arrivals counted over all lanes
  };
  std::map<std::string, Lane, std::less<>> lanes_;
  std::uint64_t arrivals_ = 0;
};

}  // namespace kadu_tool::serve
