/*
 * Reads a calibration document strictly, from a path, an open descriptor or memory, and gives
 * either the document or an error message. read_calibration_document opens the file for
 * read_calibration_descriptor, which gathers the bytes under a size limit for
 * parse_calibration_document. There simdjson builds a tree of elements, which read_document walks
 * from the top down, handing each nested reader a value and its path. The first fault ends the
 * walk and is passed up unchanged, until `located` puts the document's name in front.
 */
#include "kadu_json/calibration_reader.hpp"

#include "internal/json_diagnostics.hpp"

#include <kadu_io/message_text.hpp>

#include <simdjson.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <utility>

namespace kadu_json {
namespace {

namespace dom = simdjson::dom;

// Where in the document a value lies, "measurements[2].key.kernel", and what
// is wrong with it.
struct Fault {
  // Empty for the top level, which `located` spells out in words.
  std::string path;
  std::string problem;
};

template <class T>
using Read = std::expected<T, Fault>;

std::unexpected<Fault> fault(std::string path, std::string problem) {
  return std::unexpected(Fault{std::move(path), std::move(problem)});
}

std::string_view type_name(dom::element_type type) {
  switch (type) {
    case dom::element_type::ARRAY:
      return "an array";
    case dom::element_type::OBJECT:
      return "an object";
    // simdjson tells three number forms apart, but a message about a wrong type needs one name for
    // them.
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      return "a number";
    case dom::element_type::STRING:
      return "a string";
    case dom::element_type::BOOL:
      return "true or false";
    case dom::element_type::NULL_VALUE:
      return "null";
  }
  return "a value";
}

std::unexpected<Fault> wrong_type(const std::string& path, dom::element value,
                                  std::string_view expected) {
  return fault(path, "expected " + std::string(expected) + ", found " +
                         std::string(type_name(value.type())));
}

// A plain decimal integer no larger than `largest`: simdjson keeps signs,
// fractions and exponents in the element's type, so those are refused here.
Read<std::uint64_t> unsigned_number(dom::element value, const std::string& path,
                                    std::uint64_t largest, std::string_view range) {
  std::uint64_t number = 0;
  switch (value.type()) {
    case dom::element_type::UINT64:
      number = value.get_uint64().value_unsafe();
      break;
    // simdjson gives INT64 to integers that fit a signed 64-bit number and UINT64 to larger ones,
    // so everyday values arrive here: 5 is an INT64, 2^63 a UINT64.
    case dom::element_type::INT64: {
      const std::int64_t signed_number = value.get_int64().value_unsafe();
      if (signed_number < 0) {
        return fault(path, "number " + std::to_string(signed_number) +
                               " is negative; expected an unsigned integer");
      }
      number = static_cast<std::uint64_t>(signed_number);  // checked non-negative
      break;
    }
    // 1.0 and 1e3 are doubles to simdjson, so they are refused although their values are whole.
    case dom::element_type::DOUBLE:
      return fault(path, "expected a whole number without fraction or exponent");
    default:
      return wrong_type(path, value, "a number");
  }
  // This matters for 32-bit fields, where 4294967296 is the first number refused; with the 64-bit
  // maximum as `largest` it cannot fail.
  if (number > largest) {
    return fault(path,
                 "number " + std::to_string(number) + " is out of range for " + std::string(range));
  }
  return number;
}

Read<std::uint64_t> read_u64(dom::element value, const std::string& path) {
  return unsigned_number(value, path, std::numeric_limits<std::uint64_t>::max(),
                         "an unsigned 64-bit integer");
}

Read<std::uint32_t> read_u32(dom::element value, const std::string& path) {
  auto number = unsigned_number(value, path, std::numeric_limits<std::uint32_t>::max(),
                                "an unsigned 32-bit integer");
  if (!number) {
    return std::unexpected(number.error());
  }
  return static_cast<std::uint32_t>(*number);  // within range, checked above
}

Read<std::string> read_text(dom::element value, const std::string& path) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return wrong_type(path, value, "a string");
  }
  // The view points into memory the parser owns, so the text is copied to outlive it.
  return std::string(text);
}

