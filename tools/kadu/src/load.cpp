#include "load.hpp"

#include "progress.hpp"
#include "table.hpp"

#include <kadu_json/profile_reader.hpp>

namespace kadu_tool {

Outcome<kadu_package::ProfileReport> load_profile(const std::string& path) {
  Progress progress(printable(path));
  const kadu_json::ReadOptions options{
      .progress = [&progress](const kadu_json::ReadProgress& step) {
        progress.update(step.stage, step.done, step.total);
      }};
  auto report = kadu_json::read_profile(path, options);
  progress.finish();
  if (!report) {
    return std::unexpected(failure(std::move(report.error())));
  }
  return std::move(*report);
}

}  // namespace kadu_tool
