#include "load.hpp"

#include "progress.hpp"

#include <kadu_json/message_text.hpp>
#include <kadu_json/profile_file.hpp>

namespace kadu_tool {

Outcome<kadu_package::ColumnarProfile> load_profile(const std::string& path) {
  Progress progress(kadu_json::path_text(path));
  const kadu_json::ReadOptions options{
      .progress = [&progress](const kadu_json::ReadProgress& step) {
        progress.update(step.stage, step.done, step.total);
      }};
  auto profile = kadu_json::read_profile_file(path, options);
  progress.finish();
  if (!profile) {
    return std::unexpected(failure(std::move(profile.error())));
  }
  return std::move(*profile);
}

}  // namespace kadu_tool
