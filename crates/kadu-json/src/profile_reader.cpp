/*
 * Reads a profile document from a file or from text in memory, as columns or as a report. Both
 * routes make a DocumentSource and pass it to internal::parse_columnar; the report forms run the
 * columnar read and convert its result. Errors travel as text in the expected value.
 */
#include "kadu_json/profile_reader.hpp"

#include <kadu_io/message_text.hpp>

#include "internal/document_source.hpp"
#include "internal/parse_kernels.hpp"

#include <utility>

namespace kadu_json {

using kadu_package::ColumnarProfile;
using kadu_package::ProfileReport;

std::expected<ColumnarProfile, std::string> read_columnar_profile(const std::filesystem::path& path,
                                                                  const ReadOptions& options) {
  auto source = internal::DocumentSource::open(path, options);
  if (!source) {
    return std::unexpected(std::move(source.error()));
  }
  auto profile = internal::parse_columnar(*source, options);
  if (!profile) {
    // Errors from opening the source go out as they are; a parse error gets the path in front and
    // the source's note behind.
    return std::unexpected(kadu_io::quoted_path(path) + ": " + profile.error() + source->note());
  }
  return profile;
}

std::expected<ColumnarProfile, std::string> parse_columnar_profile(std::string_view document,
                                                                   const ReadOptions& options) {
  // Checked before the parser runs; a document of exactly the limit is accepted.
  if (document.size() > k_max_document_bytes) {
    return std::unexpected("the document is larger than " + std::to_string(k_max_document_bytes) +
                           " bytes, the most one read accepts");
  }
  return internal::parse_columnar(internal::DocumentSource::of_view(document), options);
}

namespace {

std::expected<ProfileReport, std::string> as_report(
    const std::expected<ColumnarProfile, std::string>& profile) {
  // A failed read passes its message on unchanged, and nothing is converted.
  if (!profile) {
    return std::unexpected(profile.error());
  }
  return kadu_package::to_report(*profile);
}

}  // namespace

std::expected<ProfileReport, std::string> read_profile(const std::filesystem::path& path,
                                                       const ReadOptions& options) {
  return as_report(read_columnar_profile(path, options));
}

std::expected<ProfileReport, std::string> parse_profile(std::string_view document,
                                                        const ReadOptions& options) {
  return as_report(parse_columnar_profile(document, options));
}

}  // namespace kadu_json
