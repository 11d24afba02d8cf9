#pragma once

// Text columns as pandas keeps a Categorical: one small integer code per
// sample and the list of texts the codes stand for. Built here in one pass
// over the columns, in the integer width pandas itself would pick, so the
// package wraps the codes as they are instead of renumbering tens of
// millions of ids in numpy.
#include <kadu_package/columnar_profile.hpp>
#include <kadu_package/keyed_hash.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kadu_python {

// A sample that names no text (a metadata name it lacks).
inline constexpr std::int64_t k_no_text = -1;

// For each text id, the first id of a text with the same bytes. A dictionary
// may hold a text twice (a .kadu file written by another tool); the query
// engine compares texts, not ids, so the package shows each text once too.
[[nodiscard]] inline std::vector<std::uint32_t> first_ids_of_equal_texts(
    const kadu_package::TextDictionary& texts) {
  std::vector<std::uint32_t> first(texts.size());
  std::unordered_map<std::string_view, std::uint32_t, kadu_package::TextHash, std::equal_to<>> seen;
  seen.reserve(texts.size());
  for (std::uint32_t id = 0; id < texts.size(); ++id) {
    first[id] = seen.try_emplace(texts[id], id).first->second;
  }
  return first;
}

// Visits every sample of `profile` in capture order with
// `visit(text_id_or_k_no_text)`, reading ids with `id_of(chunk, position)`.
template <class IdOf, class Visit>
void for_each_text_id(const kadu_package::ColumnarProfile& profile, IdOf id_of, Visit visit) {
  for (const kadu_package::SampleChunk& chunk : profile.chunks) {
    for (std::size_t position = 0; position < chunk.size(); ++position) {
      visit(id_of(chunk, position));
    }
  }
}

// The texts one column uses and the code each gets: codes count up from 0
// in dictionary order over the used texts. One object serves column after
// column with a single table over the dictionary, so a capture with many
// metadata names costs the dictionary once, not once per name.
class TextCategories {
 public:
  explicit TextCategories(std::uint32_t text_count) : code_of_text_(text_count, -1) {}

  // Finds the texts of the column `id_of` reads (first pass), forgetting the
  // previous column's. Costs a pass over the samples and a sort of the texts used.
  template <class IdOf>
  void collect(const kadu_package::ColumnarProfile& profile, IdOf id_of) {
    for (const std::uint32_t id : texts_) {
      code_of_text_[id] = -1;
    }
    texts_.clear();
    for_each_text_id(profile, id_of, [this](std::int64_t id) {
      if (id != k_no_text && code_of_text_[static_cast<std::size_t>(id)] == -1) {
        code_of_text_[static_cast<std::size_t>(id)] = 0;
        texts_.push_back(static_cast<std::uint32_t>(id));
      }
    });
    std::ranges::sort(texts_);
    for (std::size_t code = 0; code < texts_.size(); ++code) {
      code_of_text_[texts_[code]] = static_cast<std::int32_t>(code);
    }
  }

  // By code: the text id.
  [[nodiscard]] const std::vector<std::uint32_t>& texts() const noexcept { return texts_; }

  // The integer width of the codes, as pandas chooses it for a Categorical
  // of this many categories (pandas.core.dtypes.cast.coerce_indexer_dtype).
  [[nodiscard]] unsigned code_bytes() const noexcept {
    const std::size_t count = texts_.size();
    if (count < std::numeric_limits<std::int8_t>::max()) {
      return 1;
    }
    if (count < std::numeric_limits<std::int16_t>::max()) {
      return 2;
    }
    return 4;  // a dictionary's ids are below 2^32 - 1, its size below 2^31 here
  }

  // Writes each sample's code (second pass) into `codes`, of the width
  // code_bytes() gives; -1 where a sample names no text.
  template <class Code, class IdOf>
  void write(const kadu_package::ColumnarProfile& profile, IdOf id_of, Code* codes) const {
    for_each_text_id(profile, id_of, [&](std::int64_t id) {
      *codes++ =
          static_cast<Code>(id == k_no_text ? -1 : code_of_text_[static_cast<std::size_t>(id)]);
    });
  }

 private:
  std::vector<std::int32_t> code_of_text_;  // by text id; -1 where unused
  std::vector<std::uint32_t> texts_;
};

}  // namespace kadu_python
