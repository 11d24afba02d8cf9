// Reading documents that arrive in order (compressed, or from a pipe): each
// fault is named as a read of the whole document in one piece names it,
// while the read never goes past the window the fault lies in; the size
// limit; and the zstd streams other tools write.
#include "internal/document_source.hpp"
#include "internal/parse_kernels.hpp"

#include <kadu_json/kadu_json.hpp>
#include <kadu_json/profile_file.hpp>
#include <kadu_package/testing/scratch_directory.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <zstd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kadu_json {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `bytes` as one zstd frame, compressed with a window of 2^`window_log` bytes
// and without the document's size in the frame header, as a stream writes it.
std::string zstd_frame(std::string_view bytes, int window_log = 20) {
  // The context is freed by the deleter on every way out of the function.
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  EXPECT_EQ(ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, window_log)), 0U);
  // The buffer has room for the worst case, so a single call can finish the frame. A return of 0
  // from ZSTD_compressStream2 with ZSTD_e_end means the frame is complete and flushed; the string
  // is then cut to the bytes written.
  std::string compressed(ZSTD_compressBound(bytes.size()) + 1024, '\0');
  ZSTD_outBuffer out{compressed.data(), compressed.size(), 0};
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  const std::size_t left = ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_end);
  EXPECT_EQ(left, 0U);
  compressed.resize(out.pos);
  return compressed;
}

// A skippable frame (magic 0x184D2A5X, little-endian, then a 4-byte length)
// holding `payload`, as pzstd begins its output with.
std::string skippable_frame(std::string_view payload) {
  std::string frame = "\x50\x2a\x4d\x18";
  // Writes the length with its lowest byte first. The 11 bytes of "pzstd index" give 0B 00 00 00,
  // and an empty payload gives four zero bytes, so the smallest frame is 8 bytes long.
  for (int shift = 0; shift < 32; shift += 8) {
    frame.push_back(static_cast<char>((payload.size() >> shift) & 0xFFU));
  }
  return frame + std::string(payload);
}

using ColumnarRead = std::expected<kadu_package::ColumnarProfile, std::string>;

// Reads the file at `path` through DocumentSource::open, `window` bytes at a time.
ColumnarRead read_in_windows(const fs::path& path, std::uint64_t window,
                             const ReadOptions& options = {}) {
  auto source = internal::DocumentSource::open(path, options);
  // The error of a failed open is passed on as it is, so callers see one kind of failure for
  // opening and parsing.
  if (!source) {
    return std::unexpected(source.error());
  }
  return internal::parse_columnar(*source, options,
                                  {.kernel = nullptr,
                                   .window_bytes = window,
                                   .two_threads = true,
                                   .windows_read_ahead = nullptr});
}

// The message of reading `document` in one piece.
std::string whole_document_error(const std::string& document) {
  // A window one byte larger than the document holds all of it at once, and a single thread reads
  // it. That makes this the reference for the windowed, two-threaded reads.
  auto read = internal::parse_columnar(internal::DocumentSource::of_view(document), {},
                                       {.kernel = nullptr,
                                        .window_bytes = document.size() + 1,
                                        .two_threads = false,
                                        .windows_read_ahead = nullptr});
  // An empty string stands for a read that succeeded. The caller asserts that it is not empty, so
  // a case that turned out to be valid JSON stops the test instead of serving as a reference.
  EXPECT_FALSE(read.has_value());
  return read.has_value() ? std::string() : read.error();
}

