/*
 * Checks the maths that places shadow views: the six cube-face rotations for point lights, the
 * perspective projection, the basis of a spot light, and the numbering and naming of shadow
 * layers. Expected vectors are written by hand and compared within a small tolerance where
 * rotation or trigonometry is involved, and exactly where values should pass through untouched. A
 * view looks along its own -Z with +Y up, and the cube-face checks rest on that convention.
 */
#include "kelvo/lit_renderer/lights/shadow_view_math.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "kelvo/lit_renderer/lights/cube_faces.hpp"

namespace kelvo::lit_renderer {
namespace {

void expect_near(fw::Vec3 got, fw::Vec3 want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-6f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-6f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-6f) << what;
}

TEST(CubeFaces, each_face_looks_along_its_direction_with_its_up) {
  const auto faces = cube_face_rotations();
  const fw::Vec3 expected_forward[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};
  const fw::Vec3 expected_up[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, 1, 0}};
  for (std::size_t f = 0; f < 6; ++f) {
    expect_near(faces[f].rotation * fw::Vec3{0, 0, -1}, expected_forward[f], "forward");
    expect_near(faces[f].rotation * fw::Vec3{0, 1, 0}, expected_up[f], "up");
    EXPECT_EQ(faces[f].translation, (fw::Vec3{0, 0, 0}));
    EXPECT_EQ(faces[f].scale, (fw::Vec3{1, 1, 1}));
  }
  // Looking along -Z with +Y up is no rotation at all.
  EXPECT_NEAR(std::abs(faces[4].rotation.w), 1.0f, 1e-7f);
}

// The scale is 1 / tan(angle / 2), and tan(pi/4) is 1. The last two columns make depth equal near
// / distance: 1 at the near plane of 0.25, 0.25 at distance 1, and falling towards 0 with no far
// plane.
TEST(ShadowViewMath, a_right_angle_gives_unit_scale) {
  const fw::Mat4 p = shadow_projection(std::numbers::pi_v<float> / 2.0f, 0.25f);
  EXPECT_NEAR(p.x_axis.x, 1.0f, 1e-6f);
  EXPECT_NEAR(p.y_axis.y, 1.0f, 1e-6f);
  EXPECT_EQ(p.z_axis, (fw::Vec4{0, 0, 0, -1}));
  EXPECT_EQ(p.w_axis, (fw::Vec4{0, 0, 0.25f, 0}));
  // A spot cone of pi/4 each side has the same scale as a cube face.
  const fw::Mat4 spot = shadow_projection(2.0f * (std::numbers::pi_v<float> / 4.0f), 0.1f);
  EXPECT_NEAR(spot.x_axis.x, 1.0f, 1e-6f);
}

// At -Z the Y axis has to flip to (0, -1, 0): with X kept at (1, 0, 0), only then does X cross Y
// give Z and the determinant stay +1.
TEST(ShadowViewMath, spot_basis_stays_orthonormal_at_the_negative_pole) {
  struct Row {
    fw::Vec3 z_axis, want_x, want_y;
  };
  const Row rows[] = {
      {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      // z = -0.0 takes the negative branch: with +0.0 X would be (0, 0, -1).
      {{1, 0, -0.0f}, {0, 0, 1}, {0, -1, 0}},
  };
  for (const Row& r : rows) {
    fw::Affine3A t = fw::Affine3A::from_translation({4, 5, 6});
    // Replaces only the Z column, so X and Y are still those of the identity. In the third row Z
    // even equals X, which shows that the basis must be derived from Z alone.
    t.matrix3.z_axis = fw::Vec3A(r.z_axis);
    const fw::Mat3 b = spot_light_basis(t);
    expect_near(b.x_axis, r.want_x, "x");
    expect_near(b.y_axis, r.want_y, "y");
    EXPECT_EQ(b.z_axis, r.z_axis);
    EXPECT_NEAR(b.determinant(), 1.0f, 1e-6f);
    const fw::Mat4 view = spot_light_world_from_view(t);
    EXPECT_EQ(view.w_axis, (fw::Vec4{4, 5, 6, 1}));
  }
}

// A point light takes six layers, so light 2 starts at 2 * 6 = 12; a spot light takes one, after
// an offset: 8 + 3 = 11. Faces 4 and 5 are named +z and -z although their rotations look along -Z
// and +Z.
TEST(ShadowViewMath, layers_and_pass_names) {
  const char* names[] = {"shadow_point_light_2_+x", "shadow_point_light_2_-x", "shadow_point_light_2_+y",
                         "shadow_point_light_2_-y", "shadow_point_light_2_+z", "shadow_point_light_2_-z"};
  for (std::uint32_t f = 0; f < 6; ++f) {
    EXPECT_EQ(point_light_shadow_layer(2, f), 12 + f);
    EXPECT_EQ(point_light_shadow_pass_name(2, f), names[f]);
  }
  EXPECT_EQ(spot_light_shadow_layer(8, 3), 11u);
  EXPECT_EQ(spot_light_shadow_pass_name(3), "shadow_spot_light_3");
}

}  // namespace
}  // namespace kelvo::lit_renderer
