#include "internal/profile_schema.hpp"

#include "internal/format_version.hpp"

#include <kadu_package/record_fields.hpp>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kadu_json::internal {
namespace {

namespace od = simdjson::ondemand;
using kadu_package::CycleSample;
using kadu_package::DescribedRecord;
using kadu_package::ProfileReport;
using kadu_package::TileProfile;

constexpr std::uint64_t k_progress_samples = 65536;

// The names of `Record`'s fields, in the order of its field list.
template <DescribedRecord Record>
constexpr std::array<std::string_view, kadu_package::k_field_count<Record>> k_field_names = [] {
  std::array<std::string_view, kadu_package::k_field_count<Record>> names{};
  std::size_t at = 0;
  kadu_package::for_each_field<Record>([&](const auto& field) { names[at++] = field.name; });
  return names;
}();

// The top level's fields: the format version, then the report's own.
constexpr auto k_top_level_names = [] {
  std::array<std::string_view, 1 + kadu_package::k_field_count<ProfileReport>> names{};
  names[0] = k_format_version_field;
  for (std::size_t at = 0; at < k_field_names<ProfileReport>.size(); ++at) {
    names[1 + at] = k_field_names<ProfileReport>[at];
  }
  return names;
}();
constexpr std::bitset<k_top_level_names.size()> k_top_level_optional{1};  // the format version

class ProfileSchemaReader {
 public:
  ProfileSchemaReader(StrictReader& reader, const ReadOptions& options)
      : reader_(reader), options_(options) {}

  bool read_report(ProfileReport& report) {
    od::value root;
    if (!reader_.read_root(root)) {
      return false;
    }
    const bool read = reader_.read_object(
        root, k_top_level_names,
        [&](std::size_t index, od::value& item) {
          return index == 0 ? read_format_version(item) : read_field(report, index - 1, item);
        },
        k_top_level_optional);
    if (!read || !reader_.read_end()) {
      return false;
    }
    report_progress();
    return true;
  }

 private:
  // The generic walk, by the type of each field's value.

  bool read_value(od::value& item, std::uint32_t& out) { return reader_.read_u32(item, out); }
  bool read_value(od::value& item, std::uint64_t& out) { return reader_.read_u64(item, out); }
  bool read_value(od::value& item, std::string& out) { return reader_.read_text(item, out); }

  template <class Kind>
  requires std::is_enum_v<Kind>
  bool read_value(od::value& item, Kind& out) { return reader_.read_kind(item, out); }

  template <class Element>
  bool read_value(od::value& item, std::vector<Element>& list) {
    before_list(list);
    const bool read = reader_.read_list(item, list, [&](od::value& value, Element& element) {
      before_element(element);
      return read_value(value, element);
    });
    after_list(list);
    return read;
  }

  template <DescribedRecord Record>
  bool read_value(od::value& item, Record& record) {
    return reader_.read_object(
        item, k_field_names<Record>,
        [&](std::size_t index, od::value& value) { return read_field(record, index, value); });
  }

  // Reads `item` into the field of `record` at `index` in its field list.
  template <DescribedRecord Record>
  bool read_field(Record& record, std::size_t index, od::value& item) {
    bool read = false;
    kadu_package::visit_field<Record>(
        index, [&](const auto& field) { read = read_value(item, record.*field.member); });
    return read;
  }

  // Hooks: where reading a profile is more than reading its records. The
  // walk calls them around every list and before every element; only tiles
  // and samples do something.

  template <class Element>
  void before_list(std::vector<Element>& /*list*/) {}
  template <class Element>
  void after_list(const std::vector<Element>& /*list*/) {}
  template <class Element>
  void before_element(const Element& /*element*/) {}

  // Tiles of one capture hold similar numbers of samples: reserving the
  // previous tile's count avoids most regrowth without counting ahead.
  void before_list(std::vector<CycleSample>& samples) { samples.reserve(previous_tile_samples_); }
  void after_list(const std::vector<CycleSample>& samples) {
    previous_tile_samples_ = samples.size();
  }

  void before_element(const TileProfile& /*tile*/) { report_progress(); }
  void before_element(const CycleSample& /*sample*/) {
    if (++samples_read_ % k_progress_samples == 0) {
      report_progress();
    }
  }

  bool read_format_version(od::value& item) {
    std::uint64_t version = 0;
    const char* at = StrictReader::location(item);
    if (!reader_.read_u64(item, version)) {
      return false;
    }
    return version == k_format_version ||
           reader_.fail(at, "format version " + std::to_string(version) +
                                " is not supported; this reader knows version " +
                                std::to_string(k_format_version));
  }

  void report_progress() {
    if (options_.progress) {
      const std::string_view text = reader_.text();
      const char* at = reader_.document_location();
      const std::uint64_t done =
          at == nullptr ? text.size() : static_cast<std::uint64_t>(at - text.data());
      options_.progress(ReadProgress{.stage = "parsing", .done = done, .total = text.size()});
    }
  }

  StrictReader& reader_;
  const ReadOptions& options_;
  std::uint64_t samples_read_ = 0;
  std::size_t previous_tile_samples_ = 0;
};

}  // namespace

bool read_profile_document(StrictReader& reader, const ReadOptions& options,
                           ProfileReport& report) {
  return ProfileSchemaReader(reader, options).read_report(report);
}

}  // namespace kadu_json::internal
