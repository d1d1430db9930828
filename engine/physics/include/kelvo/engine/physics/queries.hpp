#pragma once
// The game's two casts outside the step: which collider a shape swept along
// a direction meets first, and which collider a ray meets first. Both go
// through PhysicsQueries, which validates the request, finds the single
// physics context (a test scenes' SceneContext aside) and casts through
// the bridge's entries. Colliders of
// entities staged for admission or retiring are invisible to both.
//
// Invalid input, a zero direction, an invalid shape, or no or several
// physics contexts: the result is none, without a message.

#include <optional>
#include <tuple>

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::engine {

using ContextQuery =
    fw::Query<std::tuple<fw::Entity, const physics::bridge::PhysicsContext&>, fw::Without<SceneContext>>;
using StagedQuery = fw::Query<fw::Entity, fw::With<PhysicsAdmissionStaged>>;
using RetiringQuery = fw::Query<fw::Entity, fw::With<PhysicsRetiring>>;

// A system parameter: read-only borrows of the contexts and of the two
// marker queries, so systems that cast may run in parallel with each other.
struct PhysicsQueries {
  ContextQuery contexts;
  StagedQuery staged;
  RetiringQuery retiring;
};

struct PhysicsCastFilter {
  CollisionLayers layers;
  // Its collider and its body are ignored (the caller's own body).
  std::optional<fw::Entity> exclude;
};

struct PhysicsShapeHit {
  fw::Entity entity;
  // The distance travelled along the (normalised) direction.
  float time_of_impact = 0.f;
};

struct PhysicsRayHit {
  fw::Entity entity;
  float time_of_impact = 0.f;
  Vec3 normal;
  geometry::FeatureId feature;
};

// The fuller answer of a shape cast for callers that need the contact: the
// point and normal (out of the collider) on the hit collider, world space.
struct PhysicsShapeContact {
  fw::Entity entity;
  float time_of_impact = 0.f;
  Vec3 point;
  Vec3 normal;
  geometry::ShapeCastStatus status = geometry::ShapeCastStatus::Converged;
};
struct PhysicsShapeCastOptions {
  // True: a shape that starts inside a collider hits it at 0. False: only
  // when it moves deeper into it.
  bool stop_at_penetration = true;
  bool exclude_sensors = false;
};

std::optional<PhysicsShapeHit> cast_physics_shape(PhysicsQueries& queries, const CollisionShape& shape,
                                                  const fw::Transform& pose, Vec3 direction, float max_distance,
                                                  const PhysicsCastFilter& filter);
// cast_physics_shape with its options and contact (the same validation).
std::optional<PhysicsShapeContact> cast_physics_shape_contact(PhysicsQueries& queries, const CollisionShape& shape,
                                                              const fw::Transform& pose, Vec3 direction,
                                                              float max_distance, const PhysicsCastFilter& filter,
                                                              const PhysicsShapeCastOptions& options);
// Whether the shape at `pose` intersects a collider the filter lets through;
// false for an invalid pose or shape, or without a single context.
bool physics_shape_overlaps(PhysicsQueries& queries, const CollisionShape& shape, const fw::Transform& pose,
                            const PhysicsCastFilter& filter, bool exclude_sensors = false);
std::optional<PhysicsRayHit> cast_physics_ray(PhysicsQueries& queries, Vec3 origin, Vec3 direction,
                                              float max_distance, const PhysicsCastFilter& filter);

}  // namespace kelvo::engine

namespace fw {

template <>
struct SystemParamTraits<kelvo::engine::PhysicsQueries> {
  using C = SystemParamTraits<kelvo::engine::ContextQuery>;
  using S = SystemParamTraits<kelvo::engine::StagedQuery>;
  using R = SystemParamTraits<kelvo::engine::RetiringQuery>;
  struct State {
    C::State contexts;
    S::State staged;
    R::State retiring;
  };
  static constexpr bool read_only = true;
  static State init(World& w, SystemMeta& m) { return State{C::init(w, m), S::init(w, m), R::init(w, m)}; }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static kelvo::engine::PhysicsQueries fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    return {C::fetch(s.contexts, w, m, this_run), S::fetch(s.staged, w, m, this_run),
            R::fetch(s.retiring, w, m, this_run)};
  }
};

}  // namespace fw
