#pragma once
// The per-world state of a step and its collision passes. This part holds
// the collision pass of a full step (broad phase, pair events into the
// narrow phase, contacts, sensors) and the collision-only step of a world
// that detects collisions without simulating motion. The solver state
// joins with the step.
//
// A tree optimisation the broad phase asks for is not done inside the
// pass: the tree is parked in `pending_bvh` and optimised and refitted at
// the start of the next pass, so the pass's cost stays flat.
//
// Single-threaded; hooks and the event handler are called from the
// calling thread. No allocation in a steady state once the lists have
// grown to the world's size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/geometry/broad_phase_bvh.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_passes.hpp"
#include "kelvo/physics/pipeline/ccd_solver.hpp"
#include "kelvo/physics/solver/staged_island_solver.hpp"

namespace kelvo::physics {

// Soft-body synchronisation over the pipeline's life (never reset).
struct SoftStepTotals {
  // Bodies whose proxies and colliders the end-of-step sync wrote.
  std::uint64_t bodies_synced = 0;
  // Deformable and proxy colliders whose broad-phase leaves it refreshed.
  std::uint64_t colliders_refreshed = 0;
  // Soft bodies disabled for a non-finite state.
  std::uint64_t non_finite = 0;
  // Tear events handed to the event handler.
  std::uint64_t tear_events = 0;
};

struct CollisionCounters {
  // Contact pairs of the narrow phase after the last pass.
  std::size_t contact_pair_count = 0;
  // Substeps run by the last step.
  std::size_t substeps = 0;
  // The substep count of the last step when CCD was active in any of its
  // substeps (0 otherwise).
  std::size_t ccd_substeps = 0;
  // Summed over the step's island solves: the joints solved plus every
  // contact reference of the solver contact graph's lists, and the solver
  // contacts of those manifolds plus the soft constraints.
  std::size_t interactions = 0;
  std::size_t solver_contacts = 0;
};

// The parameters of a collision-only step: the defaults with dt 0 and the
// given prediction distance.
IntegrationParameters collision_only_parameters(float prediction_distance);

class PhysicsPipeline {
public:
  PhysicsPipeline() = default;

  // One collision pass of a step: install a parked tree, update the broad
  // phase (reporting a full pair budget), park its tree when it asks for
  // an optimisation, handle modified colliders (when
  // `handle_user_changes`), apply the pair events in the broad phase's
  // order, update contacts, then sensors.
  void detect_collisions(const IntegrationParameters& params, IslandManager* islands, BroadPhaseBvh& broad_phase,
                         NarrowPhase& narrow_phase, RigidBodySet& bodies, ColliderSet& colliders,
                         const ImpulseJointSet* impulse_joints, const MultibodyJointSet* multibody_joints,
                         std::span<const ColliderHandle> modified, std::span<const ColliderHandle> removed,
                         const PhysicsHooks& hooks, EventHandler& events, bool handle_user_changes,
                         SoftContactServices* soft);

  // Optimises and refits a parked tree and gives it back to the broad
  // phase; nothing when none is parked.
  void install_pending_bvh(BroadPhaseBvh& broad_phase);

  // Consumes the sets' modified and removed lists, applies the user
  // changes, and runs broad phase, pair events, contacts (dt 0, no
  // clustering, no recycling) and sensors; finally clears the change flags.
  void step_collision_only(float prediction_distance, IslandManager* islands, BroadPhaseBvh& broad_phase,
                           NarrowPhase& narrow_phase, RigidBodySet& bodies, ColliderSet& colliders,
                           const PhysicsHooks& hooks, EventHandler& events);

