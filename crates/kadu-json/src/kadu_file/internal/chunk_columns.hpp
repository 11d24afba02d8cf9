#pragma once

// Internal to kadu_json, not part of the public API: the columns of a chunk
// as the .kadu message stores them, listed once for the writer and the
// reader, and the view of a stored block as a column.

#include "kadu_file/profile.capnp.h"

#include <kadu_package/chunk_columns.hpp>
#include <kadu_package/columnar_profile.hpp>

#include <capnp/blob.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

namespace kadu_json::internal {

// The most elements one list of a message holds, and so the most bytes of
// one Data block.
inline constexpr std::size_t k_max_list_elements = (std::size_t{1} << 29) - 1;
inline constexpr std::size_t k_max_block_bytes = k_max_list_elements;
// The largest segment the writer gives a message, in words (2^29 - 1): a
// message that fits is one segment sized to it, a larger one takes several.
inline constexpr std::size_t k_max_segment_words = (std::size_t{1} << 29) - 1;

using kadu_package::ColumnLength;

template <class Value>
struct ChunkColumn {
  std::string_view name;  // as docs/kadu-format.md and error messages call it
  ColumnLength length;
  kadu_package::Column<Value> kadu_package::SampleChunk::*member;
  capnp::Data::Reader (kadu_file_schema::Chunk::Reader::*get)() const;
  void (kadu_file_schema::Chunk::Builder::*set)(capnp::Data::Reader);
};

// The schema's accessors of the chunk column stored in SampleChunk member
// `Member`. The schema names each column's field, so each needs its entry
// here; for_each_chunk_column fails to compile for a column without one.
template <auto Member>
struct StoredColumn;

template <auto Get, auto Set>
struct Accessors {
  static constexpr auto get = Get;
  static constexpr auto set = Set;
};

namespace chunk_schema {
using kadu_package::SampleChunk;
using Reader = kadu_file_schema::Chunk::Reader;
using Builder = kadu_file_schema::Chunk::Builder;
}  // namespace chunk_schema

template <>
struct StoredColumn<&chunk_schema::SampleChunk::start_cycle>
    : Accessors<&chunk_schema::Reader::getStartCycle, &chunk_schema::Builder::setStartCycle> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::end_cycle>
    : Accessors<&chunk_schema::Reader::getEndCycle, &chunk_schema::Builder::setEndCycle> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::kind>
    : Accessors<&chunk_schema::Reader::getKind, &chunk_schema::Builder::setKind> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::kernel>
    : Accessors<&chunk_schema::Reader::getKernel, &chunk_schema::Builder::setKernel> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::operation>
    : Accessors<&chunk_schema::Reader::getOperation, &chunk_schema::Builder::setOperation> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::phase>
    : Accessors<&chunk_schema::Reader::getPhase, &chunk_schema::Builder::setPhase> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::epoch>
    : Accessors<&chunk_schema::Reader::getEpoch, &chunk_schema::Builder::setEpoch> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::local_index>
    : Accessors<&chunk_schema::Reader::getLocalIndex, &chunk_schema::Builder::setLocalIndex> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::exchange_event_cycles>
    : Accessors<&chunk_schema::Reader::getExchangeEventCycles,
                &chunk_schema::Builder::setExchangeEventCycles> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::metadata>
    : Accessors<&chunk_schema::Reader::getMetadata, &chunk_schema::Builder::setMetadata> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::activity_offsets>
    : Accessors<&chunk_schema::Reader::getActivityOffsets,
                &chunk_schema::Builder::setActivityOffsets> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::activity_kind>
    : Accessors<&chunk_schema::Reader::getActivityKind, &chunk_schema::Builder::setActivityKind> {};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::activity_start>
    : Accessors<&chunk_schema::Reader::getActivityStart, &chunk_schema::Builder::setActivityStart> {
};
template <>
struct StoredColumn<&chunk_schema::SampleChunk::activity_end>
    : Accessors<&chunk_schema::Reader::getActivityEnd, &chunk_schema::Builder::setActivityEnd> {};

// Calls `visit(column)` for every column of a chunk, in the order of
// kadu_package::k_chunk_columns, which is the order the file stores them in.
template <class Visit>
void for_each_chunk_column(Visit&& visit) {
  kadu_package::for_each_chunk_column_index([&]<std::size_t I>() {
    constexpr auto& column = kadu_package::k_chunk_column<I>;
    using Value = typename std::remove_cvref_t<decltype(column)>::value_type;
    using Stored = StoredColumn<column.member>;
    visit(ChunkColumn<Value>{column.name, column.length, column.member, Stored::get, Stored::set});
  });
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
