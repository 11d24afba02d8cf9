#pragma once

// Internal to kadu_json, not part of the public API.

#include "internal/strict_reader.hpp"
#include "kadu_json/read_options.hpp"

#include <kadu_package/records.hpp>

namespace kadu_json::internal {

// Reads the profile document that `reader` iterates into `report`, each
// record through its field list (kadu_package::RecordFields), so a field added
// to a record and its list is read with no change here. Calls
// options.progress before each tile, every 65536 samples and once at the end.
// False, with reader.error() set, at the first value that does not fit.
bool read_profile_document(StrictReader& reader, const ReadOptions& options,
                           kadu_package::ProfileReport& report);

}  // namespace kadu_json::internal
