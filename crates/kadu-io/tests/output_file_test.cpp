/*
 * Exercises OutputFile against real files, links, pipes, sockets and descriptors, and judges it by
 * what is on disk or arrives at the other end. The sequence under test is create, any number of
 * writes, then commit; an object destroyed before its commit must leave the destination as it was.
 * Most checks go through replaced, which runs that whole sequence, and then compare contents and
 * the set of names in the scratch directory, where a forgotten temporary file would show up. Some
 * tests branch on whether they run as root, because ownership and permission checks differ there.
 */
#include <kadu_io/output_file.hpp>
#include <kadu_package/testing/scratch_directory.hpp>

#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

namespace kadu_io {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for every test, so each has a directory_ of its own, and
// names() can be compared with an exact set.
class OutputFileTest : public ::testing::Test {
 protected:
  // Binary mode keeps compressed bytes intact. A file that cannot be opened reads as an empty
  // string, the same as an empty file.
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Truncates an existing file in place, so its mode, owner and links survive. The temporary
  // stream closes at the end of the statement, which puts the bytes in the file before the next
  // line runs.
  static void put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  // Lists the top level only, not the content of subfolders.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory_.path())) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  const kadu_package::testing::ScratchDirectory directory_;
};

// Writes `text` to `path` through an OutputFile, committed; a failure
// carries the error.
::testing::AssertionResult replaced(const fs::path& path, std::string_view text) {
  auto file = OutputFile::create(path);
  if (!file) {
    return ::testing::AssertionFailure() << file.error();
  }
  // A failed write skips the commit, and the file is then dropped uncommitted on return. Either
  // way the last error ends up in the result.
  auto written = file->write(text);
  if (written) {
    written = file->commit();
  }
  return written ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << written.error();
}

// Keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission bits and
// drops the file type. It follows links; if stat fails, the test is marked failed and the zeroed
// status gives 0.
mode_t permissions_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777U;
}

// The unprivileged user and group that root's tests act as or give files to.
constexpr uid_t k_nobody = 65534;
constexpr gid_t k_nogroup = 65534;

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
  // An exact set, so it also fails if the temporary name is still there after the commit.
  EXPECT_EQ(names(), std::set<std::string>{"out.json"});
}

TEST_F(OutputFileTest, LeavesNothingAndKeepsTheOldFileWhenNotCommitted) {
  const fs::path path = directory_ / "out.json";
  put(path, "old");
  {
    // The inner block ends the object's life before the checks below, so they see what its
    // destructor leaves behind.
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->write("half a docu").has_value());
  }  // dropped, as when a later step fails
  EXPECT_EQ(contents(path), "old");
  EXPECT_EQ(names(), std::set<std::string>{"out.json"});
}