// The fields of `value`, an object holding each of `required` once, each of
// `optional` at most once, and nothing else; in the order of `required`
// then `optional`, an absent optional field as a null element.
template <std::size_t Required, std::size_t Optional = 0>
Read<std::array<dom::element, Required + Optional>> fields_of(
    dom::element value, const std::string& path,
    const std::array<std::string_view, Required>& required,
    const std::array<std::string_view, Optional>& optional = {}) {
  dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) {
    return wrong_type(path, value, "an object");
  }
  std::array<dom::element, Required + Optional> found{};
  std::array<bool, Required + Optional> seen{};
  // At the top level there is no dot to add: a field is reported as "target", not ".target".
  const std::string prefix = path.empty() ? std::string() : path + ".";
  for (const auto [key, field] : object) {
    // The search runs over both name lists as if they were one, with optional names after the
    // required ones. An index that reaches Required + Optional means that no name matched.
    std::size_t index = 0;
    for (; index < Required + Optional; ++index) {
      if ((index < Required ? required[index] : optional[index - Required]) == key) {
        break;
      }
    }
    if (index == Required + Optional) {
      return fault(prefix + std::string(key), "unknown field " + kadu_io::quoted(key));
    }
    // simdjson keeps repeated keys in the object, and a lookup by key would quietly take the
    // first, so repeats have to be caught while iterating.
    if (seen[index]) {
      return fault(prefix + std::string(key), "field appears twice");
    }
    seen[index] = true;
    found[index] = field;
  }
  // Optional fields are not looked at here. The fault carries the object's own path, since a
  // missing field has no place in the document.
  for (std::size_t index = 0; index < Required; ++index) {
    if (!seen[index]) {
      return fault(path, "missing field " + kadu_io::quoted(required[index]));
    }
  }
  return found;
}

// Unlike in fields_of, any field name is accepted here, as long as its value is a string and the
// name comes once. An empty object gives empty dimensions.
Read<kadu_package::Dimensions> read_dimensions(dom::element value, const std::string& path) {
  dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) {
    return wrong_type(path, value, "an object");
  }
  kadu_package::Dimensions dimensions;
  for (const auto [key, field] : object) {
    const std::string field_path = path + "." + std::string(key);
    auto text = read_text(field, field_path);
    if (!text) {
      return std::unexpected(text.error());
    }
    if (!dimensions.emplace(std::string(key), std::move(*text)).second) {
      return fault(field_path, "field appears twice");
    }
  }
  return dimensions;
}

Read<kadu_package::CalibrationKey> read_key(dom::element value, const std::string& path) {
  // The result follows the order of this name list, not that of the document, so the indexes used
  // below must change along with the list.
  auto fields = fields_of<2>(value, path, {"kernel", "dimensions"});
  if (!fields) {
    return std::unexpected(fields.error());
  }
  auto kernel = read_text((*fields)[0], path + ".kernel");
  if (!kernel) {
    return std::unexpected(kernel.error());
  }
  auto dimensions = read_dimensions((*fields)[1], path + ".dimensions");
  if (!dimensions) {
    return std::unexpected(dimensions.error());
  }
  return kadu_package::CalibrationKey{std::move(*kernel), std::move(*dimensions)};
}

// A measurement's histogram, checked against its statistics.
// The value at index floor((total - 1) * percentage / 100) of the
// histogram's values laid out in ascending order, as calibration reads its
// percentiles; `total` (>= 1) is what the counts add up to.
std::uint32_t nearest_rank_value(std::span<const kadu_package::DurationCount> cycles,
                                 std::uint64_t total, std::uint32_t percentage) {
  // The product can exceed 64 bits, as `total` may be as large as 2^64 - 1; the quotient fits
  // again for percentages up to 100. __extension__ keeps pedantic builds from warning about the
  // 128-bit type.
  __extension__ using Wide = unsigned __int128;
  const auto rank = static_cast<std::uint64_t>(Wide{total - 1} * percentage / 100);
  std::uint64_t seen = 0;
  // For [[10,4],[20,5],[30,1]] the total is 10. The 50th percentile has rank 9 * 50 / 100 = 4,
  // which is not below the first running count 4 but is below the second, 9, so the value is 20.
  // The 95th has rank 8 and gives 20 as well.
  for (const kadu_package::DurationCount& entry : cycles) {
    seen += entry.count;
    if (rank < seen) {
      return entry.cycles;
    }
  }
  return cycles.back().cycles;
}

