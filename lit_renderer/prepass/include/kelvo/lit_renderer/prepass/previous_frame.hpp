#pragma once
// The previous frame's camera matrices and mesh transforms, for motion
// vectors.
//
//   record_previous_view_data       PreUpdate (main)   each 3D camera's current matrices as PreviousViewData
//   track_mesh_previous_transforms  PreUpdate (main)   PreviousGlobalTransform of every mesh, copied only
//                                                      when its GlobalTransform changed since the last copy
//   extract_previous_view_data      ExtractSchedule    active cameras' PreviousViewData onto their views
//   upload_previous_view_uniforms   PrepareResources   one record per view (the previous jitter applied)
//                                                      and its PreviousViewUniformOffset
//
// A view's first frame has no previous record and gets one made from its
// current matrices: that frame shows no motion. A camera that becomes
// inactive loses its render-side record. While no camera is active no mesh
// transform is copied (and new meshes get none). The record's previous
// jitter lags the view's TemporalJitter by one frame.
//
// Shadow views have no main-world camera: they take the first-frame form
// every frame, so shadow passes see no motion.

#include <cstdint>

#include "fw/ecs/world.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec2.hpp"
#include "kelvo/render_passes/prepass/previous_view.hpp"

namespace kelvo::lit_renderer {

// Render-world view component: the jitter (pixels) a view used last frame
// and the size it was used with.
struct PreviousTemporalJitter {
  fw::Vec2 offset{0.0f, 0.0f};
  fw::Vec2 size{1.0f, 1.0f};
};

// The record of a view whose world transform is `world_from_view` and whose
// projection is `clip_from_view`.
render_passes::PreviousViewData previous_view_data_of(const fw::Mat4& world_from_view, const fw::Mat4& clip_from_view);

// The record with last frame's jitter put into its projection: offset *
// (2, -2) / size added to column 2 (scaled by the projection's x and y
// scales / 2 for an orthographic one), and the three matrices that use the
// projection recomputed; the unjittered product is kept.
render_passes::PreviousViewData jittered_previous_view_data(const render_passes::PreviousViewData& data,
                                                            const PreviousTemporalJitter& jitter);

// Main-world resource: what track_mesh_previous_transforms did last run.
struct PreviousTransformCounts {
  std::size_t meshes = 0;  // meshes holding a previous transform
  std::size_t moved = 0;   // copies made (meshes that moved)
  std::size_t added = 0;   // first transforms given
};

void record_previous_view_data(fw::World& main);
void track_mesh_previous_transforms(fw::World& main);
void extract_previous_view_data(fw::World& render);
void upload_previous_view_uniforms(fw::World& render);

}  // namespace kelvo::lit_renderer
