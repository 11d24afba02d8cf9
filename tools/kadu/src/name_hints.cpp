#include "name_hints.hpp"

#include <kadu_io/message_text.hpp>

#include <algorithm>
#include <tuple>

namespace kadu_tool {
namespace {

// Longer typed texts get no suggestions (see nearest_names).
constexpr std::size_t k_longest_typed = 1024;
// How many names a note on a filter offers.
constexpr std::size_t k_offered_names = 5;

// The texts that the samples' `column` names, as views into the dictionary.
std::vector<std::string_view> named_texts(
    const kadu_package::ColumnarProfile& profile,
    kadu_package::Column<std::uint32_t> kadu_package::SampleChunk::*column) {
  std::vector<std::string_view> texts;
  for (const std::uint32_t id : kadu_package::texts_named_by(profile, column)) {
    texts.push_back(profile.texts[id]);
  }
  return texts;
}

// `what` is "no kernel is named", say; the note quotes `typed` and offers
// the nearest of `names`.
std::string note(std::string_view what, std::string_view typed,
                 std::span<const std::string_view> names, Reach reach, std::string_view plural) {
  std::string line = std::string(what) + " " + kadu_io::quoted(typed);
  const std::vector<std::string_view> nearest = nearest_names(typed, names, k_offered_names, reach);
  if (nearest.empty()) {
    const bool none = std::ranges::all_of(names, &std::string_view::empty);
    return line + (none ? "; the profile names no " + std::string(plural) : std::string());
  }
  line += "; nearest: ";
  for (std::size_t index = 0; index < nearest.size(); ++index) {
    line += (index == 0 ? "" : ", ") + kadu_io::quoted(nearest[index]);
  }
  return line;
}

}  // namespace

std::size_t edit_distance(std::string_view typed, std::string_view name, Reach reach) {
  // Rows of the usual table over `name`'s prefixes, for the prefixes of
  // `typed` ending two before, one before and at the current byte. Within
  // a name, a match may start anywhere: the first row is all zeros, and
  // the answer is the least of the last row rather than its end.
  const std::size_t width = name.size() + 1;
  std::vector<std::size_t> before(width);
  std::vector<std::size_t> previous(width);
  std::vector<std::size_t> current(width);
  for (std::size_t j = 0; j < width; ++j) {
    previous[j] = reach == Reach::Whole ? j : 0;
  }
  for (std::size_t i = 1; i <= typed.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j < width; ++j) {
      const std::size_t change = typed[i - 1] == name[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
      if (i > 1 && j > 1 && typed[i - 1] == name[j - 2] && typed[i - 2] == name[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return reach == Reach::Whole ? previous.back() : std::ranges::min(previous);
}

std::vector<std::string_view> nearest_names(std::string_view typed,
                                            std::span<const std::string_view> names,
                                            std::size_t count, Reach reach) {
  if (typed.size() > k_longest_typed) {
    return {};
  }
  using Ranked = std::tuple<std::size_t, std::size_t, std::string_view>;
  std::vector<Ranked> ranked;
  for (const std::string_view name : names) {
    if (!name.empty()) {
      const std::size_t length_gap =
          name.size() > typed.size() ? name.size() - typed.size() : typed.size() - name.size();
      ranked.emplace_back(edit_distance(typed, name, reach), length_gap, name);
    }
  }
  const std::size_t kept = std::min(count, ranked.size());
  std::ranges::partial_sort(ranked, ranked.begin() + static_cast<std::ptrdiff_t>(kept));
  std::vector<std::string_view> nearest;
  for (std::size_t index = 0; index < kept; ++index) {
    nearest.push_back(std::get<2>(ranked[index]));
  }
  return nearest;
}

std::optional<std::string_view> likely_name(std::string_view typed,
                                            std::span<const std::string_view> names) {
  const auto undashed = [](std::string_view word) {
    return word.substr(std::min(word.find_first_not_of('-'), word.size()));
  };
  typed = undashed(typed.substr(0, typed.find('=')));
  if (typed.empty() || typed.size() > k_longest_typed) {
    return std::nullopt;
  }
  // A third of the length in edits ("grup-by" is one from "group-by"),
  // at least one; a text too short to tell names apart gets none.
  const std::size_t allowed = std::max<std::size_t>(1, typed.size() / 3);
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  for (const std::string_view name : names) {
    const std::string_view bare = undashed(name);
    if (bare.size() < 2) {
      continue;  // a one-letter flag is near every short typo
    }
    std::size_t distance = edit_distance(typed, bare, Reach::Whole);
    if (distance > allowed && typed.size() >= 3 && bare.starts_with(typed)) {
      distance = allowed;  // "--sort" for "--sort-by"
    }
    if (distance <= allowed && (!best || distance < best_distance)) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

std::vector<std::string> unknown_name_notes(const kadu_package::ColumnarProfile& profile,
                                            std::span<const std::string> kernels,
                                            std::span<const std::string> operations) {
  std::vector<std::string> notes;
  if (!kernels.empty()) {
    const std::vector<std::string_view> named =
        named_texts(profile, &kadu_package::SampleChunk::kernel);
    for (const std::string& kernel : kernels) {
      if (std::ranges::find(named, kernel) == named.end()) {
        notes.push_back(note("no kernel is named", kernel, named, Reach::Whole, "kernel"));
      }
    }
  }
  if (!operations.empty()) {
    const std::vector<std::string_view> named =
        named_texts(profile, &kadu_package::SampleChunk::operation);
    for (const std::string& operation : operations) {
      if (std::ranges::none_of(named, [&](std::string_view name) {
            return name.find(operation) != std::string_view::npos;
          })) {
        notes.push_back(
            note("no operation contains", operation, named, Reach::Within, "operation"));
      }
    }
  }
  return notes;
}

std::vector<std::string> unknown_name_notes(const kadu_package::ColumnarProfile& profile,
                                            const kadu_profile::Query& query) {
  std::vector<std::string> kernels;
  if (query.kernel) {
    kernels.push_back(*query.kernel);
  }
  kernels.insert(kernels.end(), query.kernels.begin(), query.kernels.end());
  kernels.insert(kernels.end(), query.excluded_kernels.begin(), query.excluded_kernels.end());
  std::vector<std::string> operations;
  if (query.operation_contains) {
    operations.push_back(*query.operation_contains);
  }
  return unknown_name_notes(profile, kernels, operations);
}

}  // namespace kadu_tool