// Compares the pairs with the samples and statistics in `measurement`, which must be filled in
// before the call. An empty array passes only when samples is 0, and then no statistic is
// compared.
Read<std::vector<kadu_package::DurationCount>> read_cycles(
    dom::element value, const std::string& path,
    const kadu_package::CalibrationMeasurement& measurement) {
  dom::array pairs;
  if (value.get_array().get(pairs) != simdjson::SUCCESS) {
    return wrong_type(path, value, "an array of [cycles, count] pairs");
  }
  std::vector<kadu_package::DurationCount> cycles;
  std::uint64_t total = 0;
  std::size_t index = 0;
  for (const dom::element pair : pairs) {
    const std::string pair_path = path + "[" + std::to_string(index++) + "]";
    dom::array entry;
    // The size is checked before at(0) and at(1) are taken, which is what allows value_unsafe on
    // them below.
    if (pair.get_array().get(entry) != simdjson::SUCCESS || entry.size() != 2) {
      return fault(pair_path, "expected a [cycles, count] pair");
    }
    auto length = read_u32(entry.at(0).value_unsafe(), pair_path + "[0]");
    if (!length) {
      return std::unexpected(length.error());
    }
    auto count = read_u64(entry.at(1).value_unsafe(), pair_path + "[1]");
    if (!count) {
      return std::unexpected(count.error());
    }
    // A zero count would let a cycle value that no sample had stand as the first or last entry,
    // and so pass as the minimum or maximum.
    if (*count == 0) {
      return fault(pair_path + "[1]", "a count must be at least 1");
    }
    // The strict order makes the first and last entries the minimum and maximum, and
    // nearest_rank_value depends on it when it adds up counts from the front.
    if (!cycles.empty() && *length <= cycles.back().cycles) {
      return fault(pair_path + "[0]", "cycles must ascend, each value once");
    }
    // Comparing with the room left avoids the addition itself, which would wrap around and could
    // then match samples by accident.
    if (*count > std::numeric_limits<std::uint64_t>::max() - total) {
      return fault(pair_path + "[1]", "the counts add up past 2^64 - 1");
    }
    total += *count;
    cycles.push_back({*length, *count});
  }
  if (total != measurement.samples) {
    return fault(path, "the counts add up to " + std::to_string(total) + ", not to samples (" +
                           std::to_string(measurement.samples) + ")");
  }
  if (!cycles.empty() && (cycles.front().cycles != measurement.minimum_cycles ||
                          cycles.back().cycles != measurement.maximum_cycles)) {
    return fault(path, "the histogram runs from " + std::to_string(cycles.front().cycles) + " to " +
                           std::to_string(cycles.back().cycles) +
                           ", not from minimum_cycles to maximum_cycles");
  }
  // A histogram that is not empty has a total of at least 1, as zero counts are refused above, so
  // `total - 1` in nearest_rank_value does not wrap.
  if (!cycles.empty() && (nearest_rank_value(cycles, total, 50) != measurement.median_cycles ||
                          nearest_rank_value(cycles, total, 95) != measurement.p95_cycles)) {
    return fault(path, "the histogram's median and 95th percentile are " +
                           std::to_string(nearest_rank_value(cycles, total, 50)) + " and " +
                           std::to_string(nearest_rank_value(cycles, total, 95)) +
                           ", not median_cycles and p95_cycles");
  }
  return cycles;
}

struct MeasurementRead {
  kadu_package::CalibrationMeasurement measurement;
  // Holds no value when the document has no "cycles" field, which differs from an empty array.
  std::optional<std::vector<kadu_package::DurationCount>> cycles;
};

