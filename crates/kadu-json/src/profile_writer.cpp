/*
 * Turns a columnar profile into a JSON document, as a string or streamed to an output file.
 * ProfileEmitter walks the tiles, their samples, and each sample's step, metadata and activities,
 * appending to one shared string that is handed to the drain and emptied when full. The
 * write_profile overloads end in the one that takes an output file: it refuses texts that are not
 * UTF-8 unless told to replace them, counts the bytes, writes what is left after emit, checks that
 * the source did not change, and only then commits. Reports are converted to columns first.
 */
#include "kadu_json/profile_writer.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_io/output_file.hpp>
#include <kadu_io/utf8.hpp>
#include "internal/format_version.hpp"
#include "internal/sample_columns.hpp"
#include "kadu_json/json_writer.hpp"
#include "kadu_json/kadu_file.hpp"
#include "kadu_json/read_options.hpp"

#include <kadu_package/record_fields.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kadu_json {
namespace {

using internal::ColumnOf;
using internal::k_field;
using kadu_package::ColumnarProfile;
using kadu_package::CycleSample;
using kadu_package::ProfileExchangeActivity;
using kadu_package::ProfileMetadata;
using kadu_package::ProfileReport;
using kadu_package::ProfileStep;
using kadu_package::SampleChunk;
using kadu_package::TileProfile;

// 1,048,576 bytes. This is a threshold and not a cap: a chunk also holds the rest of the sample
// that crossed it.
constexpr std::size_t k_chunk_bytes = std::size_t{1} << 20;

// Hands the text written so far to the caller and empties it.
using Drain = std::function<std::expected<void, std::string>(std::string_view)>;

// The names of `Record`'s fields, quoted, in the order of its field list.
template <kadu_package::DescribedRecord Record>
std::vector<QuotedText> quoted_names() {
  // The order matters: write_record and write_entry look a name up by the index of its field.
  std::vector<QuotedText> names;
  for (const std::string_view name : internal::k_field_names<Record>) {
    names.emplace_back(name);
  }
  return names;
}

// The texts of every value of the kind enumeration `Kind`, quoted, by value.
template <class Kind>
std::vector<QuotedText> quoted_kinds() {
  std::vector<QuotedText> kinds;
  for (const Kind kind : kadu_package::all_kinds<Kind>()) {
    // write_value uses the stored kind as an index into this list, so the kinds must run from 0
    // without gaps: the kind of value 2 has to be the third entry.
    assert(static_cast<std::size_t>(kind) == kinds.size());
    kinds.emplace_back(kadu_package::kind_name(kind));
  }
  return kinds;
}

// Writes a columnar profile as a profile document. Objects carry the fields
// of the records they stand for, named and ordered by the records' field
// lists (kadu_package::RecordFields) and found among the columns through
// internal::ColumnOf. Every name and text is escaped once, not at each use.
// With a drain, hands the text on in chunks of about k_chunk_bytes, one
// sample at a time; the first drain that fails stops the writing.
class ProfileEmitter {
 public:
  // The profile, the output string and the drain are held by reference and must outlive the
  // emitter. Each dictionary text is quoted here once and kept at its id, so a text used by many
  // samples costs one escape.
  ProfileEmitter(const ColumnarProfile& profile, std::string& out, const WriteOptions& options,
                 const Drain& drain)
      : profile_(profile), out_(out), json_(out, options.indent), drain_(drain) {
    texts_.reserve(profile.texts.size());
    for (std::uint32_t id = 0; id < profile.texts.size(); ++id) {
      texts_.emplace_back(profile.texts[id]);
    }
  }

