#pragma once

// The input records of a captured profile: one ProfileReport per capture, one
// TileProfile per profiled tile, one CycleSample per executed step; their
// kinds' texts, and the field list of every record; the column form of a
// whole capture, the list of a chunk's columns, and its builder; the keyed
// hash of profile texts; the calibration database's records.
#include "kadu_package/calibration_records.hpp"
#include "kadu_package/capture_id.hpp"
#include "kadu_package/chunk_columns.hpp"
#include "kadu_package/columnar_builder.hpp"
#include "kadu_package/columnar_profile.hpp"
#include "kadu_package/duration_count.hpp"
#include "kadu_package/keyed_hash.hpp"
#include "kadu_package/record_fields.hpp"
#include "kadu_package/records.hpp"
