#pragma once

#include "cell.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_tool {

enum class Align { Left, Right };

struct Column {
  std::string title;  // heading of the aligned table
  std::string field;  // heading in CSV: the record's field name
  Align align = Align::Right;
};

// Rows of cells under fixed columns, rendered for people or for programs.
class Table {
 public:
  explicit Table(std::vector<Column> columns);

  // `cells` holds one cell per column.
  void add_row(std::vector<Cell> cells);
  [[nodiscard]] bool empty() const noexcept { return rows_.empty(); }

  // Columns padded to their widest cell, two spaces apart, one line per row
  // under the titles. Texts are shown as kadu_io::printable() gives them
  // (\n, \x1b, \u202e), so that no profile text can move the cursor,
  // recolour or reorder a terminal. Entries show as entries_text, unknown
  // figures as "-".
  [[nodiscard]] std::string aligned() const;

  // aligned() within `width` display columns: while a line would be wider,
  // the next column of `droppable` (indexes, the first to go first) is left
  // out; the text, and the titles of the columns left out in their order.
  // A table that fits, or has no column left to drop, is aligned() whole.
  struct Fitted {
    std::string text;
    std::vector<std::string> left_out;
  };
  [[nodiscard]] Fitted aligned_within(std::size_t width,
                                      const std::vector<std::size_t>& droppable) const;

  // CSV under the field names, quoted as RFC 4180 says (a text that holds a
  // comma or a quote is quoted, its quotes doubled) but with lines ending in
  // LF, as shell tools expect. Texts, and entries as entries_text, are
  // escaped as in aligned(), so no cell holds a line break; a text that
  // starts with =, +, -, @, tab or CR gets a single quote before it and is
  // quoted, so that no spreadsheet runs it as a formula. Numbers are never
  // changed (a negative one is no formula); unknown figures are empty cells.
  [[nodiscard]] std::string csv() const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<Cell>> rows_;
};

// `table` for a terminal `width` columns wide: aligned_within() it, leaving
// out columns by `fit_ranks` (one per column: 0 never, otherwise the highest
// first), with a line under it that names those left out and how to see
// them. Without a width, aligned() whole.
[[nodiscard]] std::string fitted_table(const Table& table, const std::vector<int>& fit_ranks,
                                       std::optional<std::size_t> width);

}  // namespace kadu_tool
