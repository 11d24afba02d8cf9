#pragma once

// Internal to kadu_json, not part of the public API. Part of a parse kernel,
// compiled once per kernel like strict_reader.hpp.

#include "internal/document_window.hpp"
#include "internal/format_version.hpp"
#include "internal/kernel/strict_reader.hpp"
#include "internal/sample_columns.hpp"
#include "internal/text_cache.hpp"

#include <kadu_package/columnar_builder.hpp>
#include <kadu_package/record_fields.hpp>

#include <array>
#include <bitset>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kadu_json::internal::KADU_JSON_KERNEL {

// Where a window's text lies in the document: its prefix (see
// resume_prefix()) and then the document's bytes from `offset`.
struct WindowPlace {
  std::string_view text;
  std::size_t prefix_size = 0;
  std::uint64_t offset = 0;

  [[nodiscard]] std::uint64_t document_offset(const char* at) const noexcept {
    return offset + static_cast<std::uint64_t>(at - text.data()) - prefix_size;
  }
};

// Reads a profile document, or a window of one, into a ColumnarProfileBuilder:
// the records' objects field by field, named by their field lists
// (kadu_package::RecordFields) and stored through internal::ColumnOf, texts
// interned as they are read. A tile and each of its samples reach the builder
// only at a resume point (see ResumePoint), so that a window that ends in the
// middle of a sample leaves nothing of it behind.
class ColumnarWalk {
 public:
  ColumnarWalk(StrictReader& reader, kadu_package::ColumnarProfileBuilder& builder,
               TextCache& texts, ParseProgress& progress, const WindowPlace& place,
               const ResumePoint& from)
      : reader_(reader),
        builder_(builder),
        texts_(texts),
        progress_(progress),
        place_(place),
        state_(from),
        reached_(from) {}

  // Reads the window: the whole document from the top when it starts there,
  // otherwise the document's rest from the resume point it starts at. False,
  // with reader.error() set, at the first value that does not fit.
  bool read() {
    od::value root;
    if (!reader_.read_root(root)) {
      return false;
    }
    const bool resuming = state_.in_samples;
    if (!resuming) {
      state_.top_level_start = place_.document_offset(StrictReader::location(root));
    }
    bool continuing = resuming;
    const bool read = reader_.read_object<k_top_level_names>(
        root,
        [&](std::size_t index, od::value& value) {
          const bool continues = std::exchange(continuing, false);
          if (index == 0) {
            return read_format_version(value);
          }
          switch (index - 1) {
            case k_index_of<&ProfileReport::clock_hz>:
              return reader_.read_u64(value, state_.clock_hz);
            case k_index_of<&ProfileReport::tiles>:
              return read_tiles(value, continues);
            default:
              return false;
          }
        },
        k_top_level_optional, state_.top_level_seen, resuming);
    return read && reader_.read_end();
  }

  // The clock frequency the document gives, once read() has succeeded.
  [[nodiscard]] std::uint64_t clock_hz() const noexcept { return state_.clock_hz; }

  // The last resume point the walk has passed: where the next window begins
  // when this one ends before the document does.
  [[nodiscard]] const ResumePoint& reached() const noexcept { return reached_; }

  // Whether the walk gave the builder another number for the tile the
  // window's resume point lies in (its number follows its samples).
  [[nodiscard]] bool renumbered_first_tile() const noexcept { return renumbered_first_tile_; }

 private:
  using ProfileReport = kadu_package::ProfileReport;
  using TileProfile = kadu_package::TileProfile;

  static constexpr std::uint64_t k_progress_samples = 65536;

  // The top level's fields: the format version, then the report's own.
  static constexpr std::array<std::string_view, k_top_level_fields> k_top_level_names = [] {
    std::array<std::string_view, k_top_level_fields> names{};
    names[0] = k_format_version_field;
    for (std::size_t at = 0; at < k_field_names<ProfileReport>.size(); ++at) {
      names[1 + at] = k_field_names<ProfileReport>[at];
    }
    return names;
  }();
  static constexpr std::bitset<k_top_level_fields> k_top_level_optional{1};  // the format version

  bool read_format_version(od::value& value) {
    std::uint64_t version = 0;
    const char* at = StrictReader::location(value);
    if (!reader_.read_u64(value, version)) {
      return false;
    }
    return version == k_format_version ||
           reader_.fail(at, "format version " + std::to_string(version) +
                                " is not supported; this reader knows version " +
                                std::to_string(k_format_version));
  }

  // The tiles list; when `continues`, its first entry is the tile the
  // window's resume point lies in.
  bool read_tiles(od::value& value, bool continues) {
    return reader_.read_list(
        value,
        [&](od::value& tile, std::size_t index) {
          if (!std::exchange(continues, false)) {
            state_.tile = index;
            state_.tile_seen.reset();
            state_.physical_tile = 0;
            state_.tile_start = place_.document_offset(StrictReader::location(tile));
            progress_.at(place_.document_offset(StrictReader::location(tile)));
            return read_tile(tile, false);
          }
          return read_tile(tile, true);
        },
        state_.tile);
  }

