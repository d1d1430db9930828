/*
 * Checks that shapes with unusable sizes are refused and that the refusal names the field and the
 * value. The try_ functions return an Expected, so the first test runs them from a table and
 * compares the error text exactly. The second test covers calls that have no error to return,
 * where the same wording must arrive as a fatal stop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "fw/testing/fatal.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::geometry {
namespace {

// Ordered comparisons with NaN are false, so a check of the form size < 0 alone would let it
// through.
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

struct SizeCase {
  const char* what;
  std::function<fw::Expected<SharedShape, ShapeError>()> make;
  // Empty: accepted.
  std::string error;
};

TEST(ShapeSizes, every_primitive_refuses_negative_and_non_finite_sizes_naming_the_value) {
  // Zero sizes are accepted, which allows flat cuboids, discs, lines and points. A capsule's
  // segment ends are positions, so an infinite one is refused with "must be finite" and no word on
  // sign.
  const SizeCase cases[] = {
      {"ball -1", [] { return try_make_ball(-1.f); }, "radius must be finite and non-negative, got -1"},
      {"ball NaN", [] { return try_make_ball(NAN_F); }, "radius must be finite and non-negative, got NaN"},
      {"ball inf", [] { return try_make_ball(INF_F); }, "radius must be finite and non-negative, got inf"},
      {"ball 0", [] { return try_make_ball(0.f); }, ""},
      {"cuboid negative y", [] { return try_make_cuboid({1.f, -0.5f, 1.f}); },
       "half_extents.y must be finite and non-negative, got -0.5"},
      {"cuboid NaN z", [] { return try_make_cuboid({1.f, 1.f, NAN_F}); },
       "half_extents.z must be finite and non-negative, got NaN"},
      {"cuboid flat", [] { return try_make_cuboid({1.f, 0.f, 1.f}); }, ""},
      {"capsule_y negative half height", [] { return try_make_capsule_y(-0.25f, 1.f); },
       "half_height must be finite and non-negative, got -0.25"},
      {"capsule_y NaN radius", [] { return try_make_capsule_y(1.f, NAN_F); },
       "radius must be finite and non-negative, got NaN"},
      {"capsule_y zero height", [] { return try_make_capsule_y(0.f, 0.5f); }, ""},
      {"capsule infinite end", [] { return try_make_capsule({0, 0, 0}, {0, INF_F, 0}, 1.f); },
       "segment.b.y must be finite, got inf"},
      {"capsule negative radius", [] { return try_make_capsule({0, 0, 0}, {1, 0, 0}, -2.f); },
       "radius must be finite and non-negative, got -2"},
      {"capsule a = b, radius 0", [] { return try_make_capsule({1, 2, 3}, {1, 2, 3}, 0.f); }, ""},
      {"cylinder negative height", [] { return try_make_cylinder(-1.f, 1.f); },
       "half_height must be finite and non-negative, got -1"},
      {"cylinder NaN radius", [] { return try_make_cylinder(1.f, NAN_F); },
       "radius must be finite and non-negative, got NaN"},
      {"cylinder disc", [] { return try_make_cylinder(0.f, 1.f); }, ""},
      {"cylinder line", [] { return try_make_cylinder(1.f, 0.f); }, ""},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto made = c.make();
    if (c.error.empty()) {
      // ASSERT leaves the test at the first failure, so value() is not reached on a refused shape;
      // the rows after it are not run either.
      ASSERT_TRUE(made.has_value());
      EXPECT_FALSE(made.value().is_null());
    } else {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(to_string(made.error()), c.error);
    }
  }
}

TEST(ShapeSizes, the_program_s_own_constructors_stop_on_a_refused_size) {
  EXPECT_FATAL((void)make_ball(-1.f), "radius must be finite and non-negative, got -1");
  EXPECT_FATAL((void)make_cuboid({-1.f, 1.f, 1.f}), "half_extents.x must be finite and non-negative, got -1");
  EXPECT_FATAL((void)make_capsule_y(NAN_F, 1.f), "half_height must be finite and non-negative, got NaN");
  EXPECT_FATAL((void)make_cylinder(1.f, -3.f), "radius must be finite and non-negative, got -3");
  EXPECT_FATAL((void)Shape(Ball{NAN_F}), "radius must be finite and non-negative, got NaN");
  // The four heights fit the 2 by 2 grid, leaving scale.y = -1 as the one bad argument.
  EXPECT_FATAL((void)HeightField(2, 2, {0, 0, 0, 0}, {1.f, -1.f, 1.f}),
               "scale.y must be finite and non-negative, got -1");
  // Voxel sizes follow a stricter rule than half extents: 0 is refused here, while try_make_cuboid
  // takes {1, 0, 1}.
  EXPECT_FATAL((void)Voxels({0.5f, 0.f, 0.5f}, {}), "voxel_size.y must be finite and positive, got 0");
}

}  // namespace
}  // namespace kelvo::geometry
