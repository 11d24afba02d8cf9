#include "kadu_json/profile_writer.hpp"

#include "kadu_json/json_writer.hpp"
#include "kadu_json/kind_names.hpp"
#include "kadu_json/output_file.hpp"
#include "kadu_json/profile_reader.hpp"

#include <functional>

namespace kadu_json {
namespace {

using kadu_package::CycleSample;
using kadu_package::ProfileReport;
using kadu_package::ProfileStep;

constexpr std::size_t k_chunk_bytes = std::size_t{1} << 20;

// Hands the text written so far to the caller and empties it.
using Drain = std::function<std::expected<void, std::string>(std::string_view)>;

void write_step(JsonWriter& json, const ProfileStep& step) {
  json.begin_object();
  json.key("local_index").integer(step.local_index);
  json.key("phase").integer(step.phase);
  json.key("epoch").integer(step.epoch);
  json.key("operation").string(step.operation);
  json.key("kind").string(kadu_package::kind_name(step.kind));
  json.key("kernel").string(step.kernel);
  json.key("metadata");
  write_metadata(json, step.metadata);
  json.key("exchange_activities").begin_array();
  for (const auto& activity : step.exchange_activities) {
    json.begin_object()
        .key("kind")
        .string(activity_kind_name(activity.kind))
        .key("start_cycle")
        .integer(activity.start_cycle)
        .key("end_cycle")
        .integer(activity.end_cycle)
        .end_object();
  }
  json.end_array();
  json.key("exchange_event_cycles").integer(step.exchange_event_cycles);
  json.end_object();
}

void write_sample(JsonWriter& json, const CycleSample& sample) {
  json.begin_object();
  json.key("step");
  write_step(json, sample.step);
  json.key("start_cycle").integer(sample.start_cycle);
  json.key("end_cycle").integer(sample.end_cycle);
  json.end_object();
}

std::expected<void, std::string> emit_profile(const ProfileReport& report,
                                              const WriteOptions& options, std::string& out,
                                              const Drain& drain) {
  JsonWriter json(out, options.indent);
  const auto drain_full_chunk = [&]() -> std::expected<void, std::string> {
    if (!drain || out.size() < k_chunk_bytes) {
      return {};
    }
    auto drained = drain(out);
    out.clear();
    return drained;
  };
  json.begin_object();
  json.key("format_version").integer(1);
  json.key("clock_hz").integer(report.clock_hz);
  json.key("tiles").begin_array();
  for (const auto& tile : report.tiles) {
    json.begin_object();
    json.key("physical_tile").integer(tile.physical_tile);
    json.key("samples").begin_array();
    for (const auto& sample : tile.samples) {
      write_sample(json, sample);
      if (auto drained = drain_full_chunk(); !drained) {
        return drained;
      }
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out.push_back('\n');
  return {};
}

}  // namespace

std::string profile_json(const ProfileReport& report, const WriteOptions& options) {
  std::string out;
  // Without a drain nothing can fail.
  (void)emit_profile(report, options, out, Drain{});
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
  if (auto emitted = emit_profile(report, options, out, drain); !emitted) {
    return emitted;
  }
  if (auto written = drain(out); !written) {
    return written;
  }
  return file->commit();
}

}  // namespace kadu_json
