// kadu._kadu: the library's operations for the Python package.
#include "bindings.hpp"
#include "capture.hpp"

PYBIND11_MODULE(_kadu, module) {
  module.doc() = "kadu's C++ engine; use the kadu package, which wraps it";
  // Registers a translator, so a FormatError thrown by a bound function reaches Python as this
  // exception, which callers can also catch as ValueError.
  pybind11::register_exception<kadu_python::FormatError>(module, "FormatError", PyExc_ValueError);
  kadu_python::bind_capture(module);
  kadu_python::bind_query(module);
  kadu_python::bind_sample_export(module);
  kadu_python::bind_role_export(module);
  kadu_python::bind_calibrate(module);
  kadu_python::bind_partial(module);
  kadu_python::bind_timeline(module);
  kadu_python::bind_diff(module);
}
