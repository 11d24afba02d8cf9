#pragma once

#include "cell.hpp"

#include <kadu_json/calibration_document.hpp>
#include <kadu_json/json_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <optional>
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

// The counts that describe a capture (a query report's, or one side of a
// diff's), as fields of an object the caller has opened, so that every
// document names them alike.
template <class Capture>
void write_capture_counts(kadu_json::JsonWriter& json, const Capture& capture) {
  json.key("clock_hz").integer(capture.clock_hz);
  json.key("tile_count").integer(capture.tile_count);
  json.key("sample_count").integer(capture.sample_count);
  json.key("matched_sample_count").integer(capture.matched_sample_count);
  json.key("profile_span_cycles").integer(capture.profile_span_cycles);
}

// `write(*value)`, or null when there is no value: an absent figure or record
// is null in every document, never a made-up zero or an empty object.
template <class Value, class Write>
void write_or_null(kadu_json::JsonWriter& json, const std::optional<Value>& value, Write&& write) {
  if (value) {
    write(*value);
  } else {
    json.null();
  }
}

// `object_fields(*value)` inside an object of its own, or null when there is
// no value.
template <class Value, class Fields>
void write_object_or_null(kadu_json::JsonWriter& json, const std::optional<Value>& value,
                          Fields&& object_fields) {
  write_or_null(json, value, [&](const Value& present) {
    json.begin_object();
    object_fields(present);
    json.end_object();
  });
}

// `cell` as one JSON value: texts as strings, integers as integers, reals with
// every digit they need (never the rounding of an aligned table), unknown
// figures as null, entries as write_entries writes them.
void write_cell(kadu_json::JsonWriter& json, const Cell& cell);

}  // namespace kadu_tool
