#pragma once
// The presentation check: the render world tells the main world when a
// newly assembled car, a city-travel destination and the game's start-up
// can be drawn in full (no mesh missing, no pipeline still compiling).
//
// A presentation cell is one shared byte: 0 nothing asked, 1 asked by the
// main world, 2 and 3 seen drawable by the render world, 4 the GPU finished
// the work of that frame. The main world raises 0 -> 1 by
// compare-and-exchange, `advance_presentation` 1 -> 2 -> 3 (one state per
// drawable frame), and the queue's work-done callback 3 -> 4, possibly on
// another thread. Every access is a single-byte atomic. A new cell is made
// for each assembled car, so a late callback of an old cell never reaches
// the next car.
//
// The start-up gate is a third candidate: at 1 or 2 it moves one state per
// drawable frame like the cells, and at 3 the work-done callback sets 4
// (the game is ready). 0 -> 1 is the status report's.
//
// Extract step: mirror_presentation. Render schedule, after the Render set:
// advance_presentation. The decision itself (`advance_cells`) takes an
// input record, so it is tested without a renderer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "fw/asset/asset_id.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/game/state/city_travel.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"

namespace kelvo::game::uploads {

using PresentationCell = std::shared_ptr<std::atomic<std::uint8_t>>;
using BodyMeshes = std::shared_ptr<const std::vector<fw::UntypedAssetId>>;

inline constexpr std::uint8_t PRESENTATION_ASKED = 1;
inline constexpr std::uint8_t PRESENTATION_SEEN_TWICE = 3;
inline constexpr std::uint8_t PRESENTATION_DONE = 4;

// Render-world resources: the render world's copies of the car's cell and
// body mesh list, and of the city-travel completion cell (none when there
// is no travel or it is done).
struct VehiclePresentation {
  PresentationCell cell;
  BodyMeshes body_meshes;
};
struct TravelFrame {
  PresentationCell cell;
};

// The mirror: the travel cell unless it is absent or at 4; the car's cell
// and list replaced when the list is not the very same shared list.
void mirror_cells(const PresentationCell& travel, const PresentationCell& car, const BodyMeshes& body,
                  TravelFrame& travel_frame, VehiclePresentation& vehicle);

// One camera as the check sees it.
struct CameraCheck {
  bool live_window = false;                   // renders to an extracted window set up for the frame
  std::optional<std::size_t> upscaling;       // its final upscaling pipeline, none when it has none yet
  std::optional<std::size_t> tonemapping;     // its tonemapping pipeline, when it has one
};

struct PresentationInputs {
  std::function<bool(const fw::UntypedAssetId&)> mesh_prepared;
  std::function<bool(std::size_t)> pipeline_ready;  // a compiled render pipeline under the id
  std::vector<CameraCheck> cameras;
  // Every queued item of every view's lit phases has a ready pipeline.
  std::function<bool()> phases_ready;
};

// A live-window camera exists, every such camera's upscaling (and
// tonemapping) pipeline is ready, and no phase item waits.
bool drawable(const PresentationInputs& in);

// Moves every candidate one state up when the frame is drawable and
// returns the cells that reached 3, for the work-done callback. Candidates:
// the car's cell at 1 or 2 with a non-empty body list all prepared; the
// travel cell at 1 or 2; the gate at 1 or 2.
std::vector<PresentationCell> advance_cells(const VehiclePresentation& vehicle, const TravelFrame& travel,
                                            const StartupGate* gate, const PresentationInputs& in);

// The work-done callback of a cell at 3: sets it to 4 (only from 3).
void finish_cell(const PresentationCell& cell);

// A window as the check sees it: its main-world entity and whether its
// surface is set up for the frame.
struct WindowCheck {
  fw::Entity main;
  bool set_up = false;
};
// The target is one of the windows and that window is set up.
bool targets_live_window(const std::optional<fw::NormalizedRenderTarget>& target, std::span<const WindowCheck> windows);

// Readiness tests over phase items: every item's pipeline passes `ready`;
// stops at the first that does not.
template <class Key>
bool binned_phase_ready(const render::BinnedRenderPhase<Key>& phase, const std::function<bool(std::size_t)>& ready) {
  const auto ok = [&](const Key& k) { return ready(static_cast<std::size_t>(render::key_pipeline(k))); };
  for (const auto& [key, bins] : phase.multidraw_bins)
    if (!ok(key)) return false;
  for (const auto& [pair, bin] : phase.batched_bins)
    if (!ok(pair.first)) return false;
  for (const auto& [pair, bin] : phase.unbatched_bins)
    if (!ok(pair.first)) return false;
  for (const auto& [pair, bin] : phase.non_mesh_bins)
    if (!ok(pair.first)) return false;
  return true;
}
template <class P>
bool sorted_phase_ready(const render::SortedRenderPhase<P>& phase, const std::function<bool(std::size_t)>& ready) {
  for (const auto& [entity, item] : phase.items)
    if (!ready(static_cast<std::size_t>(item.cached_pipeline()))) return false;
  return true;
}

// Extract step.
void mirror_presentation(fw::Extract<fw::Option<fw::Res<vehicle::VehicleChoices>>> choices,
                         fw::Extract<fw::Option<fw::Res<world::CityTravel>>> travel, fw::ResMut<TravelFrame> travel_frame,
                         fw::ResMut<VehiclePresentation> vehicle);

}  // namespace kelvo::game::uploads