std::string replaced_last(std::string text, std::string_view from, std::string_view to) {
  // Takes the last occurrence, which puts the fault as late as possible in the text given. If
  // `from` is missing, the check records it and replace then throws, since npos is past the end.
  const std::size_t at = text.rfind(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(InputBounds, AStreamNamesEachFaultAsTheWholeDocumentDoes) {
  // 4 tiles of 300 samples make a text much longer than either window size used below, so late
  // faults lie many windows after the first.
  const std::string valid =
      profile_json(kadu_synth::synthetic_profile({.tiles = 4, .samples_per_tile = 300, .seed = 8}));
  const std::size_t last_tile = valid.rfind(R"({"physical_tile":)");
  struct Case {
    std::string_view name;
    std::string document;
  };
  // To place a fault midway, only the first half or third of the text is edited and the rest is
  // put back after it. The case without a tile number drops everything from the last tile's
  // opening brace through its first comma, then puts the brace back.
  const Case cases[] = {
      {"unknown field at the start", R"({"bogus":1,)" + valid.substr(1)},
      {"unknown kind in the last sample", replaced_last(valid, R"("compute")", R"("comput")")},
      {"wrong type midway",
       replaced_last(valid.substr(0, valid.size() / 2), R"("phase":)", R"("phase":"x",)") +
           valid.substr(valid.size() / 2)},
      {"the last tile without its number",
       valid.substr(0, last_tile) + "{" + valid.substr(valid.find(',', last_tile) + 1)},
      {"the clock twice", valid.substr(0, valid.rfind("]}")) + R"(],"clock_hz":5})"},
      {"text after the document", valid + "\n  x"},
      {"invalid UTF-8 near the end", replaced_last(valid, "op/", "o\xff/")},
      {"raw control character midway",
       replaced_last(valid.substr(0, valid.size() / 3), "op/", "o\x01/") +
           valid.substr(valid.size() / 3)},
      {"cut short", valid.substr(0, valid.size() - 300)},
      {"a bracket that closes an object", replaced_last(valid, "}]}", "]]}")},
  };
  const kadu_package::testing::ScratchDirectory directory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = whole_document_error(c.document);
    ASSERT_FALSE(want.empty());
    write_bytes(directory / "fault.json", c.document);
    write_bytes(directory / "fault.json.zst", zstd_frame(c.document));
    for (const std::string_view name : {"fault.json", "fault.json.zst"}) {
      // Two window sizes put the same fault at different distances from a window's edge. The
      // messages must still be equal to the letter, so a position in them has to count from the
      // start of the document, not of the window.
      for (const std::uint64_t window : {std::uint64_t{700}, std::uint64_t{5000}}) {
        SCOPED_TRACE(std::string(name) + ", window " + std::to_string(window));
        const ColumnarRead read = read_in_windows(directory / name, window);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), want);
      }
    }
  }
}

TEST(InputBounds, AFaultEndsTheReadBeforeTheRestOfTheStream) {
  // A fault in the first window, then zstd data that is not zstd at all: a
  // read that decompressed on past the window would call it corrupt.
  const std::string valid = profile_json(
      kadu_synth::synthetic_profile({.tiles = 2, .samples_per_tile = 2000, .seed = 3}));
  // Drops the opening brace of the valid text and puts one with an extra field in front, so the
  // fault lies within the first few bytes.
  const std::string document = R"({"bogus":1,)" + valid.substr(1);
  const std::string compressed = zstd_frame(document);
  const kadu_package::testing::ScratchDirectory directory;
  // The frame itself is intact; the bytes after it are not zstd. An error about corrupt data would
  // show that the reader had gone on to them.
  write_bytes(directory / "bomb.json.zst",
              compressed + std::string(compressed.size(), '\x5a') + "not zstd");
  const ColumnarRead read = read_in_windows(directory / "bomb.json.zst", 4096);
  ASSERT_FALSE(read.has_value());
  // Counted from 0, the text {"bogus": fills bytes 0 to 8, so byte 9 is where the field's value
  // starts. No file name precedes the message because this helper calls the parser directly.
  EXPECT_EQ(read.error(), "byte 9: unknown field \"bogus\"");
}