  std::expected<void, std::string> emit() {
    json_.begin_object();
    json_.key(internal::k_format_version_field).integer(internal::k_format_version);
    bool written = true;
    internal::for_each_field_index<ProfileReport>([&]<std::size_t I>() {
      constexpr auto& field = k_field<ProfileReport, I>;
      // Once a drain has failed, the remaining fields are passed over.
      if (!written) {
        return;
      }
      json_.key(field.name);
      if constexpr (internal::k_same_member<field.member, &ProfileReport::clock_hz>) {
        json_.integer(profile_.clock_hz);
      } else {
        // A field added to ProfileReport stops the build here until this function writes it; the
        // other field walks are guarded in the same way.
        static_assert(internal::k_same_member<field.member, &ProfileReport::tiles>);
        written = write_tiles();
      }
    });
    // The document is cut off at this point, with its arrays and objects unfinished, so the caller
    // must drop what was already handed on.
    if (!written) {
      return std::unexpected(std::move(drain_error_));
    }
    json_.end_object();
    // The end of the document stays in the string: emit does not drain it, and a streaming caller
    // has to hand it on.
    out_.push_back('\n');
    return {};
  }

 private:
  bool write_tiles() {
    json_.begin_array();
    for (std::size_t tile = 0; tile < profile_.tile_count(); ++tile) {
      json_.begin_object();
      bool written = true;
      internal::for_each_field_index<TileProfile>([&]<std::size_t I>() {
        constexpr auto& field = k_field<TileProfile, I>;
        if (!written) {
          return;
        }
        json_.key(field.name);
        if constexpr (internal::k_same_member<field.member, &TileProfile::physical_tile>) {
          json_.integer(profile_.tiles.physical_tile[tile]);
        } else {
          static_assert(internal::k_same_member<field.member, &TileProfile::samples>);
          written = write_samples(tile);
        }
      });
      if (!written) {
        return false;
      }
      json_.end_object();
    }
    json_.end_array();
    return true;
  }

  bool write_samples(std::size_t tile) {
    json_.begin_array();
    bool written = true;
    // The range from tile to tile + 1 selects a single tile. Its samples may lie in several
    // segments, each with its own chunk and a half-open range: begin 3 and end 5 give positions 3
    // and 4.
    kadu_package::for_each_tile_segment(profile_, tile, tile + 1,
                                        [&](const kadu_package::TileSegment& segment) {
                                          for (std::size_t position = segment.begin;
                                               written && position < segment.end; ++position) {
                                            write_record<CycleSample>(*segment.chunk, position);
                                            // Tested by the loop condition, so a failed drain ends
                                            // this segment and keeps any later segment from
                                            // writing a sample.
                                            written = after_sample();
                                          }
                                        });
    json_.end_array();
    return written;
  }

  // A sample or its step: each field from its column.
  template <class Record>
  void write_record(const SampleChunk& chunk, std::size_t position) {
    json_.begin_object();
    internal::for_each_field_index<Record>([&]<std::size_t I>() {
      constexpr auto& field = k_field<Record, I>;
      json_.key(names<Record>()[I]);
      if constexpr (internal::k_same_member<field.member, &CycleSample::step>) {
        // A step has no position of its own: its columns lie in the same chunk, at the position of
        // its sample.
        write_record<ProfileStep>(chunk, position);
      } else if constexpr (internal::k_same_member<field.member, &ProfileStep::metadata>) {
        write_metadata(chunk.metadata[position]);
      } else if constexpr (internal::k_same_member<field.member,
                                                   &ProfileStep::exchange_activities>) {
        write_activities(chunk, position);
      } else {
        // The field's member pointer selects the column, and the field's declared type, not the
        // stored one, selects how the value is shown.
        write_value<typename std::remove_cvref_t<decltype(field)>::value_type>(
            (chunk.*ColumnOf<field.member>::column)[position]);
      }
    });
    json_.end_object();
  }

  void write_metadata(std::uint32_t list) {
    json_.begin_array();
    // The sample stores only the number of a list, and the entries are kept in the profile.
    // Samples with the same number write the same entries, and a list whose begin equals its end
    // gives an empty array.
    for (std::uint64_t entry = profile_.metadata.begin_of(list);
         entry < profile_.metadata.end_of(list); ++entry) {
      write_entry<ProfileMetadata>(profile_.metadata, entry);
    }
    json_.end_array();
  }

  void write_activities(const SampleChunk& chunk, std::size_t position) {
    json_.begin_array();
    // The activities of a sample are a half-open range in the chunk's activity columns, so an
    // equal first and end give an empty array.
    const auto [first, end] = chunk.activity_span(position);
    for (std::size_t activity = first; activity < end; ++activity) {
      write_entry<ProfileExchangeActivity>(chunk, activity);
    }
    json_.end_array();
  }

