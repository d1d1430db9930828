/*
 * Moves presentation cells, small atomic state bytes shared between worlds and threads, from
 * "requested" to "on screen". Extraction mirrors the main world's cells into render-world
 * resources, then advance_cells raises each waiting cell by one state per drawable frame. A cell
 * that reaches PRESENTATION_SEEN_TWICE is returned to the caller, and finish_cell closes it later,
 * once the GPU work is done. Each change is a compare-exchange, so a cell rewritten meanwhile by
 * another writer is left as that writer set it.
 */
#include "kelvo/game/uploads/presentation.hpp"

#include <algorithm>

namespace kelvo::game::uploads {
namespace {

// A null cell reads as 0, which advancing rejects, so callers need no null test of their own.
std::uint8_t state_of(const PresentationCell& c) { return c ? c->load(std::memory_order_acquire) : 0; }

bool advancing(std::uint8_t s) { return s == 1 || s == 2; }

// One state up, unless another writer moved the cell meanwhile.
bool step(std::atomic<std::uint8_t>& cell) {
  // True only for the call that makes the move 2 to 3; the move 1 to 2 succeeds but returns false.
  // That way a cell is reported once per pass through the states. When the exchange fails, `s` is
  // overwritten, but the && has already settled the result.
  std::uint8_t s = cell.load(std::memory_order_acquire);
  if (!advancing(s)) return false;
  return cell.compare_exchange_strong(s, static_cast<std::uint8_t>(s + 1), std::memory_order_acq_rel) &&
         s + 1 == PRESENTATION_SEEN_TWICE;
}

}  // namespace

void mirror_cells(const PresentationCell& travel, const PresentationCell& car, const BodyMeshes& body,
                  TravelFrame& travel_frame, VehiclePresentation& vehicle) {
  // A finished travel cell is dropped here, while one still in progress is mirrored again each
  // frame.
  travel_frame.cell = travel && state_of(travel) != PRESENTATION_DONE ? travel : nullptr;
  // The cell and the mesh list change together, so advance_cells does not test one vehicle's
  // meshes for another vehicle's cell.
  if (vehicle.body_meshes != body) {
    vehicle.cell = car;
    vehicle.body_meshes = body;
  }
}

// At least one camera must target a live window; cameras without one are skipped, not failed. A
// live camera needs an upscaling pipeline, while a missing tonemapping pipeline is accepted. The
// phases are asked last, as they may walk every queued item.
bool drawable(const PresentationInputs& in) {
  bool live = false;
  for (const CameraCheck& c : in.cameras) {
    if (!c.live_window) continue;
    live = true;
    if (!c.upscaling || !in.pipeline_ready(*c.upscaling)) return false;
    if (c.tonemapping && !in.pipeline_ready(*c.tonemapping)) return false;
  }
  return live && (!in.phases_ready || in.phases_ready());
}

std::vector<PresentationCell> advance_cells(const VehiclePresentation& vehicle, const TravelFrame& travel,
                                            const StartupGate* gate, const PresentationInputs& in) {
  std::vector<PresentationCell> candidates;
  // The empty list is excluded explicitly because all_of is true on an empty range.
  if (advancing(state_of(vehicle.cell)) && vehicle.body_meshes && !vehicle.body_meshes->empty() &&
      std::all_of(vehicle.body_meshes->begin(), vehicle.body_meshes->end(), in.mesh_prepared))
    candidates.push_back(vehicle.cell);
  if (advancing(state_of(travel.cell))) candidates.push_back(travel.cell);
  if (gate && advancing(gate->load())) candidates.push_back(gate->byte);
  std::vector<PresentationCell> reached;
  // The frame is judged once for all candidates. A cell at 1 thus needs two drawable calls: 1 to
  // 2, then 2 to 3, when it is returned.
  if (candidates.empty() || !drawable(in)) return reached;
  for (const PresentationCell& c : candidates)
    if (step(*c)) reached.push_back(c);
  return reached;
}

// Closes only a cell still at PRESENTATION_SEEN_TWICE; one restarted at 1 before the GPU finished
// keeps its new state.
void finish_cell(const PresentationCell& cell) {
  std::uint8_t expected = PRESENTATION_SEEN_TWICE;
  (void)cell->compare_exchange_strong(expected, PRESENTATION_DONE, std::memory_order_acq_rel);
}

bool targets_live_window(const std::optional<fw::NormalizedRenderTarget>& target,
                         std::span<const WindowCheck> windows) {
  const fw::Entity* window = target ? target->window_entity() : nullptr;
  if (window == nullptr) return false;
  return std::any_of(windows.begin(), windows.end(),
                     [&](const WindowCheck& w) { return w.main == *window && w.set_up; });
}

void mirror_presentation(fw::Extract<fw::Option<fw::Res<vehicle::VehicleChoices>>> choices,
                         fw::Extract<fw::Option<fw::Res<world::CityTravel>>> travel, fw::ResMut<TravelFrame> travel_frame,
                         fw::ResMut<VehiclePresentation> vehicle) {
  // An absent resource yields null cells, which clears the travel frame and, if a body was
  // mirrored, the vehicle.
  const auto& c = choices.get();
  const auto& t = travel.get();
  const PresentationCell travel_cell = t ? (*t)->job : nullptr;
  const PresentationCell car = c ? (*c)->presentation : nullptr;
  const BodyMeshes body = c ? (*c)->body_meshes : nullptr;
  // Written only when something changes: nobody watches these resources.
  TravelFrame& tf = travel_frame.bypass_change_detection();
  VehiclePresentation& vp = vehicle.bypass_change_detection();
  mirror_cells(travel_cell, car, body, tf, vp);
}

}  // namespace kelvo::game::uploads