  // One step of `params.dt`: joint wake-ups, quarantine of non-finite
  // bodies, user changes, joint graph changes, collision detection, island
  // split and sleep, the island solve, continuous collision detection and
  // the write-back of poses into bodies, colliders and the broad phase;
  // with `max_ccd_substeps` > 1 the step is cut into substeps at the
  // impacts of fast bodies. Soft bodies are synchronised before the user
  // changes (pre-step sync), their meshes snapshotted before each
  // collision pass, and their proxies and colliders written at the end
  // (end-of-step sync), with the moved colliders' leaves refreshed. Parameters are validated first:
  // invalid ones return the error and change nothing. A dt of 0 applies
  // user changes and detects collisions but moves nothing.
  // The island solver of the last step (groups and colours it used).
  const StagedIslandSolver& solver() const { return solver_; }
  // The joints the last step solved (joint graph edge indices).
  const std::vector<std::uint32_t>& active_joints() const { return active_joints_; }

  PhysicsResult step(Vec3 gravity, const IntegrationParameters& params, IslandManager& islands,
                     BroadPhaseBvh& broad_phase, NarrowPhase& narrow_phase, RigidBodySet& bodies,
                     ColliderSet& colliders, ImpulseJointSet& impulse_joints, MultibodyJointSet& multibody_joints,
                     SoftBodySet& soft_bodies, CcdSolver& ccd, const PhysicsHooks& hooks, EventHandler& events);

  // Step outputs, emptied at the start of each step: bodies, colliders
  // and soft bodies disabled because their state turned non-finite.
  std::vector<RigidBodyHandle> quarantined_bodies;
  std::vector<ColliderHandle> quarantined_colliders;
  std::vector<SoftBodyHandle> quarantined_soft_bodies;
  // Colliders the end-of-step soft sync moved or reshaped; their
  // broad-phase leaves are refreshed before the step returns.
  std::vector<ColliderHandle> soft_aabb_refresh;
  SoftStepTotals soft_totals;
  soft_contacts::SoftPassScratch soft_pass_scratch;
  bool counters_enabled = true;
  bool joints_initialised = false;

  std::vector<BroadPhasePairEvent> broad_phase_events;
  std::optional<geometry::Bvh> pending_bvh;
  CollisionCounters counters;

private:
  // Sends a full pair budget of the last broad-phase update to the event
  // handler and the log, once per episode.
  void report_pair_budget_overflow(BroadPhaseBvh& broad_phase, EventHandler& events);
  void apply_pair_events(IslandManager* islands, NarrowPhase& narrow_phase, RigidBodySet& bodies,
                         const ColliderSet& colliders, EventHandler& events);

  // Clears the change flags of the taken lists' objects and hands the
  // lists' storage back to the sets.
  void finish_user_change_lists(RigidBodySet& bodies, ColliderSet& colliders);
  // The length of the next substep: the whole remaining time, or shorter
  // when a fast body would hit something before it (and substeps remain).
  float substep_length(const IntegrationParameters& params, float remaining, std::size_t& remaining_substeps,
                       IslandManager& islands, RigidBodySet& bodies, const ColliderSet& colliders,
                       BroadPhaseBvh& broad_phase, const NarrowPhase& narrow_phase, CcdSolver& ccd,
                       const PhysicsHooks& hooks);
  void quarantine_body(RigidBodyHandle h, RigidBody& b);
  void quarantine_collider(ColliderHandle h, Collider& c);
  void write_back(const IntegrationParameters& params, IslandManager& islands, BroadPhaseBvh& broad_phase,
                  RigidBodySet& bodies, ColliderSet& colliders);

  StagedIslandSolver solver_;
  // The joints selected for the awake island (joint graph edges).
  std::vector<std::uint32_t> active_joints_;
  std::vector<std::pair<ColliderHandle, Aabb>> aabb_updates_;
  std::vector<std::pair<RigidBodyHandle, Isometry>> non_finite_bodies_;
  std::vector<ColliderHandle> non_finite_colliders_;

  // Lists taken from the sets for a collision-only step, kept for storage.
  std::vector<ColliderHandle> modified_colliders_;
  std::vector<ColliderHandle> removed_colliders_;
  std::vector<ColliderHandle> broad_phase_removed_;
  std::vector<RigidBodyHandle> modified_bodies_;
};

}  // namespace kelvo::physics
