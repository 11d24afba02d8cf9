#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace kadu_python {

// `text` as a Python str. Bytes that are not UTF-8 (a JSON profile cannot
// hold them, a .kadu file might) become surrogate escapes, as Python does
// for file names, rather than failing the whole call.
[[nodiscard]] inline pybind11::str python_text(std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) {
    throw pybind11::error_already_set();
  }
  return pybind11::reinterpret_steal<pybind11::str>(decoded);
}

}  // namespace kadu_python
