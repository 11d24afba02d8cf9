#include <kadu_io/message_text.hpp>
#include <kadu_io/output_file.hpp>
#include "kadu_file/internal/capture_message.hpp"
#include "kadu_file/internal/kadu_bytes.hpp"
#include "kadu_json/kadu_file.hpp"

#include <kj/exception.h>
#include <kj/io.h>

#include <algorithm>
#include <utility>

namespace kadu_json {
namespace {

using kadu_package::ColumnarProfile;
using Message = std::unique_ptr<capnp::MallocMessageBuilder>;

std::string cannot_write(std::string_view name, std::string_view why) {
  return "cannot write " + kadu_io::quoted_path(name) + ": " + std::string(why);
}

// A kadu_io::OutputFile as the stream the message library writes to. The library
// has no way to hear of an error short of an exception, so the first one is
// kept and the writes after it are dropped.
class OutputFileStream final : public kj::OutputStream {
 public:
  explicit OutputFileStream(kadu_io::OutputFile& file) : file_(file) {}

  using kj::OutputStream::write;
  void write(const void* buffer, std::size_t size) override {
    if (status_) {
      status_ = file_.write({static_cast<const char*>(buffer), size});
    }
  }
  [[nodiscard]] std::expected<void, std::string> status() && { return std::move(status_); }

 private:
  kadu_io::OutputFile& file_;
  std::expected<void, std::string> status_;
};

// The message of `profile`, once it has passed the checks every write makes.
std::expected<Message, std::string> checked_message(const ColumnarProfile& profile,
                                                    std::string_view name) {
  if (auto problem = kadu_package::validate(profile)) {
    return std::unexpected(cannot_write(name, "the profile is not valid: " + *problem));
  }
  auto message = internal::capture_message(profile);
  if (!message) {
    return std::unexpected(cannot_write(name, message.error()));
  }
  return message;
}

std::expected<void, std::string> write_to(const ColumnarProfile& profile,
                                          const std::filesystem::path& path) {
  const std::string name = path.string();
  if (kadu_io::compression_for(path) != kadu_io::Compression::None) {
    return std::unexpected(
        cannot_write(name,
                     "a .kadu capture file is used in place and so never compressed; "
                     "give a name that ends in neither .zst nor .gz"));
  }
  if (auto problem = kadu_package::validate(profile)) {
    return std::unexpected(cannot_write(name, "the profile is not valid: " + *problem));
  }
  // The columns go from the profile to the file: no copy of the whole
  // message is ever held.
  auto layout = internal::CaptureLayout::of(profile);
  if (!layout) {
    return std::unexpected(cannot_write(name, layout.error()));
  }
  auto file = kadu_io::OutputFile::create(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  OutputFileStream stream(*file);
  layout->write(stream);
  if (auto written = std::move(stream).status(); !written) {
    return written;
  }
  // As for JSON: a source that changed while it was copied gives no file.
  if (auto unchanged = check_kadu_file_unchanged(profile); !unchanged) {
    return unchanged;
  }
  return file->commit();
}

}  // namespace

std::expected<void, std::string> write_kadu_file(const ColumnarProfile& profile,
                                                 const std::filesystem::path& path) {
  try {
    return write_to(profile, path);
  } catch (const kj::Exception& exception) {
    return std::unexpected(cannot_write(path.string(), exception.getDescription().cStr()));
  }
}

namespace internal {

std::expected<std::vector<std::byte>, std::string> kadu_file_bytes(const ColumnarProfile& profile,
                                                                   std::string_view name) {
  try {
    auto message = checked_message(profile, name);
    if (!message) {
      return std::unexpected(message.error());
    }
    kj::VectorOutputStream stream;
    write_capture(stream, **message);
    const kj::ArrayPtr<capnp::byte> written = stream.getArray();
    std::vector<std::byte> bytes(written.size());
    std::ranges::copy(written.asBytes(), reinterpret_cast<capnp::byte*>(bytes.data()));
    return bytes;
  } catch (const kj::Exception& exception) {
    return std::unexpected(cannot_write(name, exception.getDescription().cStr()));
  }
}

}  // namespace internal
}  // namespace kadu_json
