// The query engine against the plain reference of tests/reference, over
// thousands of small generated reports built to hit the corners: wrapping
// counters, zero-length and reversed samples, repeated tile numbers, texts
// that collide into one group or differ only in bytes above 0x7F. Each
// report is queried as a report and as columns, in chunks that split tiles.

#include "reference/reference_query.hpp"

#include <kadu_package/columnar_builder.hpp>
#include <kadu_profile/partial.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

constexpr std::uint64_t k_top = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t k_top_reading = std::numeric_limits<std::uint32_t>::max();

// Texts that collide as group names ("" and "(no kernel)" under kernel
// grouping, "(missing)" under metadata grouping) or order differently when
// bytes are read as signed.
constexpr std::array<std::string_view, 10> k_texts = {
    "", "a", "b", "ab", "A", "\x80", "\xFF", "a\xFF", "(no kernel)", "(missing)"};
constexpr std::string_view k_letters = "abA\x80\xFF";
constexpr std::array<std::string_view, 4> k_metadata_names = {"", "k", "K", "k\x80"};
constexpr std::array<std::uint32_t, 5> k_tile_numbers = {0, 1, 2, 9, k_top_reading};
constexpr std::array<std::uint64_t, 5> k_clocks = {0, 1, 3, 1'000'000'000, 1'500'000'000};

class Generator {
 public:
  // A wide generator makes reports of hundreds of samples per tile over
  // thousands of phases, so groups outgrow their small-size forms.
  explicit Generator(std::uint64_t seed, bool wide = false) : random_(seed), wide_(wide) {}

  ProfileReport report() {
    ProfileReport report;
    report.clock_hz = pick(k_clocks);
    // Where the counters stand: at 0, just below the wrap, at the signed
    // half-way point or anywhere.
    const std::array<std::uint32_t, 4> bases = {0, k_top_reading - 40, (1U << 31) - 20, reading()};
    const std::uint32_t base = pick(bases);
    const auto tiles = static_cast<std::size_t>(1 + below(6));
    // Now and then a long tile, so a group holds many runs of intervals.
    const std::uint64_t most_samples = wide_ ? 1500 : one_in(8) ? 40 : 6;
    for (std::size_t index = 0; index < tiles; ++index) {
      TileProfile tile{.physical_tile = pick(k_tile_numbers), .samples = {}};
      if (index > 0 && one_in(6)) {
        // The readings of the tile before with other steps: candidates that
        // tie on length, tile and offset.
        for (const CycleSample& earlier : report.tiles.back().samples) {
          tile.samples.push_back({step(), earlier.start_cycle, earlier.end_cycle});
        }
      } else {
        const std::uint64_t count = below(most_samples + 1);
        for (std::uint64_t sample = 0; sample < count; ++sample) {
          tile.samples.push_back(next_sample(base, tile.samples));
        }
      }
      report.tiles.push_back(std::move(tile));
    }
    return report;
  }

  Query query(const ProfileReport& report) {
    Query query;
    query.group_by = static_cast<GroupBy>(below(6));
    query.sort_by = static_cast<SortBy>(below(5));
    if (one_in(4)) {
      query.kind = static_cast<ProfileStepKind>(below(4));
    }
    if (one_in(5)) {
      query.kernel = std::string(pick(k_texts));
    }
    if (one_in(5)) {
      query.operation_contains = letters(2);
    }
    if (one_in(5)) {
      for (std::uint64_t count = 1 + below(2); count > 0; --count) {
        query.tiles.insert(pick(k_tile_numbers));
      }
    }
    if (one_in(5)) {
      for (std::uint64_t count = 1 + below(2); count > 0; --count) {
        query.phases.insert(static_cast<std::uint32_t>(below(5)));
      }
    }
    if (one_in(5)) {
      for (std::uint64_t count = 1 + below(2); count > 0; --count) {
        MetadataFilter filter{.name = std::string(pick(k_metadata_names)), .value = {}};
        if (one_in(2)) {
          filter.value = std::string(pick(k_texts));
        }
        query.metadata.push_back(std::move(filter));
      }
    }
    if (!one_in(4)) {
      query.metadata_key = std::string(pick(k_metadata_names));
    }
    query.shared_clock = one_in(2);
    if (one_in(4)) {
      query.at_offset = at_offset(report, query.shared_clock);
    }
    if (one_in(2)) {
      query.limit = below(4);
    }
    const std::array<std::uint64_t, 7> sample_limits = {0, 1, 2, 3, 5, 1000, k_top};
    query.sample_limit = pick(sample_limits);
    add_set_filters(query);
    if (one_in(4)) {
      add_window(report, query);
    }
    return query;
  }