Read<MeasurementRead> read_measurement(dom::element value, const std::string& path) {
  auto fields = fields_of<6, 1>(
      value, path,
      {"key", "samples", "minimum_cycles", "median_cycles", "p95_cycles", "maximum_cycles"},
      {"cycles"});
  if (!fields) {
    return std::unexpected(fields.error());
  }
  MeasurementRead read;
  kadu_package::CalibrationMeasurement& m = read.measurement;
  auto key = read_key((*fields)[0], path + ".key");
  if (!key) {
    return std::unexpected(key.error());
  }
  m.key = std::move(*key);
  auto samples = read_u64((*fields)[1], path + ".samples");
  if (!samples) {
    return std::unexpected(samples.error());
  }
  m.samples = *samples;
  // Pairs each field name with the member it fills; the order must match that of the names given
  // to fields_of above.
  const std::pair<std::string_view, std::uint32_t*> statistics[] = {
      {"minimum_cycles", &m.minimum_cycles},
      {"median_cycles", &m.median_cycles},
      {"p95_cycles", &m.p95_cycles},
      {"maximum_cycles", &m.maximum_cycles}};
  // Slots 0 and 1 hold the key and samples, so the statistics run from slot 2, minimum_cycles, to
  // slot 5, maximum_cycles.
  std::size_t index = 2;
  for (const auto& [field, target] : statistics) {
    auto number = read_u32((*fields)[index++], path + "." + std::string(field));
    if (!number) {
      return std::unexpected(number.error());
    }
    *target = *number;
  }
  // Equal neighbours are allowed, as a single sample makes all four the same: 7, 7, 7, 7 passes,
  // while 5, 9, 8, 10 is refused.
  if (m.minimum_cycles > m.median_cycles || m.median_cycles > m.p95_cycles ||
      m.p95_cycles > m.maximum_cycles) {
    return fault(path,
                 "minimum_cycles, median_cycles, p95_cycles and maximum_cycles must not "
                 "decrease");
  }
  // fields_of has checked that the measurement is an object.
  dom::element cycles_value;
  // The lookup by key tells an absent field from an explicit null: an absent one leaves
  // read.cycles unset, while null reaches read_cycles and is refused as not an array. The
  // statistics must already be read, since read_cycles compares against them.
  if (value.get_object().value_unsafe().at_key("cycles").get(cycles_value) == simdjson::SUCCESS) {
    auto cycles = read_cycles(cycles_value, path + ".cycles", m);
    if (!cycles) {
      return std::unexpected(cycles.error());
    }
    read.cycles = std::move(*cycles);
  }
  return read;
}

Read<CalibrationDocument> read_document(dom::element root) {
  auto fields =
      fields_of<5>(root, "", {"schema_version", "target", "build_id", "clock_hz", "measurements"});
  if (!fields) {
    return std::unexpected(fields.error());
  }
  CalibrationDocument document;
  kadu_package::CalibrationDatabase& database = document.database;
  auto version = read_u32((*fields)[0], "schema_version");
  if (!version) {
    return std::unexpected(version.error());
  }
  // The version is settled before the values of the other fields are read, as their meaning is
  // known here for version 1 only.
  if (*version != 1) {
    return fault("schema_version",
                 "version " + std::to_string(*version) + " is not one this kadu reads (1)");
  }
  database.schema_version = *version;
  auto target = read_text((*fields)[1], "target");
  if (!target) {
    return std::unexpected(target.error());
  }
  database.target = std::move(*target);
  auto build = read_text((*fields)[2], "build_id");
  if (!build) {
    return std::unexpected(build.error());
  }
  database.build_id = std::move(*build);
  auto clock = read_u64((*fields)[3], "clock_hz");
  if (!clock) {
    return std::unexpected(clock.error());
  }
  database.clock_hz = *clock;
  dom::array measurements;
  if ((*fields)[4].get_array().get(measurements) != simdjson::SUCCESS) {
    return wrong_type("measurements", (*fields)[4], "an array");
  }
  std::size_t index = 0;
  for (const dom::element value : measurements) {
    const std::string path = "measurements[" + std::to_string(index++) + "]";
    auto read = read_measurement(value, path);
    if (!read) {
      return std::unexpected(read.error());
    }
    // Testing that the last key is less than the new one, and negating it, refuses both a repeated
    // key and a descending one. Comparing with the last key is enough, because the earlier ones
    // passed the same test.
    if (!database.measurements.empty() &&
        !(database.measurements.back().key < read->measurement.key)) {
      return fault(path + ".key", "measurements must be in ascending key order, each key once");
    }
    if (read->cycles) {
      // The key is copied here, before the measurement is moved into the database below. Entries
      // are added in measurement order, so document.cycles also ascends by key, as the binary
      // search in render_json needs.
      document.cycles.push_back({read->measurement.key, std::move(*read->cycles)});
    }
    database.measurements.push_back(std::move(read->measurement));
  }
  return document;
}

