#pragma once
// A physics world as one value: every set, the island manager, both
// collision phases, the pipeline, the step parameters and gravity. The
// game keeps one as a resource; tests and benchmarks build scenes in it.
//
// Single-threaded: owned and stepped by one thread.

#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/broad_phase_bvh.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/event_handler.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/narrow_phase/physics_hooks.hpp"
#include "kelvo/physics/pipeline/physics_pipeline.hpp"
#include "kelvo/physics/queries/query_pipeline.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

struct PhysicsWorld {
  RigidBodySet bodies;
  ColliderSet colliders;
  ImpulseJointSet impulse_joints;
  MultibodyJointSet multibody_joints;
  SoftBodySet soft_bodies;
  IslandManager islands;
  BroadPhaseBvh broad_phase;
  NarrowPhase narrow_phase;
  PhysicsPipeline pipeline;
  CcdSolver ccd;
  IntegrationParameters params;
  Vec3 gravity{0.f, -9.81f, 0.f};
  PhysicsHooks hooks;
  EventHandler events;

  // One step of `params.dt` with the world's own hooks and events.
  PhysicsResult step() { return step(hooks, events); }
  PhysicsResult step(const PhysicsHooks& h, EventHandler& e) {
    return pipeline.step(gravity, params, islands, broad_phase, narrow_phase, bodies, colliders, impulse_joints,
                         multibody_joints, soft_bodies, ccd, h, e);
  }

  // Builds a soft body with its cluster proxy and deformable collider;
  // a faulty description is refused with nothing inserted.
  fw::Expected<SoftBodyHandle, SoftBodyDescriptionError> insert_soft_body(const SoftBodyBuilder& description) {
    return soft_bodies.insert(description, bodies, colliders);
  }

  // The collider tree scene queries between steps go through: a step that
  // starts an optimisation parks the broad phase's tree in the pipeline
  // until the next step, so queries read it there (its boxes are the last
  // update's; the shapes are tested at the colliders' current poses).
  const geometry::Bvh& query_tree() const {
    return pipeline.pending_bvh ? *pipeline.pending_bvh : broad_phase.tree();
  }
  QueryPipeline query_pipeline(QueryFilter filter = {}) const {
    return QueryPipeline(narrow_phase.query_dispatcher(), query_tree(), bodies, colliders, std::move(filter));
  }

  std::size_t sleeping_body_count() const;
  // Kinetic plus gravitational energy of the dynamic bodies (J), with the
  // world's gravity and height measured along it.
  double mechanical_energy() const;
};

}  // namespace kelvo::physics
