/*
 * Checks the life of an OutputFile from create through write to commit, looking at the directory
 * as well as at the file's contents. Until commit the text sits under a temporary name, so an
 * abandoned write leaves the old file as it was. The other tests cover links, zstd compression
 * chosen by the name, devices and the messages of a failed create.
 */
#include <kadu_json/output_file.hpp>
#include <kadu_package/testing/scratch_directory.hpp>

#include <zstd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace kadu_json {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  // Listing the whole directory, rather than asking for one name, also reveals temporary files
  // left behind.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory_.path())) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  // GoogleTest makes a new fixture object for each test, so the tests do not see one another's
  // files.
  const kadu_package::testing::ScratchDirectory directory_;
};

TEST_F(OutputFileTest, AppearsOnlyWhenCommitted) {
  const fs::path path = directory_ / "out.json";
  {
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->write("{\"a\":").has_value());
    ASSERT_TRUE(file->write("1}").has_value());
    EXPECT_FALSE(fs::exists(path));  // still under its temporary name
    ASSERT_TRUE(file->commit().has_value());
  }
  EXPECT_EQ(contents(path), "{\"a\":1}");
  // Nothing but the final name remains: the temporary one is gone after the commit.
  EXPECT_EQ(names(), std::set<std::string>{"out.json"});
}

TEST_F(OutputFileTest, LeavesNothingAndKeepsTheOldFileWhenNotCommitted) {
  const fs::path path = directory_ / "out.json";
  put(path, "old");
  {
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->write("half a docu").has_value());
  }  // dropped, as when a later step fails
  EXPECT_EQ(contents(path), "old");
  EXPECT_EQ(names(), std::set<std::string>{"out.json"});
}

TEST_F(OutputFileTest, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  put(directory_ / "real.json", "old");
  // The link's target is relative, so it is resolved from the link's own directory and not from
  // the working directory.
  fs::create_symlink("real.json", directory_ / "link.json");
  auto file = OutputFile::create(directory_ / "link.json");
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_TRUE(file->write("new").has_value());
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_TRUE(fs::is_symlink(directory_ / "link.json"));
  // The new text must arrive in the file the link points to; replacing the link itself would leave
  // "old" here.
  EXPECT_EQ(contents(directory_ / "real.json"), "new");
}

TEST_F(OutputFileTest, CompressesNamesEndingInZst) {
  // One repeated character compresses extremely well, so a result below a tenth of the size shows
  // that compression took place.
  const std::string text(100000, 'k');
  auto file = OutputFile::create(directory_ / "out.json.zst");
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_TRUE(file->write(text).has_value());
  ASSERT_TRUE(file->commit().has_value());
  const std::string compressed = contents(directory_ / "out.json.zst");
  EXPECT_LT(compressed.size(), text.size() / 10);
  std::string decompressed(text.size(), '\0');
  EXPECT_EQ(ZSTD_decompress(decompressed.data(), decompressed.size(), compressed.data(),
                            compressed.size()),
            text.size());
  EXPECT_EQ(decompressed, text);
  // The suffix has to come last: "a.zst.json" ends in .json and stays plain.
  EXPECT_EQ(compression_for("a.json"), Compression::None);
  EXPECT_EQ(compression_for("a.zst.json"), Compression::None);
}

// A device must be opened and written itself; putting a regular file in its place would be wrong.
TEST_F(OutputFileTest, WritesDevicesInPlace) {
  auto file = OutputFile::create("/dev/null");
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_TRUE(file->write("discarded").has_value());
  EXPECT_TRUE(file->commit().has_value());
}

TEST_F(OutputFileTest, NamesTheDestinationWhenItCannotBeWritten) {
  fs::create_directory(directory_ / "folder");
  struct Case {
    fs::path path;
    std::string want;
  };
  // The first two cases fail in the file system, one for its parent directory and one for its own
  // type; the third is refused for the name alone.
  const Case cases[] = {
      {directory_ / "missing" / "out.json", "No such file or directory"},
      {directory_ / "folder", "Is a directory"},
      {"", "the output file name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto file = OutputFile::create(c.path);
    ASSERT_FALSE(file.has_value());
    EXPECT_NE(file.error().find(c.path.string()), std::string::npos) << file.error();
    EXPECT_NE(file.error().find(c.want), std::string::npos) << file.error();
  }
}

}  // namespace
}  // namespace kadu_json
