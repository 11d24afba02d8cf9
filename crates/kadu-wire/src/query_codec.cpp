/*
 * Turns a kadu_profile::Query into Cap'n Proto bytes and back, both as a message of its own and as
 * the query inside a partial. set_query and read_query mirror each other field by field, so a
 * setting added to one needs its counterpart in the other. Optional settings travel as a flag
 * beside a value, and sets travel in ascending order, which the reader insists on. Reading refuses
 * malformed lists as it goes; for a query on its own, read_message then lets validate() judge the
 * values.
 */
#include "kadu_wire/query_codec.hpp"
#include <kadu_io/message_text.hpp>
#include "internal/field_coding.hpp"
#include "internal/partial_message.hpp"
#include "internal/query_message.hpp"

#include <capnp/message.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kadu_wire {
namespace internal {
namespace {

using kadu_profile::Query;
namespace schema = partial_schema;

// An optional text as a flag and its bytes.
template <class Builder>
void set_optional_text(const std::optional<std::string>& text, Builder& builder,
                       void (Builder::*set_has)(bool),
                       void (Builder::*set_text)(capnp::Data::Reader)) {
  (builder.*set_has)(text.has_value());
  // An absent text leaves the field unset, which reads as empty bytes, so only the flag tells "no
  // text" from "an empty text".
  if (text) {
    (builder.*set_text)(data_of(*text));
  }
}

// The flag alone decides: bytes stored beside a false flag are ignored, not reported.
std::optional<std::string> optional_text(bool has, capnp::Data::Reader text) {
  if (!has) {
    return std::nullopt;
  }
  return text_of(text);
}

// The caller has already read `value` when this runs, so a false flag discards it: (false, 7)
// gives nullopt, while (true, 0) gives 0.
template <class Value>
std::optional<Value> optional_value(bool has, Value value) {
  return has ? std::optional<Value>(value) : std::nullopt;
}

// `list` must have been initialised with kinds.size() elements, since a Cap'n Proto list cannot
// grow. The set iterates in ascending order, which read_distinct relies on when reading back.
void set_kinds(const std::set<kadu_profile::ProfileStepKind>& kinds,
               capnp::List<std::uint8_t>::Builder list) {
  capnp::uint index = 0;
  for (const kadu_profile::ProfileStepKind kind : kinds) {
    list.set(index++, static_cast<std::uint8_t>(kind));
  }
}

// Texts are stored whole, in the set's own order: {"b", "a"} is written as "a", "b". Like
// set_kinds, it needs a list of exactly texts.size() elements.
void set_texts(const std::set<std::string>& texts, capnp::List<capnp::Data>::Builder list) {
  capnp::uint index = 0;
  for (const std::string& text : texts) {
    list.set(index++, data_of(text));
  }
}

}  // namespace

void set_query(const Query& query, schema::Query::Builder builder) {
  using Builder = schema::Query::Builder;
  builder.setGroupBy(static_cast<std::uint8_t>(query.group_by));
  builder.setSortBy(static_cast<std::uint8_t>(query.sort_by));
  builder.setHasKind(query.kind.has_value());
  // Without a kind the number 0 is written under a false flag, and the reader drops it.
  builder.setKind(static_cast<std::uint8_t>(query.kind.value_or(kadu_profile::ProfileStepKind{})));
  set_optional_text(query.kernel, builder, &Builder::setHasKernel, &Builder::setKernel);
  set_optional_text(query.operation_contains, builder, &Builder::setHasOperationContains,
                    &Builder::setOperationContains);
  // Iterating a std::set yields ascending values, so the differences between neighbours cannot
  // wrap below zero.
  set_differences<std::uint32_t>(builder.initTiles(static_cast<capnp::uint>(query.tiles.size())),
                                 query.tiles);
  set_differences<std::uint32_t>(builder.initPhases(static_cast<capnp::uint>(query.phases.size())),
                                 query.phases);
  // Metadata filters are a sequence, not a set: their order and any repeats are written as they
  // stand.
  auto filters = builder.initMetadata(static_cast<capnp::uint>(query.metadata.size()));
  for (capnp::uint index = 0; index < filters.size(); ++index) {
    using FilterBuilder = schema::MetadataFilter::Builder;
    auto filter = filters[index];
    filter.setName(data_of(query.metadata[index].name));
    // The flag keeps a filter with no value apart from one whose value is the empty text.
    set_optional_text(query.metadata[index].value, filter, &FilterBuilder::setHasValue,
                      &FilterBuilder::setValue);
  }
  set_optional_text(query.metadata_key, builder, &Builder::setHasMetadataKey,
                    &Builder::setMetadataKey);
  // Offset 0 is a setting in its own right, so it is written as (true, 0) and an absent one as
  // (false, 0). The limit and the window's ends work the same way.
  builder.setHasAtOffset(query.at_offset.has_value());
  builder.setAtOffset(query.at_offset.value_or(0));
  builder.setSharedClock(query.shared_clock);
  builder.setHasLimit(query.limit.has_value());
  builder.setLimit(query.limit.value_or(0));
  builder.setSampleLimit(query.sample_limit);
  set_kinds(query.kinds, builder.initKinds(static_cast<capnp::uint>(query.kinds.size())));
  set_texts(query.kernels, builder.initKernels(static_cast<capnp::uint>(query.kernels.size())));
  set_kinds(query.excluded_kinds,
            builder.initExcludedKinds(static_cast<capnp::uint>(query.excluded_kinds.size())));
  set_texts(query.excluded_kernels,
            builder.initExcludedKernels(static_cast<capnp::uint>(query.excluded_kernels.size())));
  set_differences<std::uint32_t>(
      builder.initExcludedTiles(static_cast<capnp::uint>(query.excluded_tiles.size())),
      query.excluded_tiles);
  builder.setHasWindowStart(query.window_start.has_value());
  builder.setWindowStart(query.window_start.value_or(0));
  builder.setHasWindowEnd(query.window_end.has_value());
  builder.setWindowEnd(query.window_end.value_or(0));
}

namespace {

// A std::set from ascending values: each goes in at the end.
Checked<std::set<std::uint32_t>> read_set(capnp::List<std::uint32_t>::Reader list,
                                          std::string_view what) {
  auto values = read_ascending<std::uint32_t>(list, what);
  if (!values) {
    return std::unexpected(std::move(values.error()));
  }
  std::set<std::uint32_t> set;
  for (const std::uint32_t value : *values) {
    // Inserting a repeat into a std::set would drop it silently, and the query would then encode
    // differently from what was read. So 4, 4 is refused at its second element.
    if (!set.empty() && *set.rbegin() >= value) {
      return std::unexpected("the " + std::string(what) + " are not distinct");
    }
    // The value is larger than everything in the set, so the end is the right hint and spares a
    // search.
    set.insert(set.end(), value);
  }
  return set;
}

// A std::set of the values `list` holds, which must ascend strictly, as a
// set's do; `value_of` reads one element.
template <class Value, class List, class ValueOf>
Checked<std::set<Value>> read_distinct(List list, std::string_view what, ValueOf value_of) {
  std::set<Value> set;
  for (const auto element : list) {
    Value value = value_of(element);
    // One comparison catches both faults and needs only operator<: in 2, 5, 5 the third element
    // fails as a repeat, in 5, 2 the second fails as a descent.
    if (!set.empty() && !(*set.rbegin() < value)) {
      return std::unexpected("the " + std::string(what) + " are not distinct and ascending");
    }
    set.insert(set.end(), std::move(value));
  }
  return set;
}

// No budget is needed to bound the result: a byte has 256 values, so a list without repeats is
// refused at its 257th element at the latest.
Checked<std::set<kadu_profile::ProfileStepKind>> read_kinds(capnp::List<std::uint8_t>::Reader list,
                                                            std::string_view what) {
  // Numbers out of range are kept, for validate() to name.
  return read_distinct<kadu_profile::ProfileStepKind>(list, what, [](std::uint8_t kind) {
    return static_cast<kadu_profile::ProfileStepKind>(kind);
  });
}

Checked<std::set<std::string>> read_texts(capnp::List<capnp::Data>::Reader list,
                                          std::string_view what, ElementBudget& budget) {
  // The length is charged before a single text is copied, so an oversized claim costs no
  // allocation.
  if (auto problem = budget.take(list.size(), what)) {
    return std::unexpected(std::move(*problem));
  }
  return read_distinct<std::string>(list, what, text_of);
}

// The filters added beside the first ones; a message written before them
// holds none, which reads as the default: no set filter and no window.
std::optional<std::string> read_set_filters(schema::Query::Reader reader, Query& query,
                                            ElementBudget& budget) {
  // All five lists are read before any is judged. The kernels draw on the budget before the
  // excluded kernels do, after the metadata filters that read_query has already charged.
  auto kinds = read_kinds(reader.getKinds(), "query's kinds");
  auto excluded_kinds = read_kinds(reader.getExcludedKinds(), "query's excluded kinds");
  auto kernels = read_texts(reader.getKernels(), "query's kernels", budget);
  auto excluded_kernels =
      read_texts(reader.getExcludedKernels(), "query's excluded kernels", budget);
  auto excluded_tiles = read_set(reader.getExcludedTiles(), "query's excluded tiles");
  // The order of this list decides which error is given when several lists are bad: a fault in the
  // kinds hides one in the kernels. The pointers refer to the locals above, which outlive the
  // loop.
  for (const std::string* problem :
       {kinds ? nullptr : &kinds.error(), excluded_kinds ? nullptr : &excluded_kinds.error(),
        kernels ? nullptr : &kernels.error(),
        excluded_kernels ? nullptr : &excluded_kernels.error(),
        excluded_tiles ? nullptr : &excluded_tiles.error()}) {
    if (problem != nullptr) {
      return *problem;
    }
  }
  // Nothing is moved into `query` until every list has passed, so the dereferences here cannot
  // meet an error.
  query.kinds = std::move(*kinds);
  query.excluded_kinds = std::move(*excluded_kinds);
  query.kernels = std::move(*kernels);
  query.excluded_kernels = std::move(*excluded_kernels);
  query.excluded_tiles = std::move(*excluded_tiles);
  // Each end of the window is optional on its own, and no order between the two is checked here.
  query.window_start = optional_value(reader.getHasWindowStart(), reader.getWindowStart());
  query.window_end = optional_value(reader.getHasWindowEnd(), reader.getWindowEnd());
  return std::nullopt;
}

}  // namespace

Checked<Query> read_query(schema::Query::Reader reader, ElementBudget& budget) {
  Query query;
  // Numbers out of range are kept, for validate() to name.
  query.group_by = static_cast<kadu_profile::GroupBy>(reader.getGroupBy());
  query.sort_by = static_cast<kadu_profile::SortBy>(reader.getSortBy());
  // A number stored under a false flag is dropped here, so validate() does not get to see it.
  query.kind = optional_value(reader.getHasKind(),
                              static_cast<kadu_profile::ProfileStepKind>(reader.getKind()));
  query.kernel = optional_text(reader.getHasKernel(), reader.getKernel());
  query.operation_contains =
      optional_text(reader.getHasOperationContains(), reader.getOperationContains());
  auto tiles = read_set(reader.getTiles(), "query's tiles");
  auto phases = read_set(reader.getPhases(), "query's phases");
  // When both lists are bad, the error for the tiles is the one returned.
  if (!tiles || !phases) {
    return std::unexpected(!tiles ? tiles.error() : phases.error());
  }
  query.tiles = std::move(*tiles);
  query.phases = std::move(*phases);
  const auto filters = reader.getMetadata();
  // Charged before the reserve below, so that a length the message merely claims cannot set the
  // size of an allocation.
  if (auto problem = budget.take(filters.size(), "metadata filters")) {
    return std::unexpected(std::move(*problem));
  }
  query.metadata.reserve(filters.size());
  for (const schema::MetadataFilter::Reader filter : filters) {
    query.metadata.push_back(
        {text_of(filter.getName()), optional_text(filter.getHasValue(), filter.getValue())});
  }
  query.metadata_key = optional_text(reader.getHasMetadataKey(), reader.getMetadataKey());
  query.at_offset = optional_value(reader.getHasAtOffset(), reader.getAtOffset());
  query.shared_clock = reader.getSharedClock();
  query.limit = optional_value(reader.getHasLimit(), reader.getLimit());
  query.sample_limit = reader.getSampleLimit();
  if (auto problem = read_set_filters(reader, query, budget)) {
    return std::unexpected(std::move(*problem));
  }
  return query;
}

}  // namespace internal

