#pragma once

#include <pybind11/numpy.h>

#include <cstdint>
#include <utility>

namespace kadu_python {

// A numpy array of `size` values, allocated while the GIL is held, and the
// pointer to fill it through once the GIL is released. numpy asks for huge
// pages for arrays this large, so filling tens of millions of values costs
// few page faults.
template <class T>
[[nodiscard]] std::pair<pybind11::array_t<T>, T*> empty_column(std::uint64_t size) {
  pybind11::array_t<T> array(static_cast<pybind11::ssize_t>(size));
  T* data = array.mutable_data();
  return {std::move(array), data};
}

}  // namespace kadu_python