  bool read_tile(od::value& value, bool continues) {
    bool continuing = continues;
    return reader_.read_object<k_field_names<TileProfile>>(
        value,
        [&](std::size_t index, od::value& item) {
          const bool resumes = std::exchange(continuing, false);
          switch (index) {
            case k_index_of<&TileProfile::physical_tile>:
              if (!reader_.read_u32(item, state_.physical_tile)) {
                return false;
              }
              // A tile learns its number after its samples when the document
              // lists them first.
              if (state_.tile_seen.test(k_index_of<&TileProfile::samples>)) {
                builder_.set_physical_tile(state_.physical_tile);
                renumbered_first_tile_ = renumbered_first_tile_ || continues;
              }
              return true;
            case k_index_of<&TileProfile::samples>:
              return read_samples(item, resumes);
            default:
              return false;
          }
        },
        {}, state_.tile_seen, continues);
  }

  // The samples list; when `continues`, it goes on from the resume point.
  bool read_samples(od::value& value, bool continues) {
    if (!continues) {
      state_.sample = 0;
      tile_pending_ = true;
    }
    const bool read = reader_.read_list(
        value,
        [&](od::value& sample, std::size_t index) {
          state_.sample = index;
          commit(StrictReader::location(sample), false);
          sample_pending_ = read_sample(sample);
          return sample_pending_;
        },
        state_.sample);
    if (!read) {
      return false;
    }
    // The list has ended: what follows goes on with the tile. Where that is
    // not known (the window's end), nothing is committed; the next window
    // starts at the last sample again.
    if (const char* next = reader_.document_location()) {
      state_.sample += sample_pending_ ? 1 : 0;
      commit(next, true);
    }
    return true;
  }

  // Hands the builder what has been read since the last resume point, and
  // makes `next` (the token the walk goes on at) the new one.
  void commit(const char* next, bool after_samples) {
    if (tile_pending_) {
      builder_.begin_tile(state_.physical_tile);
      tile_pending_ = false;
    }
    if (sample_pending_) {
      for (const MetadataEntryIds& entry : metadata_) {
        builder_.add_metadata(entry.name, entry.value);
      }
      for (const kadu_package::ProfileExchangeActivity& activity : activities_) {
        builder_.add_activity(activity);
      }
      // A sample lies in one window of at most 32 MiB, so it holds fewer
      // than 2^27 activities of at least 46 bytes each, the most a chunk
      // refuses to exceed.
      [[maybe_unused]] const bool added = builder_.add_sample(fields_);
      assert(added);
      sample_pending_ = false;
      if (++state_.samples_read % k_progress_samples == 0) {
        progress_.at(place_.document_offset(next));
      }
    }
    reached_ = state_;
    reached_.offset = place_.document_offset(next);
    reached_.in_samples = true;
    reached_.after_samples = after_samples;
  }

  bool read_sample(od::value& value) {
    fields_ = {};
    metadata_.clear();
    activities_.clear();
    return read_record<kadu_package::CycleSample>(value, fields_);
  }

  // An object of `Record` whose fields go to `input`, one by one.
  template <class Record, class Input>
  bool read_record(od::value& value, Input& input) {
    return reader_.read_object<k_field_names<Record>>(
        value, [&](std::size_t index, od::value& item) {
          return visit_field_index<Record>(
              index, [&]<std::size_t I>() { return read_field<Record, I>(item, input); });
        });
  }

  template <class Record, std::size_t I, class Input>
  bool read_field(od::value& item, Input& input) {
    constexpr auto& field = k_field<Record, I>;
    if constexpr (k_same_member<field.member, &kadu_package::CycleSample::step>) {
      return read_record<kadu_package::ProfileStep>(item, input);
    } else if constexpr (k_same_member<field.member, &kadu_package::ProfileStep::metadata>) {
      return reader_.read_list(item, [&](od::value& entry, std::size_t /*index*/) {
        return read_record<kadu_package::ProfileMetadata>(entry, metadata_.emplace_back());
      });
    } else if constexpr (k_same_member<field.member,
                                       &kadu_package::ProfileStep::exchange_activities>) {
      return reader_.read_list(item, [&](od::value& entry, std::size_t /*index*/) {
        return read_record<kadu_package::ProfileExchangeActivity>(entry,
                                                                  activities_.emplace_back());
      });
    } else {
      using Value = typename std::remove_cvref_t<decltype(field)>::value_type;
      return read_value<Value>(item, input.*ColumnOf<field.member>::input);
    }
  }

  // A field's value as its column stores it: texts by id.
  template <class Value, class Stored>
  bool read_value(od::value& item, Stored& out) {
    if constexpr (std::is_same_v<Value, std::string>) {
      std::string_view text;
      if (!reader_.read_text(item, text)) {
        return false;
      }
      out = texts_.intern(text);
      return true;
    } else if constexpr (std::is_enum_v<Value>) {
      return reader_.read_kind(item, out);
    } else {
      static_assert(std::is_same_v<Value, std::uint32_t>);
      return reader_.read_u32(item, out);
    }
  }

  StrictReader& reader_;
  kadu_package::ColumnarProfileBuilder& builder_;
  TextCache& texts_;
  ParseProgress& progress_;
  const WindowPlace& place_;
  ResumePoint state_;    // the walk's state now
  ResumePoint reached_;  // the last resume point
  bool tile_pending_ = false;
  bool sample_pending_ = false;
  bool renumbered_first_tile_ = false;
  // The sample being read, until it is committed.
  kadu_package::SampleFields fields_;
  std::vector<MetadataEntryIds> metadata_;
  std::vector<kadu_package::ProfileExchangeActivity> activities_;
};

}  // namespace kadu_json::internal::KADU_JSON_KERNEL
