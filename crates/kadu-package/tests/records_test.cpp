/*
 * Pins down the record types: the names of their enumerators, the completeness of their field
 * lists, and how they copy, compare and default. The name tests go from kind to text and back,
 * then try texts that must be refused. The field list test builds one record by walking the lists
 * recursively and compares it with one written out by hand, so the two must use the same values.
 * The remaining tests work on records directly.
 */
#include <gtest/gtest.h>

#include <kadu_package/kadu_package.hpp>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kadu_package {
namespace {

// Wraps the kind in a whole sample because kind_of and kind_name are also called on samples, not
// just on bare kinds.
CycleSample sample_of_kind(ProfileStepKind kind) {
  CycleSample sample;
  sample.step.kind = kind;
  return sample;
}

TEST(KindName, NamesEveryStepKindInLowerCase) {
  struct Case {
    ProfileStepKind kind;
    std::string_view want;
  };
  const Case cases[] = {
      {ProfileStepKind::Exchange, "exchange"},
      {ProfileStepKind::Compute, "compute"},
      {ProfileStepKind::Synchronization, "synchronization"},
      {ProfileStepKind::Idle, "idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const CycleSample sample = sample_of_kind(c.kind);
    EXPECT_EQ(kind_of(sample), c.kind);
    EXPECT_EQ(kind_name(sample), c.want);
  }
}

TEST(KindName, ReadsBackEveryKindAndNothingElse) {
  // Walks k_step_kinds, so a kind added there is covered without a change here; the activity kinds
  // below are listed by hand.
  for (const ProfileStepKind kind : k_step_kinds) {
    SCOPED_TRACE(kind_name(kind));
    EXPECT_EQ(kind_from_name<ProfileStepKind>(kind_name(kind)), kind);
  }
  const std::pair<ExchangeActivityKind, std::string_view> activities[] = {
      {ExchangeActivityKind::Send, "send"},
      {ExchangeActivityKind::Receive, "receive"},
      {ExchangeActivityKind::PartnerBusy, "partner_busy"},
  };
  for (const auto& [kind, name] : activities) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kind_name(kind), name);
    EXPECT_EQ(kind_from_name<ExchangeActivityKind>(name), kind);
  }
  // Near misses show that matching is exact: wrong case, a trailing space and a hyphen in place of
  // the underscore all give nullopt, as does the empty text.
  for (const std::string_view text : {"", "Compute", "compute ", "partner-busy", "unknown"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(kind_from_name<ProfileStepKind>(text), std::nullopt);
    EXPECT_EQ(kind_from_name<ExchangeActivityKind>(text), std::nullopt);
  }
}

// A value for every field type that differs from the type's default.
template <class Value>
Value non_default() {
  // The enum branches return real enumerators; without them the last branch would build one from
  // the number 7.
  if constexpr (std::is_same_v<Value, std::string>) {
    return "set";
  } else if constexpr (std::is_same_v<Value, ProfileStepKind>) {
    return ProfileStepKind::Idle;
  } else if constexpr (std::is_same_v<Value, ExchangeActivityKind>) {
    return ExchangeActivityKind::PartnerBusy;
  } else if constexpr (DescribedRecord<Value>) {
    Value record;
    // Recurses into each listed field through its member pointer, so nested records and lists are
    // filled the same way.
    for_each_field<Value>([&record](const auto& field) {
      record.*field.member =
          non_default<typename std::remove_cvref_t<decltype(field)>::value_type>();
    });
    // Taken by list types: one filled element is enough to differ from an empty list and also
    // carries the check into the element type.
    return record;
  } else if constexpr (requires(Value list) { list.emplace_back(); }) {
    return Value{non_default<typename Value::value_type>()};
  } else {
    return Value{7};
  }
}

// Filling a record through its field list alone must reach every member: a
// member the list leaves out keeps its default and the records differ.
TEST(RecordFields, ListEveryMember) {
  CycleSample want;
  // These values mirror non_default: 7 for numbers, "set" for texts, Idle and PartnerBusy for
  // kinds. Set every new member here too: one missing both here and from the field list would be
  // default on both sides and still compare equal.
  want.step = ProfileStep{.local_index = 7,
                          .phase = 7,
                          .epoch = 7,
                          .operation = "set",
                          .kind = ProfileStepKind::Idle,
                          .kernel = "set",
                          .metadata = {{"set", "set"}},
                          .exchange_activities = {{ExchangeActivityKind::PartnerBusy, 7, 7}},
                          .exchange_event_cycles = 7};
  want.start_cycle = 7;
  want.end_cycle = 7;
  EXPECT_EQ(non_default<CycleSample>(), want);
  const ProfileReport report{.clock_hz = 7, .tiles = {{.physical_tile = 7, .samples = {want}}}};
  EXPECT_EQ(non_default<ProfileReport>(), report);
}

TEST(Records, CopyIsDeepAndComparesEqual) {
  CycleSample source;
  source.step = ProfileStep{.local_index = 7,
                            .phase = 3,
                            .epoch = 1,
                            .operation = "matmul",
                            .kind = ProfileStepKind::Exchange,
                            .kernel = "gemm",
                            .metadata = {{"block", "3"}, {"block", "4"}},
                            .exchange_activities = {{ExchangeActivityKind::Send, 0, 5},
                                                    {ExchangeActivityKind::PartnerBusy, 2, 9}},
                            .exchange_event_cycles = 10};
  // The end reading is below the start, as when a 32-bit counter wraps: 6 cycles up to 2^32 plus
  // 10 after it make 16. Copying must keep both readings as they are.
  source.start_cycle = 4294967290U;
  source.end_cycle = 10;

  CycleSample copy = source;
  EXPECT_EQ(copy, source);

  // Changes a text inside a list element, a list's length and a direct text, so storage shared at
  // any of these levels would show up in the source.
  copy.step.metadata[1].value = "5";
  copy.step.exchange_activities.pop_back();
  copy.step.kernel += "-f16";
  EXPECT_NE(copy, source);
  EXPECT_EQ(source.step.metadata[1].value, "4");
  EXPECT_EQ(source.step.exchange_activities.size(), 2U);
  EXPECT_EQ(source.step.kernel, "gemm");
}

TEST(Records, MetadataOrderTakesPartInEquality) {
  ProfileStep left;
  left.metadata = {{"a", "1"}, {"b", "2"}};
  ProfileStep right;
  right.metadata = {{"b", "2"}, {"a", "1"}};
  EXPECT_NE(left, right);
}

TEST(Records, DefaultsAreZeroAndEmpty) {
  // A const record without an initializer compiles only while its plain number and enum members
  // have default initializers.
  const ProfileReport report;
  EXPECT_EQ(report.clock_hz, 0U);
  EXPECT_TRUE(report.tiles.empty());
  const ProfileStep step;
  EXPECT_EQ(step.kind, ProfileStepKind::Exchange);
  EXPECT_TRUE(step.metadata.empty());
  EXPECT_EQ(step.exchange_event_cycles, 0U);
}

}  // namespace
}  // namespace kadu_package
