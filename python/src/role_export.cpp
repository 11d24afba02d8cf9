#include "bindings.hpp"
#include "capture.hpp"
#include "numpy_columns.hpp"

#include <kadu_profile/kadu_profile.hpp>

namespace kadu_python {
namespace {

namespace py = pybind11;
using kadu_package::ColumnarProfile;
using kadu_package::SampleChunk;

// Steps of `profile` that carry exchange activities.
std::uint64_t role_step_count(const ColumnarProfile& profile) {
  std::uint64_t count = 0;
  for (const SampleChunk& chunk : profile.chunks) {
    for (std::size_t position = 0; position < chunk.size(); ++position) {
      if (chunk.activity_count(position) != 0) {
        ++count;
      }
    }
  }
  return count;
}

// Exchange role cycles of every step that carries exchange activities, one
// row each, in capture order: the rows `kadu roles` adds up per tile. The
// steps are counted first, so every column is allocated once, at its size.
py::dict role_rows(const Capture& capture) {
  const ColumnarProfile& profile = capture.profile;
  std::uint64_t count = 0;
  {
    py::gil_scoped_release unlocked;
    count = role_step_count(profile);
  }
  // int64, as the package gives every count and cycle column, so that
  // differences can go below 0; each value fits (a step's cycles are 32-bit
  // sums, tile and step numbers 32-bit).
  auto [sample, sample_data] = empty_column<std::int64_t>(count);
  auto [physical_tile, physical_tile_data] = empty_column<std::int64_t>(count);
  auto [local_index, local_index_data] = empty_column<std::int64_t>(count);
  auto [phase, phase_data] = empty_column<std::int64_t>(count);
  auto [epoch, epoch_data] = empty_column<std::int64_t>(count);
  auto [window, window_data] = empty_column<std::int64_t>(count);
  auto [send, send_data] = empty_column<std::int64_t>(count);
  auto [receive, receive_data] = empty_column<std::int64_t>(count);
  auto [simultaneous, simultaneous_data] = empty_column<std::int64_t>(count);
  auto [partner_busy, partner_busy_data] = empty_column<std::int64_t>(count);
  auto [idle, idle_data] = empty_column<std::int64_t>(count);
  {
    py::gil_scoped_release unlocked;
    std::uint64_t row = 0;
    kadu_profile::for_each_exchange_role_step(
        profile, [&](const kadu_profile::ExchangeRoleStep& step) {
          const SampleChunk& chunk = *step.chunk;
          sample_data[row] = static_cast<std::int64_t>(step.sample);
          physical_tile_data[row] = profile.tiles.physical_tile[step.tile];
          local_index_data[row] = chunk.local_index[step.position];
          phase_data[row] = chunk.phase[step.position];
          epoch_data[row] = chunk.epoch[step.position];
          window_data[row] = chunk.exchange_event_cycles[step.position];
          send_data[row] = static_cast<std::int64_t>(step.cycles.send);
          receive_data[row] = static_cast<std::int64_t>(step.cycles.receive);
          simultaneous_data[row] = static_cast<std::int64_t>(step.cycles.simultaneous);
          partner_busy_data[row] = static_cast<std::int64_t>(step.cycles.partner_busy);
          idle_data[row] = static_cast<std::int64_t>(step.cycles.idle);
          ++row;
        });
  }
  py::dict columns;
  columns["sample"] = sample;
  columns["physical_tile"] = physical_tile;
  columns["local_index"] = local_index;
  columns["phase"] = phase;
  columns["epoch"] = epoch;
  columns["window_cycles"] = window;
  columns["send"] = send;
  columns["receive"] = receive;
  columns["simultaneous"] = simultaneous;
  columns["partner_busy"] = partner_busy;
  columns["idle"] = idle;
  return columns;
}

}  // namespace

void bind_role_export(py::module_& module) {
  module.def(
      "role_rows",
      [](const Capture& capture) {
        return checked_use(capture, [&] { return role_rows(capture); });
      },
      py::arg("capture"), "Exchange role cycles of every step with exchange activities");
}

}  // namespace kadu_python