  // A metadata entry or an activity: each field from its column of `part`.
  template <class Record, class Part>
  void write_entry(const Part& part, std::uint64_t entry) {
    // Part is the profile's metadata or a sample chunk; entry indexes its columns directly, not
    // relative to the list or sample it belongs to.
    json_.begin_object();
    internal::for_each_field_index<Record>([&]<std::size_t I>() {
      constexpr auto& field = k_field<Record, I>;
      json_.key(names<Record>()[I]);
      write_value<typename std::remove_cvref_t<decltype(field)>::value_type>(
          (part.*ColumnOf<field.member>::column)[entry]);
    });
    json_.end_object();
  }

  // A field's stored value as its record type shows it: texts by id.
  template <class Value, class Stored>
  void write_value(Stored stored) {
    // A stored 3 becomes the text with id 3 in a string field, the name of kind 3 in a kind field,
    // and the number 3 in an integer field. The lookups are unchecked, so ids and kinds must lie
    // within their tables.
    if constexpr (std::is_same_v<Value, std::string>) {
      json_.string(texts_[stored]);
    } else if constexpr (std::is_same_v<Value, kadu_package::ProfileStepKind>) {
      json_.string(step_kinds_[static_cast<std::size_t>(stored)]);
    } else if constexpr (std::is_same_v<Value, kadu_package::ExchangeActivityKind>) {
      json_.string(activity_kinds_[static_cast<std::size_t>(stored)]);
    } else {
      static_assert(std::is_same_v<Value, std::uint32_t>);
      json_.integer(stored);
    }
  }

  // A sample is the unit of streaming: a chunk is drained once full.
  bool after_sample() {
    // An empty drain means that the whole document is wanted in the string, so it is left to grow.
    if (!drain_ || out_.size() < k_chunk_bytes) {
      return true;
    }
    auto drained = drain_(out_);
    // The JSON writer goes on appending to this same string, so it is emptied in place and not
    // replaced. Emptying it keeps bytes already handed on from being written twice.
    out_.clear();
    if (!drained) {
      drain_error_ = std::move(drained.error());
      return false;
    }
    return true;
  }

  // The quoted field names of `Record`.
  template <class Record>
  const std::vector<QuotedText>& names() const noexcept {
    if constexpr (std::is_same_v<Record, CycleSample>) {
      return sample_names_;
    } else if constexpr (std::is_same_v<Record, ProfileStep>) {
      return step_names_;
    } else if constexpr (std::is_same_v<Record, ProfileMetadata>) {
      return metadata_names_;
    } else {
      static_assert(std::is_same_v<Record, ProfileExchangeActivity>);
      return activity_names_;
    }
  }

  const ColumnarProfile& profile_;
  std::string& out_;
  JsonWriter json_;
  // In profile_json this refers to a temporary, which lives until the end of the statement that
  // calls emit. An emitter kept longer would need a drain that is kept too.
  const Drain& drain_;
  // Set just before after_sample returns false; emit moves it out as its own error.
  std::string drain_error_;
  std::vector<QuotedText> texts_;  // by text id
  const std::vector<QuotedText> sample_names_ = quoted_names<CycleSample>();
  const std::vector<QuotedText> step_names_ = quoted_names<ProfileStep>();
  const std::vector<QuotedText> metadata_names_ = quoted_names<ProfileMetadata>();
  const std::vector<QuotedText> activity_names_ = quoted_names<ProfileExchangeActivity>();
  const std::vector<QuotedText> step_kinds_ = quoted_kinds<kadu_package::ProfileStepKind>();
  const std::vector<QuotedText> activity_kinds_ =
      quoted_kinds<kadu_package::ExchangeActivityKind>();
};

}  // namespace

std::string profile_json(const ColumnarProfile& profile, const WriteOptions& options) {
  std::string out;
  // Without a drain nothing can fail.
  (void)ProfileEmitter(profile, out, options, Drain{}).emit();
  return out;
}

