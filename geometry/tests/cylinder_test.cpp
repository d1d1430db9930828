/*
 * Checks a cylinder that stands along its local y axis, given by half height and radius, against
 * answers found without the shape's own code. Mass, boxes, rays and shape casts are held to closed
 * forms. Projection is compared with a search over surface points, and signed distance with a
 * search over directions that needs just a support function per shape. The random poses and points
 * come from generators with fixed seeds, so adding or moving a draw changes the cases after it in
 * that test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "kelvo/geometry/query/query_dispatcher.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::geometry {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Three independent normal draws give an axis with no preferred direction, which three uniform
// draws from a cube would not. Braced initialisers are evaluated left to right, so the draws reach
// x, y and z in a fixed order.
Quat random_rotation(std::mt19937& rng) {
  std::normal_distribution<float> g;
  Vec3 axis{g(rng), g(rng), g(rng)};
  // The axis is normalised in place; should that fail, the x axis stands in, so the rotation is
  // still built from a unit axis.
  if (!try_normalize(axis, 0.f, axis)) axis = Vec3::unit_x();
  std::uniform_real_distribution<float> ang(0.f, 2.f * PI);
  return Quat::from_axis_angle(axis, ang(rng));
}

TEST(CylinderShape, mass_properties_box_and_bounds_match_the_closed_forms) {
  const Shape c(Cylinder{0.7f, 0.4f});
  const MassProperties m = c.mass_properties(2.f);
  // Density times πr² times the full height: 2 · π · 0.4² · 1.4 ≈ 1.407. The cylinder stores the
  // half height 0.7, hence 1.4 here.
  const double mass = 2.0 * std::numbers::pi * 0.16 * 1.4;
  EXPECT_NEAR(m.mass(), mass, 1e-5 * mass);
  const Vec3 i = m.principal_inertia();
  // About its own axis a solid cylinder has ½mr², about 0.113 here. Across the axis it has m(3r² +
  // H²)/12 with H the full height, about 0.286. The y slot must hold the first of these, which
  // also pins the order of the principal inertia.
  EXPECT_NEAR(i.y, 0.5 * mass * 0.16, 1e-5 * mass);
  EXPECT_NEAR(i.x, mass * (3.0 * 0.16 + 1.4 * 1.4) / 12.0, 1e-5 * mass);
  EXPECT_NEAR(i.z, i.x, 1e-7);
  EXPECT_EQ(m.local_com, Point3{});
  // The diameter 0.8, which is less than the full height 1.4. The bounding sphere has to reach the
  // rim of a cap, hence the hypotenuse of half height and radius, about 0.806.
  EXPECT_FLOAT_EQ(c.ccd_thickness(), 0.8f);
  EXPECT_FLOAT_EQ(c.local_bounding_sphere().radius, std::hypot(0.7f, 0.4f));
  const Aabb local = c.local_aabb();
  EXPECT_EQ(local.mins, (Vec3{-0.4f, -0.7f, -0.4f}));
  EXPECT_EQ(local.maxs, (Vec3{0.4f, 0.7f, 0.4f}));
  // The world box of a turned cylinder is the tight box of its surface.
  std::mt19937 rng(7);
  for (int k = 0; k < 20; ++k) {
    const Isometry pose{random_rotation(rng), {1.f, -2.f, 0.5f}};
    Aabb sampled = Aabb::invalid();
    // Sampling the two rims is enough: the cylinder is their convex hull, so its extreme along a
    // world axis lies on a rim. The nearest of 2048 samples is at most π/2048 rad from the true
    // extreme, a shortfall of at most about 5e-7 at radius 0.4.
    for (int a = 0; a < 2048; ++a)
      for (const float y : {-0.7f, 0.7f}) {
        const float t = 2.f * PI * static_cast<float>(a) / 2048.f;
        sampled.take_point(pose.transform_point({0.4f * std::cos(t), y, 0.4f * std::sin(t)}));
      }
    const Aabb box = c.world_aabb(pose);
    for (int i = 0; i < 3; ++i) {
      // The first pair demands that the box encloses the samples up to rounding; the second pair
      // demands that it is no looser than 1e-5. A box that merely bounds the turned local box
      // would pass the first and fail the second.
      EXPECT_LE(box.mins[i], sampled.mins[i] + 1e-6f);
      EXPECT_GE(box.maxs[i], sampled.maxs[i] - 1e-6f);
      EXPECT_NEAR(box.mins[i], sampled.mins[i], 1e-5f);
      EXPECT_NEAR(box.maxs[i], sampled.maxs[i], 1e-5f);
    }
  }
}

TEST(CylinderShape, rays_hit_the_round_side_and_the_caps_where_the_closed_form_says) {
  const Shape c(Cylinder{1.f, 0.5f});
  // One ray in the cylinder's local frame with the expected answer. For a miss the last two fields
  // are not read.
  struct RayCase {
    const char* what;
    Ray ray;
    bool solid;
    bool hits;
    // In multiples of the ray's direction vector, not in length: the top cap case starts at y = 5
    // with direction -2, so the 4 units down to y = 1 take 2.
    float toi;
    Vec3 normal;
  };
  // Half the chord that the line z = 0.3 cuts from the circle of radius 0.5: sqrt(0.25 - 0.09) =
  // 0.4. The ray from x = 3 thus arrives after 2.6, where the normal is (0.4, 0, 0.3) / 0.5 =
  // (0.8, 0, 0.6).
  const float s = std::sqrt(0.5f * 0.5f - 0.3f * 0.3f);
  // The slanted ray reaches y = -1 at time 2 with x = 0.2, still within the radius, so it meets
  // the cap and not the side. The two near misses pass 0.01 outside the surface. From inside, a
  // solid cast stops at time 0 with a zero normal, while a hollow one runs on to the exit and
  // reports the outward normal there.
  const RayCase cases[] = {
      {"side head on", {{3, 0.2f, 0}, {-1, 0, 0}}, true, true, 2.5f, {1, 0, 0}},
      {"side off centre", {{3, 0, 0.3f}, {-1, 0, 0}}, true, true, 3.f - s, {s / 0.5f, 0, 0.6f}},
      {"top cap", {{0.1f, 5, 0.2f}, {0, -2, 0}}, true, true, 2.f, {0, 1, 0}},
      {"bottom cap slanted", {{0, -3, 0}, {0.1f, 1, 0}}, true, true, 2.f, {0, -1, 0}},
      {"passes above", {{3, 1.01f, 0}, {-1, 0, 0}}, true, false, 0, {}},
      {"passes beside", {{3, 0, 0.51f}, {-1, 0, 0}}, true, false, 0, {}},
      {"points away", {{3, 0, 0}, {1, 0, 0}}, true, false, 0, {}},
      {"solid from inside", {{0, 0, 0}, {1, 0, 0}}, true, true, 0.f, {}},
      {"hollow from inside leaves by the side", {{0, 0, 0}, {1, 0, 0}}, false, true, 0.5f, {1, 0, 0}},
      {"hollow from inside leaves by the cap", {{0, 0.5f, 0}, {0, 1, 0}}, false, true, 0.5f, {0, 1, 0}},
      {"along the axis from outside", {{0, -4, 0}, {0, 1, 0}}, true, true, 3.f, {0, -1, 0}},
  };
  for (const RayCase& rc : cases) {
    SCOPED_TRACE(rc.what);
    const auto hit = c.cast_local_ray(rc.ray, 100.f, rc.solid);
    ASSERT_EQ(hit.has_value(), rc.hits);
    if (!hit) continue;
    EXPECT_NEAR(hit->time_of_impact, rc.toi, 1e-6f);
    EXPECT_NEAR(hit->normal.x, rc.normal.x, 1e-6f);
    EXPECT_NEAR(hit->normal.y, rc.normal.y, 1e-6f);
    EXPECT_NEAR(hit->normal.z, rc.normal.z, 1e-6f);
  }
  // A hit beyond the limit is no hit.
  EXPECT_FALSE(c.cast_local_ray({{3, 0, 0}, {-1, 0, 0}}, 2.4f, true));
}

// The closest point of the cylinder's surface to p from a dense grid of
// surface points refined around the best one: an answer that never reads
// the shape's own code.
float sampled_surface_distance(float h, float r, Point3 p) {
  // Angle and height to a point on the side, in the same local frame as p.
  auto side = [&](float t, float y) { return Point3{r * std::cos(t), y, r * std::sin(t)}; };
  float best = std::numeric_limits<float>::max();
  // Side: angle × height; caps: rings × angle.
  float bt = 0.f, by = 0.f;
  // The coarse pass steps half a degree in angle and a hundredth of h in height, both ends
  // included, to find the cell that the refinement starts from.
  for (int a = 0; a < 720; ++a)
    for (int k = 0; k <= 200; ++k) {
      const float t = 2.f * PI * static_cast<float>(a) / 720.f, y = -h + 2.f * h * static_cast<float>(k) / 200.f;
      const float d = norm(side(t, y) - p);
      if (d < best) {
        best = d;
        bt = t;
        by = y;
      }
    }
  // Each refinement pass covers one step of the previous spacing on either side of the best point,
  // in tenths of it, then shrinks the step tenfold. The new window therefore still reaches the
  // neighbours of the point just found.
  float step_t = 2.f * PI / 720.f, step_y = 2.f * h / 200.f;
  for (int level = 0; level < 6; ++level) {
    // The centre is held fixed for the whole pass, since bt and by move as soon as a better point
    // turns up.
    const float t0 = bt, y0 = by;
    for (int a = -10; a <= 10; ++a)
      for (int k = -10; k <= 10; ++k) {
        const float t = t0 + step_t * static_cast<float>(a) / 10.f;
        // Near a rim the window would run past the end of the side and measure points that are not
        // on the cylinder. The angle needs no such limit because it is periodic.
        const float y = std::clamp(y0 + step_y * static_cast<float>(k) / 10.f, -h, h);
        const float d = norm(side(t, y) - p);
        if (d < best) {
          best = d;
          bt = t;
          by = y;
        }
      }
    step_t /= 10.f;
    step_y /= 10.f;
  }
  for (const float y : {-h, h}) {
    // The nearest point of a disc: its plane point clamped to the rim.
    const float rho = std::hypot(p.x, p.z);
    // With r = 0.35 and rho = 0.7 the factor is 0.5, which pulls the point in to the rim. Within
    // the radius the factor stays 1, so a point on the axis causes no division by zero.
    const float f = rho > r ? r / rho : 1.f;
    best = std::min(best, norm(Point3{p.x * f, y, p.z * f} - p));
  }
  // Unsigned, so for a point inside it is the distance out to the nearest side or cap.
  return best;
}

TEST(CylinderShape, point_projection_lands_on_the_exact_surface) {
  const float h = 0.6f, r = 0.35f;
  const Shape c(Cylinder{h, r});
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.2f, 1.2f);
  for (int k = 0; k < 40; ++k) {
    const Point3 p{u(rng), u(rng), u(rng)};
    // Passing false asks for the surface point even when p is inside, which is what the sampled
    // distance measures as well.
    const PointProjection pr = c.project_local_point(p, false);
    const float d = norm(pr.point - p);
    EXPECT_NEAR(d, sampled_surface_distance(h, r, p), 1e-4f * std::max(1.f, d)) << k;
    EXPECT_EQ(pr.is_inside, std::fabs(p.y) <= h && std::hypot(p.x, p.z) <= r);
    // As a solid, the cylinder already contains an inner point, so the point must come back
    // unchanged, compared exactly and not within a tolerance.
    const PointProjection solid = c.project_local_point(p, true);
    if (solid.is_inside) {
      EXPECT_EQ(solid.point, p);
    }
  }
}

// Exact support of a cylinder at a pose, written from its definition: the
// cap centre towards n plus r along n's part normal to the axis.
float support_h(const Cylinder& c, const Isometry& pose, Vec3 n) {
  const Vec3 a = pose.rotation.rotate(Vec3::unit_y());
  const float along = dot(a, n);
  // For n along the axis, rounding can push along² just above 1; without the floor at zero the
  // root would be NaN.
  const float radial = std::sqrt(std::max(0.f, 1.f - along * along));
  // n must have unit length, or the radial part is wrong. Upright at the origin with half height
  // 0.5 and radius 0.3, n = (0.6, 0.8, 0) gives 0.5 · 0.8 + 0.3 · 0.6 = 0.58.
  return dot(pose.translation, n) + c.half_height * std::fabs(along) + c.radius * radial;
}

// −min over unit n of the support of A − B: the signed distance of two
// convex shapes (negative: the penetration depth), from a dense grid of
// directions; the best sixteen grid points are each refined by ever finer
// grids around them.
template <class HA, class HB>
float sampled_signed_distance(HA&& ha, HB&& hb) {
  // Polar angle from y and azimuth about it, so n has unit length for whatever angles the
  // refinement tries, even past a pole. The angles are doubles so that the small late steps are
  // not lost.
  auto h = [&](double th, double ph) {
    const Vec3 n{static_cast<float>(std::sin(th) * std::cos(ph)), static_cast<float>(std::cos(th)),
                 static_cast<float>(std::sin(th) * std::sin(ph))};
    // The support of B towards -n is that of -B towards n, so the sum is the support of A − B. For
    // balls of radius 0.5 and 0.25 with centres 1 apart its least value is 0.75 - 1 = -0.25,
    // returned as a gap of 0.25.
    return ha(n) + hb(-n);
  };
  struct Sample {
    float v;
    double th, ph;
  };
  std::vector<Sample> grid;
  for (int i = 0; i <= 180; ++i)
    for (int j = 0; j < 360; ++j) {
      const double th = std::numbers::pi * i / 180.0, ph = 2.0 * std::numbers::pi * j / 360.0;
      grid.push_back({h(th, ph), th, ph});
    }
  // Overlapping shapes can have several local minima, such as opposite ways out of a box, and the
  // best grid point need not sit beside the deepest one. Starting from sixteen points lowers the
  // chance of refining the wrong one.
  std::partial_sort(grid.begin(), grid.begin() + 16, grid.end(),
                    [](const Sample& a, const Sample& b) { return a.v < b.v; });
  float best = grid[0].v;
  for (int s = 0; s < 16; ++s) {
    Sample cur = grid[static_cast<std::size_t>(s)];
    // Two degrees, twice the grid spacing. A pass samples tenths of this step, and the next step
    // is a fifth of it, so the new window spans two of the old samples on either side.
    double step = 2.0 * std::numbers::pi / 180.0;
    for (int level = 0; level < 7; ++level) {
      const Sample centre = cur;
      for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; ++j) {
          const double th = centre.th + step * i / 10.0, ph = centre.ph + step * j / 10.0;
          const float v = h(th, ph);
          if (v < cur.v) cur = {v, th, ph};
        }
      step /= 5.0;
    }
    best = std::min(best, cur.v);
  }
  return -best;
}

float box_support(Vec3 half, const Isometry& pose, Vec3 n) {
  // In the box's own frame the farthest corner takes the sign of each component of the direction,
  // so the terms add up as absolute values. With half extents (0.3, 0.15, 0.2) and l = (0.6, 0,
  // 0.8) they give 0.18 + 0.16 = 0.34.
  const Vec3 l = pose.rotation.inverse_rotate(n);
  return dot(pose.translation, n) + half.x * std::fabs(l.x) + half.y * std::fabs(l.y) + half.z * std::fabs(l.z);
}

TEST(CylinderContacts, signed_distance_against_every_convex_kind_matches_dense_sampling) {
  const Cylinder cyl{0.5f, 0.3f};
  const Shape s_cyl(cyl);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> off(-0.9f, 0.9f);
  int penetrating = 0, apart = 0;
  for (int k = 0; k < 48; ++k) {
    // Shape 1 stays at the origin and the offset goes to shape 2 alone, since only the relative
    // pose matters to the distance. Both poses are drawn before the kind is chosen, so they do not
    // depend on it.
    const Isometry p1{random_rotation(rng), {}};
    const Isometry p2{random_rotation(rng), {off(rng), off(rng), off(rng)}};
    const int kind = k % 4;
    float reference = 0.f;
    // Kind 0 keeps this ball; its radius has to match the 0.25 in the reference below.
    Shape other = Shape(Ball{0.25f});
    if (kind == 0) {
      reference = sampled_signed_distance([&](Vec3 n) { return support_h(cyl, p1, n); },
                                          [&](Vec3 n) { return dot(p2.translation, n) + 0.25f; });
    } else if (kind == 1) {
      const Vec3 half{0.3f, 0.15f, 0.2f};
      other = Shape(Cuboid{half});
      reference = sampled_signed_distance([&](Vec3 n) { return support_h(cyl, p1, n); },
                                          [&](Vec3 n) { return box_support(half, p2, n); });
    } else if (kind == 2) {
      other = Shape(Capsule::y_axis(0.3f, 0.1f));
      reference = sampled_signed_distance([&](Vec3 n) { return support_h(cyl, p1, n); },
                                          [&](Vec3 n) {
                                            const Vec3 a = p2.rotation.rotate(Vec3::unit_y());
                                            // A capsule is a segment with a ball swept along it:
                                            // the segment's half length counts by its share along
                                            // n, the radius counts in full.
                                            return dot(p2.translation, n) + 0.3f * std::fabs(dot(a, n)) + 0.1f;
                                          });
    } else {
      const Cylinder c2{0.25f, 0.4f};
      other = Shape(c2);
      reference = sampled_signed_distance([&](Vec3 n) { return support_h(cyl, p1, n); },
                                          [&](Vec3 n) { return support_h(c2, p2, n); });
    }
    SCOPED_TRACE(testing::Message() << "case " << k << " kind " << kind << " reference " << reference);
    // Shape 2 seen from shape 1. The references use world poses, but a distance does not change
    // with the frame, so the two can be compared.
    const Isometry pos12 = inv_mul(p1, p2);
    // The centres are at most 0.9 · √3 ≈ 1.56 apart, far less than the limit of 10, so separated
    // pairs must report a contact too.
    const auto c = contact(pos12, s_cyl, other, 10.f);
    ASSERT_TRUE(c.has_value());
    const float tol = 1e-4f * std::max(1.f, std::fabs(reference));
    if (reference > 0.f) {
      EXPECT_NEAR(c->dist, reference, tol);
    } else {
      // Overlapping: the deepest point pair along the normal. A normal
      // within half a degree of a box face is turned onto that face for
      // steady resting contact, which may deepen the pair by a tilt of
      // that size over the patch.
      constexpr float FACE_SNAP_ALLOWANCE = 2e-4f;
      EXPECT_NEAR(c->dist, reference, tol + FACE_SNAP_ALLOWANCE);
      // Pushing shape 2 out along the normal by the depth separates them.
      const Isometry out{pos12.rotation, pos12.translation + c->normal1 * (-c->dist + 1e-3f)};
      // The normal points from shape 1 to shape 2. A depth of 0.05 gives dist = -0.05 and a shift
      // of 0.051, so a gap has to remain after the move.
      EXPECT_GT(distance(out, s_cyl, other), 0.f);
    }
    // Unlike the contact's dist, distance stops at zero for overlapping shapes.
    EXPECT_NEAR(distance(pos12, s_cyl, other), std::max(0.f, reference), 1e-4f);
    EXPECT_EQ(intersection_test(pos12, s_cyl, other), reference <= 1e-5f || c->dist <= 0.f);
    // The witness on the cylinder lies on its surface.
    const PointProjection pr = s_cyl.project_local_point(c->point1, false);
    // The contact point is in shape 1's frame. Projecting a point of the surface onto the surface
    // must leave it where it is.
    EXPECT_NEAR(norm(pr.point - c->point1), 0.f, 1e-4f);
    (reference < 0.f ? penetrating : apart) += 1;
  }
  // The table covers both sides of contact.
  EXPECT_GT(penetrating, 8);
  // Guards the random setup: if a new seed or offset range left nearly all cases on one side, the
  // checks above would pass while covering little.
  EXPECT_GT(apart, 8);
}

TEST(CylinderContacts, a_box_resting_on_a_cap_gets_four_points_and_the_cap_normal) {
  const Shape post(Cylinder{1.f, 0.8f});
  const Shape box(Cuboid{{0.3f, 0.2f, 0.3f}});
  // Box 1 cm into the top cap.
  const Isometry pos12 = Isometry::from_translation({0.1f, 1.f + 0.2f - 0.01f, 0.f});
  // The box's centre is at y = 1.19, so its underside is at 0.99, 0.01 below the cap. Its farthest
  // lower corner lies at x = 0.4, z = 0.3, which is 0.5 from the axis and within the radius 0.8,
  // so the contact points are the box's own four corners.
  const std::vector<ContactManifold> ms = compute_manifolds(pos12, post, box, 0.02f);
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].points.size(), 4u);
  EXPECT_NEAR(ms[0].local_n1.y, 1.f, 1e-6f);
  for (const auto& p : ms[0].points) {
    EXPECT_NEAR(p.dist, -0.01f, 1e-5f);
    EXPECT_NEAR(p.local_p1.y, 1.f, 1e-5f);
  }
  // The same box much wider than the cap: the points are the cap's.
  const Shape slab(Cuboid{{2.f, 0.2f, 2.f}});
  // The slab's footprint covers the whole cap, so no slab corner can be a contact. The points must
  // lie on the rim, at least three of them so that they span an area.
  const std::vector<ContactManifold> wide = compute_manifolds(pos12, post, slab, 0.02f);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_GE(wide[0].points.size(), 3u);
  for (const auto& p : wide[0].points) EXPECT_NEAR(std::hypot(p.local_p1.x, p.local_p1.z), 0.8f, 1e-5f);
}

TEST(CylinderContacts, a_ball_against_the_side_touches_along_the_radius) {
  const Shape post(Cylinder{1.f, 0.5f});
  const Shape ball(Ball{0.2f});
  // An angle off both the x and z axes, so a normal that snapped to a coordinate axis would fail.
  const float a = 0.7f;
  const Vec3 dir{std::cos(a), 0.f, std::sin(a)};
  // 5 mm into the side.
  const auto c = contact(Isometry::from_translation(dir * (0.5f + 0.2f - 0.005f) + Vec3{0, 0.3f, 0}), post, ball, 0.f);
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR(c->dist, -0.005f, 1e-6f);
  EXPECT_NEAR(c->normal1.x, dir.x, 1e-5f);
  EXPECT_NEAR(c->normal1.y, 0.f, 1e-5f);
  EXPECT_NEAR(c->normal1.z, dir.z, 1e-5f);
  // The ball's centre is 0.695 from the axis and its height is between the caps, so the touching
  // point keeps the height 0.3 and lies at the cylinder's radius.
  EXPECT_NEAR(std::hypot(c->point1.x, c->point1.z), 0.5f, 1e-6f);
  EXPECT_NEAR(c->point1.y, 0.3f, 1e-5f);
}

TEST(CylinderContacts, shape_casts_meet_the_round_side_and_the_cap_at_the_closed_form_time) {
  const Shape post(Cylinder{1.f, 0.5f});
  ShapeCastOptions o;
  // The start pose and velocity are those of the moving shape in the post's frame, and the
  // expected time is in multiples of the velocity vector.
  struct CastCase {
    const char* what;
    Shape moving;
    Isometry start;
    Vec3 vel;
    float toi;
  };
  // The off-centre ball works like a ray against a circle of the summed radii 0.75: half chord
  // sqrt(0.5625 - 0.36) = 0.45, so (3 - 0.45) / 2 = 1.275. The box's underside falls from 2.9 to 1
  // in 1.9. The cylinder has a gap of 2 - 0.5 - 0.25 = 1.25 to close at speed 0.5, which takes
  // 2.5.
  const CastCase cases[] = {
      {"ball at the side", Shape(Ball{0.25f}), Isometry::from_translation({3, 0.2f, 0}), {-1, 0, 0}, 2.25f},
      {"ball off centre at the side", Shape(Ball{0.25f}), Isometry::from_translation({3, 0, 0.6f}), {-2, 0, 0},
       0.5f * (3.f - std::sqrt(0.75f * 0.75f - 0.6f * 0.6f))},
      {"box onto the cap", Shape(Cuboid{{0.2f, 0.1f, 0.2f}}), Isometry::from_translation({0.1f, 3, 0}), {0, -1, 0},
       1.9f},
      {"capsule at the side", Shape(Capsule::y_axis(0.3f, 0.1f)), Isometry::from_translation({0, 0, -2}),
       {0, 0, 1}, 1.4f},
      {"cylinder beside", Shape(Cylinder{0.5f, 0.25f}), Isometry::from_translation({0, 0, 2}), {0, 0, -0.5f},
       2.5f},
  };
  for (const CastCase& cc : cases) {
    SCOPED_TRACE(cc.what);
    const auto hit = cast_shapes(cc.start, cc.vel, post, cc.moving, o);
    ASSERT_TRUE(hit.has_value());
    EXPECT_NEAR(hit->time_of_impact, cc.toi, 1e-4f);
    // The witness on the post lies on its surface.
    EXPECT_NEAR(norm(post.project_local_point(hit->witness1, false).point - hit->witness1), 0.f, 1e-4f);
  }
  // Moving away: no hit.
  EXPECT_FALSE(cast_shapes(Isometry::from_translation({3, 0, 0}), {1, 0, 0}, post, Shape(Ball{0.25f}), o));
}

TEST(CylinderContacts, a_compound_of_cylinders_and_boxes_answers_rays_and_contacts_per_part) {
  // The order of the list matters: the ray below expects index 0 for the cylinder. Both parts have
  // their tops at y = 1, so a ray from y = 5 takes 4.
  const Compound parts({{Isometry::from_translation({-2, 0.5f, 0}), make_cylinder(0.5f, 0.3f)},
                        {Isometry::from_translation({2, 0.5f, 0}), make_cuboid({0.5f, 0.5f, 0.5f})}});
  const Shape shape(parts);
  const auto hit = shape.cast_local_ray({{-2.1f, 5, 0}, {0, -1, 0}}, 10.f, true);
  ASSERT_TRUE(hit.has_value());
  EXPECT_NEAR(hit->time_of_impact, 4.f, 1e-6f);
  EXPECT_EQ(hit->sub_shape, 0u);
  // The ball's centre is 0.4 from the cylinder's axis and the radii add up to 0.41, hence -0.01.
  // The cuboid's nearest face is at x = 1.5, too far away to matter.
  const auto c = contact(Isometry::from_translation({-2.f + 0.3f + 0.1f, 0.5f, 0}), shape, Shape(Ball{0.11f}), 0.f);
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR(c->dist, -0.01f, 1e-6f);
}

}  // namespace
}  // namespace kelvo::geometry
