#pragma once
// The two plugins of the material prepass, added by MaterialsPlugin in this
// order.
//
// PrepassPipelinePlugin: the prepass shader modules
// (PREPASS_LIBRARY_MODULES, loaded at once and kept, with or without a
// render sub-app: the lit shaders' view conversions import
// package::prepass::bindings, so no fogged or contact-shadowed main-pass
// shader links without them) and the default prepass shader
// (PREPASS_SHADER_PATH, stored only: the prepass pipeline loads it as its
// default shader on first use), the grass switches (read once) with the fragment
// trace's device checks, the prepass view layouts and the empty bind group
// (PrepassViewBindGroup) at render start-up, and the per-frame rebuild of
// the prepass view bind groups; the prepass specialise entry of every
// prepared material (MaterialPrepassEntry) and its pipeline cache; the
// grass history's systems (source extraction, prepare_grass_history and
// arm_grass_fragment_trace in PrepareResources with the binding and the
// trace buffer handed to the prepass view bind group at entries 8 and 9,
// retain_grass_draw_binding and collect_grass_fragment_trace in Cleanup),
// which do nothing while their switches are off (arming still refuses the
// probe switches without the trace).
//
// PrepassPlugin: the previous-frame bookkeeping (two pre-update systems in
// the main world, the extraction and the per-view upload), the binned phase
// plugins of Opaque3dPrepass and AlphaMask3dPrepass (their sorts and
// batching over the mesh pipeline's records), the prepass view keys
// (update_prepass_view_keys), the prepass material specialisation
// (specialize_prepass_material_meshes, PrepareMeshes, after this frame's
// collect_gpu_mesh_inputs and mark_previous_skin_and_morph_flags), the
// phase queueing (queue_prepass_phase_items, QueueMeshes) and, at
// finish (the 3D core passes own the registries and may be added later), the
// five prepass and deferred draw-function registrations; a registry still
// missing then stops the program.
//
// Both plugins are unique; without a render sub-app each registers its
// main-world part only.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "kelvo/lit_renderer/grass_history/history_state.hpp"
#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "kelvo/lit_renderer/prepass/grass_switches.hpp"

namespace kelvo::lit_renderer {

// In loading order.
inline constexpr std::string_view PREPASS_LIBRARY_MODULES[] = {
    "volmar_pbr/prepass/bindings.wesl", "volmar_pbr/prepass/utils.wesl", "volmar_pbr/prepass/io.wesl"};

class PrepassPipelinePlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::prepass::PrepassPipelinePlugin"; }
};

class PrepassPlugin : public fw::Plugin {
public:
  std::uint8_t debug_flags = 0;
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::prepass::PrepassPlugin"; }
};

// What the render world's prepass side held in its last frame, shared with
// the main world for the run summary.
struct PrepassCounts {
  std::size_t prepass_views = 0;        // views with a depth, normal or motion-vector prepass
  std::size_t motion_vector_views = 0;
  std::size_t deferred_views = 0;
  std::size_t previous_view_records = 0;  // views given a previous-view offset
  std::size_t specialized_entities = 0;   // (view, mesh) pairs with a prepass pipeline
  LightmapCounts lightmaps;
  bool lightmap_binding_arrays = false;
  GrassSwitches grass;
  std::optional<grass_history::GrassHistoryCounts> grass_history;  // with the committed history on
  // With the fragment trace on: traces published, and their header record
  // counts summed.
  std::optional<std::pair<std::uint32_t, std::uint64_t>> grass_trace;
  // With a capture directory set: phases captured (armed) and acknowledged.
  std::optional<std::pair<std::uint64_t, std::uint32_t>> grass_capture;
};
struct PrepassSummary {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<PrepassCounts> counts = std::make_shared<PrepassCounts>();
  PrepassCounts read() const {
    std::lock_guard guard(*lock);
    return *counts;
  }
};

}  // namespace kelvo::lit_renderer