std::optional<std::string> lossy_json_problem(const ColumnarProfile& profile,
                                              const std::filesystem::path& destination,
                                              std::string_view advice) {
  const kadu_package::TextDictionary& texts = profile.texts;
  // The whole dictionary is checked, including texts that no sample may use, and the first invalid
  // one is reported.
  for (std::uint32_t id = 0; id < texts.size(); ++id) {
    if (!kadu_io::is_utf8(texts[id])) {
      return kadu_io::quoted_path(destination) + ": the profile holds the text " +
             kadu_io::quoted(texts[id]) +
             ", which is not valid UTF-8 and so cannot be written as JSON: its bytes would "
             "become U+FFFD and texts that differ only there would merge; write a .kadu "
             "file, which keeps every byte" +
             std::string(advice);
    }
  }
  return std::nullopt;
}

std::string profile_json(const ProfileReport& report, const WriteOptions& options) {
  return profile_json(kadu_package::to_columnar(report), options);
}

std::expected<void, std::string> write_profile(const ColumnarProfile& profile,
                                               const std::filesystem::path& path,
                                               const WriteOptions& options) {
  // Decided before the output is created, so a refused name leaves the file system untouched.
  if (kadu_io::compression_for(path) == kadu_io::Compression::Gzip) {
    // Profiles are read as plain or zstd-compressed JSON, or as .kadu files;
    // a gzip file would be written that no reader takes back.
    return std::unexpected(kadu_io::quoted_path(path) +
                           ": a profile is written as JSON, zstd-compressed JSON (.zst) or a .kadu "
                           "file, never gzip; give a name that does not end in .gz");
  }
  auto file = kadu_io::OutputFile::create(path);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  return write_profile(profile, *file, options);
}

std::expected<void, std::string> write_profile(const ColumnarProfile& profile,
                                               kadu_io::OutputFile& file,
                                               const WriteOptions& options) {
  // This has to come before the first drain, as the emitter itself does not report invalid texts.
  if (!options.replace_invalid_utf8) {
    if (auto lossy = lossy_json_problem(profile, file.destination(), options.lossy_advice)) {
      return std::unexpected(std::move(*lossy));
    }
  }
  std::string out;
  // A quarter more than a chunk, 1,310,720 bytes in all: a sample that crosses the threshold by up
  // to 262,144 bytes fits without a reallocation.
  out.reserve(k_chunk_bytes + (k_chunk_bytes >> 2U));
  std::uint64_t document_bytes = 0;
  // A document the reader would refuse is not worth writing.
  const Drain drain = [&](std::string_view bytes) -> std::expected<void, std::string> {
    // Counts the JSON text as handed to the file, before any compression there. The limit is
    // tested before the write, so the chunk that would exceed it is not written.
    document_bytes += bytes.size();
    if (document_bytes > k_max_document_bytes) {
      return std::unexpected(kadu_io::quoted_path(file.destination()) +
                             ": the profile document would be larger than " +
                             std::to_string(k_max_document_bytes) +
                             " bytes, the most a read accepts");
    }
    auto written = file.write(bytes);
    // Progress is the running total, not the size of this chunk, and is reported only after the
    // write succeeded.
    if (written && options.progress) {
      options.progress(document_bytes);
    }
    return written;
  };
  if (auto emitted = ProfileEmitter(profile, out, options, drain).emit(); !emitted) {
    return emitted;
  }
  // Hands on the text since the last full chunk, which for a small profile is the entire document.
  // It passes the same size check and progress report as the others.
  if (auto written = drain(out); !written) {
    return written;
  }
  // A capture whose file changed while it was copied is a copy of neither
  // state: the temporary file goes, the destination stays as it was.
  if (auto unchanged = check_kadu_file_unchanged(profile); !unchanged) {
    return unchanged;
  }
  // The only commit in this function: each failure above returns before it and leaves the output
  // uncommitted.
  return file.commit();
}

std::expected<void, std::string> write_profile(const ProfileReport& report,
                                               const std::filesystem::path& path,
                                               const WriteOptions& options) {
  return write_profile(kadu_package::to_columnar(report), path, options);
}

}  // namespace kadu_json
