#pragma once
// Continuous collision detection: bodies that move further in one step
// than half their thinnest collider could tunnel through thin geometry.
// Such bodies are marked fast, their colliders are swept from the current
// pose to the end-of-step pose, and the end pose (`next_position`) is
// clamped at the first time of impact. Every fast dynamic body is swept
// against fixed and deformable geometry; a body with `ccd_enabled` is
// swept against every other body too (except other `ccd_enabled` ones:
// those two stop each other through the contact solver next step).
//
// The fixed colliders are cached as a list of up to 512 loosened boxes,
// which avoids walking the broad-phase tree for every fast body in a
// small static world; beyond 512 the tree is walked instead. The step
// drops the cache whenever a body or collider changed or was removed.
//
// Single-threaded; all lists are kept between steps.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/geometry/bounding/aabb.hpp"
#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/query/query_dispatcher.hpp"
#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/dynamics/rigid_body.hpp"
#include "kelvo/physics/geometry/collider.hpp"

namespace kelvo::physics {

class RigidBodySet;
class ColliderSet;
class IslandManager;
class PhysicsHooks;
class EventHandler;



// A sweep through a sensor (or a pair whose solver groups do not
// interact): reported, never clamped.
struct IntersectionImpact {
  ColliderHandle swept;
  ColliderHandle candidate;
  float time_of_impact = 1.f;
};

// The result of sweeping one body: the first solid impact as a fraction
// of the motion (1 = none) and the intersection-only hits met on the way.
struct ImpactRecord {
  RigidBodyHandle body;
  float time_of_impact = 1.f;
  std::vector<IntersectionImpact> hits;
};

struct CcdCandidate {
  ColliderHandle collider;
  Aabb box;
};

// What a sweep tests against: the candidate lists, or the whole
// broad-phase tree when `tree` is set.
struct SweepContext {
  const RigidBodySet& bodies;
  const ColliderSet& colliders;
  const PhysicsHooks& hooks;
  const geometry::QueryDispatcher& dispatcher;
  std::span<const CcdCandidate> static_list;
  std::span<const CcdCandidate> deformable_list;
  const geometry::Bvh* tree = nullptr;
  // The time-of-impact search stops within this distance of touching.
  float allowed_error = 0.f;
};

// The swept collider at the start and end of its motion, for the
// per-candidate test.
struct SweptCollider {
  ColliderHandle handle;
  const Collider* collider = nullptr;
  RigidBodyHandle body_handle;
  const RigidBody* body = nullptr;
  geometry::NonlinearRigidMotion motion;
};

// Tests one candidate collider against a swept collider: may lower
// `time_of_impact` (solid pairs) or append an intersection-only hit.
void test_sweep_candidate(const SweepContext& ctx, const SweptCollider& swept, bool solid_only,
                          ColliderHandle candidate_handle, const Collider& candidate, float& time_of_impact,
                          std::vector<IntersectionImpact>& hits);

// Sweeps every eligible collider of `body` from its `position` to `end`.
// A handle that does not resolve stops the program.
void sweep_body_first_impact(RigidBodyHandle body, const Isometry& end, const SweepContext& ctx, bool skip_sensors,
                             ImpactRecord& out);

// The pose at fraction t of the way from `from` to `to`: rotation by
// normalised linear interpolation, centre of mass on the straight line.
Isometry interpolate_pose(const Isometry& from, const Isometry& to, Point3 local_com, float t);

// Sorts the CCD-active bodies of `active` into those swept against every
// other body (dynamic or soft frame with `ccd_enabled`) and the others.
void split_ccd_bodies(std::span<const RigidBodyHandle> active, const RigidBodySet& bodies,
                      std::vector<RigidBodyHandle>& dynamic_ccd, std::vector<RigidBodyHandle>& other_ccd);

// The length of the next substep of a step with `remaining` seconds and
// `remaining_substeps` substeps left (more than one), given the earliest
// impact time of a fast body (seconds from now, none without one).
// Updates the substep count: 0 once this substep ends the step.
float ccd_substep_length(float remaining, std::size_t& remaining_substeps, std::optional<float> impact,
                         float min_ccd_dt);

struct SoftBodySet;

class CcdSolver {
public:
  static constexpr std::size_t STATIC_LIST_LIMIT = 512;

  // Marks the active bodies that move fast over dt; true when any
  // dynamic body is fast.
  bool mark_fast_bodies(const IslandManager& islands, RigidBodySet& bodies, float dt, bool include_forces) const;

  // Sweeps every CCD-active body along its predicted motion over dt
  // against the whole tree: (some impact before dt, dt × the earliest
  // fraction).
  std::pair<bool, float> earliest_impact(float dt, const IntegrationParameters& params, const IslandManager& islands,
                                         const RigidBodySet& bodies, const ColliderSet& colliders,
                                         const geometry::Bvh& tree, const geometry::QueryDispatcher& dispatcher,
                                         const PhysicsHooks& hooks);

  // Clamps the `next_position` of every CCD-active body at its first
  // impact and reports sensors crossed completely within the step. Fast
  // bodies stop at fixed colliders and at the deformable colliders of
  // `soft_bodies`' clusters.
  void solve(const IntegrationParameters& params, const IslandManager& islands, RigidBodySet& bodies,
             const ColliderSet& colliders, const SoftBodySet& soft_bodies, const geometry::Bvh& tree,
             const geometry::QueryDispatcher& dispatcher, const PhysicsHooks& hooks, EventHandler& events);

  // Forgets the fixed-collider cache (the world changed).
  void discard_cache() { static_state_ = StaticState::NotComputed; }

  enum class StaticState : std::uint8_t { NotComputed, TooMany, Listed };
  StaticState static_state() const { return static_state_; }
  std::span<const CcdCandidate> static_list() const { return static_list_; }
  // The deformable colliders of the last `solve`.
  std::span<const CcdCandidate> deformable_list() const { return deformable_list_; }
  // The impact records of the last `solve` (group B first, then group A).
  std::span<const ImpactRecord> last_impacts() const { return {records_.data(), record_count_}; }

private:
  void build_static_list(const ColliderSet& colliders, const RigidBodySet& bodies, float margin);
  void build_deformable_list(const ColliderSet& colliders, const SoftBodySet& soft_bodies, float margin);
  ImpactRecord& next_record();
  void clamp(RigidBodySet& bodies, const ImpactRecord& r) const;
  void sensor_events(const RigidBodySet& bodies, const ColliderSet& colliders,
                     const geometry::QueryDispatcher& dispatcher, EventHandler& events) const;

  float cached_margin_ = 0.f;
  StaticState static_state_ = StaticState::NotComputed;
  std::vector<CcdCandidate> static_list_;
  std::vector<CcdCandidate> deformable_list_;
  std::vector<RigidBodyHandle> group_a_;
  std::vector<RigidBodyHandle> group_b_;
  std::vector<ImpactRecord> records_;
  std::size_t record_count_ = 0;
};

}  // namespace kelvo::physics