// Joins name, place and problem with colons, as in the quoted name, then "clock_hz", then
// "expected a number, found a string".
std::string located(std::string_view name, const Fault& problem) {
  return kadu_io::quoted_path(std::filesystem::path(name)) + ": " +
         (problem.path.empty() ? std::string("the top level") : problem.path) + ": " +
         problem.problem;
}

}  // namespace

// Looks only at the start of the text and checks neither its syntax nor its version. The key must
// come first in the object and lie whole within `head`; a head cut off inside it gives false.
bool opens_calibration_document(std::string_view head) noexcept {
  // Skips the four characters JSON counts as white space. It shortens `head` itself, which is this
  // function's own copy of the view.
  const auto skip_space = [&head] {
    while (!head.empty() && (head.front() == ' ' || head.front() == '\n' || head.front() == '\r' ||
                             head.front() == '\t')) {
      head.remove_prefix(1);
    }
  };
  skip_space();
  if (!head.starts_with('{')) {
    return false;
  }
  head.remove_prefix(1);
  skip_space();
  return head.starts_with("\"schema_version\"");
}

std::expected<CalibrationDocument, std::string> parse_calibration_document(
    std::string_view document, std::string_view name) {
  const std::string quoted = kadu_io::quoted_path(std::filesystem::path(name));
  // `root` and the elements reached from it refer to the parser's memory, so the parser must live
  // until read_document has returned.
  dom::parser parser;
  // simdjson may read some bytes past the end of its input, so the text is copied into a buffer
  // with the padding it needs.
  const simdjson::padded_string padded(document);
  dom::element root;
  if (const auto error = parser.parse(padded).get(root); error != simdjson::SUCCESS) {
    std::string where;
    // The error code carries no position, so the text is examined for one; if none is found, the
    // message goes out without a byte offset.
    if (auto found = internal::locate_unpositioned_error(document, error)) {
      where = "byte " + std::to_string(found->offset) + ": ";
      return std::unexpected(quoted + ": " + where + std::string(found->problem));
    }
    return std::unexpected(quoted + ": " + std::string(internal::problem_text(error)));
  }
  auto read = read_document(root);
  if (!read) {
    return std::unexpected(located(name, read.error()));
  }
  // `read` holds a Fault on failure and the result a string, so the document is moved out instead
  // of returning `read` as it is.
  return std::move(*read);
}

// Reads from the descriptor's current position to its end and leaves it open, so closing stays
// with the caller. A document of exactly max_input_bytes is accepted.
std::expected<CalibrationDocument, std::string> read_calibration_descriptor(
    int descriptor, std::string_view name, std::uint64_t max_input_bytes) {
  const std::string quoted = kadu_io::quoted_path(std::filesystem::path(name));
  std::string document;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before any bytes came, so nothing is lost by asking again.
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(quoted + ": cannot read: " + std::strerror(errno));
    }
    if (got == 0) {
      break;
    }
    // A read never returns more than it was asked for, so the cast is exact.
    if (document.size() + static_cast<std::size_t>(got) > max_input_bytes) {
      return std::unexpected(quoted + ": the calibration document is larger than the limit of " +
                             std::to_string(max_input_bytes) + " bytes");
    }
    document.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return parse_calibration_document(document, name);
}

std::expected<CalibrationDocument, std::string> read_calibration_document(
    const std::filesystem::path& path, std::uint64_t max_input_bytes) {
  // O_CLOEXEC keeps the descriptor from leaking into programs that the process may start
  // meanwhile.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::unexpected(kadu_io::quoted_path(path) + ": cannot open: " + std::strerror(errno));
  }
  // A failed read comes back as a value, so the close below is reached for it too.
  auto read = read_calibration_descriptor(descriptor, path.string(), max_input_bytes);
  ::close(descriptor);
  return read;
}

}  // namespace kadu_json
