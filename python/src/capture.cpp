/*
 * Gives Python a `Capture` that wraps a profile's columns, made by reading a file, from synthetic
 * options or from the superstep model. Reading, building and writing run without the interpreter
 * lock, while Python objects are created with it held. A capture can go on reading its file after
 * it is opened, so the accessors for texts, tile columns and the sample count go through
 * `checked_use`, and `check_unchanged` reports a changed file as a `FormatError`. For the same
 * reason, saving refuses to write over the file a capture came from.
 */
#include "capture.hpp"
#include "bindings.hpp"
#include "python_text.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_json/kadu_file.hpp>
#include <kadu_json/profile_file.hpp>
#include <kadu_synth/build_memory.hpp>
#include <kadu_synth/superstep_model.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cassert>
#include <cstring>
#include <string_view>

namespace kadu_python {
namespace {

namespace py = pybind11;

Capture read_capture(const std::string& path, std::uint64_t max_input_bytes) {
  // The advice begins with a semicolon because it continues a message, and it speaks of the
  // argument that Python callers know.
  const kadu_json::ReadOptions options{.progress = {},
                                       .max_input_bytes = max_input_bytes,
                                       .limit_advice = "; raise it with max_input_size="};
  // Declared outside the unlocked block so that the result is still there when the lock is back.
  std::expected<kadu_package::ColumnarProfile, std::string> profile;
  // Taken before the read, so that it is the file read (or one put there
  // since, which saving must not write over either).
  std::optional<kadu_io::StoredFile> source = kadu_io::stored_file(path);
  {
    py::gil_scoped_release unlocked;
    profile = kadu_json::read_profile_file(path, options);
  }
  if (!profile) {
    throw FormatError(profile.error());
  }
  // The path is kept as the capture's name for later messages, and the stored file is what
  // `save_capture` compares its output with.
  return Capture{std::move(*profile), path, source};
}

Capture generate_capture(std::uint32_t tiles, std::uint32_t samples_per_tile, std::uint64_t seed,
                         std::uint64_t clock_hz) {
  const kadu_synth::SyntheticProfileOptions options{
      .tiles = tiles, .samples_per_tile = samples_per_tile, .seed = seed, .clock_hz = clock_hz};
  // Asked before anything is built, so options too large for the process's memory limits give an
  // error instead of a failed allocation partway.
  if (auto too_large = kadu_synth::build_memory_problem(options, kadu_synth::BuildOutput::Columns,
                                                        kadu_synth::process_memory_limits())) {
    throw std::invalid_argument(*too_large);
  }
  py::gil_scoped_release unlocked;
  // The result is constructed before the lock is taken back, and pybind11 converts it afterwards
  // with the lock held. The empty source marks a capture with no file behind it.
  return Capture{kadu_synth::synthetic_columnar_profile(options), "generated profile", {}};
}

Capture generate_superstep_capture(kadu_synth::SuperstepModelOptions options) {
  // Has to come first, because the cast below relies on the bound it checks. Without it, a count
  // of 2^32 + 1 would be cut to 1, and the memory estimate would pass a model far too large.
  if (auto problem = kadu_synth::superstep_model_problem(options)) {
    throw std::invalid_argument(*problem);
  }
  // superstep_model_problem bounds the samples per tile to 32 bits.
  const auto samples_per_tile =
      static_cast<std::uint32_t>(kadu_synth::superstep_counts(options).samples_per_tile);
  // The estimate uses the samples per tile that the model works out, not the number given in the
  // options.
  if (auto too_large = kadu_synth::build_memory_problem(
          {.tiles = options.tiles, .samples_per_tile = samples_per_tile},
          kadu_synth::BuildOutput::Columns, kadu_synth::process_memory_limits())) {
    throw std::invalid_argument(*too_large);
  }
  py::gil_scoped_release unlocked;
  auto profile = kadu_synth::superstep_columnar_profile(options);
  assert(profile.has_value());  // its options passed superstep_model_problem
  return Capture{std::move(*profile), "generated profile", {}};
}

// Refuses an output that is the capture's own source, then text that JSON would lose, and only
// then writes. The test for a source matters for generated captures: theirs is empty, and would
// compare equal to the empty result for a path where no file is found, refusing a valid save.
void save_capture(const Capture& capture, const std::string& path, int indent,
                  bool replace_invalid_utf8) {
  // Writing through /dev/fd/N or a descriptor's file writes in place, over
  // the bytes a mapped capture is reading; any other name of the file would
  // leave the profile's source replaced under it. Refused as the tool
  // refuses an output that is an input.
  if (capture.source && kadu_io::stored_file(path) == capture.source) {
    // The message is a temporary that lives to the end of this statement, which is enough because
    // Python makes its own string from it. The throw then picks up the error set here, so the two
    // belong together.
    PyErr_SetString(PyExc_OSError,
                    (kadu_io::quoted_path(path) + " is the same file as the profile " +
                     kadu_io::quoted_path(capture.name) +
                     ", which it was read from and still reads; name another file")
                        .c_str());
    throw py::error_already_set();
  }
  const auto written = checked_use(capture, [&] {
    // What the capture holds, not the file system, stops this write.
    if (!replace_invalid_utf8 && kadu_json::output_form(path) != kadu_json::ProfileForm::Kadu) {
      // Reached only for the JSON forms, and only when the caller has not accepted replacement
      // characters. The last argument is advice joined to the message, telling the caller how to
      // go ahead.
      if (auto lossy = kadu_json::lossy_json_problem(
              capture.profile, path,
              "; or pass replace_invalid_utf8=True to write it with U+FFFD")) {
        throw py::value_error(*lossy);
      }
    }
    // Released for the write alone. The lock is back when the lambda returns, as setting the
    // Python error below requires.
    py::gil_scoped_release unlocked;
    return kadu_json::write_profile_file(
        capture.profile, path, {.indent = indent, .replace_invalid_utf8 = replace_invalid_utf8});
  });
  if (!written) {
    // A failed write is the file system's doing, as for open() in Python.
    PyErr_SetString(PyExc_OSError, written.error().c_str());
    throw py::error_already_set();
  }
}

// Every text of the capture's dictionary, by id.
py::list texts_of(const Capture& capture) {
  const kadu_package::TextDictionary& texts = capture.profile.texts;
  // Created at full length and filled by index, so a text's id is its position in the list.
  py::list out(texts.size());
  for (std::uint32_t id = 0; id < texts.size(); ++id) {
    out[id] = python_text(texts[id]);
  }
  return out;
}

// Copies the values into memory that the array owns, so it stays valid after the capture is gone
// and does not read from a mapped file.
template <class T>
py::array_t<T> array_of(std::span<const T> values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  // An empty span may have a null pointer, which `memcpy` must not be given even for zero bytes.
  if (!values.empty()) {
    std::memcpy(out.mutable_data(), values.data(), values.size_bytes());
  }
  return out;
}

}  // namespace

void check_unchanged(const Capture& capture) {
  if (auto unchanged = kadu_json::check_kadu_file_unchanged(capture.profile); !unchanged) {
    throw FormatError(unchanged.error());
  }
}

void bind_capture(py::module_& module) {
  // Registered before the functions that return it, so that their generated signatures can name
  // the Python type.
  py::class_<Capture>(module, "Capture", "A capture's columns, as the library holds them")
      .def_property_readonly("clock_hz", [](const Capture& c) { return c.profile.clock_hz; })
      .def_property_readonly("tile_count", [](const Capture& c) { return c.profile.tile_count(); })
      .def_property_readonly(
          "sample_count",
          [](const Capture& c) { return checked_use(c, [&] { return c.profile.sample_count(); }); })
      .def_property_readonly("name", [](const Capture& c) { return python_text(c.name); })
      .def(
          "texts", [](const Capture& c) { return checked_use(c, [&] { return texts_of(c); }); },
          "Every text of the capture's dictionary, by id")
      .def(
          "tile_physical_numbers",
          [](const Capture& c) {
            // The copy is made inside the checked call, so no read of the column is left for
            // later.
            return checked_use(c, [&] { return array_of(c.profile.tiles.physical_tile); });
          },
          "The physical number of each tile, in capture order")
      .def(
          "tile_sample_offsets",
          [](const Capture& c) {
            // Has one entry more than there are tiles. With offsets 0, 4, 4, 9, tile 0 holds
            // samples 0 to 3, tile 1 holds none and tile 2 holds 4 to 8.
            return checked_use(c, [&] { return array_of(c.profile.tiles.offsets); });
          },
          "Tile t holds samples [offsets[t], offsets[t + 1])")
      .def("save", &save_capture, py::arg("path"), py::arg("indent") = 0,
           py::arg("replace_invalid_utf8") = false,
           "Writes the capture in the form the name picks (.kadu, .json.zst, JSON)");
  module.def("read_capture", &read_capture, py::arg("path"), py::arg("max_input_bytes"),
             "Reads a profile file in whichever form its first bytes show");
  module.def("generate_capture", &generate_capture, py::arg("tiles"), py::arg("samples_per_tile"),
             py::arg("seed"), py::arg("clock_hz"),
             "A synthetic capture shaped like a real one, the same for the same options");
  // Takes plain numbers, strings and lists of pairs, which pybind11 converts by itself, so the
  // options struct needs no Python class of its own.
  module.def(
      "generate_superstep_capture",
      [](std::uint32_t tiles, std::uint32_t samples_per_tile, std::uint64_t seed,
         std::uint64_t workload, std::uint64_t clock_hz,
         const std::vector<std::pair<std::string, double>>& slower_kernels,
         const std::vector<std::pair<std::uint32_t, double>>& slower_tiles,
         std::vector<std::string> added_kernels) {
        kadu_synth::SuperstepModelOptions options{.tiles = tiles,
                                                  .samples_per_tile = samples_per_tile,
                                                  .seed = seed,
                                                  .workload = workload,
                                                  .clock_hz = clock_hz,
                                                  .added_kernels = std::move(added_kernels)};
        // Each pair becomes one entry, in the order given, and a name or tile listed twice is
        // passed on twice. Checking is left to `generate_superstep_capture`.
        for (const auto& [kernel, percent] : slower_kernels) {
          options.slower_kernels.push_back({kernel, percent});
        }
        for (const auto& [tile, percent] : slower_tiles) {
          options.slower_tiles.push_back({tile, percent});
        }
        return generate_superstep_capture(std::move(options));
      },
      py::arg("tiles"), py::arg("samples_per_tile"), py::arg("seed"), py::arg("workload"),
      py::arg("clock_hz"), py::arg("slower_kernels"), py::arg("slower_tiles"),
      py::arg("added_kernels"), "A capture of the superstep model, the same for the same options");
  // Lets Python code use the library's own limit as its default instead of repeating the number.
  module.attr("default_max_input_bytes") = kadu_json::k_default_max_input_bytes;
}

}  // namespace kadu_python
