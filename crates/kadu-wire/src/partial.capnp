# The message of a serialised partial result (kadu_wire/partial_codec.hpp),
# written in the packed encoding after an 8-byte magic and a u32 version.
# Ascending lists are stored as differences from the value before (the first
# from 0), so that most of their bytes are zeros the packing drops. Texts are
# Data: a text is any bytes. Enums are stored as their numbers; the reader
# refuses numbers it does not know.
@0xf598c09ae759dfe9;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("kadu_wire::partial_schema");

struct MetadataFilter {
  name @0 :Data;
  hasValue @1 :Bool;
  value @2 :Data;
}

struct Query {
  groupBy @0 :UInt8;
  sortBy @1 :UInt8;
  hasKind @2 :Bool;
  kind @3 :UInt8;
  hasKernel @4 :Bool;
  kernel @5 :Data;
  hasOperationContains @6 :Bool;
  operationContains @7 :Data;
  tiles @8 :List(UInt32);           # ascending, as differences
  phases @9 :List(UInt32);          # ascending, as differences
  metadata @10 :List(MetadataFilter);
  hasMetadataKey @11 :Bool;
  metadataKey @12 :Data;
  hasAtOffset @13 :Bool;
  atOffset @14 :UInt64;
  sharedClock @15 :Bool;
  hasLimit @16 :Bool;
  limit @17 :UInt64;
  sampleLimit @18 :UInt64;
  kinds @19 :List(UInt8);           # ascending
  kernels @20 :List(Data);          # ascending byte by byte
  excludedKinds @21 :List(UInt8);   # ascending
  excludedKernels @22 :List(Data);  # ascending byte by byte
  excludedTiles @23 :List(UInt32);  # ascending, as differences
  hasWindowStart @24 :Bool;
  windowStart @25 :UInt64;
  hasWindowEnd @26 :Bool;
  windowEnd @27 :UInt64;
}

struct Entry {
  name @0 :Data;
  value @1 :Data;
}

struct Group {
  name @0 :Data;
  dimensions @1 :List(Entry);       # ascending by name
  durationCycles @2 :List(UInt32);  # ascending, as differences
  durationCounts @3 :List(UInt64);  # one per duration
  tiles @4 :List(UInt32);           # ascending, as differences
  phases @5 :List(UInt64);          # ascending, as differences
  intervalGaps @6 :List(UInt64);    # each start less the end before (the first: its start)
  intervalLengths @7 :List(UInt64); # each end less its start
  workCycles @8 :UInt64;
  firstOffset @9 :UInt64;
  lastOffset @10 :UInt64;
}

struct Sample {
  visit @0 :UInt64;
  physicalTile @1 :UInt32;
  offset @2 :UInt64;
  duration @3 :UInt32;
  phase @4 :UInt32;
  epoch @5 :UInt32;
  kind @6 :Data;
  operation @7 :Data;
  kernel @8 :Data;
  metadata @9 :List(Entry);
  localIndex @10 :UInt32;
}

struct QueryPartial {
  query @0 :Query;
  sharedBase @1 :UInt32;
  crop @2 :UInt64;
  clockHz @3 :UInt64;
  captureTiles @4 :UInt64;
  firstTile @5 :UInt64;
  endTile @6 :UInt64;
  sampleCount @7 :UInt64;
  matchedSampleCount @8 :UInt64;
  profileSpan @9 :UInt64;
  groups @10 :List(Group);
  samples @11 :List(Sample);
  captureId @12 :Data;              # 16 bytes; absent for a capture in memory, which has none
}

struct CalibrationKey {
  kernel @0 :Data;
  dimensions @1 :List(Entry);       # ascending by name
  cycles @2 :List(UInt32);          # ascending, as differences
  counts @3 :List(UInt64);          # one per cycles value
}

struct CalibrationPartial {
  profileCount @0 :UInt64;
  clockHz @1 :UInt64;
  clocksDiffer @2 :Bool;
  keys @3 :List(CalibrationKey);
}

# A query on its own (kadu_wire/query_codec.hpp), held in a struct so that a
# message without one, all zeros, is told from the query whose numbers are 0.
struct QueryMessage {
  query @0 :Query;
}
