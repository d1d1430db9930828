/*
 * Checks the conversions between world, view, clip, NDC and fragment coordinates, for the current
 * and the previous frame. The tests start from one hand-written perspective view whose matrices
 * have simple closed forms, and switch its projection kind or replace entries to reach the other
 * depth paths. Inverses are written out rather than computed, so a change to one matrix must be
 * carried into its partners by hand.
 */
#include "kelvo/lit_renderer/reference/view_transformations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/render/shader_reference/functions.hpp"

namespace kelvo::lit_renderer::reference {
namespace {

constexpr float kNear = 0.1f;

// A view at (0, 0, 5) looking down -z with an infinite reversed-depth
// perspective; the previous frame had near 0.3 and stood 1 to the right.
ViewTransforms perspective_view() {
  ViewTransforms t;
  t.projection = ViewProjection::Perspective;
  t.view.world_from_view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}}};
  t.view.view_from_world = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -5, 1}}};
  // Matrices are listed column by column. Clip z is the constant near and clip w is -z, so depth
  // is near / -z.
  t.view.clip_from_view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -1}, {0, 0, kNear, 0}}};
  t.view.view_from_clip = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1 / kNear}, {0, 0, -1, 0}}};
  // The product of the two matrices above: w = 5 - z for a world point, its distance in front of
  // the camera.
  t.view.clip_from_world = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -1}, {0, 0, kNear, 5}}};
  t.view.world_from_clip = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 5 / kNear, 1 / kNear}, {0, 0, -1, 0}}};
  // An origin away from zero exposes any conversion that forgets to subtract it.
  t.view.viewport = {100, 50, 800, 600};
  t.previous.view_from_world = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1, 0, -5, 1}}};
  t.previous.clip_from_view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -1}, {0, 0, 0.3f, 0}}};
  t.previous.clip_from_world = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -1}, {-1, 0, 0.3f, 5}}};
  return t;
}

TEST(ViewTransformsReference, perspective_depth_runs_from_the_near_plane_to_infinity) {
  const ViewTransforms t = perspective_view();
  EXPECT_FLOAT_EQ(t.perspective_camera_near(), kNear);
  EXPECT_FLOAT_EQ(t.depth_ndc_to_view_z(1.0f), -kNear);
  EXPECT_FLOAT_EQ(t.view_z_to_depth_ndc(-kNear), 1.0f);
  EXPECT_LT(t.depth_ndc_to_view_z(1e-6f), -1e4f);
  // Depth 0 divides by zero on purpose: the infinite far plane maps to minus infinity, not to a
  // large finite value.
  EXPECT_EQ(t.depth_ndc_to_view_z(0.0f), -std::numeric_limits<float>::infinity());
  // The previous frame's depth keeps the current near plane.
  EXPECT_FLOAT_EQ(t.prev_view_z_to_depth_ndc(-kNear), 1.0f);
  // The full matrices agree with the single-entry form.
  ViewTransforms general = t;
  // Only the kind changes; the matrices stay, so both paths must describe the same projection.
  general.projection = ViewProjection::Nonstandard;
  for (float d : {1.0f, 0.5f, 0.01f}) {
    // The tolerance grows with distance, since view z reaches -10 at depth 0.01.
    EXPECT_NEAR(general.depth_ndc_to_view_z(d), t.depth_ndc_to_view_z(d), 1e-5f * std::abs(t.depth_ndc_to_view_z(d)));
  }
  EXPECT_NEAR(general.view_z_to_depth_ndc(-2.0f), t.view_z_to_depth_ndc(-2.0f), 1e-6f);
  // Without the perspective switch the previous projection holds: near 0.3.
  EXPECT_NEAR(general.prev_view_z_to_depth_ndc(-0.3f), 1.0f, 1e-6f);
}

