#include "kadu_json/profile_reader.hpp"

#include "internal/padded_bytes.hpp"
#include "internal/profile_schema.hpp"
#include "internal/strict_reader.hpp"

#include <simdjson.h>

#include <utility>

namespace kadu_json {
namespace {

namespace od = simdjson::ondemand;
using kadu_package::ProfileReport;

static_assert(simdjson::SIMDJSON_PADDING <= internal::k_padding);
static_assert(k_max_document_bytes <= simdjson::SIMDJSON_MAXSIZE_BYTES);

std::expected<ProfileReport, std::string> parse_document(const internal::PaddedBytes& bytes,
                                                         const ReadOptions& options) {
  od::parser parser(k_max_document_bytes);
  const simdjson::padded_string_view padded(bytes.data(), bytes.size(), bytes.capacity());
  od::document document;
  internal::StrictReader reader(bytes.view(), document);
  if (const auto code = parser.iterate(padded).get(document)) {
    reader.malformed(code, nullptr);
    return std::unexpected(std::move(reader.error()));
  }
  ProfileReport report;
  if (!internal::read_profile_document(reader, options, report)) {
    return std::unexpected(std::move(reader.error()));
  }
  return report;
}

}  // namespace

std::expected<ProfileReport, std::string> read_profile(const std::filesystem::path& path,
                                                       const ReadOptions& options) {
  auto bytes = internal::load_document(path, options);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  auto report = parse_document(*bytes, options);
  if (!report) {
    return std::unexpected("\"" + path.string() + "\": " + report.error());
  }
  return report;
}

std::expected<ProfileReport, std::string> parse_profile(std::string_view document,
                                                        const ReadOptions& options) {
  internal::PaddedBytes bytes;
  if (document.size() > k_max_document_bytes) {
    return std::unexpected("the document is larger than " + std::to_string(k_max_document_bytes) +
                           " bytes, the most one read accepts");
  }
  if (!bytes.reserve(document.size()) || !bytes.append(document)) {
    return std::unexpected(std::string("out of memory"));
  }
  return parse_document(bytes, options);
}

}  // namespace kadu_json
