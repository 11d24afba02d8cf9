#pragma once

// The report's one HTML file: the explorer's page with every module and
// style sheet inlined, and the answers of the report's requests.

#include "serve/assets.hpp"
#include "serve/report_requests.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kadu_tool::serve {

// One answer of a report: the request, and its body.
struct ReportAnswer {
  const ReportRequest* request = nullptr;
  Response response;
};

// `bytes` in base64 (RFC 4648, with padding).
[[nodiscard]] std::string base64(std::string_view bytes);

// `json` with the white space outside its strings left out, and every "<"
// written \u003c, so that it can stand inside a <script> element.
[[nodiscard]] std::string script_safe_json(std::string_view json);

// The page `files` make up (index.html and the files it names), opened from
// disk with no server: every kadu/NAME.js module mapped to a data: URL by
// the import map, each stylesheet link replaced by its sheet, and
// window.KADU_REPORT = {"responses": {key: JSON value or {"base64": ...}},
// "commands": {key: "kadu query ..."}, "settings": [[name, value], ...],
// "top": N} set before any module runs. `settings` are the query settings
// the report was made with, exactly as every request of it carries them, and
// `top` the group tables' length: the page starts from them, so that it asks
// for the answers the report holds. The sentence saying why not when
// index.html or its import map is missing.
[[nodiscard]] std::expected<std::string, std::string> report_page(
    std::span<const EmbeddedFile> files, std::span<const ReportAnswer> answers,
    const Parameters& settings = {}, unsigned top = 20);

}  // namespace kadu_tool::serve
