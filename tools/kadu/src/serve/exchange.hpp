#pragma once

// What the explorer's endpoints take and give, independent of any HTTP
// library: the server and `kadu report` call the same handlers with these.

#include <kadu_package/columnar_profile.hpp>
#include <kadu_profile/timeline.hpp>

#include <memory>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kadu_tool::serve {

// The decoded parameters of a request's query string, in the order given;
// a name may repeat.
using Parameters = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
};

inline constexpr std::string_view k_json_type = "application/json";
inline constexpr std::string_view k_binary_type = "application/octet-stream";

// The part a capture plays when the server compares two (`kadu serve BASE
// --compare NEW`): none when it compares nothing.
enum class CompareSide { None, Base, Changed };

// One capture the server answers about: the name it was given by (its file
// name alone, never a path), its columns, the index its timeline summaries
// skip through (null: every summary scans its rows whole), and its side in
// a comparison.
struct Capture {
  std::string name;
  kadu_package::ColumnarProfile profile;
  std::shared_ptr<const kadu_profile::TimelineIndex> timeline_index;
  CompareSide side = CompareSide::None;
};

// `profile` named `name`, with its timeline index built once (one pass over
// the start and end columns), as every later summary reuses it.
[[nodiscard]] Capture indexed_capture(std::string name, kadu_package::ColumnarProfile profile,
                                      CompareSide side = CompareSide::None);

// A JSON answer `{"error": "<message>"}` with `status`.
[[nodiscard]] Response error_response(int status, std::string_view message);

// A JSON answer with status 200.
[[nodiscard]] inline Response json_response(std::string body) {
  return {200, std::string(k_json_type), std::move(body)};
}

}  // namespace kadu_tool::serve
