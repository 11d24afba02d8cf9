#include "output.hpp"

#include <kadu_json/output_file.hpp>

namespace kadu_tool {

Outcome<void> emit(std::string_view text, const std::string& path) {
  using kadu_json::OutputFile;
  auto file = path.empty() || path == "-"
                  ? std::expected<OutputFile, std::string>(OutputFile::standard_output())
                  : OutputFile::create(path);
  if (!file) {
    return std::unexpected(failure(file.error()));
  }
  if (auto written = file->write(text); !written) {
    return std::unexpected(failure(written.error()));
  }
  if (auto committed = file->commit(); !committed) {
    return std::unexpected(failure(committed.error()));
  }
  return {};
}

}  // namespace kadu_tool
