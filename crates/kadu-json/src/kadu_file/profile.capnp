# The message of a .kadu capture file (docs/kadu-format.md): a columnar
# profile whose columns are Data blobs, used in place when the file is mapped.
# Every number inside a blob is little-endian; a u32 column holds 4 bytes per
# value, a u64 column 8, a kind column 1. A blob holds at most 2^29 - 1 bytes,
# so samples are split into chunks.
@0xf43b43eb9951c687;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("kadu_json::kadu_file_schema");

struct Capture {
  clockHz @0 :UInt64;        # hertz of the tiles' counter clock; 0 when unknown
  texts @1 :Texts;
  metadata @2 :MetadataLists;
  tiles @3 :Tiles;
  chunks @4 :List(Chunk);    # in sample order, back to back, covering every sample
  captureId @5 :Data;        # 16 bytes: XXH3-128 over the fields above (docs/kadu-format.md);
                             # absent in files written before it was added
}

# Every text once; text `id` is bytes [offsets[id], offsets[id + 1]).
struct Texts {
  bytes @0 :Data;            # UTF-8 bytes of every text, in id order
  offsets @1 :Data;          # u64, one more than there are texts, from 0
}

# The distinct metadata lists; list `id` is entries [offsets[id], offsets[id + 1]).
struct MetadataLists {
  names @0 :Data;            # u32 text id of each entry's name
  values @1 :Data;           # u32 text id of each entry's value
  offsets @2 :Data;          # u64, one more than there are lists, from 0
}

# The tiles in capture order; tile `t` holds samples [offsets[t], offsets[t + 1]).
struct Tiles {
  physicalTile @0 :Data;     # u32 per tile
  offsets @1 :Data;          # u64, one more than there are tiles, from 0
}

# Samples [firstSample, firstSample + n), one value per sample in each
# per-sample column (n values of startCycle and the rest).
struct Chunk {
  firstSample @0 :UInt64;
  startCycle @1 :Data;           # u32 raw counter reading at the sample's start
  endCycle @2 :Data;             # u32 raw counter reading at its end (may wrap)
  kind @3 :Data;                 # 1 byte: 0 exchange, 1 compute, 2 synchronization, 3 idle
  kernel @4 :Data;               # u32 text id
  operation @5 :Data;            # u32 text id
  phase @6 :Data;                # u32
  epoch @7 :Data;                # u32
  localIndex @8 :Data;           # u32
  exchangeEventCycles @9 :Data;  # u32 cycles
  metadata @10 :Data;            # u32 metadata list id
  activityOffsets @11 :Data;     # u32, n + 1 values from 0: sample i holds activities [a[i], a[i + 1])
  activityKind @12 :Data;        # 1 byte per activity: 0 send, 1 receive, 2 partner busy
  activityStart @13 :Data;       # u32 cycles from the exchange window's start
  activityEnd @14 :Data;         # u32 cycles from the exchange window's start
}
