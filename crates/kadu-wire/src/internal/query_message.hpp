#pragma once

// Internal to kadu_wire, not part of the public API: a query as the message
// of a partial or of a query on its own holds it.

#include "internal/field_coding.hpp"

#include <kadu_profile/query_definition.hpp>

namespace kadu_wire::internal {

// Writes every setting of `query` into `builder`.
void set_query(const kadu_profile::Query& query, partial_schema::Query::Builder builder);

// The query `reader` holds. Enumerators out of range are kept, for the
// caller's validate() to name; lists that are not ascending and distinct are
// refused. Takes the metadata filters from `budget`.
[[nodiscard]] Checked<kadu_profile::Query> read_query(partial_schema::Query::Reader reader,
                                                      ElementBudget& budget);

}  // namespace kadu_wire::internal
