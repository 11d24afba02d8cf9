/*
 * Encodes a QueryPartial, the intermediate result of a query, as a Cap'n Proto message and decodes
 * it again. Encoding walks the partial once: query, capture identity, frame, totals, groups, then
 * listed samples. Decoding follows the same order, because the groups are checked against totals
 * read before them, and one ElementBudget is passed down through every level to bound what the
 * lists may claim. Encoding does not check the partial; decoding ends with validate(), so a
 * partial it returns has passed both the list checks and the checks across fields.
 */
#include <kadu_io/message_text.hpp>
#include "internal/field_coding.hpp"
#include "internal/partial_message.hpp"
#include "internal/query_message.hpp"
#include "kadu_wire/partial_codec.hpp"

#include <capnp/message.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kadu_wire {
namespace {

using internal::Checked;
using internal::data_of;
using internal::text_of;
using kadu_profile::PartialGroup;
using kadu_profile::PartialSample;
using kadu_profile::QueryPartial;
namespace schema = partial_schema;

// The partial's 64-bit totals and extent, listed once for the writer and
// the reader.
struct ScalarField {
  // One row ties a member to its getter and setter, so the two directions cannot disagree about
  // which field is which.
  std::uint64_t QueryPartial::*member;
  std::uint64_t (schema::QueryPartial::Reader::*get)() const;
  void (schema::QueryPartial::Builder::*set)(std::uint64_t);
};
using PartialReader = schema::QueryPartial::Reader;
using PartialBuilder = schema::QueryPartial::Builder;
// A 64-bit total is carried only if it has a row here, since both loops run over this table alone.
// matched_sample_count has to stay in it: group_list_problem compares against the value read
// through it.
constexpr std::array k_scalar_fields = {
    ScalarField{&QueryPartial::clock_hz, &PartialReader::getClockHz, &PartialBuilder::setClockHz},
    ScalarField{&QueryPartial::capture_tiles, &PartialReader::getCaptureTiles,
                &PartialBuilder::setCaptureTiles},
    ScalarField{&QueryPartial::first_tile, &PartialReader::getFirstTile,
                &PartialBuilder::setFirstTile},
    ScalarField{&QueryPartial::end_tile, &PartialReader::getEndTile, &PartialBuilder::setEndTile},
    ScalarField{&QueryPartial::sample_count, &PartialReader::getSampleCount,
                &PartialBuilder::setSampleCount},
    ScalarField{&QueryPartial::matched_sample_count, &PartialReader::getMatchedSampleCount,
                &PartialBuilder::setMatchedSampleCount},
    ScalarField{&QueryPartial::profile_span, &PartialReader::getProfileSpan,
                &PartialBuilder::setProfileSpan},
};

// Intervals, ascending and apart, as the gap before each and its length.
void set_intervals(std::span<const kadu_profile::Interval> intervals,
                   schema::Group::Builder builder) {
  const auto count = static_cast<capnp::uint>(intervals.size());
  auto gaps = builder.initIntervalGaps(count);
  auto lengths = builder.initIntervalLengths(count);
  // The first gap is counted from 0, so it is simply the start of the first interval.
  std::uint64_t previous_end = 0;
  for (capnp::uint index = 0; index < count; ++index) {
    // (10, 15) and (20, 22) give gaps 10, 5 and lengths 5, 2. Intervals out of order make the
    // unsigned subtraction wrap: (20, 22) then (10, 15) gives a gap of 2^64 - 12, which
    // read_intervals refuses as an overflow.
    gaps.set(index, intervals[index].first - previous_end);
    lengths.set(index, intervals[index].second - intervals[index].first);
    previous_end = intervals[index].second;
  }
}

Checked<std::vector<kadu_profile::Interval>> read_intervals(schema::Group::Reader reader) {
  const auto gaps = reader.getIntervalGaps();
  const auto lengths = reader.getIntervalLengths();
  // The two lists are read in step by one index, so they must be equally long.
  if (gaps.size() != lengths.size()) {
    return std::unexpected("the intervals hold " + std::to_string(gaps.size()) + " gaps and " +
                           std::to_string(lengths.size()) + " lengths");
  }
  std::vector<kadu_profile::Interval> intervals;
  intervals.reserve(gaps.size());
  std::uint64_t end = 0;
  for (capnp::uint index = 0; index < gaps.size(); ++index) {
    std::uint64_t start = 0;
    // The start is computed first, and the end is built on it: gaps 10, 5 with lengths 5, 2 give
    // (10, 15), then 15 + 5 = 20 and 20 + 2 = 22. An overflow in either sum stops the read before
    // a wrapped value is stored. A gap or length of 0 passes here.
    if (__builtin_add_overflow(end, gaps[index], &start) ||
        __builtin_add_overflow(start, lengths[index], &end)) {
      return std::unexpected("interval " + std::to_string(index) + " ends past 2^64 - 1");
    }
    intervals.emplace_back(start, end);
  }
  return intervals;
}

void set_group(const PartialGroup& group, schema::Group::Builder builder) {
  builder.setName(data_of(group.name));
  internal::set_entries(builder.initDimensions(static_cast<capnp::uint>(group.dimensions.size())),
                        group.dimensions);
  // Cycles and counts are parallel lists, so one size serves for both.
  const auto durations = static_cast<capnp::uint>(group.durations.size());
  internal::set_histogram(builder.initDurationCycles(durations),
                          builder.initDurationCounts(durations), group.durations);
  internal::set_differences<std::uint32_t>(
      builder.initTiles(static_cast<capnp::uint>(group.tiles.size())), group.tiles);
  internal::set_differences<std::uint64_t>(
      builder.initPhases(static_cast<capnp::uint>(group.phases.size())), group.phases);
  set_intervals(group.intervals, builder);
  // The work cycles are stored although the durations imply them; validate() compares the two when
  // the partial is read.
  builder.setWorkCycles(group.work_cycles);
  builder.setFirstOffset(group.first_offset);
  builder.setLastOffset(group.last_offset);
}

// Whether the histogram of a group of `partial` is longer than it can be:
// each duration counts at least one member, and the groups' members are
// the matched samples. Checked before the list is read, so that lists
// sharing one run of words cannot each build it.
std::optional<std::string> group_list_problem(schema::Group::Reader reader,
                                              const QueryPartial& partial) {
  const std::uint64_t durations = reader.getDurationCycles().size();
  // Equality is allowed, since every matched sample may have a duration of its own: with 4 matched
  // samples 4 entries pass and 5 are refused.
  if (durations > partial.matched_sample_count) {
    return "the durations hold " + std::to_string(durations) + " entries, more than the " +
           std::to_string(partial.matched_sample_count) + " matched samples";
  }
  return std::nullopt;
}

// `partial` must already hold its matched sample count; it serves only for the check on the
// histogram's length. The group returned is well formed as to its lists, but its values are not
// yet checked against each other.
Checked<PartialGroup> read_group(schema::Group::Reader reader, const QueryPartial& partial,
                                 internal::ElementBudget& budget) {
  if (auto problem = group_list_problem(reader, partial)) {
    return std::unexpected(std::move(*problem));
  }
  PartialGroup group;
  group.name = text_of(reader.getName());
  // The dimensions draw on the budget shared with the query, the other groups and the samples, so
  // many groups together cannot claim more than a single one could.
  auto dimensions = internal::read_dimensions(reader.getDimensions(), budget);
  auto durations =
      internal::read_histogram(reader.getDurationCycles(), reader.getDurationCounts(), "durations");
  auto tiles = internal::read_ascending<std::uint32_t>(reader.getTiles(), "tiles");
  auto phases = internal::read_ascending<std::uint64_t>(reader.getPhases(), "phases");
  auto intervals = read_intervals(reader);
  // Every list has been read by now, and the first bad one in this order supplies the error. The
  // caller puts the group's index in front of it.
  for (const std::string* problem :
       {dimensions ? nullptr : &dimensions.error(), durations ? nullptr : &durations.error(),
        tiles ? nullptr : &tiles.error(), phases ? nullptr : &phases.error(),
        intervals ? nullptr : &intervals.error()}) {
    if (problem) {
      return std::unexpected(*problem);
    }
  }
  group.dimensions = std::move(*dimensions);
  group.durations = std::move(*durations);
  group.tiles = std::move(*tiles);
  group.phases = std::move(*phases);
  group.intervals = std::move(*intervals);
  group.work_cycles = reader.getWorkCycles();
  group.first_offset = reader.getFirstOffset();
  group.last_offset = reader.getLastOffset();
  return group;
}

// record.sample is not written. read_sample fills it from the visit, so a sample in which the two
// differ would not read back as it was.
void set_sample(const PartialSample& sample, schema::Sample::Builder builder) {
  const kadu_profile::SampleRecord& record = sample.record;
  builder.setVisit(sample.visit);
  builder.setPhysicalTile(record.physical_tile);
  builder.setOffset(record.offset);
  builder.setDuration(record.duration);
  builder.setPhase(record.phase);
  builder.setEpoch(record.epoch);
  builder.setKind(data_of(record.kind));
  builder.setOperation(data_of(record.operation));
  builder.setKernel(data_of(record.kernel));
  builder.setLocalIndex(record.local_index);
  internal::set_entries(builder.initMetadata(static_cast<capnp::uint>(record.metadata.size())),
                        record.metadata);
}

Checked<PartialSample> read_sample(schema::Sample::Reader reader, internal::ElementBudget& budget) {
  PartialSample sample;
  sample.visit = reader.getVisit();
  kadu_profile::SampleRecord& record = sample.record;
  record.physical_tile = reader.getPhysicalTile();
  record.offset = reader.getOffset();
  record.duration = reader.getDuration();
  record.phase = reader.getPhase();
  record.epoch = reader.getEpoch();
  record.kind = text_of(reader.getKind());
  record.operation = text_of(reader.getOperation());
  record.kernel = text_of(reader.getKernel());
  record.local_index = reader.getLocalIndex();
  // A listed sample's number is its visit, which the partial holds once.
  record.sample = sample.visit;
  // Metadata is the one list in a sample, and its entries are charged to the shared budget.
  auto metadata = internal::read_metadata_entries(reader.getMetadata(), budget);
  if (!metadata) {
    return std::unexpected(std::move(metadata.error()));
  }
  record.metadata = std::move(*metadata);
  return sample;
}

// An identity is stored only when known, so that a partial of a capture in
// memory reads back as all zero.
void set_capture_id(const kadu_package::CaptureId& id, PartialBuilder builder) {
  if (id.known()) {
    // The reader only points at the bytes of `id`; the setter copies them into the message.
    builder.setCaptureId(capnp::Data::Reader(id.bytes.data(), id.bytes.size()));
  }
}

Checked<kadu_package::CaptureId> read_capture_id(PartialReader reader) {
  // A missing identity is a normal case and gives the default one, whereas a stored identity has
  // to be accepted by capture_id_from.
  if (!reader.hasCaptureId()) {
    return kadu_package::CaptureId{};
  }
  const capnp::Data::Reader stored = reader.getCaptureId();
  return kadu_package::capture_id_from({stored.begin(), stored.size()});
}

// The order of steps matters. The totals come before the groups, which are checked against them,
// and list lengths are charged before anything is reserved. A missing query is reported only after
// the lists: read_query takes it as defaults, and a message with neither a query nor a believable
// group count gets the error about the groups.
Checked<QueryPartial> read_partial(PartialReader reader, internal::ElementBudget& budget) {
  QueryPartial partial;
  auto query = internal::read_query(reader.getQuery(), budget);
  if (!query) {
    // The prefix says which part of the partial was at fault, as the errors of read_query do not.
    return std::unexpected("query: " + query.error());
  }
  partial.query = std::move(*query);
  auto capture_id = read_capture_id(reader);
  if (!capture_id) {
    return std::unexpected(std::move(capture_id.error()));
  }
  partial.capture_id = *capture_id;
  partial.frame = {reader.getSharedBase(), reader.getCrop()};
  // Has to run before any group is read: with matched_sample_count still unset, group_list_problem
  // would have no true bound.
  for (const ScalarField& field : k_scalar_fields) {
    partial.*field.member = (reader.*field.get)();
  }
  const auto groups = reader.getGroups();
  const auto samples = reader.getSamples();
  // Both counts are charged before either vector is reserved, so an excessive number of samples is
  // refused before any group is built.
  for (const auto& [count, what] :
       {std::pair{groups.size(), "groups"}, std::pair{samples.size(), "listed samples"}}) {
    if (auto problem = budget.take(count, what)) {
      return std::unexpected(std::move(*problem));
    }
  }

  partial.groups.reserve(groups.size());
  for (capnp::uint index = 0; index < groups.size(); ++index) {
    // `partial` is only half filled here, but the totals read_group needs are in place.
    auto group = read_group(groups[index], partial, budget);
    if (!group) {
      return std::unexpected("group " + std::to_string(index) + ": " + group.error());
    }
    partial.groups.push_back(std::move(*group));
  }
  partial.samples.reserve(samples.size());
  for (capnp::uint index = 0; index < samples.size(); ++index) {
    auto sample = read_sample(samples[index], budget);
    if (!sample) {
      return std::unexpected("listed sample " + std::to_string(index) + ": " + sample.error());
    }
    partial.samples.push_back(std::move(*sample));
  }
  // Every partial this kadu writes has a query: a root without one is
  // zeros (or bytes of another kind), not an empty partial.
  if (!reader.hasQuery()) {
    return std::unexpected(std::string("the message's root is empty: it holds no partial"));
  }
  // Last, because it compares fields with each other, such as a group's work cycles with its
  // durations. Its error may quote names from the message, hence printable().
  if (auto problem = kadu_profile::validate(partial)) {
    return std::unexpected(kadu_io::printable(*problem));
  }
  return partial;
}

}  // namespace

