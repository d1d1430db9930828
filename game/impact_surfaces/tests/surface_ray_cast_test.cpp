// The nearest impact surface along a ray, against transformed meshes.

#include "kelvo/game/impact_surfaces/surface_ray_cast.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/ecs/schedule.hpp"

namespace kelvo::game::impact_surfaces {
namespace {

using fw::Vec3;

// A unit square in the local XY plane, facing +z.
std::shared_ptr<const PartSurfaceMesh> square() {
  // Two triangles share the diagonal between corners 0 and 2. The square reaches 0.5 from its
  // centre, so an entity placed on the z axis is hit in the middle by a ray along that axis.
  const std::vector<Vec3> p = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  const std::vector<std::uint32_t> i = {0, 1, 2, 0, 2, 3};
  return make_part_surface_mesh(p, i);
}

ImpactSurface surface(std::uint8_t kind, bool vehicle) { return {square(), kind, vehicle}; }

// A small world for one test. app must be declared before w, because members are initialised in
// that order and w refers into app.
struct Fixture {
  fw::App app;
  fw::World& w = app.world();
  fw::Entity add(const ImpactSurface& s, const fw::Transform& t) {
    return w.spawn(s, fw::GlobalTransform::from(t)).id();
  }
  // The query is supplied by the scheduler, so the cast runs as a one-off system. The lambda
  // captures by reference, which is fine because the system finishes before out is returned.
  SurfaceHit cast(Vec3 o, Vec3 d, float max, bool vehicles_only) {
    SurfaceHit out;
    fw::run_system_once(w, fw::system("cast", [&](SurfaceQuery q) { out = cast_ray(q, o, d, max, vehicles_only); }));
    return out;
  }
};

// The surfaces are added at distances 5, 2 and 1, so neither the first one added nor the only
// vehicle is the nearest. With vehicles only, the one at 1 must not block the vehicle at 2.
TEST(SurfaceRayCast, the_nearer_surface_wins_whatever_the_query_order_and_vehicles_only_skips_the_rest) {
  Fixture f;
  f.add(surface(0, false), fw::Transform::from_xyz(0, 0, -5));
  const fw::Entity near = f.add(surface(6, true), fw::Transform::from_xyz(0, 0, -2));
  f.add(surface(1, false), fw::Transform::from_xyz(0, 0, -1));
  SurfaceHit all = f.cast({0, 0, 0}, {0, 0, -1}, 85.0f, false);
  ASSERT_TRUE(all.hit());
  EXPECT_EQ(all.kind, 1);
  EXPECT_NEAR(all.distance, 1.0f, 1e-6f);
  const SurfaceHit vehicles = f.cast({0, 0, 0}, {0, 0, -1}, 85.0f, true);
  ASSERT_TRUE(vehicles.hit());
  EXPECT_EQ(vehicles.entity, near);
  EXPECT_EQ(vehicles.vehicle, 1);
  EXPECT_EQ(vehicles.point, Vec3(0, 0, -2));
  // The hit's world-to-local transform takes the point onto the mesh.
  EXPECT_NEAR(vehicles.to_local.transform_point3(vehicles.point).length(), 0.0f, 1e-6f);
  // Beyond the limit nothing counts.
  EXPECT_FALSE(f.cast({0, 0, 0}, {0, 0, -1}, 0.9f, false).hit());
  // A miss is also readable from the vehicle field alone, which then holds NO_SURFACE_HIT instead
  // of 0 or 1.
  EXPECT_EQ(f.cast({0, 0, 0}, {0, 0, -1}, 0.9f, false).vehicle, NO_SURFACE_HIT);
  // Only non-vehicle surfaces on the ray: no hit with vehicles only.
  EXPECT_FALSE(f.cast({3, 0, 0}, {0, 0, -1}, 85.0f, true).hit());
}

// Each fixture has its own world, so the three shapes never block one another's rays.
TEST(SurfaceRayCast, normals_face_the_ray_and_survive_non_uniform_scale) {
  Fixture f;
  // Turned 45 degrees about y and stretched along its local x: the face
  // normal is the turned +z, unaffected by the stretch within the plane.
  fw::Transform t = fw::Transform::from_xyz(0, 0, -3);
  t.rotation = fw::Quat::from_rotation_y(std::numbers::pi_v<float> / 4.0f);
  t.scale = {4.0f, 1.0f, 0.25f};
  f.add(surface(3, false), t);
  const SurfaceHit front = f.cast({0, 0, 0}, {0, 0, -1}, 85.0f, false);
  ASSERT_TRUE(front.hit());
  const Vec3 want = t.rotation * Vec3{0, 0, 1};
  EXPECT_NEAR(front.normal.dot(want), 1.0f, 1e-5f);
  // From behind: the normal turns to face the ray's origin.
  const SurfaceHit back = f.cast({0, 0, -6}, {0, 0, 1}, 85.0f, false);
  ASSERT_TRUE(back.hit());
  EXPECT_NEAR(back.normal.dot(-want), 1.0f, 1e-5f);
  EXPECT_LT(back.normal.dot({0, 0, 1}), 0.0f);
  // A non-uniform stretch across the plane still gives the true normal.
  Fixture g;
  fw::Transform shear = fw::Transform::from_xyz(0, 0, -3);
  shear.rotation = fw::Quat::from_rotation_x(0.5f);
  // The stretch now lies along local y, within the square's plane, and the turn about x tilts that
  // plane against the ray.
  shear.scale = {1.0f, 3.0f, 1.0f};
  g.add(surface(3, false), shear);
  const SurfaceHit s = g.cast({0, 0, 0}, {0, 0, -1}, 85.0f, false);
  ASSERT_TRUE(s.hit());
  // The plane holds the world vectors R*(1,0,0) and R*(0,3,0).
  const Vec3 a = shear.rotation * Vec3{1, 0, 0};
  const Vec3 b = shear.rotation * Vec3{0, 3, 0};
  // A true normal is perpendicular to both directions in the plane, so both dot products must
  // vanish whatever its sign.
  EXPECT_NEAR(s.normal.dot(a), 0.0f, 1e-5f);
  EXPECT_NEAR(s.normal.dot(b), 0.0f, 1e-5f);
  EXPECT_NEAR(s.normal.length(), 1.0f, 1e-5f);
  // A zero-scaled entity is never hit.
  Fixture z;
  fw::Transform flat = fw::Transform::from_xyz(0, 0, -3);
  // A scale of 0 along z flattens the world matrix, which leaves it without an inverse for the
  // cast to work with.
  flat.scale = {1.0f, 1.0f, 0.0f};
  z.add(surface(3, false), flat);
  EXPECT_FALSE(z.cast({0, 0, 0}, {0, 0, -1}, 85.0f, false).hit());
}

// Möller-Trumbore on world triangles: the reference distance.
std::optional<float> brute(Vec3 o, Vec3 d, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 e1 = b - a, e2 = c - a;
  const Vec3 p = d.cross(e2);
  const float det = e1.dot(p);
  // Rays almost parallel to the triangle count as misses, since dividing by so small a determinant
  // would give a meaningless distance. Taking the absolute value lets both sides of the triangle
  // be hit.
  if (std::abs(det) < 1e-12f) return std::nullopt;
  const float inv = 1.0f / det;
  const Vec3 s = o - a;
  const float u = s.dot(p) * inv;
  if (u < 0.0f || u > 1.0f) return std::nullopt;
  const Vec3 q = s.cross(e1);
  const float v = d.dot(q) * inv;
  if (v < 0.0f || u + v > 1.0f) return std::nullopt;
  const float t = e2.dot(q) * inv;
  // A negative distance is a crossing behind the ray's start.
  if (t < 0.0f) return std::nullopt;
  return t;
}

// Compares two routes to one answer: cast_ray_at moves the ray into each mesh's local space, while
// the reference moves the triangles into world space and tests them one by one. An error in the
// scaling of distances shows up as a difference.
TEST(SurfaceRayCast, random_rays_over_random_boxed_meshes_match_a_brute_force_intersection) {
  std::mt19937 rng(1093);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  struct Body {
    ImpactSurface s;
    fw::GlobalTransform g;
    std::vector<std::array<Vec3, 3>> world_triangles;
  };
  std::vector<Body> bodies;
  for (int b = 0; b < 12; ++b) {
    std::vector<Vec3> p;
    std::vector<std::uint32_t> idx;
    for (int t = 0; t < 20; ++t) {
      const Vec3 c{u(rng) * 0.6f, u(rng) * 0.6f, u(rng) * 0.6f};
      for (int k = 0; k < 3; ++k) {
        p.push_back(c + Vec3{u(rng), u(rng), u(rng)} * 0.35f);
        idx.push_back(static_cast<std::uint32_t>(p.size() - 1));
      }
    }
    fw::Transform t = fw::Transform::from_xyz(u(rng) * 4.0f, u(rng) * 4.0f, u(rng) * 4.0f);
    // Adding 2 keeps the axis's z at 1 or more, so it is never zero and can be normalised.
    t.rotation = fw::Quat::from_axis_angle(Vec3{u(rng), u(rng), u(rng) + 2.0f}.normalize(), u(rng) * 3.0f);
    // Each scale lies between 0.2 and 1.8. It is never 0, so every body can be hit, and the axes
    // differ, so the stretch varies with the ray's direction.
    t.scale = {1.0f + 0.8f * u(rng), 1.0f + 0.8f * u(rng), 1.0f + 0.8f * u(rng)};
    Body body{{make_part_surface_mesh(p, idx), 0, false}, fw::GlobalTransform::from(t), {}};
    for (std::size_t k = 0; k < idx.size(); k += 3) {
      body.world_triangles.push_back({body.g.transform_point(p[idx[k]]), body.g.transform_point(p[idx[k + 1]]),
                                      body.g.transform_point(p[idx[k + 2]])});
    }
    bodies.push_back(std::move(body));
  }
  int hits = 0;
  for (int r = 0; r < 1000; ++r) {
    const Vec3 o{u(rng) * 8.0f, u(rng) * 8.0f, u(rng) * 8.0f};
    const Vec3 target{u(rng) * 3.0f, u(rng) * 3.0f, u(rng) * 3.0f};
    // Aiming at a point within 3 of the centre on each axis sends many rays through the bodies,
    // which sit within 4 of it.
    const Vec3 d = (target - o).normalize();
    // One hit is carried through all bodies, as cast_ray does, so each cast has to beat or equal
    // the nearest one so far.
    SurfaceHit best;
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      cast_ray_at(best, 30.0f, fw::Entity::from_raw(static_cast<std::uint32_t>(b + 1), 1), bodies[b].s, bodies[b].g, o,
                  d, false);
    }
    // Infinity means that no triangle was met within the reach of 30.
    float want = std::numeric_limits<float>::infinity();
    for (const Body& body : bodies) {
      for (const auto& tri : body.world_triangles) {
        if (auto t = brute(o, d, tri[0], tri[1], tri[2]); t && *t <= 30.0f) want = std::min(want, *t);
      }
    }
    if (std::isinf(want)) {
      EXPECT_FALSE(best.hit()) << r;
    } else {
      ASSERT_TRUE(best.hit()) << r;
      // The tolerance grows with distance: 0.001 up to a distance of 1, and 0.02 at a distance of
      // 20, because float rounding grows with the size of the numbers.
      EXPECT_NEAR(best.distance, want, 1e-3f * std::max(1.0f, want)) << r;
      ++hits;
    }
  }
  EXPECT_GT(hits, 100);  // a fair share of rays meets something
}

}  // namespace
}  // namespace kelvo::game::impact_surfaces