  // A sample of `tile` (the step builder's metadata and all), placed at an
  // offset anywhere up to the top of the 64-bit range.
  struct Placed {
    std::uint32_t tile;
    CycleSample sample;
    std::uint64_t offset;
    std::uint32_t length;
  };
  Placed placed() {
    const std::array<std::uint32_t, 4> lengths = {0, 1, static_cast<std::uint32_t>(1 + below(20)),
                                                  k_top_reading};
    const std::uint32_t length = pick(lengths);
    const std::array<std::uint64_t, 4> offsets = {below(30), k_top - below(30),
                                                  k_top - length + 1 - below(3), random_()};
    return {pick(k_tile_numbers), {step(), 0, length}, pick(offsets), length};
  }

  // A cycle near the start, near the end or inside `placed`, or near the top.
  std::uint64_t cycle_near(const Placed& placed) {
    const std::array<std::uint64_t, 4> cycles = {
        placed.offset + below(3) - 1, placed.offset + placed.length - below(3),
        placed.offset + below(std::uint64_t{placed.length} + 1), k_top - below(3)};
    return pick(cycles);
  }

 private:
  std::uint64_t below(std::uint64_t bound) {
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random_);
  }
  bool one_in(std::uint64_t chances) { return below(chances) == 0; }
  std::uint32_t reading() { return static_cast<std::uint32_t>(random_()); }

  template <typename Value, std::size_t Size>
  Value pick(const std::array<Value, Size>& values) {
    return values[static_cast<std::size_t>(below(Size))];
  }

  std::string letters(std::uint64_t most) {
    std::string text;
    for (std::uint64_t count = below(most + 1); count > 0; --count) {
      text.push_back(k_letters[static_cast<std::size_t>(below(k_letters.size()))]);
    }
    return text;
  }

  ProfileStep step() {
    ProfileStep step;
    step.local_index = static_cast<std::uint32_t>(below(4));
    step.phase = one_in(20) ? k_top_reading
                 : wide_    ? static_cast<std::uint32_t>(below(4000))
                            : static_cast<std::uint32_t>(below(4));
    step.epoch = one_in(20) ? k_top_reading : static_cast<std::uint32_t>(below(3));
    step.operation = letters(3);
    step.kind = static_cast<ProfileStepKind>(below(4));
    step.kernel = std::string(pick(k_texts));
    for (std::uint64_t count = below(4); count > 0; --count) {
      step.metadata.push_back(
          {.name = std::string(pick(k_metadata_names)), .value = std::string(pick(k_texts))});
    }
    return step;
  }

  // Readings close to `base`, so samples overlap, touch or leave one-cycle
  // gaps; some repeat a start, run backwards across the wrap or lie anywhere.
  CycleSample next_sample(std::uint32_t base, const std::vector<CycleSample>& before) {
    std::uint32_t start = base + static_cast<std::uint32_t>(below(wide_ ? 20000 : 120));
    if (!before.empty()) {
      switch (below(6)) {
        case 0:
          start = before.back().end_cycle;
          break;
        case 1:
          start = before.back().end_cycle + 1;
          break;
        case 2:
          start = before.back().start_cycle;
          break;
        default:
          break;
      }
    }
    if (one_in(12)) {
      start = reading();
    }
    std::uint32_t end = start + 1 + static_cast<std::uint32_t>(below(40));
    if (one_in(8)) {
      end = start;
    } else if (one_in(12)) {
      end = start - 1 - static_cast<std::uint32_t>(below(50));
    }
    return {step(), start, end};
  }

  // Kept and excluded kinds, kernels and tiles, each now and then.
  void add_set_filters(Query& query) {
    const auto some = [this](auto& set, auto draw) {
      if (one_in(5)) {
        for (std::uint64_t count = 1 + below(3); count > 0; --count) {
          set.insert(draw());
        }
      }
    };
    const auto kind = [this] { return static_cast<ProfileStepKind>(below(4)); };
    const auto kernel = [this] { return std::string(pick(k_texts)); };
    const auto tile = [this] { return pick(k_tile_numbers); };
    some(query.kinds, kind);
    some(query.excluded_kinds, kind);
    some(query.kernels, kernel);
    some(query.excluded_kernels, kernel);
    some(query.excluded_tiles, tile);
  }

  // A window between two cycles inside samples or at the edges, now and then
  // open on one side, and holding the query's at_offset as validate() asks.
  void add_window(const ProfileReport& report, Query& query) {
    std::uint64_t start = at_offset(report, query.shared_clock);
    std::uint64_t end = at_offset(report, query.shared_clock);
    if (start > end) {
      std::swap(start, end);
    }
    if (start == end) {
      start == k_top ? --start : ++end;
    }
    if (!one_in(4)) {
      query.window_start = start;
    }
    if (!one_in(4)) {
      query.window_end = end;
    }
    if (query.at_offset && (*query.at_offset < start || *query.at_offset >= end)) {
      query.at_offset = start + below(end - start);
    }
  }

  // Somewhere inside a sample, at its end, near 2^32 or near 2^64.
  std::uint64_t at_offset(const ProfileReport& report, bool shared_clock) {
    std::vector<reference::Placement> placements;
    const std::uint32_t origin = reference::origin(report);
    const std::uint64_t crop = shared_clock ? 0 : reference::entry_span(report, origin);
    for (const TileProfile& tile : report.tiles) {
      for (const CycleSample& sample : tile.samples) {
        placements.push_back(reference::place(sample, origin, crop));
      }
    }
    if (!placements.empty() && !one_in(4)) {
      const reference::Placement& inside =
          placements[static_cast<std::size_t>(below(placements.size()))];
      return inside.offset + below(std::uint64_t{inside.length} + 1);
    }
    const std::array<std::uint64_t, 4> edges = {below(3), (std::uint64_t{1} << 32) - below(3),
                                                k_top - below(2), k_top};
    return pick(edges);
  }

  std::mt19937_64 random_;
  bool wide_ = false;
};

