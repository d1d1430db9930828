#pragma once
// What screen-space transmission adds for drawing transmissive materials:
// the camera setting on the render-world views, a Transmissive3d phase per
// active camera, the Transmissive3d draw-function registry with the main
// pass command, the distance refresh and sort of the phase, and the
// transmissive pass in Core3d's MainPass.
//
// Phases are retained like the other main phases: the material queue adds
// and removes items incrementally, so the per-camera set-up keeps a live
// camera's items and only drops the phases of cameras that are gone or
// inactive (a camera active again gets a new, empty phase).
//
// Each frame prepare_view_transmission_textures (PrepareResources) gives the
// qualifying views their ViewTransmissionTexture; a stepped view without
// one stops in the pass.

#include <string>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render_passes/core_3d/core_3d_plugin.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"

namespace kelvo::lit_renderer {

// Extraction: every active camera of the main world has its phase, keyed
// (camera, no auxiliary entity, subview 0); others lose theirs.
void extract_transmissive_camera_phases(fw::World& render, fw::Local<render_passes::LiveViews> live);

// PhaseSort: each extracted view's items get their view distance from their
// sort position, then the phase is sorted by it.
void sort_transmissive_phases(fw::ResMut<render::ViewSortedRenderPhases<render_passes::Transmissive3d>> phases,
                              fw::Query<const render::ExtractedView&> views);

// Main world, PostUpdate: a camera with ScreenSpaceTransmission gets
// COPY_SRC in its CameraMainTextureUsages (inserted when absent), since its
// transmissive pass copies the main texture.
void allow_transmission_copies(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Option<const fw::CameraMainTextureUsages&>>,
              std::tuple<fw::With<ScreenSpaceTransmission>, fw::With<fw::Camera>>>
        cameras);

class ScreenSpaceTransmissionPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::transmission::ScreenSpaceTransmissionPlugin"; }
};

}  // namespace kelvo::lit_renderer
