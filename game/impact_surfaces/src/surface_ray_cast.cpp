/*
 * Finds the nearest impact surface along a world-space ray. cast_ray walks the query and hands one
 * SurfaceHit to cast_ray_at for each entity; that hit carries the nearest result so far and so
 * shortens the reach of the next cast. Each mesh is tested in its own local space, and the result
 * goes back to world space. The direction must have unit length for distances to be world
 * distances.
 */
#include "kelvo/game/impact_surfaces/surface_ray_cast.hpp"

#include <cmath>

namespace kelvo::game::impact_surfaces {

bool cast_ray_at(SurfaceHit& best, float limit, fw::Entity entity, const ImpactSurface& surface,
                 const fw::GlobalTransform& world, fw::Vec3 origin, fw::Vec3 direction, bool vehicles_only) {
  if (vehicles_only && !surface.vehicle) return false;
  if (!surface.shape) return false;
  // At an equal distance the later surface replaces the earlier one, since the check below is <=.
  const float reach = best.hit() ? best.distance : limit;
  const fw::Affine3A inverse = world.value.inverse();
  const fw::Vec3 local_origin = inverse.transform_point3(origin);
  const fw::Vec3 local_direction = inverse.transform_vector3(direction);
  if (!local_origin.is_finite() || !local_direction.is_finite()) return false;
  // The local direction keeps its length, so local distances are world
  // distances along the unit world direction. The mesh cast expects a unit
  // direction: cast along the unit local one and scale the limits.
  const float stretch = local_direction.length();
  if (!(stretch > 0.0f) || !std::isfinite(stretch)) return false;
  const auto local_hit = surface.shape->cast_ray(local_origin, local_direction / stretch, reach * stretch);
  if (!local_hit) return false;
  const float distance = local_hit->distance / stretch;
  if (!(distance <= reach)) return false;
  // Normals go to world space by the inverse transpose, which keeps them perpendicular to the
  // surface under non-uniform scale.
  const fw::Vec3 turned = fw::Vec3(inverse.matrix3.transpose().mul_vec3(fw::Vec3A(local_hit->normal)));
  const auto unit = turned.try_normalize();
  if (!unit) return false;
  fw::Vec3 normal = *unit;
  if (normal.dot(direction) > 0.0f) normal = -normal;
  best.to_local = inverse;
  best.entity = entity;
  best.point = origin + direction * distance;
  best.normal = normal;
  best.distance = distance;
  best.kind = surface.kind;
  best.vehicle = surface.vehicle ? 1 : 0;
  return true;
}

SurfaceHit cast_ray(SurfaceQuery& surfaces, fw::Vec3 origin, fw::Vec3 direction, float max_distance,
                    bool vehicles_only) {
  SurfaceHit best;
  if (!origin.is_finite() || !direction.is_finite()) return best;
  for (auto [entity, surface, world] : surfaces) {
    cast_ray_at(best, max_distance, entity, surface, world, origin, direction, vehicles_only);
  }
  return best;
}

}  // namespace kelvo::game::impact_surfaces