// Bytes outside printable ASCII are written as \xNN, so a failure shows the
// exact text.
std::string escaped(std::string_view text) {
  std::ostringstream out;
  out << '"';
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value > 0x7E || byte == '"' || byte == '\\') {
      out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << unsigned{value} << std::dec;
    } else {
      out << byte;
    }
  }
  out << '"';
  return out.str();
}

std::string describe(const ProfileReport& report) {
  std::ostringstream out;
  out << "report clock_hz " << report.clock_hz << "\n";
  for (const TileProfile& tile : report.tiles) {
    out << "  tile " << tile.physical_tile << "\n";
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      out << "    [" << sample.start_cycle << ", " << sample.end_cycle << ") kind "
          << static_cast<int>(step.kind) << " phase " << step.phase << "/" << step.epoch
          << " kernel " << escaped(step.kernel) << " operation " << escaped(step.operation)
          << " metadata";
      for (const ProfileMetadata& entry : step.metadata) {
        out << " " << escaped(entry.name) << "=" << escaped(entry.value);
      }
      out << "\n";
    }
  }
  return out.str();
}

std::string describe(const Query& query) {
  std::ostringstream out;
  out << "query group_by " << static_cast<int>(query.group_by) << " sort_by "
      << static_cast<int>(query.sort_by);
  if (query.kind) {
    out << " kind " << static_cast<int>(*query.kind);
  }
  if (query.kernel) {
    out << " kernel " << escaped(*query.kernel);
  }
  if (query.operation_contains) {
    out << " operation_contains " << escaped(*query.operation_contains);
  }
  for (const std::uint32_t tile : query.tiles) {
    out << " tile " << tile;
  }
  for (const std::uint32_t phase : query.phases) {
    out << " phase " << phase;
  }
  for (const MetadataFilter& filter : query.metadata) {
    out << " metadata " << escaped(filter.name) << "="
        << (filter.value ? escaped(*filter.value) : "*");
  }
  if (query.metadata_key) {
    out << " metadata_key " << escaped(*query.metadata_key);
  }
  if (query.at_offset) {
    out << " at_offset " << *query.at_offset;
  }
  const auto list_kinds = [&out](std::string_view name, const std::set<ProfileStepKind>& kinds) {
    for (const ProfileStepKind kind : kinds) {
      out << " " << name << " " << static_cast<int>(kind);
    }
  };
  list_kinds("kinds", query.kinds);
  list_kinds("excluded_kinds", query.excluded_kinds);
  for (const std::string& kernel : query.kernels) {
    out << " kernels " << escaped(kernel);
  }
  for (const std::string& kernel : query.excluded_kernels) {
    out << " excluded_kernels " << escaped(kernel);
  }
  for (const std::uint32_t tile : query.excluded_tiles) {
    out << " excluded_tile " << tile;
  }
  if (query.window_start) {
    out << " window_start " << *query.window_start;
  }
  if (query.window_end) {
    out << " window_end " << *query.window_end;
  }
  out << " shared_clock " << query.shared_clock;
  if (query.limit) {
    out << " limit " << *query.limit;
  }
  out << " sample_limit " << query.sample_limit << "\n";
  return out.str();
}

