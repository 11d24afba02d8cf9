/*
 * Checks the identity by which a capture file is recognised. Reports are written to a scratch
 * directory, and one helper reads the identity back through a full open, an outline and a partial
 * open, which must agree. Another helper edits the message before it is written, to make files
 * with no recorded identity or with one that must be refused. The tests then compare identities
 * between copies and slightly changed reports.
 */
#include "kadu_file/internal/capture_message.hpp"
#include "kadu_file/profile.capnp.h"

#include <kadu_json/kadu_file.hpp>
#include <kadu_package/kadu_package.hpp>
#include <kadu_package/testing/columnar_reports.hpp>
#include <kadu_package/testing/scratch_directory.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <gtest/gtest.h>
#include <kj/io.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_json {
namespace {

namespace fs = std::filesystem;
using kadu_package::CaptureId;
using kadu_package::ColumnarProfile;
using kadu_package::ProfileReport;
using Edit = std::function<void(kadu_file_schema::Capture::Builder)>;

// The tests edit tiles[2].samples[4], the last sample of the last tile, so fewer than 3 tiles or 5
// samples would put those edits out of bounds.
ProfileReport small_report() {
  return kadu_synth::synthetic_profile({.tiles = 3, .samples_per_tile = 5, .seed = 7});
}

// `profile` written as the file `path`, its message edited by `edit` first.
void write_edited(const ColumnarProfile& profile, const fs::path& path, const Edit& edit) {
  auto message = internal::capture_message(profile);
  ASSERT_TRUE(message.has_value()) << message.error();
  // The root builder points into the message itself, so what `edit` does is in the bytes that
  // write_capture produces next.
  edit((*message)->getRoot<kadu_file_schema::Capture>());
  kj::VectorOutputStream out;
  internal::write_capture(out, **message);
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file. Callers can therefore open `path` as soon as this returns.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.getArray().begin()),
             static_cast<std::streamsize>(out.getArray().size()));
}

// The identity open_kadu_capture gives `path`, checked to be the outline's
// and that of an open of its last tiles.
CaptureId identity_of(const fs::path& path) {
  const auto whole = open_kadu_capture(path);
  const auto outline = read_kadu_outline(path);
  // A fatal ASSERT cannot be used in a function that returns a value, so a failure is recorded
  // here and a default identity is returned before either result is dereferenced.
  EXPECT_TRUE(whole.has_value() && outline.has_value());
  if (!whole || !outline) {
    return {};
  }
  const std::size_t tiles = whole->profile.tile_count();
  // With the 3 tiles of small_report the range starts at 3 / 2 = 1, so tile 0 is left out and the
  // open is truly partial.
  const auto part = open_kadu_capture(path, {.tiles = TileRange{tiles / 2, tiles}});
  EXPECT_TRUE(part.has_value());
  EXPECT_EQ(outline->capture_id, whole->capture_id);
  // value_or keeps a failed open from being dereferenced; the failure itself was recorded above.
  EXPECT_EQ(part.value_or(KaduCapture{}).capture_id, whole->capture_id);
  return whole->capture_id;
}

TEST(CaptureIdentity, CopiesShareItAndAnyChangeGivesAnother) {
  const kadu_package::testing::ScratchDirectory directory;
  const ProfileReport base = small_report();
  const fs::path first = directory / "first.kadu";
  ASSERT_TRUE(write_kadu_file(kadu_package::to_columnar(base), first).has_value());
  const CaptureId original = identity_of(first);
  EXPECT_TRUE(original.known());

  struct Case {
    std::string_view name;
    std::function<void(ProfileReport&)> change;
    bool same;
  };
  // Each change is as small as it can be, one cycle or one added letter for example, and they
  // touch samples, names, tile numbers and the clock. The unchanged case writes the report afresh,
  // so a match there comes from equal content and not from copying the file.
  const Case cases[] = {
      {"a copy", [](ProfileReport&) {}, true},
      {"one end reading", [](ProfileReport& r) { ++r.tiles[2].samples[4].end_cycle; }, false},
      {"one phase", [](ProfileReport& r) { ++r.tiles[1].samples[0].step.phase; }, false},
      {"the clock", [](ProfileReport& r) { r.clock_hz += 1; }, false},
      {"a kernel name", [](ProfileReport& r) { r.tiles[0].samples[0].step.kernel += "x"; }, false},
      {"a physical tile", [](ProfileReport& r) { r.tiles[0].physical_tile += 100; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy each round keeps the changes from piling up, so a different identity can be
    // blamed on one change alone.
    ProfileReport changed = base;
    c.change(changed);
    const fs::path path = directory / "second.kadu";
    ASSERT_TRUE(write_kadu_file(kadu_package::to_columnar(changed), path).has_value());
    EXPECT_EQ(identity_of(path) == original, c.same);
  }
}

TEST(CaptureIdentity, FilesWithoutOneGetOneFromTheirTables) {
  // Files written before identities were recorded: messages with the field
  // taken out.
  const kadu_package::testing::ScratchDirectory directory;
  const ProfileReport base = small_report();
  const fs::path recorded = directory / "recorded.kadu";
  ASSERT_TRUE(write_kadu_file(kadu_package::to_columnar(base), recorded).has_value());
  const auto old_file = [&](const ProfileReport& report, const fs::path& path) {
    // Disowning detaches the field from the message, so the file is written as if the identity had
    // never been set.
    write_edited(kadu_package::to_columnar(report), path,
                 [](kadu_file_schema::Capture::Builder capture) { capture.disownCaptureId(); });
    return identity_of(path);
  };
  const CaptureId derived = old_file(base, directory / "old.kadu");
  EXPECT_TRUE(derived.known());
  // A derived identity differs from the recorded one even for the same report, so an old file and
  // its newly written twin do not compare equal.
  EXPECT_NE(derived, identity_of(recorded));
  EXPECT_EQ(old_file(base, directory / "old-copy.kadu"), derived);

  ProfileReport retimed = base;  // the weakness the format notes: sample values do not count
  ++retimed.tiles[2].samples[4].end_cycle;
  EXPECT_EQ(old_file(retimed, directory / "old-retimed.kadu"), derived);
  // The kernel name does count towards the derived identity, unlike the sample values above.
  ProfileReport renamed = base;
  renamed.tiles[0].samples[0].step.kernel += "x";
  EXPECT_NE(old_file(renamed, directory / "old-renamed.kadu"), derived);
}

TEST(CaptureIdentity, ARecordedIdentityNoWriterRecordsIsRefused) {
  struct Case {
    std::string_view name;
    unsigned bytes;
    std::string_view problem;
  };
  const Case cases[] = {
      {"another size", 3, "the capture identity holds 3 bytes, not 16"},
      // Zeros would read as "no identity" and merge with a capture in memory.
      {"all zeros", 16, "the capture identity it records is all zeros, which no writer records"},
  };
  const kadu_package::testing::ScratchDirectory directory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = directory / "odd.kadu";
    // Cap'n Proto zeroes newly allocated data, so both cases hold only zero bytes. The 3-byte case
    // must still be reported by its size, not as all zeros.
    write_edited(
        kadu_package::to_columnar(small_report()), path,
        [&](kadu_file_schema::Capture::Builder capture) { capture.initCaptureId(c.bytes); });
    const std::string want = "\"" + path.string() + "\": " + std::string(c.problem);
    const auto opened = open_kadu_capture(path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), want);
    const auto outline = read_kadu_outline(path);
    ASSERT_FALSE(outline.has_value());
    EXPECT_EQ(outline.error(), want);
  }
}

}  // namespace
}  // namespace kadu_json
