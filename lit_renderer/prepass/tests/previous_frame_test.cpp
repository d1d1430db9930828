// Previous-frame view data and mesh transforms: the jitter put into the
// previous projection, meshes tracked only while moving and only with an
// active camera, and a view's motion-free first frame.

#include "kelvo/lit_renderer/prepass/previous_frame.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/previous_global_transform.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::lit_renderer {
namespace {

using render_passes::PreviousViewData;

fw::Mat4 perspective() { return fw::Mat4::perspective_infinite_reverse_rh(1.0f, 16.0f / 9.0f, 0.1f); }

TEST(PreviousViewData, a_jitter_of_half_and_minus_a_quarter_at_1080p_moves_column_2) {
  const fw::Mat4 world_from_view = fw::Mat4::from_translation({1.0f, 2.0f, 3.0f});
  const PreviousViewData plain = previous_view_data_of(world_from_view, perspective());
  const PreviousViewData j = jittered_previous_view_data(plain, {{0.5f, -0.25f}, {1920.0f, 1080.0f}});
  EXPECT_FLOAT_EQ(j.clip_from_view.at(2, 0) - plain.clip_from_view.at(2, 0), 0.5f * 2.0f / 1920.0f);
  EXPECT_FLOAT_EQ(j.clip_from_view.at(2, 1) - plain.clip_from_view.at(2, 1), 0.25f * 2.0f / 1080.0f);
  // Only column 2 moves; the unjittered product is kept.
  for (int c : {0, 1, 3})
    for (int r = 0; r < 4; ++r) EXPECT_EQ(j.clip_from_view.at(c, r), plain.clip_from_view.at(c, r));
  EXPECT_EQ(j.unjittered_clip_from_world.col(2), plain.clip_from_world.col(2));
  const fw::Mat4 expected = j.clip_from_view * plain.view_from_world;
  for (int c = 0; c < 4; ++c) EXPECT_EQ(j.clip_from_world.col(c), expected.col(c));
  // An orthographic projection scales the jitter by its x and y scales / 2.
  const fw::Mat4 ortho = fw::Mat4::orthographic_rh(-4.0f, 4.0f, -2.0f, 2.0f, 0.1f, 100.0f);
  const PreviousViewData o =
      jittered_previous_view_data(previous_view_data_of(world_from_view, ortho), {{0.5f, -0.25f}, {1920.0f, 1080.0f}});
  EXPECT_FLOAT_EQ(o.clip_from_view.at(2, 0) - ortho.at(2, 0), 0.5f * 2.0f / 1920.0f * ortho.at(0, 0) * 0.5f);
  EXPECT_FLOAT_EQ(o.clip_from_view.at(2, 1) - ortho.at(2, 1), 0.25f * 2.0f / 1080.0f * ortho.at(1, 1) * 0.5f);
}

struct TrackWorld {
  fw::World world;
  fw::Entity camera;
  TrackWorld() { camera = world.spawn(fw::Camera{}, fw::Camera3d{}, fw::GlobalTransform{}).id(); }
  // One frame: the tick moves on, then the pre-update tracking runs.
  void frame() {
    world.increment_change_tick();
    track_mesh_previous_transforms(world);
  }
  fw::Tick previous_tick(fw::Entity e) { return world.get_mut<fw::PreviousGlobalTransform>(e)->last_changed(); }
  void move(fw::Entity e, float x) {
    world.increment_change_tick();
    world.get_mut<fw::GlobalTransform>(e)->write() = fw::GlobalTransform(fw::Affine3A::from_translation({x, 0.0f, 0.0f}));
  }
};

TEST(PreviousGlobalTransform, a_static_mesh_stays_unmarked_and_a_moved_one_takes_its_last_transform) {
  TrackWorld t;
  const fw::Entity still = t.world.spawn(fw::Mesh3d{}, fw::GlobalTransform{}).id();
  const fw::Entity moving = t.world.spawn(fw::Mesh3d{}, fw::GlobalTransform{}).id();
  t.frame();
  ASSERT_NE(t.world.get<fw::PreviousGlobalTransform>(still), nullptr);
  const fw::Tick first = t.previous_tick(still);
  for (int i = 0; i < 3; ++i) t.frame();
  EXPECT_EQ(t.previous_tick(still), first);
  EXPECT_EQ(t.world.resource<PreviousTransformCounts>().moved, 0u);
  // Frame N moves it; the start of frame N+1 copies frame N's transform.
  t.move(moving, 5.0f);
  t.frame();
  EXPECT_EQ(t.world.get<fw::PreviousGlobalTransform>(moving)->value.translation.x, 5.0f);
  EXPECT_EQ(t.world.resource<PreviousTransformCounts>().moved, 1u);
  EXPECT_EQ(t.world.resource<PreviousTransformCounts>().meshes, 2u);
  t.frame();
  EXPECT_EQ(t.world.resource<PreviousTransformCounts>().moved, 0u);
  EXPECT_EQ(t.previous_tick(still), first);
}

TEST(PreviousGlobalTransform, inactive_cameras_track_nothing) {
  TrackWorld t;
  t.world.get_mut<fw::Camera>(t.camera)->write().is_active = false;
  const fw::Entity mesh = t.world.spawn(fw::Mesh3d{}, fw::GlobalTransform{}).id();
  t.frame();
  EXPECT_EQ(t.world.get<fw::PreviousGlobalTransform>(mesh), nullptr);
  t.world.get_mut<fw::Camera>(t.camera)->write().is_active = true;
  t.frame();
  EXPECT_NE(t.world.get<fw::PreviousGlobalTransform>(mesh), nullptr);
}

TEST(PreviousViewUniforms, a_views_first_frame_is_motion_free_and_the_jitter_lags_one_frame) {
  render::testing::SoftwareGpu gpu;
  fw::World render;
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  render.insert_resource(render::RenderQueue{gpu.pair.second});
  render.insert_resource(render_passes::PreviousViewUniforms::create());
  render::ExtractedView view;
  view.clip_from_view = perspective();
  view.world_from_view = fw::GlobalTransform(fw::Affine3A::from_translation({0.0f, 1.0f, 4.0f}));
  view.viewport = {0, 0, 1920, 1080};
  const fw::Entity e = render.spawn(view, fw::Camera3d{}, render::TemporalJitter{{0.5f, -0.25f}}).id();
  const fw::Entity plain = render.spawn(view).id();  // neither a 3D camera nor a shadow view
  upload_previous_view_uniforms(render);
  ASSERT_NE(render.get<render_passes::PreviousViewUniformOffset>(e), nullptr);
  EXPECT_EQ(render.get<render_passes::PreviousViewUniformOffset>(plain), nullptr);
  const auto& uniforms = render.resource<render_passes::PreviousViewUniforms>().uniforms;
  ASSERT_TRUE(uniforms.buffer().has_value());
  // The record written is the view's own matrices: clip_from_world (bytes
  // 64..127) equals this frame's, so nothing moves.
  auto read_clip_from_world = [&]() {
    gpu.flush();
    const std::vector<std::byte> bytes = gpu.core().debug_read_buffer(uniforms.buffer()->object.id());
    const std::uint32_t offset = render.get<render_passes::PreviousViewUniformOffset>(e)->offset;
    fw::Mat4 m;
    std::memcpy(&m, bytes.data() + offset + 64, sizeof(m));
    return m;
  };
  const fw::Mat4 current = view.clip_from_view * view.world_from_view.to_matrix().inverse();
  const fw::Mat4 first = read_clip_from_world();
  for (int c = 0; c < 4; ++c) EXPECT_EQ(first.col(c), current.col(c));
  // This frame's jitter is kept for the next, with the viewport's size.
  ASSERT_NE(render.get<PreviousTemporalJitter>(e), nullptr);
  EXPECT_EQ(render.get<PreviousTemporalJitter>(e)->offset.x, 0.5f);
  EXPECT_EQ(render.get<PreviousTemporalJitter>(e)->size.y, 1080.0f);
  // Next frame the previous projection carries it; without TemporalJitter
  // the record is removed and the frame after is not jittered.
  render.entity(e).remove<render::TemporalJitter>();
  upload_previous_view_uniforms(render);
  EXPECT_FLOAT_EQ(read_clip_from_world().col(2).x - current.col(2).x, 0.5f * 2.0f / 1920.0f);
  EXPECT_EQ(render.get<PreviousTemporalJitter>(e), nullptr);
  upload_previous_view_uniforms(render);
  EXPECT_EQ(read_clip_from_world().col(2), current.col(2));
}

}  // namespace
}  // namespace kelvo::lit_renderer