// One line per report field, group and listed sample, doubles to the last
// bit, so the first line that differs locates a disagreement.
std::vector<std::string> lines_of(const QueryReport& report) {
  std::vector<std::string> lines;
  std::ostringstream head;
  head << std::setprecision(17) << "clock_hz " << report.clock_hz << " tile_count "
       << report.tile_count << " sample_count " << report.sample_count << " matched "
       << report.matched_sample_count << " span " << report.profile_span_cycles << " span_ms "
       << report.profile_span_ms << " at_offset "
       << (report.at_offset ? std::to_string(*report.at_offset) : "none") << " window "
       << (report.window_start ? std::to_string(*report.window_start) : "open") << ":"
       << (report.window_end ? std::to_string(*report.window_end) : "open");
  lines.push_back(head.str());
  lines.push_back("groups " + std::to_string(report.groups.size()));
  for (const GroupSummary& group : report.groups) {
    std::ostringstream line;
    line << std::setprecision(17) << "group " << escaped(group.name) << " {";
    for (const auto& [key, value] : group.dimensions) {
      line << " " << escaped(key) << "=" << escaped(value);
    }
    line << " } samples " << group.sample_count << " tiles " << group.tile_count << " phases "
         << group.phase_count << " phase_cycles " << group.phase_cycles << " phase_ms "
         << group.phase_ms << " work " << group.work_cycles << " active "
         << group.average_active_tiles << " mean " << group.mean_cycles << " p50 "
         << group.p50_cycles << " p95 " << group.p95_cycles << " max " << group.maximum_cycles
         << " first " << group.first_offset << " last " << group.last_offset;
    lines.push_back(line.str());
  }
  lines.push_back("samples " + std::to_string(report.samples.size()));
  for (const SampleRecord& sample : report.samples) {
    std::ostringstream line;
    line << "sample " << sample.sample << " local " << sample.local_index << " tile "
         << sample.physical_tile << " offset " << sample.offset << " duration " << sample.duration
         << " phase " << sample.phase << "/" << sample.epoch << " " << sample.kind << " operation "
         << escaped(sample.operation) << " kernel " << escaped(sample.kernel) << " metadata";
    for (const MetadataEntry& entry : sample.metadata) {
      line << " " << escaped(entry.name) << "=" << escaped(entry.value);
    }
    lines.push_back(line.str());
  }
  return lines;
}

std::string first_difference(const QueryReport& engine, const QueryReport& want) {
  const std::vector<std::string> got_lines = lines_of(engine);
  const std::vector<std::string> want_lines = lines_of(want);
  for (std::size_t index = 0; index < std::max(got_lines.size(), want_lines.size()); ++index) {
    const std::string got = index < got_lines.size() ? got_lines[index] : "(nothing)";
    const std::string expected = index < want_lines.size() ? want_lines[index] : "(nothing)";
    if (got != expected) {
      return "engine:    " + got + "\nreference: " + expected + "\n";
    }
  }
  return "the reports differ in a way their lines do not show\n";
}

