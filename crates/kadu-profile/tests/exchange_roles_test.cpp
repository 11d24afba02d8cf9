#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string_view>
#include <vector>

namespace kadu_profile {
namespace {

constexpr auto k_send = ExchangeActivityKind::Send;
constexpr auto k_receive = ExchangeActivityKind::Receive;
constexpr auto k_busy = ExchangeActivityKind::PartnerBusy;

TEST(ExchangeRoleCycles, AccountsEachRoleOfTheWindow) {
  struct Case {
    std::string_view name;
    std::vector<ProfileExchangeActivity> activities;
    std::uint64_t event_cycles;
    ExchangeRoleCycles want;  // send, receive, simultaneous, partner busy, idle
  };
  const std::uint64_t huge = std::uint64_t{1} << 63;
  const Case cases[] = {
      {"no activities", {}, 25, {0, 0, 0, 0, 25}},
      {"empty window", {{k_send, 0, 10}, {k_receive, 2, 4}}, 0, {0, 0, 0, 0, 0}},
      {"send and receive overlap", {{k_send, 0, 10}, {k_receive, 5, 15}}, 20, {10, 10, 5, 0, 5}},
      {"one kind overlapping counts once", {{k_send, 0, 10}, {k_send, 5, 8}}, 10, {10, 0, 0, 0, 0}},
      {"partner busy beside send", {{k_busy, 0, 4}, {k_send, 2, 6}}, 6, {4, 0, 0, 4, 0}},
      {"hand-over leaves no gap", {{k_send, 0, 5}, {k_receive, 5, 10}}, 10, {5, 5, 0, 0, 0}},
      {"empty and reversed count nothing",
       {{k_send, 5, 5}, {k_receive, 9, 3}},
       10,
       {0, 0, 0, 0, 10}},
      {"starting at the window end counts nothing", {{k_send, 10, 12}}, 10, {0, 0, 0, 0, 10}},
      {"running past the end is clamped", {{k_receive, 6, 400}}, 10, {0, 4, 0, 0, 6}},
      {"unsorted input", {{k_receive, 5, 15}, {k_send, 0, 10}}, 20, {10, 10, 5, 0, 5}},
      {"a kind outside the enumeration counts nothing",
       {{static_cast<ExchangeActivityKind>(7), 0, 10}, {k_send, 2, 4}},
       10,
       {2, 0, 0, 0, 8}},
      {"huge window",
       {{k_send, 0, 10}, {k_receive, 5, 15}, {k_busy, 100, 4294967295U}},
       huge,
       {10, 10, 5, 4294967195U, huge - 15 - 4294967195U}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange_role_cycles(c.activities, c.event_cycles), c.want);
  }
}

TEST(ExchangeRoleCycles, PrintsEveryFieldInOrder) {
  std::ostringstream out;
  out << ExchangeRoleCycles{10, 10, 5, 0, 5};
  EXPECT_EQ(
      out.str(),
      "ExchangeRoleCycles { send: 10, receive: 10, simultaneous: 5, partner_busy: 0, idle: 5 }");
}

}  // namespace
}  // namespace kadu_profile
