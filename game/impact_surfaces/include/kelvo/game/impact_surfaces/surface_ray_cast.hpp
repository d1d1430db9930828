#pragma once
// The nearest impact surface along a ray: shots and combat effects hit
// these meshes (vehicle panels, windows, city parts) before the physics
// world. Each candidate's ray is taken into the entity's local space, cast
// against its shared mesh with the best distance so far as the limit, and a
// hit's normal is carried back with the inverse transpose and turned to
// face the ray.
//
// Cost: every surface of the query is tested (no broad phase); each mesh
// builds its triangle search once, on first use, under its own lock.
// Failure: non-finite rays or transforms, zero-determinant transforms and
// normals that cannot be normalised give no hit for that surface.

#include <cstdint>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/math/affine3a.hpp"
#include "fw/math/vec3.hpp"
#include "fw/transform.hpp"
#include "kelvo/game/impact_surfaces/impact_surface.hpp"

namespace kelvo::game::impact_surfaces {

// `vehicle` of a SurfaceHit that found nothing.
inline constexpr std::uint8_t NO_SURFACE_HIT = 2;

struct SurfaceHit {
  fw::Affine3A to_local;  // world to the hit entity's local space
  fw::Entity entity;
  fw::Vec3 point{};
  fw::Vec3 normal{};  // unit, against the ray
  float distance = 0.0f;
  std::uint8_t kind = 0;
  std::uint8_t vehicle = NO_SURFACE_HIT;  // 0 or 1 on a hit

  bool hit() const { return vehicle != NO_SURFACE_HIT; }
};

using SurfaceQuery = fw::Query<std::tuple<fw::Entity, const ImpactSurface&, const fw::GlobalTransform&>>;

// One candidate: when it is hit nearer than `best.distance` (or than
// `limit` while `best` holds no hit), `best` becomes its hit. Returns
// whether it did.
bool cast_ray_at(SurfaceHit& best, float limit, fw::Entity entity, const ImpactSurface& surface,
                 const fw::GlobalTransform& world, fw::Vec3 origin, fw::Vec3 direction, bool vehicles_only);

// The nearest surface of the query within `max_distance`; `direction` is
// unit length.
SurfaceHit cast_ray(SurfaceQuery& surfaces, fw::Vec3 origin, fw::Vec3 direction, float max_distance,
                    bool vehicles_only);

}  // namespace kelvo::game::impact_surfaces
