#include "kadu_json/profile_writer.hpp"

#include "internal/format_version.hpp"
#include "kadu_json/json_writer.hpp"
#include "kadu_json/output_file.hpp"
#include "kadu_json/read_options.hpp"

#include <kadu_package/record_fields.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kadu_json {
namespace {

using kadu_package::CycleSample;
using kadu_package::DescribedRecord;
using kadu_package::ProfileReport;

constexpr std::size_t k_chunk_bytes = std::size_t{1} << 20;

// Hands the text written so far to the caller and empties it.
using Drain = std::function<std::expected<void, std::string>(std::string_view)>;

// Writes a report as a profile document, each record through its field list
// (kadu_package::RecordFields), so a field added to a record and its list is
// written with no change here. With a drain, hands the text on in chunks of
// about k_chunk_bytes; the first drain that fails stops the writing.
class ProfileEmitter {
 public:
  ProfileEmitter(std::string& out, const WriteOptions& options, const Drain& drain)
      : out_(out), json_(out, options.indent), drain_(drain) {}

  std::expected<void, std::string> emit(const ProfileReport& report) {
    json_.begin_object();
    json_.key(internal::k_format_version_field).integer(internal::k_format_version);
    if (!write_fields(report)) {
      return std::unexpected(std::move(drain_error_));
    }
    json_.end_object();
    out_.push_back('\n');
    return {};
  }

 private:
  // The generic walk, by the type of each field's value. False once a drain
  // has failed.

  bool write_value(std::uint64_t number) {
    json_.integer(number);
    return true;
  }
  bool write_value(const std::string& text) {
    json_.string(text);
    return true;
  }

  template <class Kind>
  requires std::is_enum_v<Kind>
  bool write_value(Kind kind) {
    json_.string(kadu_package::kind_name(kind));
    return true;
  }

  template <class Element>
  bool write_value(const std::vector<Element>& list) {
    json_.begin_array();
    for (const Element& element : list) {
      if (!write_value(element) || !after_element(element)) {
        return false;
      }
    }
    json_.end_array();
    return true;
  }

  template <DescribedRecord Record>
  bool write_value(const Record& record) {
    json_.begin_object();
    if (!write_fields(record)) {
      return false;
    }
    json_.end_object();
    return true;
  }

  template <DescribedRecord Record>
  bool write_fields(const Record& record) {
    bool written = true;
    kadu_package::for_each_field<Record>([&](const auto& field) {
      if (written) {
        json_.key(field.name);
        written = write_value(record.*field.member);
      }
    });
    return written;
  }

  // Hook: a sample is the unit of streaming; a chunk is drained once full.
  template <class Element>
  bool after_element(const Element& /*element*/) {
    return true;
  }
  bool after_element(const CycleSample& /*sample*/) {
    if (!drain_ || out_.size() < k_chunk_bytes) {
      return true;
    }
    auto drained = drain_(out_);
    out_.clear();
    if (!drained) {
      drain_error_ = std::move(drained.error());
      return false;
    }
    return true;
  }

  std::string& out_;
  JsonWriter json_;
  const Drain& drain_;
  std::string drain_error_;
};

}  // namespace

std::string profile_json(const ProfileReport& report, const WriteOptions& options) {
  std::string out;
  // Without a drain nothing can fail.
  (void)ProfileEmitter(out, options, Drain{}).emit(report);
  return out;
}

std::expected<void, std::string> write_profile(const ProfileReport& report,
                                               const std::filesystem::path& path,
                                               const WriteOptions& options) {
  auto file = OutputFile::create(path);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  std::string out;
  out.reserve(k_chunk_bytes + (k_chunk_bytes >> 2U));
  std::uint64_t document_bytes = 0;
  // A document the reader would refuse is not worth writing.
  const Drain drain = [&](std::string_view bytes) -> std::expected<void, std::string> {
    document_bytes += bytes.size();
    if (document_bytes > k_max_document_bytes) {
      return std::unexpected(
          "\"" + path.string() + "\": the profile document would be larger than " +
          std::to_string(k_max_document_bytes) + " bytes, the most a read accepts");
    }
    return file->write(bytes);
  };
  if (auto emitted = ProfileEmitter(out, options, drain).emit(report); !emitted) {
    return emitted;
  }
  if (auto written = drain(out); !written) {
    return written;
  }
  return file->commit();
}

}  // namespace kadu_json
