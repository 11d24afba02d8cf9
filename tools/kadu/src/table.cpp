/*
 * Holds rows of typed cells and renders them as an aligned text table or as CSV. Each form has its
 * own visitor that turns a cell into text, so the same value can read differently in the two. The
 * aligned form formats all cells first, takes the column widths from them, and may then leave out
 * columns to fit a width. fitted_table() chooses which columns may go and in what order, and names
 * those left out below the table.
 */
#include "table.hpp"

#include <kadu_io/message_text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <limits>

namespace kadu_tool {
namespace {

// Terminal columns `text` takes: one per UTF-8 code point (continuation
// bytes take none).
std::size_t display_width(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U; }));
}

// Text is escaped here, before any width is measured, so the widths match what is printed.
std::string table_text(const Cell& cell) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          return kadu_io::printable(value);
        } else if constexpr (std::is_same_v<Value, Entries>) {
          return kadu_io::printable(entries_text(value));
        } else if constexpr (std::is_same_v<Value, Real>) {
          // The inner braces take the precision from the cell: 3.14159 with 2 decimals gives 3.14.
          return fmt::format("{:.{}f}", value.value, value.decimals);
        } else if constexpr (std::is_same_v<Value, Unknown>) {
          return "-";
        } else {
          return fmt::format("{}", value);
        }
      },
      cell);
}

// A quote inside is doubled, so a"b becomes "a""b".
std::string csv_quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char byte : text) {
    quoted += byte == '"' ? std::string("\"\"") : std::string(1, byte);
  }
  return quoted + "\"";
}

// A spreadsheet reads a cell that starts with one of these as a formula (tab
// and CR because some strip them first and read what follows).
bool starts_like_a_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos;
}

// `text` as one CSV cell: escaped as printable() escapes it (so no line break
// is left to quote), a would-be formula prefixed with a single quote and
// always quoted, any other cell quoted when it holds a comma or a quote.
std::string csv_text_cell(std::string_view text) {
  const std::string shown = kadu_io::printable(text);
  // Tests the raw text, since escaping can change a leading tab or CR. The text =1+2 comes out as
  // "'=1+2" with its quotes.
  if (starts_like_a_formula(text)) {
    return csv_quoted("'" + shown);
  }
  return shown.find_first_of(",\"") == std::string::npos ? shown : csv_quoted(shown);
}

// Only text goes through csv_text_cell(), so the number -5 stays -5 while the string -5 gets the
// formula prefix.
std::string csv_text(const Cell& cell) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          return csv_text_cell(value);
        } else if constexpr (std::is_same_v<Value, Entries>) {
          return csv_text_cell(entries_text(value));
        } else if constexpr (std::is_same_v<Value, Real>) {
          return fmt::format("{}", value.value);  // shortest text that reads back exactly
        } else if constexpr (std::is_same_v<Value, Unknown>) {
          return std::string();
        } else {
          return fmt::format("{}", value);
        }
      },
      cell);
}

}  // namespace

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

void Table::add_row(std::vector<Cell> cells) {
  // Rendering uses one index for cells and columns, so a row needs exactly one cell per column.
  // The assert checks this only in builds without NDEBUG.
  assert(cells.size() == columns_.size());
  rows_.push_back(std::move(cells));
}

std::string Table::aligned() const {
  // No line is wider than this limit, and no column is offered for dropping.
  return aligned_within(std::numeric_limits<std::size_t>::max(), {}).text;
}

Table::Fitted Table::aligned_within(std::size_t width,
                                    const std::vector<std::size_t>& droppable) const {
  std::vector<std::vector<std::string>> texts;
  std::vector<std::size_t> widths;
  widths.reserve(columns_.size());
  for (const Column& column : columns_) {
    widths.push_back(display_width(column.title));
  }
  texts.reserve(rows_.size());
  for (const auto& row : rows_) {
    auto& line = texts.emplace_back();
    for (std::size_t index = 0; index < row.size(); ++index) {
      line.push_back(table_text(row[index]));
      widths[index] = std::max(widths[index], display_width(line.back()));
    }
  }
  std::vector<bool> shown(columns_.size(), true);
  // Each column takes its width and the two spaces before it, but the first.
  const auto line_width = [&] {
    // Widths 5, 3 and 4 make 5 + 5 + 6 = 16; with the middle column hidden they make 5 + 6 = 11.
    std::size_t total = 0;
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      total += shown[index] ? widths[index] + (total == 0 ? 0 : 2) : 0;
    }
    return total;
  };
  Fitted fitted;
  // Columns go one at a time in the caller's order until the line fits. When the list runs out
  // first, the table stays wider than asked.
  for (const std::size_t index : droppable) {
    if (line_width() <= width) {
      break;
    }
    // Skips an index past the last column and one listed twice, so no title is reported as left
    // out twice.
    if (index < columns_.size() && shown[index]) {
      shown[index] = false;
      fitted.left_out.push_back(columns_[index].title);
    }
  }
  std::string& out = fitted.text;
  const auto append_line = [&](const auto& cell_text) {
    std::string line;
    bool first = true;
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      if (!shown[index]) {
        continue;
      }
      const std::string_view text = cell_text(index);
      // Cannot go below zero, because the column's width is the largest over its title and these
      // same texts.
      const std::string padding(widths[index] - display_width(text), ' ');
      if (!first) {
        line += "  ";
      }
      first = false;
      line += columns_[index].align == Align::Right ? padding + std::string(text)
                                                    : std::string(text) + padding;
    }
    // Padding after the last text, or after empty last cells, would only trail.
    const std::size_t end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
    out += line + "\n";
  };
  append_line([&](std::size_t index) -> std::string_view { return columns_[index].title; });
  for (const auto& line : texts) {
    append_line([&](std::size_t index) -> std::string_view { return line[index]; });
  }
  return fitted;
}

// The header row uses each column's `field`, not its title, and no column is ever left out.
std::string Table::csv() const {
  std::string out;
  for (std::size_t index = 0; index < columns_.size(); ++index) {
    out += (index > 0 ? "," : "") + csv_text_cell(columns_[index].field);
  }
  out += "\n";
  for (const auto& row : rows_) {
    for (std::size_t index = 0; index < row.size(); ++index) {
      out += (index > 0 ? "," : "") + csv_text(row[index]);
    }
    out += "\n";
  }
  return out;
}

std::string fitted_table(const Table& table, const std::vector<int>& fit_ranks,
                         std::optional<std::size_t> width) {
  if (!width) {
    return table.aligned();
  }
  std::vector<std::size_t> droppable;
  for (std::size_t index = 0; index < fit_ranks.size(); ++index) {
    // A rank of 0 or less keeps the column at any width.
    if (fit_ranks[index] > 0) {
      droppable.push_back(index);
    }
  }
  // The highest rank is dropped first, and equal ranks go from left to right: ranks 0, 2, 1, 2
  // give the order 1, 3, 2.
  std::ranges::stable_sort(droppable, std::ranges::greater{},
                           [&](std::size_t index) { return fit_ranks[index]; });
  Table::Fitted fitted = table.aligned_within(*width, droppable);
  if (!fitted.left_out.empty()) {
    std::string names;
    for (const std::string& title : fitted.left_out) {
      names += (names.empty() ? "" : ", ") + title;
    }
    // This note is added after fitting and may itself be longer than the width.
    fitted.text +=
        fmt::format("left out to fit {} characters: {} (--wide shows them)\n", *width, names);
  }
  return fitted.text;
}

}  // namespace kadu_tool
