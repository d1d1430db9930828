#pragma once
// The convex primitives: ball, cuboid, capsule and cylinder.

#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/geometry/query/closest_points.hpp"

namespace kelvo::geometry {

// Ball centred at the origin.
struct Ball {
  float radius = 0.5f;
};

// Box centred at the origin. Faces are numbered 2·axis + (0 for the +
// side, 1 for the − side); vertices by the bits (x+, y+, z+) → 1, 2, 4.
struct Cuboid {
  Vec3 half_extents{0.5f, 0.5f, 0.5f};
};

// Segment swept by a ball. Features: vertex 0 and 1 are the two caps
// (around segment.a and segment.b), edge 0 the cylindrical side.
struct Capsule {
  Segment segment{{0.f, -0.5f, 0.f}, {0.f, 0.5f, 0.f}};
  float radius = 0.5f;

  // Along the local y axis from −half_height to +half_height.
  static Capsule y_axis(float half_height, float radius) {
    return {{{0.f, -half_height, 0.f}, {0.f, half_height, 0.f}}, radius};
  }
  static Capsule x_axis(float half_height, float radius) {
    return {{{-half_height, 0.f, 0.f}, {half_height, 0.f, 0.f}}, radius};
  }
  static Capsule z_axis(float half_height, float radius) {
    return {{{0.f, 0.f, -half_height}, {0.f, 0.f, half_height}}, radius};
  }
  float half_height() const { return 0.5f * distance(segment.a, segment.b); }
  Point3 center() const { return (segment.a + segment.b) * 0.5f; }
};

// Upright cylinder centred at the origin: its axis is the local y axis
// from −half_height to +half_height. The round side is the exact circle,
// not a polygon. Features: face 0 the top cap (+y), face 1 the bottom cap,
// face 2 the side; vertex and edge ids name the rim points and side lines
// the contact code picks.
struct Cylinder {
  float half_height = 0.5f;
  float radius = 0.5f;
};

}  // namespace kelvo::geometry
