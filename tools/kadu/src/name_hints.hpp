#pragma once

#include <kadu_package/columnar_profile.hpp>
#include <kadu_profile/query_definition.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_tool {

// What a typed text is held against: a whole name (an exact filter, a
// flag), or any part of one (a filter that keeps names containing it).
enum class Reach { Whole, Within };

// The fewest edits that turn `typed` into `name` (Reach::Whole) or into
// some run of `name`'s bytes (Reach::Within): inserting, deleting or
// changing one byte, or swapping two neighbours ("gemm_f61" is one edit from
// "gemm_f16"), each counted 1. Bytes, not characters: a wrong UTF-8
// character costs as many edits as it has differing bytes, which ranks names
// alike all the same.
[[nodiscard]] std::size_t edit_distance(std::string_view typed, std::string_view name, Reach reach);

// Up to `count` of `names` nearest to `typed`: fewest edits first, then the
// closest in length, then in byte order; empty names are never offered.
// Nothing for a `typed` longer than any name a person types (1024 bytes),
// whose distances would cost much and mean little.
[[nodiscard]] std::vector<std::string_view> nearest_names(std::string_view typed,
                                                          std::span<const std::string_view> names,
                                                          std::size_t count, Reach reach);

// The name of `names` that an unknown flag or command `typed` most likely
// meant: flags compared without their dashes ("--grup-by" for "--group-by",
// "--kernal=x" for "--kernel"), the nearest within a third of the typed
// length in edits (at least one), or else one that `typed` begins ("--sort"
// for "--sort-by"). Nothing when no name is that near, and never a
// one-letter flag, which is near every short slip.
[[nodiscard]] std::optional<std::string_view> likely_name(std::string_view typed,
                                                          std::span<const std::string_view> names);

// The notes, one line each, on the `kernels` that no sample of `profile`
// runs and the `operations` that no operation of `profile` contains, each
// with the up to five nearest names it does hold: a filter spelt wrong
// matches nothing and says nothing otherwise. Empty when every name is
// found. Reads the kernel column only when `kernels` is not empty, the
// operation column likewise.
[[nodiscard]] std::vector<std::string> unknown_name_notes(
    const kadu_package::ColumnarProfile& profile, std::span<const std::string> kernels,
    std::span<const std::string> operations);

// unknown_name_notes for every kernel `query` keeps or excludes and its
// operation text: what query and roles say about their filters.
[[nodiscard]] std::vector<std::string> unknown_name_notes(
    const kadu_package::ColumnarProfile& profile, const kadu_profile::Query& query);

}  // namespace kadu_tool
