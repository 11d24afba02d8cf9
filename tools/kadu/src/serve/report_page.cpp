/*
 * Builds one HTML page that needs no server, by string replacement in the embedded index.html.
 * Style sheets go in first, then the import map is swapped for one made of data: URLs, and a
 * script holding the answers is put before it. Text bound for a script element passes through
 * script_safe_json, while modules and answers that are not JSON travel as base64. A missing page
 * or import map ends the work with a sentence instead of a page.
 */
#include "serve/report_page.hpp"

#include <kadu_json/json_writer.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kadu_tool::serve {

// Three bytes make a 24-bit word that is read off as four 6-bit digits, highest first: "Man" gives
// 19, 22, 5 and 46, which is "TWFu".
std::string base64(std::string_view bytes) {
  constexpr std::string_view k_alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    // Each byte goes through unsigned char because a plain char may be signed; a byte of 0x80 or
    // more would then widen with its upper bits set and spoil the digits of its neighbours.
    const std::uint32_t word =
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
        static_cast<unsigned char>(bytes[at + 2]);
    for (const int shift : {18, 12, 6, 0}) {
      out += k_alphabet[(word >> shift) & 63U];
    }
  }
  const std::size_t rest = bytes.size() - at;
  // One or two bytes left over still fill four characters: "M" becomes "TQ==", and a second byte
  // turns the first "=" into a digit.
  if (rest > 0) {
    std::uint32_t word = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (rest == 2) {
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    }
    out += k_alphabet[(word >> 18) & 63U];
    out += k_alphabet[(word >> 12) & 63U];
    out += rest == 2 ? k_alphabet[(word >> 6) & 63U] : '=';
    out += '=';
  }
  return out;
}

// One pass that tracks only whether it is inside a string and whether the last character was a
// backslash, so that an escaped quote does not end the string. Nothing is checked, so the input
// must already be valid JSON.
std::string script_safe_json(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  bool escaped = false;
  for (const char c : json) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      continue;
    }
    // In valid JSON "<" can stand only inside a string, where the escape reads back as the same
    // character, so the value is unchanged and no "</script>" can appear.
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view name) {
  const auto found =
      std::ranges::find_if(files, [&](const EmbeddedFile& file) { return file.name == name; });
  return found == files.end() ? nullptr : &*found;
}

// The import map that maps every module of `files` to a data: URL.
std::string inlined_import_map(std::span<const EmbeddedFile> files) {
  std::string map;
  kadu_json::JsonWriter json(map);
  json.begin_object().key("imports").begin_object();
  for (const EmbeddedFile& file : files) {
    if (file.name.ends_with(".js")) {
      json.key("kadu/" + std::string(file.name))
          .string("data:text/javascript;base64," + base64(file.bytes));
    }
  }
  json.end_object().end_object();
  return map;
}

// `page` with every <link rel="stylesheet" href="NAME"> of a sheet in
// `files` replaced by a <style> element holding it.
std::string inline_style_sheets(std::string page, std::span<const EmbeddedFile> files) {
  for (const EmbeddedFile& file : files) {
    if (!file.name.ends_with(".css")) {
      continue;
    }
    const std::string link = "<link rel=\"stylesheet\" href=\"" + std::string(file.name) + "\">";
    for (std::size_t at = page.find(link); at != std::string::npos; at = page.find(link, at)) {
      // A sheet cannot close its <style> element early: "</" becomes "<\/".
      std::string sheet(file.bytes);
      // The search resumes three characters on, past the "<\/" just written.
      for (std::size_t close = sheet.find("</"); close != std::string::npos;
           close = sheet.find("</", close + 3)) {
        sheet.replace(close, 2, "<\\/");
      }
      const std::string style = "<style>\n" + sheet + "</style>";
      page.replace(at, link.size(), style);
      // Going on after the new element keeps the search out of the sheet's own text, so a sheet
      // that quotes its link is not expanded into itself again.
      at += style.size();
    }
  }
  return page;
}

// JSON bodies are pasted in as they stand, so each must be one complete JSON value. Requests
// without a command are left out of "commands", and the settings are an array of pairs, which
// keeps their order and any repeated name.
std::string report_object(std::span<const ReportAnswer> answers, const Parameters& settings,
                          unsigned top) {
  std::string out = "{\"responses\":{";
  bool first = true;
  for (const ReportAnswer& answer : answers) {
    out += (first ? "" : ",") + kadu_json::json_quoted(answer.request->key) + ":";
    if (answer.response.content_type == k_json_type) {
      out += answer.response.body;
    } else {
      out += "{\"base64\":\"" + base64(answer.response.body) + "\"}";
    }
    first = false;
  }
  out += "},\"commands\":{";
  first = true;
  for (const ReportAnswer& answer : answers) {
    if (answer.request->command.empty()) {
      continue;
    }
    out += (first ? "" : ",") + kadu_json::json_quoted(answer.request->key) + ":" +
           kadu_json::json_quoted(answer.request->command);
    first = false;
  }
  out += "},\"settings\":[";
  first = true;
  for (const auto& [name, value] : settings) {
    out += (first ? "[" : ",[") + kadu_json::json_quoted(name) + "," +
           kadu_json::json_quoted(value) + "]";
    first = false;
  }
  // In the format string "}}" stands for one brace, so a top of 20 ends the text with ],"top":20}.
  out += fmt::format("],\"top\":{}}}", top);
  return script_safe_json(out);
}

}  // namespace

std::expected<std::string, std::string> report_page(std::span<const EmbeddedFile> files,
                                                    std::span<const ReportAnswer> answers,
                                                    const Parameters& settings, unsigned top) {
  const EmbeddedFile* index = find_file(files, "index.html");
  if (index == nullptr) {
    return std::unexpected("the explorer's page (web/index.html) is not built into kadu");
  }
  std::string page = inline_style_sheets(std::string(index->bytes), files);
  constexpr std::string_view k_open = "<script type=\"importmap\">";
  // The closing tag is sought only from the import map onwards, since the page may hold other
  // scripts before it. Both positions are taken after the sheets went in, as those change the
  // page's length.
  const std::size_t open = page.find(k_open);
  const std::size_t close =
      open == std::string::npos ? std::string::npos : page.find("</script>", open);
  if (close == std::string::npos) {
    return std::unexpected("the explorer's page has no import map to inline its modules into");
  }
  const std::string data =
      "<script>window.KADU_REPORT = " + report_object(answers, settings, top) + ";</script>\n";
  // The map is replaced before the data is inserted, because inserting at `open` first would shift
  // `close`. The page's own "</script>" stays in place, as the replaced range stops before it.
  page.replace(open, close - open,
               std::string(k_open) + script_safe_json(inlined_import_map(files)));
  page.insert(open, data);
  return page;
}

}  // namespace kadu_tool::serve
