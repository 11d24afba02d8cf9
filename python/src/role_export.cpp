#include "bindings.hpp"
#include "capture.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <pybind11/numpy.h>

#include <vector>

namespace kadu_python {
namespace {

namespace py = pybind11;
using kadu_package::ColumnarProfile;
using kadu_package::SampleChunk;

template <class T>
py::array_t<T> array_of(const std::vector<T>& values) {
  return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

// Exchange role cycles of every step that carries exchange activities, one
// row each, in capture order: the rows `kadu roles` adds up per tile.
py::dict role_rows(const Capture& capture) {
  const ColumnarProfile& profile = capture.profile;
  std::vector<std::uint64_t> sample;
  std::vector<std::uint32_t> physical_tile;
  std::vector<std::uint32_t> local_index;
  std::vector<std::uint32_t> phase;
  std::vector<std::uint32_t> epoch;
  std::vector<std::uint32_t> window;
  std::vector<kadu_profile::ExchangeRoleCycles> roles;
  {
    py::gil_scoped_release unlocked;
    kadu_profile::for_each_exchange_role_step(
        profile, [&](const kadu_profile::ExchangeRoleStep& step) {
          const SampleChunk& chunk = *step.chunk;
          sample.push_back(step.sample);
          physical_tile.push_back(profile.tiles.physical_tile[step.tile]);
          local_index.push_back(chunk.local_index[step.position]);
          phase.push_back(chunk.phase[step.position]);
          epoch.push_back(chunk.epoch[step.position]);
          window.push_back(chunk.exchange_event_cycles[step.position]);
          roles.push_back(step.cycles);
        });
  }
  const auto column = [&roles](auto field) {
    py::array_t<std::uint64_t> array(static_cast<py::ssize_t>(roles.size()));
    std::uint64_t* data = array.mutable_data();
    for (const auto& row : roles) {
      *data++ = row.*field;
    }
    return array;
  };
  py::dict columns;
  columns["sample"] = array_of(sample);
  columns["physical_tile"] = array_of(physical_tile);
  columns["local_index"] = array_of(local_index);
  columns["phase"] = array_of(phase);
  columns["epoch"] = array_of(epoch);
  columns["window_cycles"] = array_of(window);
  using kadu_profile::ExchangeRoleCycles;
  columns["send"] = column(&ExchangeRoleCycles::send);
  columns["receive"] = column(&ExchangeRoleCycles::receive);
  columns["simultaneous"] = column(&ExchangeRoleCycles::simultaneous);
  columns["partner_busy"] = column(&ExchangeRoleCycles::partner_busy);
  columns["idle"] = column(&ExchangeRoleCycles::idle);
  return columns;
}

}  // namespace

void bind_role_export(py::module_& module) {
  module.def("role_rows", &role_rows, py::arg("capture"),
             "Exchange role cycles of every step with exchange activities");
}

}  // namespace kadu_python
