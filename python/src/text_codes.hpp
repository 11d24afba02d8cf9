#pragma once

// Text columns as pandas keeps a Categorical: one small integer code per
// sample and the list of texts the codes stand for. Built here in one pass
// over the columns, in the integer width pandas itself would pick, so the
// package wraps the codes as they are instead of renumbering tens of
// millions of ids in numpy.
#include <kadu_package/columnar_profile.hpp>

#include <pybind11/numpy.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kadu_python {

// A sample that names no text (a metadata name it lacks).
inline constexpr std::int64_t k_no_text = -1;

// Which texts of the dictionary a column uses, and the code each gets:
// codes count up from 0 in dictionary order over the used texts.
struct TextCategories {
  std::vector<std::int32_t> code_of_text;  // by text id; -1 where unused
  std::vector<std::uint32_t> texts;        // by code: the text id

  // The integer width of the codes, as pandas chooses it for a Categorical
  // of this many categories (pandas.core.dtypes.cast.coerce_indexer_dtype).
  [[nodiscard]] unsigned code_bytes() const noexcept {
    const std::size_t count = texts.size();
    if (count < std::numeric_limits<std::int8_t>::max()) {
      return 1;
    }
    if (count < std::numeric_limits<std::int16_t>::max()) {
      return 2;
    }
    return 4;  // a dictionary's ids are below 2^32 - 1, its size below 2^31 here
  }
};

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

// The texts a column uses (first pass).
template <class IdOf>
[[nodiscard]] TextCategories text_categories(const kadu_package::ColumnarProfile& profile,
                                             IdOf id_of) {
  std::vector<std::uint8_t> used(profile.texts.size(), 0);
  for_each_text_id(profile, id_of, [&used](std::int64_t id) {
    if (id != k_no_text) {
      used[static_cast<std::size_t>(id)] = 1;
    }
  });
  TextCategories categories;
  categories.code_of_text.assign(used.size(), -1);
  for (std::size_t id = 0; id < used.size(); ++id) {
    if (used[id] != 0) {
      categories.code_of_text[id] = static_cast<std::int32_t>(categories.texts.size());
      categories.texts.push_back(static_cast<std::uint32_t>(id));
    }
  }
  return categories;
}

// Writes each sample's code (second pass) into `codes`, of the width
// categories.code_bytes() gives; -1 where a sample names no text.
template <class Code, class IdOf>
void write_text_codes(const kadu_package::ColumnarProfile& profile, IdOf id_of,
                      const TextCategories& categories, Code* codes) {
  for_each_text_id(profile, id_of, [&](std::int64_t id) {
    *codes++ = static_cast<Code>(
        id == k_no_text ? -1 : categories.code_of_text[static_cast<std::size_t>(id)]);
  });
}

}  // namespace kadu_python
