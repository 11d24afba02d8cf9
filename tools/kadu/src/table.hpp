#pragma once

#include "cell.hpp"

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
  // under the titles; control characters in texts are shown escaped (\n,
  // \x1b) so that no profile text can move the cursor or recolour a terminal.
  // Entries show as entries_text.
  [[nodiscard]] std::string aligned() const;

  // CSV under the field names, quoted as RFC 4180 says (a text that holds a
  // comma, quote, CR or LF is quoted, its quotes doubled) but with lines
  // ending in LF, as shell tools expect. Texts, and entries as entries_text,
  // are written unchanged.
  [[nodiscard]] std::string csv() const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<Cell>> rows_;
};

// `text` with its control characters (and DEL) escaped as in aligned().
[[nodiscard]] std::string printable(std::string_view text);

}  // namespace kadu_tool
