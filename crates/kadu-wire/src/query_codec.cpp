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
  if (text) {
    (builder.*set_text)(data_of(*text));
  }
}

std::optional<std::string> optional_text(bool has, capnp::Data::Reader text) {
  if (!has) {
    return std::nullopt;
  }
  return text_of(text);
}

template <class Value>
std::optional<Value> optional_value(bool has, Value value) {
  return has ? std::optional<Value>(value) : std::nullopt;
}

}  // namespace

void set_query(const Query& query, schema::Query::Builder builder) {
  using Builder = schema::Query::Builder;
  builder.setGroupBy(static_cast<std::uint8_t>(query.group_by));
  builder.setSortBy(static_cast<std::uint8_t>(query.sort_by));
  builder.setHasKind(query.kind.has_value());
  builder.setKind(static_cast<std::uint8_t>(query.kind.value_or(kadu_profile::ProfileStepKind{})));
  set_optional_text(query.kernel, builder, &Builder::setHasKernel, &Builder::setKernel);
  set_optional_text(query.operation_contains, builder, &Builder::setHasOperationContains,
                    &Builder::setOperationContains);
  set_differences<std::uint32_t>(builder.initTiles(static_cast<capnp::uint>(query.tiles.size())),
                                 query.tiles);
  set_differences<std::uint32_t>(builder.initPhases(static_cast<capnp::uint>(query.phases.size())),
                                 query.phases);
  auto filters = builder.initMetadata(static_cast<capnp::uint>(query.metadata.size()));
  for (capnp::uint index = 0; index < filters.size(); ++index) {
    using FilterBuilder = schema::MetadataFilter::Builder;
    auto filter = filters[index];
    filter.setName(data_of(query.metadata[index].name));
    set_optional_text(query.metadata[index].value, filter, &FilterBuilder::setHasValue,
                      &FilterBuilder::setValue);
  }
  set_optional_text(query.metadata_key, builder, &Builder::setHasMetadataKey,
                    &Builder::setMetadataKey);
  builder.setHasAtOffset(query.at_offset.has_value());
  builder.setAtOffset(query.at_offset.value_or(0));
  builder.setSharedClock(query.shared_clock);
  builder.setHasLimit(query.limit.has_value());
  builder.setLimit(query.limit.value_or(0));
  builder.setSampleLimit(query.sample_limit);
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
    if (!set.empty() && *set.rbegin() >= value) {
      return std::unexpected("the " + std::string(what) + " are not distinct");
    }
    set.insert(set.end(), value);
  }
  return set;
}

}  // namespace

Checked<Query> read_query(schema::Query::Reader reader, ElementBudget& budget) {
  Query query;
  // Numbers out of range are kept, for validate() to name.
  query.group_by = static_cast<kadu_profile::GroupBy>(reader.getGroupBy());
  query.sort_by = static_cast<kadu_profile::SortBy>(reader.getSortBy());
  query.kind = optional_value(reader.getHasKind(),
                              static_cast<kadu_profile::ProfileStepKind>(reader.getKind()));
  query.kernel = optional_text(reader.getHasKernel(), reader.getKernel());
  query.operation_contains =
      optional_text(reader.getHasOperationContains(), reader.getOperationContains());
  auto tiles = read_set(reader.getTiles(), "query's tiles");
  auto phases = read_set(reader.getPhases(), "query's phases");
  if (!tiles || !phases) {
    return std::unexpected(!tiles ? tiles.error() : phases.error());
  }
  query.tiles = std::move(*tiles);
  query.phases = std::move(*phases);
  const auto filters = reader.getMetadata();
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
  return query;
}

}  // namespace internal

namespace {

internal::Checked<kadu_profile::Query> read_message(partial_schema::QueryMessage::Reader reader,
                                                    internal::ElementBudget& budget) {
  // Every message this kadu writes holds a query: a root without one is
  // zeros, not the query whose settings are all 0.
  if (!reader.hasQuery()) {
    return std::unexpected(std::string("the message's root is empty: it holds no query"));
  }
  auto query = internal::read_query(reader.getQuery(), budget);
  if (!query) {
    return query;
  }
  if (auto valid = kadu_profile::validate(*query); !valid) {
    return std::unexpected(kadu_io::printable(valid.error().message));
  }
  return query;
}

}  // namespace

std::vector<std::byte> encode_query(const kadu_profile::Query& query) {
  capnp::MallocMessageBuilder message;
  internal::set_query(query, message.initRoot<partial_schema::QueryMessage>().initQuery());
  return internal::partial_bytes(internal::k_query, message);
}

std::expected<kadu_profile::Query, std::string> decode_query(std::span<const std::byte> bytes) {
  return internal::decode_partial<partial_schema::QueryMessage>(internal::k_query, bytes,
                                                                read_message);
}

}  // namespace kadu_wire
