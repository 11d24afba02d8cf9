#pragma once

// The parts of the extension module `kadu._kadu`, each adding its names to
// the module. The Python modules of the package build DataFrames and the
// public classes on top of these.
#include <pybind11/pybind11.h>

namespace kadu_python {

void bind_capture(pybind11::module_& module);
void bind_query(pybind11::module_& module);
void bind_sample_export(pybind11::module_& module);
void bind_role_export(pybind11::module_& module);
void bind_calibrate(pybind11::module_& module);
void bind_partial(pybind11::module_& module);
void bind_timeline(pybind11::module_& module);
void bind_diff(pybind11::module_& module);

}  // namespace kadu_python
