/*
 * One mutex guards both the count of free slots and the newest number of each lane. A request must
 * call arrive() before enter(), so that older requests of its lane can see it while it waits.
 */
#include "serve/work_gate.hpp"

#include <algorithm>

namespace kadu_tool::serve {

void WorkGate::arrive(const LaneTicket& ticket) {
  const std::scoped_lock lock(mutex_);
  const std::uint64_t now = ++arrivals_;
  auto found = lanes_.find(ticket.lane);
  if (found == lanes_.end()) {
    if (lanes_.size() >= k_max_lanes) {
      lanes_.erase(std::ranges::min_element(
          lanes_, {}, [](const auto& entry) { return entry.second.last_seen; }));
    }
    lanes_.emplace(ticket.lane, Lane{ticket.seq, now});
    return;
  }
  // Requests can arrive out of order: 7 and then 5 leaves 7 as the newest.
  found->second.newest_seq = std::max(found->second.newest_seq, ticket.seq);
  found->second.last_seen = now;
}

std::optional<WorkGate::Slot> WorkGate::enter(const std::optional<LaneTicket>& ticket) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return free_ > 0; });
  if (ticket) {
    auto found = lanes_.find(ticket->lane);
    if (found != lanes_.end() && ticket->seq < found->second.newest_seq) {
      return std::nullopt;
    }
  }
  --free_;
  return Slot(*this);
}

void WorkGate::leave() {
  {
    const std::scoped_lock lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

WorkGate::Slot::~Slot() {
  // A moved-from Slot holds no gate, so one slot is given back once.
  if (gate_ != nullptr) {
    gate_->leave();
  }
}

}  // namespace kadu_tool::serve
