#pragma once

// Internal to kadu_json, not part of the public API: the columns of a chunk
// as the .kadu message stores them, listed once for the writer and the
// reader, and the view of a stored block as a column.

#include "kadu_file/profile.capnp.h"

#include <kadu_package/columnar_profile.hpp>

#include <capnp/blob.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kadu_json::internal {

// The most elements one list of a message holds, and so the most bytes of
// one Data block.
inline constexpr std::size_t k_max_list_elements = (std::size_t{1} << 29) - 1;
inline constexpr std::size_t k_max_block_bytes = k_max_list_elements;
// The largest segment the writer gives a message, in words (2^29 - 1): a
// message that fits is one segment sized to it, a larger one takes several.
inline constexpr std::size_t k_max_segment_words = (std::size_t{1} << 29) - 1;

// How many values a chunk column holds for a chunk of n samples.
enum class ColumnLength {
  Samples,        // n
  SamplesAndOne,  // n + 1: offsets into the activity columns
  Activities,     // one per exchange activity of the chunk
};

template <class Value>
struct ChunkColumn {
  std::string_view name;  // as docs/kadu-format.md and error messages call it
  ColumnLength length;
  kadu_package::Column<Value> kadu_package::SampleChunk::*member;
  capnp::Data::Reader (kadu_file_schema::Chunk::Reader::*get)() const;
  void (kadu_file_schema::Chunk::Builder::*set)(capnp::Data::Reader);
};

// Calls `visit(column)` for every column of a chunk, in the order of the
// schema's fields.
template <class Visit>
void for_each_chunk_column(Visit&& visit) {
  using kadu_package::ExchangeActivityKind;
  using kadu_package::ProfileStepKind;
  using kadu_package::SampleChunk;
  using Reader = kadu_file_schema::Chunk::Reader;
  using Builder = kadu_file_schema::Chunk::Builder;
  using U32 = ChunkColumn<std::uint32_t>;
  constexpr ColumnLength per_sample = ColumnLength::Samples;
  constexpr ColumnLength per_activity = ColumnLength::Activities;
  visit(U32{"start_cycle", per_sample, &SampleChunk::start_cycle, &Reader::getStartCycle,
            &Builder::setStartCycle});
  visit(U32{"end_cycle", per_sample, &SampleChunk::end_cycle, &Reader::getEndCycle,
            &Builder::setEndCycle});
  visit(ChunkColumn<ProfileStepKind>{"kind", per_sample, &SampleChunk::kind, &Reader::getKind,
                                     &Builder::setKind});
  visit(U32{"kernel", per_sample, &SampleChunk::kernel, &Reader::getKernel, &Builder::setKernel});
  visit(U32{"operation", per_sample, &SampleChunk::operation, &Reader::getOperation,
            &Builder::setOperation});
  visit(U32{"phase", per_sample, &SampleChunk::phase, &Reader::getPhase, &Builder::setPhase});
  visit(U32{"epoch", per_sample, &SampleChunk::epoch, &Reader::getEpoch, &Builder::setEpoch});
  visit(U32{"local_index", per_sample, &SampleChunk::local_index, &Reader::getLocalIndex,
            &Builder::setLocalIndex});
  visit(U32{"exchange_event_cycles", per_sample, &SampleChunk::exchange_event_cycles,
            &Reader::getExchangeEventCycles, &Builder::setExchangeEventCycles});
  visit(U32{"metadata", per_sample, &SampleChunk::metadata, &Reader::getMetadata,
            &Builder::setMetadata});
  visit(U32{"activity_offsets", ColumnLength::SamplesAndOne, &SampleChunk::activity_offsets,
            &Reader::getActivityOffsets, &Builder::setActivityOffsets});
  visit(ChunkColumn<ExchangeActivityKind>{"activity_kind", per_activity,
                                          &SampleChunk::activity_kind, &Reader::getActivityKind,
                                          &Builder::setActivityKind});
  visit(U32{"activity_start", per_activity, &SampleChunk::activity_start, &Reader::getActivityStart,
            &Builder::setActivityStart});
  visit(U32{"activity_end", per_activity, &SampleChunk::activity_end, &Reader::getActivityEnd,
            &Builder::setActivityEnd});
}

// The values of `column` as a stored block, read in place.
template <class Value>
capnp::Data::Reader block_of(kadu_package::Column<Value> column) noexcept {
  return {reinterpret_cast<const capnp::byte*>(column.data()), column.size_bytes()};
}

// `block` viewed in place as a column of `Value`s, or what is wrong with it:
// a length that is not a whole number of values, or a start that is not
// aligned for them (which a message this kadu writes never has: blocks begin
// on a word of the message, and the message on an 8-byte boundary).
template <class Value>
std::expected<kadu_package::Column<Value>, std::string> column_of(capnp::Data::Reader block,
                                                                  std::string_view name) {
  static_assert(sizeof(Value) <= 8 && std::endian::native == std::endian::little,
                "columns are stored little-endian and used in place");
  if (block.size() == 0) {
    return kadu_package::Column<Value>{};
  }
  if (block.size() % sizeof(Value) != 0) {
    return std::unexpected("the " + std::string(name) + " column holds " +
                           std::to_string(block.size()) + " bytes, not a whole number of " +
                           std::to_string(sizeof(Value)) + "-byte values");
  }
  if (reinterpret_cast<std::uintptr_t>(block.begin()) % alignof(Value) != 0) {
    return std::unexpected("the " + std::string(name) + " column does not start on a " +
                           std::to_string(alignof(Value)) + "-byte boundary");
  }
  // The file's bytes are the values: the format stores them as this machine
  // holds them, and the column only ever reads them.
  return kadu_package::Column<Value>(reinterpret_cast<const Value*>(block.begin()),
                                     block.size() / sizeof(Value));
}

}  // namespace kadu_json::internal