TEST(ViewTransformsReference, orthographic_depth_reads_two_entries_of_the_projection) {
  ViewTransforms t = perspective_view();
  t.projection = ViewProjection::Orthographic;
  // Near 1, far 101: ndc = (z + 101) / 100 (1 at the near plane, 0 at the far one).
  t.view.clip_from_view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.01f, 0}, {0, 0, 1.01f, 1}}};
  // Previous frame: near 1, far 51, as 0.02 * -51 + 1.02 = 0.
  t.previous.clip_from_view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.02f, 0}, {0, 0, 1.02f, 1}}};
  // view_from_clip still holds the perspective inverse, which would give -0.1 here; the right
  // answer has to come from clip_from_view, as (1 - 1.01) / 0.01 = -1.
  EXPECT_NEAR(t.depth_ndc_to_view_z(1.0f), -1.0f, 1e-5f);
  EXPECT_NEAR(t.depth_ndc_to_view_z(0.0f), -101.0f, 1e-3f);
  EXPECT_NEAR(t.view_z_to_depth_ndc(-51.0f), 0.5f, 1e-6f);
  EXPECT_NEAR(t.prev_view_z_to_depth_ndc(-1.0f), 1.0f, 1e-6f);
}

TEST(ViewTransformsReference, spaces_round_trip_and_the_previous_frame_is_apart) {
  const ViewTransforms t = perspective_view();
  const Vec3 world{0.5f, -0.25f, 1.0f};
  const Vec3 view = t.position_world_to_view(world);
  EXPECT_FLOAT_EQ(view.z, -4.0f);
  const Vec3 back = t.position_view_to_world(view);
  EXPECT_FLOAT_EQ(back.x, world.x);
  EXPECT_FLOAT_EQ(back.z, world.z);
  const Vec3 ndc = t.position_world_to_ndc(world);
  // The point is 4 in front of the camera, so its depth is 0.1 / 4 = 0.025.
  EXPECT_FLOAT_EQ(ndc.z, kNear / 4.0f);
  const Vec3 again = t.position_ndc_to_world(ndc);
  EXPECT_NEAR(again.x, world.x, 1e-5f);
  EXPECT_NEAR(again.y, world.y, 1e-5f);
  EXPECT_NEAR(again.z, world.z, 1e-5f);
  EXPECT_NEAR(t.position_ndc_to_view(ndc).z, -4.0f, 1e-5f);
  // Directions ignore the translation.
  EXPECT_FLOAT_EQ(t.direction_view_to_world({0, 0, -1}).z, -1.0f);
  // Taken as a point, the same vector would pick up the camera offset and give w = 6.
  EXPECT_FLOAT_EQ(t.direction_world_to_clip({0, 0, -1}).w, 1.0f);
  // The previous camera stood 1 to the right: the point is 1 further left.
  EXPECT_FLOAT_EQ(t.position_world_to_prev_view(world).x, view.x - 1.0f);
  // Unlike the perspective depth shortcut, the full previous matrix brings its own near distance,
  // 0.3.
  EXPECT_FLOAT_EQ(t.position_world_to_prev_ndc(world).z, 0.3f / 4.0f);
}

TEST(ViewTransformsReference, fragment_coordinates_are_relative_to_the_viewport_origin) {
  const ViewTransforms t = perspective_view();
  // NDC y points up and uv y points down, so the top left corner (-1, 1) becomes (0, 0).
  const Vec2 uv = render::shader_reference::ndc_to_uv({-1, 1});
  EXPECT_EQ(uv.x, 0.0f);
  EXPECT_EQ(uv.y, 0.0f);
  const Vec2 corner = render::shader_reference::ndc_to_uv({1, -1});
  EXPECT_EQ(corner.x, 1.0f);
  EXPECT_EQ(corner.y, 1.0f);
  for (const Vec2 f : {Vec2{100, 50}, Vec2{900, 650}, Vec2{333.5f, 217.25f}}) {
    // frag_coord_to_uv subtracts the viewport origin and ndc_to_frag_coord does not add it back,
    // so the round trip ends relative to the viewport: (900, 650) returns as (800, 600).
    const Vec2 back = t.ndc_to_frag_coord(render::shader_reference::uv_to_ndc(t.frag_coord_to_uv(f)));
    EXPECT_NEAR(back.x, f.x - 100.0f, 1e-3f);
    EXPECT_NEAR(back.y, f.y - 50.0f, 1e-3f);
  }
  // The viewport centre: (500 - 100) / 800 = 0.5 in uv, which is 0 in NDC. Depth passes through
  // unchanged.
  const Vec3 ndc = t.frag_coord_to_ndc({500, 350, 0.25f, 1});
  EXPECT_FLOAT_EQ(ndc.x, 0.0f);
  EXPECT_FLOAT_EQ(ndc.y, 0.0f);
  EXPECT_FLOAT_EQ(ndc.z, 0.25f);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
