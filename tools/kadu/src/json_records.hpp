#pragma once

#include "cell.hpp"

#include <kadu_json/calibration_document.hpp>
#include <kadu_json/json_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <vector>

namespace kadu_tool {

using kadu_json::write_dimensions;

// Name/value entries (a step's metadata, or a listed sample's) as an array of
// {"name": ..., "value": ...} objects in their order, as profile files hold them.
template <class Entry>
void write_entries(kadu_json::JsonWriter& json, const std::vector<Entry>& entries) {
  json.begin_array();
  for (const Entry& entry : entries) {
    json.begin_object().key("name").string(entry.name).key("value").string(entry.value);
    json.end_object();
  }
  json.end_array();
}

// `cell` as one JSON value: texts as strings, integers as integers, reals with
// every digit they need (never the rounding of an aligned table), unknown
// figures as null, entries as write_entries writes them.
void write_cell(kadu_json::JsonWriter& json, const Cell& cell);

}  // namespace kadu_tool