// The forms a report is queried in: the report itself, and its columns in
// chunks as large as they come, of two samples, and of one (the generated
// steps carry no activities, so any chunk holds one sample's).
enum class Form { Report, Columns, TwoSampleChunks, OneSampleChunks };
constexpr std::array<Form, 4> k_forms = {Form::Report, Form::Columns, Form::TwoSampleChunks,
                                         Form::OneSampleChunks};

std::string_view form_name(Form form) {
  switch (form) {
    case Form::Report:
      return "report";
    case Form::Columns:
      return "columns";
    case Form::TwoSampleChunks:
      return "columns in chunks of 2 samples or 3 values";
    case Form::OneSampleChunks:
      return "columns in chunks of 1 sample";
  }
  return "?";
}

// The columns of `report` in `form`; nothing for the report itself.
std::optional<ColumnarProfile> columns_in(Form form, const ProfileReport& report) {
  switch (form) {
    case Form::Report:
      break;
    case Form::Columns:
      return to_columnar(report);
    case Form::TwoSampleChunks:
      return to_columnar(report, {.samples = 2, .max_values = 3});
    case Form::OneSampleChunks:
      return to_columnar(report, {.samples = 1, .max_values = 1});
  }
  return std::nullopt;
}

template <typename Capture>
QueryReport run(const Capture& capture, const Query& query, unsigned threads) {
  return threads == 1 ? kadu_profile::query(capture, query)
                      : kadu_profile::query(capture, query, threads);
}

// Runs `cases` generated queries on the engine, on every form of the report
// and on one, two and three threads, and on the reference; stops at the
// first disagreement.
void expect_agreement(std::uint64_t seed, int cases, bool wide) {
  Generator generate(seed, wide);
  for (int n = 0; n < cases; ++n) {
    const ProfileReport report = generate.report();
    const Query query = generate.query(report);
    const QueryReport want = reference::query(report, query);
    for (const Form form : k_forms) {
      const std::optional<ColumnarProfile> columns = columns_in(form, report);
      for (const unsigned threads : {1U, 2U, 3U}) {
        const QueryReport engine =
            columns ? run(*columns, query, threads) : run(report, query, threads);
        ASSERT_TRUE(engine == want)
            << "case " << n << " (seed " << seed << (wide ? ", wide" : "") << ", "
            << form_name(form) << ", " << threads << " threads)\n"
            << first_difference(engine, want) << describe(query) << describe(report);
      }
    }
  }
}

// Tile ranges that cover `tiles` tiles: cut after each tile at random.
std::vector<std::pair<std::size_t, std::size_t>> random_ranges(std::size_t tiles,
                                                               std::mt19937_64& random) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t first = 0;
  for (std::size_t tile = 1; tile <= tiles; ++tile) {
    if (tile == tiles || random() % 2 == 0) {
      ranges.emplace_back(first, tile);
      first = tile;
    }
  }
  if (ranges.empty()) {
    ranges.emplace_back(0, 0);  // a capture without tiles is one empty range
  }
  return ranges;
}

// The profile of tiles [first, end) of `report` on its own, and where it
// sits in the whole: what a capture file opened for a range of tiles gives.
std::pair<ColumnarProfile, CapturePart> part_of(const ProfileReport& report, std::size_t first,
                                                std::size_t end) {
  ProfileReport part{.clock_hz = report.clock_hz, .tiles = {}};
  std::uint64_t first_sample = 0;
  for (std::size_t tile = 0; tile < end; ++tile) {
    if (tile < first) {
      first_sample += report.tiles[tile].samples.size();
    } else {
      part.tiles.push_back(report.tiles[tile]);
    }
  }
  return {to_columnar(part, {.samples = 2, .max_values = 3}),
          CapturePart{report.tiles.size(), first, first_sample, {}}};
}

