/*
 * Checks the matrices that cut a piece out of a full view, then the ordering, equality, hashing
 * and resolving of render targets. The first test sends one probe point through the full and the
 * partial matrix, for a perspective and an orthographic projection, and compares the results in
 * normalised device coordinates. The second builds one chain of targets in ascending order and
 * tests its neighbours pairwise.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fw/scene/camera.hpp"
#include "fw/scene/projection.hpp"

namespace {

// Clip space to normalised device coordinates.
fw::Vec2 ndc(const fw::Mat4& m, fw::Vec3 p) {
  const fw::Vec4 c = m * fw::Vec4{p.x, p.y, p.z, 1.0f};
  return {c.x / c.w, c.y / c.w};
}

TEST(SubViewProjection, the_whole_view_is_the_projection_and_a_quarter_fills_clip_space) {
  fw::Projection perspective;
  perspective.update(200.0f, 100.0f);
  fw::Projection ortho{fw::OrthographicProjection{}};
  ortho.update(200.0f, 100.0f);
  for (const fw::Projection* p : {&perspective, &ortho}) {
    const fw::Mat4 full = p->clip_from_view();
    EXPECT_EQ(p->clip_from_view_for_sub_view({200, 100}, {0, 0}, {200, 100}), full);
    // The top-right quarter: a point at the full view's NDC (0.5, 0.5) is
    // the centre of that piece.
    const fw::Mat4 quarter = p->clip_from_view_for_sub_view({200, 100}, {100, 0}, {100, 50});
    const fw::Vec3 probe{0.3f, 0.2f, -2.0f};
    const fw::Vec2 a = ndc(full, probe), b = ndc(quarter, probe);
    // The quarter covers 0..1 of the full NDC on both axes and is stretched to -1..1, so 0.5 goes
    // to 0 and 1 stays 1.
    EXPECT_NEAR(b.x, 2.0f * a.x - 1.0f, 1e-5f);
    EXPECT_NEAR(b.y, 2.0f * a.y - 1.0f, 1e-5f);
  }
}

TEST(NormalizedRenderTargets, order_kinds_then_payloads_and_resolve_the_primary_window) {
  using T = fw::NormalizedRenderTarget;
  const T w1 = T::window(fw::Entity::from_raw(1, 1)), w2 = T::window(fw::Entity::from_raw(2, 1));
  const T i1{T::Image{{}, 1.0f}}, i2{T::Image{{}, 2.0f}}, nan{T::Image{{}, std::nanf("")}};
  const T v{T::TextureView{{3}}}, none{T::None{4, 5}}, taller{T::None{4, 6}};
  EXPECT_TRUE(w1 < w2);
  EXPECT_TRUE(w2 < i1);
  EXPECT_TRUE(i1 < i2);
  // NaN has a fixed place after the numbers and equals itself, unlike plain float comparison, so
  // it cannot upset a sorted container.
  EXPECT_TRUE(i2 < nan);
  EXPECT_TRUE((nan == T{T::Image{{}, std::nanf("")}}));
  EXPECT_TRUE(nan < v);
  EXPECT_TRUE(v < none);
  EXPECT_TRUE(none < taller);
  const T nan_again{T::Image{{}, std::nanf("")}};
  // Equal targets must hash alike, or a hash map would miss a NaN key.
  EXPECT_EQ(fw::NormalizedRenderTargetHash{}(nan), fw::NormalizedRenderTargetHash{}(nan_again));
  EXPECT_NE(fw::NormalizedRenderTargetHash{}(i1), fw::NormalizedRenderTargetHash{}(i2));

  const fw::RenderTarget primary = fw::render_target::Window{fw::WindowRef::primary()};
  EXPECT_FALSE(fw::normalize_render_target(primary, std::nullopt).has_value());
  const auto resolved = fw::normalize_render_target(primary, fw::Entity::from_raw(7, 1));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_TRUE(*resolved == T::window(fw::Entity::from_raw(7, 1)));
}

}  // namespace
