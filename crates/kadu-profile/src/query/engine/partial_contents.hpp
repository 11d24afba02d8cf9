#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"

namespace kadu_profile::internal {

// Adds what `later` found to `earlier`, of the same query and capture:
// counts, span, groups (merged by name) and listed samples. The tiles each
// covers are left as they are.
void merge_partial_contents(QueryPartial& earlier, QueryPartial&& later);

}  // namespace kadu_profile::internal