// The merge of partials [first, end) of `partials` in a tree whose shape
// `random` picks: a left fold, a right fold or anything between.
QueryPartial merged_in_tree(std::span<const QueryPartial> partials, std::mt19937_64& random) {
  if (partials.size() == 1) {
    return partials.front();
  }
  const std::size_t cut = 1 + random() % (partials.size() - 1);
  auto merged = merge_partials(merged_in_tree(partials.first(cut), random),
                               merged_in_tree(partials.subspan(cut), random));
  EXPECT_TRUE(merged.has_value()) << merged.error();
  return std::move(*merged);
}

// Queries generated reports by partials of random tile ranges, made from
// the report, from its columns and from profiles that hold one range each,
// merged in random trees: every tree gives the same partial, and its finish
// the reference's report.
TEST(QueryDifferential, PartialsMergedInAnyTreeAgreeWithThePlainReference) {
  constexpr std::uint64_t k_seed = 0x7061'7274'6961'6c73;
  Generator generate(k_seed);
  std::mt19937_64 random(k_seed);
  for (int n = 0; n < 1500; ++n) {
    const ProfileReport report = generate.report();
    const Query query = generate.query(report);
    const QueryReport want = reference::query(report, query);
    const TimeFrame frame = query_time_frame(report, query);
    const ColumnarProfile columns = to_columnar(report);
    ASSERT_EQ(query_time_frame(columns, query), frame);
    std::vector<QueryPartial> from_report;
    std::vector<QueryPartial> from_columns;
    std::vector<QueryPartial> from_parts;
    for (const auto& [first, end] : random_ranges(report.tiles.size(), random)) {
      from_report.push_back(query_partial(report, query, frame, first, end));
      from_columns.push_back(query_partial(columns, query, frame, first, end));
      const auto [part, place] = part_of(report, first, end);
      from_parts.push_back(query_partial(part, place, query, frame));
    }
    const QueryPartial whole = merged_in_tree(from_report, random);
    for (const auto* partials : {&from_report, &from_columns, &from_parts}) {
      for (int tree = 0; tree < 3; ++tree) {
        ASSERT_TRUE(merged_in_tree(*partials, random) == whole)
            << "case " << n << ": another tree or form gives another partial\n"
            << describe(query) << describe(report);
      }
    }
    ASSERT_EQ(validate(whole), std::nullopt) << "case " << n;
    const auto finished = finish_query(whole, 1 + static_cast<unsigned>(n % 3));
    ASSERT_TRUE(finished.has_value()) << finished.error();
    ASSERT_TRUE(*finished == want)
        << "case " << n << " (seed " << k_seed << ")\n"
        << first_difference(*finished, want) << describe(query) << describe(report);
  }
}

TEST(QueryDifferential, EngineAgreesWithThePlainReference) {
  expect_agreement(0x6b616475'71756572, 3000, false);
}

TEST(QueryDifferential, EngineAgreesOnReportsWithManySamplesAndPhases) {
  expect_agreement(0x77696465'72657073, 24, true);
}

// Matching on its own, at offsets the query's time base never reaches: a
// sample that ends at the top of the 64-bit range.
TEST(QueryDifferential, MatchingAgreesUpToTheTopOfTheTimeBase) {
  constexpr std::uint64_t k_seed = 0x6d61'7463'6865'73;
  constexpr int k_cases = 20000;
  Generator generate(k_seed);
  const ProfileReport no_report;
  for (int n = 0; n < k_cases; ++n) {
    const Generator::Placed placed = generate.placed();
    Query query = generate.query(no_report);
    query.at_offset = generate.cycle_near(placed);
    if (n % 3 == 0) {
      // A window with a side near the sample's start or end, or near the top.
      (n % 2 == 0 ? query.window_start : query.window_end) = generate.cycle_near(placed);
    }
    ASSERT_EQ(matches_query(query, placed.tile, placed.sample, placed.offset, placed.length),
              reference::matches(query, placed.tile, placed.sample, placed.offset, placed.length))
        << "case " << n << " (seed " << k_seed << ") tile " << placed.tile << " offset "
        << placed.offset << " length " << placed.length << "\n"
        << describe(query)
        << describe(ProfileReport{.clock_hz = 0, .tiles = {{placed.tile, {placed.sample}}}});
  }
}

}  // namespace
}  // namespace kadu_profile