TEST(InputBounds, RefusesADocumentLargerThanTheLimit) {
  const std::string document =
      profile_json(kadu_synth::synthetic_profile({.tiles = 2, .samples_per_tile = 50, .seed = 2}));
  const kadu_package::testing::ScratchDirectory directory;
  write_bytes(directory / "plain.json", document);
  write_bytes(directory / "packed.json.zst", zstd_frame(document));
  // The limit applies to the decompressed document, so the plain and the packed file must give the
  // same message.
  const std::string want =
      "the document is larger than the input size limit of 1 KiB (1024 "
      "bytes); raise it";
  for (const std::string_view name : {"plain.json", "packed.json.zst"}) {
    SCOPED_TRACE(name);
    // The advice text is added right after the size. The pipe read below gives none, and its
    // message ends at the closing parenthesis.
    const auto read = read_columnar_profile(
        directory / name, {.progress = {}, .max_input_bytes = 1024, .limit_advice = "; raise it"});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "\"" + (directory / name).string() + "\": " + want);
    // Exactly the document's size is within the limit.
    const auto fits = read_columnar_profile(directory / name,
                                            {.progress = {}, .max_input_bytes = document.size()});
    EXPECT_TRUE(fits.has_value()) << fits.error();
  }
  // From a pipe, whose size nobody knows in advance.
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  // Writing needs its own thread: once a pipe is full, a write blocks until somebody reads. One
  // write may also take only part of the data, hence the loop. Closing the write end is what lets
  // the reader see the end of the input.
  std::thread writer([&] {
    std::string_view rest = document;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(ends[1], rest.data(), rest.size());
      if (wrote <= 0) {
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::close(ends[1]);
  });
  const auto piped =
      read_profile_descriptor(ends[0], "-", {.progress = {}, .max_input_bytes = 1024});
  // Drain what the read left, so the writer ends.
  std::vector<char> drain(1 << 16);
  // read returns 0 only once the pipe is empty and the writer has closed its end, so this loop
  // ends after the whole document has gone through.
  while (::read(ends[0], drain.data(), drain.size()) > 0) {
  }
  // The join comes before the read end is closed, since writing to a pipe without a reader raises
  // SIGPIPE. It also comes before the ASSERT below: returning early with a joinable thread would
  // end the process.
  writer.join();
  ::close(ends[0]);
  ASSERT_FALSE(piped.has_value());
  EXPECT_EQ(piped.error(),
            "\"-\": the document is larger than the input size limit of 1 KiB (1024 bytes)");
}

TEST(InputBounds, ReadsTheZstdStreamsOtherToolsWrite) {
  const kadu_package::ProfileReport report =
      kadu_synth::synthetic_profile({.tiles = 3, .samples_per_tile = 40, .seed = 9});
  const std::string document = profile_json(report);
  // The split ignores JSON structure and may fall inside a name or a number, so the reader has to
  // join the output of the two frames without a seam.
  const std::size_t half = document.size() / 2;
  struct Case {
    std::string_view name;
    std::string bytes;
  };
  // Skippable frames carry no document bytes and may stand before, between or after the data
  // frames, even with an empty payload. In each case the result must equal the report that was
  // written.
  const Case cases[] = {
      {"a skippable frame first (pzstd)", skippable_frame("pzstd index") + zstd_frame(document)},
      {"two frames", zstd_frame(document.substr(0, half)) + zstd_frame(document.substr(half))},
      {"skippable frames between", zstd_frame(document.substr(0, half)) + skippable_frame("") +
                                       zstd_frame(document.substr(half)) + skippable_frame("x")},
      {"a 2 GiB window (--long=31)", zstd_frame(document, 31)},
      {"a 256 MiB window (--long=28)", zstd_frame(document, 28)},
  };
  const kadu_package::testing::ScratchDirectory directory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(directory / "other.json.zst", c.bytes);
    const auto read = read_profile(directory / "other.json.zst");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, report);
  }
  // A frame cut short after a whole one is still cut short.
  write_bytes(directory / "cut.json.zst", zstd_frame(document.substr(0, half)) +
                                              zstd_frame(document.substr(half)).substr(0, 20));
  // The first half decodes completely, so the error must come from the 20 bytes left of the second
  // frame. Ending quietly at the boundary between frames would lose half the document.
  const auto cut = read_profile(directory / "cut.json.zst");
  ASSERT_FALSE(cut.has_value());
  EXPECT_NE(cut.error().find("the zstd data ends early"), std::string::npos) << cut.error();
}

TEST(InputBounds, SizesReadForPeople) {
  struct Case {
    std::uint64_t bytes;
    std::string_view want;
  };
  // 1536 is 1 KiB with 512 left over, and 512 * 10 >> 10 is 5, hence 1.5; a tenth of 0 is dropped,
  // as in 8 GiB. One byte under 4 GiB leaves 2^30 - 1 over 3 GiB, whose tenths round down to 9.
  // The largest value gives 15 EiB and 2^60 - 1 left over, and ten times that still fits in 64
  // bits.
  const Case cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1 KiB"},
      {1536, "1.5 KiB"},
      {std::uint64_t{8} << 30, "8 GiB"},
      {(std::uint64_t{4} << 30) - 1, "3.9 GiB"},  // rounded down, never up
      {~std::uint64_t{0}, "15.9 EiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(byte_size_text(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace kadu_json
