#include "serve/work_gate.hpp"

#include <algorithm>

namespace kadu_tool::serve {

bool WorkGate::arrive(const LaneTicket& ticket) {
  const std::scoped_lock lock(mutex_);
  auto found = newest_.find(ticket.lane);
  if (found == newest_.end()) {
    if (newest_.size() >= k_max_lanes) {
      return false;
    }
    newest_.emplace(ticket.lane, ticket.seq);
    return true;
  }
  found->second = std::max(found->second, ticket.seq);
  return true;
}

std::optional<WorkGate::Slot> WorkGate::enter(const std::optional<LaneTicket>& ticket) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return free_ > 0; });
  if (ticket) {
    auto found = newest_.find(ticket->lane);
    if (found != newest_.end() && ticket->seq < found->second) {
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
  if (gate_ != nullptr) {
    gate_->leave();
  }
}

}  // namespace kadu_tool::serve
