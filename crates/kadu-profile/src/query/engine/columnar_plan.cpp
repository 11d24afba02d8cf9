#include "query/engine/columnar_plan.hpp"

#include "query/internal/group_name.hpp"
#include "query/internal/set_filter.hpp"

#include <string>
#include <string_view>

namespace kadu_profile::internal {
namespace {

using Flags = std::vector<std::uint8_t>;

// A flag per text id of `texts`: whether `holds` holds for the text. Texts
// are compared as text, not by id, so a text stored twice is found twice.
template <typename Holds>
Flags texts_where(const kadu_package::TextDictionary& texts, Holds&& holds) {
  Flags flags(texts.size(), 0);
  for (std::uint32_t id = 0; id < texts.size(); ++id) {
    flags[id] = holds(texts[id]) ? 1 : 0;
  }
  return flags;
}

bool any(const Flags& flags) noexcept {
  return std::ranges::find(flags, 1) != flags.end();
}

// One metadata filter in ids: the texts that are its name, and its value.
struct ResolvedFilter {
  Flags names;
  std::optional<Flags> values;
};

}  // namespace

ColumnarPlan::ColumnarPlan(const ColumnarProfile& profile, const Query& query,
                           const TimeFrame& frame)
    : profile_(profile), query_(query), frame_(frame) {
  windowed_ = has_window(query);
  window_ = cycle_window(query);
  const bool filters_kinds = query.kind || !query.kinds.empty() || !query.excluded_kinds.empty();
  const bool filters_kernels =
      query.kernel || !query.kernels.empty() || !query.excluded_kernels.empty();
  filters_samples_ = filters_kinds || filters_kernels || query.operation_contains ||
                     !query.phases.empty() || !query.metadata.empty() || query.at_offset ||
                     windowed_;
  if (filters_kinds) {
    plan_kinds();
  }
  if (filters_kernels) {
    plan_kernels();
  }
  if (query.operation_contains) {
    plan_operation(*query.operation_contains);
  }
  phases_.assign(query.phases.begin(), query.phases.end());
  if (!query.metadata.empty()) {
    plan_metadata_filters();
  }
  if (query.group_by == GroupBy::Metadata) {
    plan_metadata_groups();
  }
}

void ColumnarPlan::plan_kinds() {
  // Indexed by any byte. A step may hold a kind code outside the four
  // kinds; it matches as that code, as the report engine matches it: no
  // kept kind names it, so only a filter that merely excludes keeps it.
  kinds_.assign(256, 0);
  for (std::size_t code = 0; code < kinds_.size(); ++code) {
    const auto kind = static_cast<ProfileStepKind>(code);
    kinds_[code] = (!query_.kind || kind == *query_.kind) &&
                           passes_sets(query_.kinds, query_.excluded_kinds, kind)
                       ? 1
                       : 0;
  }
  may_match_ = may_match_ && any(kinds_);
}

void ColumnarPlan::plan_kernels() {
  const Query& query = query_;
  Flags named = texts_where(profile_.texts, [&query](std::string_view text) {
    const std::string kernel(text);
    return (!query.kernel || kernel == *query.kernel) &&
           passes_sets(query.kernels, query.excluded_kernels, kernel);
  });
  const auto count = std::ranges::count(named, 1);
  if (count == 0) {
    may_match_ = false;
  } else if (count == 1) {
    kernel_ = static_cast<std::uint32_t>(std::ranges::find(named, 1) - named.begin());
  } else {
    kernel_texts_ = std::move(named);
  }
}

void ColumnarPlan::plan_operation(const std::string& part) {
  operation_texts_ = texts_where(profile_.texts, [&part](std::string_view text) {
    return text.find(part) != std::string_view::npos;
  });
  may_match_ = may_match_ && any(operation_texts_);
}

void ColumnarPlan::plan_metadata_filters() {
  std::vector<ResolvedFilter> filters;
  for (const MetadataFilter& filter : query_.metadata) {
    ResolvedFilter& resolved = filters.emplace_back();
    resolved.names = texts_where(profile_.texts,
                                 [&filter](std::string_view text) { return text == filter.name; });
    if (filter.value) {
      resolved.values = texts_where(
          profile_.texts, [&filter](std::string_view text) { return text == *filter.value; });
    }
  }
  const kadu_package::MetadataLists& lists = profile_.metadata;
  // Name and value must hold on one entry, not on two different ones.
  const auto satisfies = [&lists](std::uint32_t list, const ResolvedFilter& filter) {
    for (std::uint64_t entry = lists.begin_of(list); entry < lists.end_of(list); ++entry) {
      if (filter.names[lists.names[entry]] != 0 &&
          (!filter.values || (*filter.values)[lists.values[entry]] != 0)) {
        return true;
      }
    }
    return false;
  };
  metadata_lists_.assign(lists.size(), 0);
  for (std::uint32_t list = 0; list < lists.size(); ++list) {
    metadata_lists_[list] =
        std::ranges::all_of(filters,
                            [&](const ResolvedFilter& filter) { return satisfies(list, filter); })
            ? 1
            : 0;
  }
  may_match_ = may_match_ && any(metadata_lists_);
}

void ColumnarPlan::plan_metadata_groups() {
  const std::string_view key = metadata_key_of(query_);
  const Flags is_key =
      texts_where(profile_.texts, [key](std::string_view text) { return text == key; });
  const kadu_package::MetadataLists& lists = profile_.metadata;
  metadata_groups_.assign(lists.size(), missing_metadata_group());
  for (std::uint32_t list = 0; list < lists.size(); ++list) {
    for (std::uint64_t entry = lists.begin_of(list); entry < lists.end_of(list); ++entry) {
      if (is_key[lists.names[entry]] != 0) {
        metadata_groups_[list] = lists.values[entry];
        break;
      }
    }
  }
}

}  // namespace kadu_profile::internal