// The partial is not validated here: an invalid one still gives bytes, which decode_query_partial
// then refuses.
std::vector<std::byte> encode_partial(const QueryPartial& partial) {
  capnp::MallocMessageBuilder message;
  PartialBuilder builder = message.initRoot<schema::QueryPartial>();
  // The query is written even when it is all defaults. read_partial takes a root without one as
  // empty, not as a default partial.
  internal::set_query(partial.query, builder.initQuery());
  set_capture_id(partial.capture_id, builder);
  builder.setSharedBase(partial.frame.shared_base);
  builder.setCrop(partial.frame.crop);
  for (const ScalarField& field : k_scalar_fields) {
    (builder.*field.set)(partial.*field.member);
  }
  auto groups = builder.initGroups(static_cast<capnp::uint>(partial.groups.size()));
  for (capnp::uint index = 0; index < groups.size(); ++index) {
    // groups[index] is a view into the message, so passing it by value still writes in place.
    set_group(partial.groups[index], groups[index]);
  }
  auto samples = builder.initSamples(static_cast<capnp::uint>(partial.samples.size()));
  for (capnp::uint index = 0; index < samples.size(); ++index) {
    set_sample(partial.samples[index], samples[index]);
  }
  return internal::partial_bytes(internal::k_query_partial, message);
}

// The caller gets either a validated partial or an error text. The checks of the header and the
// packing happen in decode_partial, before read_partial sees the root.
std::expected<QueryPartial, std::string> decode_query_partial(std::span<const std::byte> bytes) {
  return internal::decode_partial<schema::QueryPartial>(internal::k_query_partial, bytes,
                                                        read_partial);
}

}  // namespace kadu_wire
