/*
 * Reads a command's input profile into columnar form and later checks that its file stayed as it
 * was. Reader errors, which arrive as text, leave here as Failure values, so commands handle a
 * single error type.
 */
#include "load.hpp"

#include "progress.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_json/kadu_file.hpp>
#include <kadu_json/profile_file.hpp>

#include <unistd.h>

namespace kadu_tool {

namespace {

// What standard input is called in messages.
constexpr std::string_view k_standard_input = "-";

}  // namespace

Outcome<kadu_package::ColumnarProfile> load_profile(const std::string& path,
                                                    const InputOptions& input) {
  const bool standard_input = path == k_standard_input;
  Progress progress(standard_input ? std::string("standard input") : kadu_io::path_text(path),
                    input.quiet);
  // The callback holds `progress` by reference, so `progress` has to outlive the read below. The
  // advice text names the option that raises the limit, which the library cannot know.
  const kadu_json::ReadOptions options{.progress =
                                           [&progress](const kadu_json::ReadProgress& step) {
                                             progress.update(step.stage, step.done, step.total);
                                           },
                                       .max_input_bytes = input.max_input_bytes,
                                       .limit_advice = "; raise it with --max-input-size SIZE"};
  auto profile = standard_input ? kadu_json::read_profile_descriptor(STDIN_FILENO, "-", options)
                                : kadu_json::read_profile_file(path, options);
  // Ends the progress line before the result is looked at, so that it is finished on failure as
  // well as on success.
  progress.finish();
  if (!profile) {
    return std::unexpected(failure(std::move(profile.error())));
  }
  return std::move(*profile);
}

std::optional<Failure> changed_input(const kadu_package::ColumnarProfile& profile) {
  if (auto unchanged = kadu_json::check_kadu_file_unchanged(profile); !unchanged) {
    return failure(std::move(unchanged.error()));
  }
  return std::nullopt;
}

}  // namespace kadu_tool