TEST_F(OutputFileTest, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  fs::create_directory(directory_ / "elsewhere");
  struct Case {
    std::string_view name;
    // A relative target is resolved from the folder of the link itself, which is why links in
    // "elsewhere" hold "../real.json".
    std::vector<std::pair<fs::path, fs::path>> links;  // (link, what it holds)
    fs::path written;                                  // the name given to OutputFile
    fs::path target;                                   // the file that must hold the bytes
  };
  const fs::path real = directory_ / "real.json";
  const Case cases[] = {
      {"link beside its target", {{"link.json", "real.json"}}, "link.json", real},
      {"link into another folder",
       {{"elsewhere/link.json", "../real.json"}},
       "elsewhere/link.json",
       real},
      {"absolute link", {{"absolute.json", real}}, "absolute.json", real},
      {"chain of links",
       {{"first.json", "second.json"},
        {"second.json", "elsewhere/third.json"},
        {"elsewhere/third.json", "../real.json"}},
       "first.json",
       real},
      {"dangling link creates its target",
       {{"dangling.json", "elsewhere/new.json"}},
       "dangling.json",
       directory_ / "elsewhere" / "new.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so the target is reset each time; otherwise "new" from the
    // previous case could pass for this one's result.
    put(real, "old");
    for (const auto& [link, held] : c.links) {
      fs::remove(directory_ / link);
      fs::create_symlink(held, directory_ / link);
    }
    ASSERT_TRUE(replaced(directory_ / c.written, "new"));
    for (const auto& [link, held] : c.links) {
      EXPECT_TRUE(fs::is_symlink(directory_ / link)) << link;
      // Comparing the stored text, not just the file type, shows that the link was left alone and
      // not recreated with a resolved path.
      EXPECT_EQ(fs::read_symlink(directory_ / link), held);
    }
    EXPECT_EQ(contents(c.target), "new");
    // symlink_status does not follow links, so the target itself has to be a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.target)));
  }
  // A link that names itself can never be resolved, so create has to give up with the system's
  // error instead of following it forever.
  fs::create_symlink("loop.json", directory_ / "loop.json");
  const auto looped = OutputFile::create(directory_ / "loop.json");
  ASSERT_FALSE(looped.has_value());
  EXPECT_NE(looped.error().find("Too many levels of symbolic links"), std::string::npos)
      << looped.error();
}

TEST_F(OutputFileTest, AReplacedFileKeepsItsModeAndOwner) {
  const fs::path path = directory_ / "kept.json";
  // None of these is 0644, the mode a new file usually gets under umask 022, so a mode that was
  // not carried over stands out. The trace prints it in decimal: 0600 appears as 384.
  for (const mode_t mode : {0600U, 0640U, 0755U, 0604U}) {
    SCOPED_TRACE(mode);
    put(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(replaced(path, "new"));
    EXPECT_EQ(contents(path), "new");
    EXPECT_EQ(permissions_of(path), mode);
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another owner takes root";
  }
  // The order matters: on Linux chown clears the set-ID bits of an executable file, so chmod has
  // to come second. Losing those bits during the replacement would leave 0750 instead of 06750.
  ASSERT_EQ(::chown(path.c_str(), k_nobody, k_nogroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 06750), 0);
  ASSERT_TRUE(replaced(path, "newer"));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, k_nobody);
  EXPECT_EQ(status.st_gid, k_nogroup);
  EXPECT_EQ(status.st_mode & 07777U, 06750U);
}

// The shell's `>` refuses a file its user may not write, and root may write
// any: the same file is refused to an ordinary user (a child that drops
// root's rights, when the test runs as root) and replaced for root.
TEST_F(OutputFileTest, AReadOnlyFileIsRefusedAsTheShellWouldRefuseIt) {
  const fs::path path = directory_ / "read-only.json";
  put(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // Requires both the file's name and the system's reason, so that a failure of some other kind
  // does not count as the refusal.
  const auto refused = [&]() -> bool {
    const auto file = OutputFile::create(path);
    return !file.has_value() && file.error().find(path.string()) != std::string::npos &&
           file.error().find("Permission denied") != std::string::npos;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(refused());
    EXPECT_EQ(contents(path), "old");
    return;
  }
  // Lets the child's user search the scratch directory. Without this the child could get
  // "Permission denied" from the directory and the test would pass without reaching the file's own
  // mode.
  ASSERT_EQ(::chmod(directory_.path().c_str(), 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group is dropped first, because after setuid the process no longer has the right to change
  // it. _exit skips destructors and exit handlers, so the child does not remove the scratch
  // directory the parent still uses. Exit status 0 means both that the rights were dropped and
  // that the file was refused.
  if (child == 0) {
    const bool dropped = ::setgid(k_nogroup) == 0 && ::setuid(k_nobody) == 0;
    ::_exit(dropped && refused() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not refused to an ordinary user";
  EXPECT_EQ(contents(path), "old");
  EXPECT_EQ(names(), std::set<std::string>{"read-only.json"});

  // Only root gets this far. The replacement succeeds, and the read-only mode is carried over to
  // the new file.
  ASSERT_TRUE(replaced(path, "new"));
  EXPECT_EQ(contents(path), "new");
  EXPECT_EQ(permissions_of(path), 0444U);
}

// Writing in place would keep the link but could leave half a file under
// both names; the name given is replaced whole and the other keeps the old
// bytes.
TEST_F(OutputFileTest, AFileWithHardLinksIsReplacedUnderTheNameGiven) {
  put(directory_ / "given.json", "old");
  // Both names now refer to one inode. Writing in place would show "new" under each, so "old"
  // under other.json proves that a separate file took over the given name.
  fs::create_hard_link(directory_ / "given.json", directory_ / "other.json");
  ASSERT_TRUE(replaced(directory_ / "given.json", "new"));
  EXPECT_EQ(contents(directory_ / "given.json"), "new");
  EXPECT_EQ(contents(directory_ / "other.json"), "old");
}

// A name of a descriptor is written through it: what the descriptor's
// owner set up (appending, a pipe, a socket, which cannot be opened by
// name) holds.
TEST_F(OutputFileTest, ANameOfADescriptorIsWrittenThroughIt) {
  const fs::path log = directory_ / "log";
  put(log, "earlier\n");
  // O_APPEND makes the route visible: opening the log anew by name with truncation would lose
  // "earlier", while writing through this descriptor adds after it.
  const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appending, 0);
  std::array<int, 2> pipe_ends{};
  ASSERT_EQ(::pipe2(pipe_ends.data(), O_CLOEXEC), 0);
  std::array<int, 2> socket_ends{};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket_ends.data()), 0);
  // Does a single read, enough for the six bytes of "added\n". The test holds the writing ends
  // open itself, so a read with nothing waiting would block rather than report end of file.
  const auto read_from = [](int descriptor) {
    std::array<char, 64> bytes{};
    const ssize_t got = ::read(descriptor, bytes.data(), bytes.size());
    return std::string(bytes.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
  };
  struct Case {
    std::string name;
    // Called after the write, so it reads the state at that moment; the lambdas capture the log
    // path and descriptors by reference.
    std::function<std::string()> written;  // what reached the descriptor's file
  };
  const std::string fd = std::to_string(appending);
  const std::string pid = std::to_string(::getpid());
  const Case cases[] = {
      {"/dev/fd/" + fd, [&] { return contents(log); }},
      {"/proc/self/fd/" + fd, [&] { return contents(log); }},
      {"/proc/" + pid + "/fd/" + fd, [&] { return contents(log); }},
      {"/proc/self/fd/../fd/" + fd, [&] { return contents(log); }},
      {"/dev/fd/" + std::to_string(pipe_ends[1]), [&] { return read_from(pipe_ends[0]); }},
      {"/dev/fd/" + std::to_string(socket_ends[1]), [&] { return read_from(socket_ends[0]); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The descriptor stays open while the log is truncated. Because it appends, the next write
    // lands at the new end of the file and not at an old offset.
    put(log, "earlier\n");
    // Four cases and the link further down reuse the same descriptor, so closing it along with an
    // OutputFile would make the next of them fail.
    ASSERT_TRUE(replaced(c.name, "added\n"));
    EXPECT_EQ(c.written(), c.name.find(std::to_string(appending)) != std::string::npos
                               ? "earlier\nadded\n"
                               : "added\n");
  }
  // A link to such a name is followed to it.
  fs::create_symlink("/dev/fd/" + fd, directory_ / "to-log");
  put(log, "earlier\n");
  ASSERT_TRUE(replaced(directory_ / "to-log", "added\n"));
  EXPECT_EQ(contents(log), "earlier\nadded\n");

  // The log's permissions would allow writing; what must be refused is this descriptor, which was
  // opened for reading.
  const int reading = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  const auto refused = OutputFile::create("/dev/fd/" + std::to_string(reading));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("not open for writing"), std::string::npos) << refused.error();
  for (const int descriptor :
       {appending, reading, pipe_ends[0], pipe_ends[1], socket_ends[0], socket_ends[1]}) {
    ::close(descriptor);
  }
  EXPECT_EQ(contents(log), "earlier\nadded\n");
}

// What a signal handler calls: every file not yet committed goes, and its
// commit then fails rather than put anything in place.
TEST_F(OutputFileTest, RemovingTemporaryFilesLeavesNothingBeside) {
  put(directory_ / "kept.json", "old");
  auto first = OutputFile::create(directory_ / "new.json");
  auto second = OutputFile::create(directory_ / "kept.json");
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_TRUE(first->write("half").has_value());
  // kept.json and two temporary files; new.json does not exist under its own name yet.
  EXPECT_EQ(names().size(), 3U);
  // Takes no arguments, yet has to find the files of both objects, including the second, to which
  // nothing was written.
  remove_temporary_files();
  EXPECT_EQ(names(), std::set<std::string>{"kept.json"});
  EXPECT_FALSE(first->commit().has_value());
  EXPECT_EQ(contents(directory_ / "kept.json"), "old");
}

// Decompresses in one call into a buffer of `size` bytes and trims the result to what came out.
// Failure gives a marker text that cannot equal the expected one.
std::string unzstd(const std::string& compressed, std::size_t size) {
  std::string out(size, '\0');
  const std::size_t got =
      ZSTD_decompress(out.data(), out.size(), compressed.data(), compressed.size());
  return ZSTD_isError(got) != 0U ? std::string("(not zstd)") : out.substr(0, got);
}

std::string gunzip(const std::string& compressed, std::size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  // 15 + 16: the largest window, in a gzip wrapper only.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) {
    return "(no zlib)";
  }
  // zlib declares its input pointer non-const by default but does not write through it, hence the
  // const_cast.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // inflate stops at the end of the first gzip member. If each write had started a stream of its
  // own, only the first piece would come back and the comparison would fail.
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t got = stream.total_out;
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out.substr(0, got) : std::string("(not gzip)");
}

TEST_F(OutputFileTest, CompressesNamesEndingInZstOrGz) {
  struct Case {
    std::string_view name;
    std::string file;
    Compression compression;
    std::string (*decompress)(const std::string&, std::size_t);
  };
  const Case cases[] = {
      {"zstd", "out.json.zst", Compression::Zstd, unzstd},
      {"gzip", "out.json.gz", Compression::Gzip, gunzip},
  };
  // Written in pieces, one of them empty: one stream over them all.
  const std::string text = std::string(100000, 'k') + "tail" + std::string(70000, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compression_for(c.file), c.compression);
    auto file = OutputFile::create(directory_ / c.file);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->write(std::string_view(text).substr(0, 100002)).has_value());
    ASSERT_TRUE(file->write("").has_value());
    ASSERT_TRUE(file->write(std::string_view(text).substr(100002)).has_value());
    ASSERT_TRUE(file->commit().has_value());
    const std::string compressed = contents(directory_ / c.file);
    // The bound is 17000 bytes, which text stored without compression would far exceed.
    EXPECT_LT(compressed.size(), text.size() / 10);
    // One spare byte of room lets a result that is a byte too long appear as a mismatch in the
    // text rather than as a decompression error.
    EXPECT_EQ(c.decompress(compressed, text.size() + 1), text);
  }
  // Only the final extension decides, so .zst or .gz in the middle of a name has no effect.
  EXPECT_EQ(compression_for("a.json"), Compression::None);
  EXPECT_EQ(compression_for("a.zst.json"), Compression::None);
  EXPECT_EQ(compression_for("a.gz.json"), Compression::None);
}

TEST_F(OutputFileTest, WritesDevicesAndPipesInPlace) {
  ASSERT_TRUE(replaced("/dev/null", "discarded"));

  // A named pipe stays a pipe, and what is written reaches its reader.
  const fs::path pipe = directory_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // With O_NONBLOCK the reading end opens at once. A blocking open would wait for a writer that
  // this same thread starts only afterwards, and the test would hang.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(replaced(pipe, "through"));
  std::array<char, 16> bytes{};
  EXPECT_EQ(::read(reader, bytes.data(), bytes.size()), 7);
  // The array is zero-filled and seven of its sixteen bytes are used, so the text is terminated.
  EXPECT_EQ(std::string(bytes.data()), "through");
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(names(), std::set<std::string>{"pipe"});
}

TEST_F(OutputFileTest, NamesTheDestinationWhenItCannotBeWritten) {
  fs::create_directory(directory_ / "folder");
  struct Case {
    fs::path path;
    std::string want;
  };
  const Case cases[] = {
      {directory_ / "missing" / "out.json", "No such file or directory"},
      {directory_ / "folder", "Is a directory"},
      {"", "the output file name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // The error has to come from create, before a caller has produced any output, and it names the
    // path together with the reason.
    const auto file = OutputFile::create(c.path);
    ASSERT_FALSE(file.has_value());
    EXPECT_NE(file.error().find(c.path.string()), std::string::npos) << file.error();
    EXPECT_NE(file.error().find(c.want), std::string::npos) << file.error();
  }
}

}  // namespace
}  // namespace kadu_io