namespace {

internal::Checked<kadu_profile::Query> read_message(partial_schema::QueryMessage::Reader reader,
                                                    internal::ElementBudget& budget) {
  // Every message this kadu writes holds a query: a root without one is
  // zeros, not the query whose settings are all 0.
  if (!reader.hasQuery()) {
    // Cap'n Proto reads a missing struct as its defaults, so without this check an empty root
    // would go on to validate() as a query of zeros.
    return std::unexpected(std::string("the message's root is empty: it holds no query"));
  }
  auto query = internal::read_query(reader.getQuery(), budget);
  if (!query) {
    return query;
  }
  // The error may quote text taken from the message, so it is made printable before it is
  // returned.
  if (auto valid = kadu_profile::validate(*query); !valid) {
    return std::unexpected(kadu_io::printable(valid.error().message));
  }
  return query;
}

}  // namespace

std::vector<std::byte> encode_query(const kadu_profile::Query& query) {
  capnp::MallocMessageBuilder message;
  // The builder writes into memory that `message` owns, so `message` has to live until
  // partial_bytes has produced the bytes.
  internal::set_query(query, message.initRoot<partial_schema::QueryMessage>().initQuery());
  return internal::partial_bytes(internal::k_query, message);
}

// k_query names the kind of message expected, and read_message is handed over as the step that
// turns the root into a validated query.
std::expected<kadu_profile::Query, std::string> decode_query(std::span<const std::byte> bytes) {
  return internal::decode_partial<partial_schema::QueryMessage>(internal::k_query, bytes,
                                                                read_message);
}

}  // namespace kadu_wire
