#pragma once
// The staged island solver: solves the awake island's contacts and joints
// with a substepped velocity solver. Per substep: integrate velocities,
// refresh the contacts and rebuild the joint rows for the current poses,
// warm start them, run the velocity iterations, integrate positions, run
// stabilisation iterations; after the last substep, the restitution pass;
// then impulses go back to the manifolds and the joints (warm start of the
// next step) and velocities and next poses to the bodies.
//
// Work is laid out as numbered stages on a work board (`StageSync`) so that
// several workers could share it; the solve runs one worker on the calling
// thread. All arrays live here and are reused from step to step.
//
// Impulse joints between free bodies are solved as rows beside the
// contacts: joints are coloured, colours of four joints or more are cut
// into four-lane groups of one shape (same locked and free-limit axes), the
// rest is solved one joint at a time by worker 0. The builders are kept while
// the island, the joint set, the joint list and the colours stand, and
// only their cached impulses are refreshed. Joints touching multibody
// links, the links' own joints and contacts touching links are generic
// rows on the multibodies' generalised velocities, solved by worker 0
// when the island is one body group (a multibody keeps it one).
//
// The particles of the island's soft bodies are solver bodies after the
// rigid ones (point masses in their body's substep group); the soft
// constraint set's stages run inside every velocity iteration beside the
// joints and contacts, and its write-back runs before the rigid bodies'.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/joint_constraints_set.hpp"
#include "kelvo/physics/solver/contact_coulomb.hpp"
#include "kelvo/physics/solver/contact_twist.hpp"
#include "kelvo/physics/solver/generic_contact.hpp"
#include "kelvo/physics/solver/interaction_grouping.hpp"
#include "kelvo/physics/solver/joint_builder.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"
#include "kelvo/physics/solver/solver_records.hpp"
#include "kelvo/physics/solver/stage_sync.hpp"

namespace kelvo::physics {

class RigidBodySet;
class NarrowPhase;
class ColliderSet;

// The island's impulse joints as the solve sees them.
struct IslandJoints {
  // Null: the island has no joints.
  ImpulseJointSet* joints = nullptr;
  // Edge indices of the joints to solve (`select_active_joints`), with
  // their solver bodies set.
  std::span<const std::uint32_t> list;
  // Written: the solver integrates the island's multibodies.
  MultibodyJointSet* multibodies = nullptr;
  // Change counters of the island manager and the joint set: the kept
  // builders stand while both do.
  std::uint32_t island_revision = 0;
  std::uint32_t joint_revision = 0;
};

// The soft bodies whose proxies lie in the island, and the step's gravity
// (the particles' solver bodies take it as a velocity increment).
struct IslandSoftBodies {
  // Null: no soft body takes part.
  SoftBodySet* set = nullptr;
  Vec3 gravity;
  // Null: the soft bodies take no contacts.
  const ColliderSet* colliders = nullptr;
};

// Joints at or above this count in one colour are grouped four at a time:
// from four joints on a group fills its lanes, and four joints built and
// solved in lanes cost less than two solved one at a time (the 50-link
// chain's colours of 25 and the ragdolls' colours of 25 joints and more
// take a third less time than on the one-joint rows). Grouping changes
// no result: the one-joint rows run colour by colour in the same order,
// and a lane equals its one-joint row bit for bit.
inline constexpr std::size_t JOINT_COLOUR_GROUPED_MIN = 4;

class StagedIslandSolver {
public:
  // Solves the awake island `island` (bodies in island order; each body's
  // island position is its solver index) over `params.dt`. The island
  // manager's `substep_groups` (runs of bodies asking for extra substeps
  // or iterations) become body groups solved one after the other, each
  // with its own substep length; `multibody_links` (some body is a
  // non-root multibody link) keeps the whole island in one group. Returns
  // true when some body's motion calls for continuous collision
  // detection.
  // The joints of `island_joints` are solved with the contacts and
  // their impulses written back into the joints. The particles of the
  // soft bodies of `soft` whose root proxy is in the island are solver
  // bodies after the island's rigid bodies, with their element, shape-
  // matching, volume and attachment constraints; their positions and
  // velocities and the constraints' impulses are written back into the
  // soft bodies.
  bool solve(const IntegrationParameters& params, std::span<const RigidBodyHandle> island,
             std::span<const SubstepGroup> substep_groups, bool multibody_links, RigidBodySet& bodies,
             NarrowPhase& narrow_phase, const IslandJoints& island_joints, const IslandSoftBodies& soft = {});
  bool solve(const IntegrationParameters& params, std::span<const RigidBodyHandle> island,
             std::span<const SubstepGroup> substep_groups, bool multibody_links, RigidBodySet& bodies,
             NarrowPhase& narrow_phase) {
    return solve(params, island, substep_groups, multibody_links, bodies, narrow_phase, IslandJoints{});
  }
  // The same with no substep groups.
  bool solve(const IntegrationParameters& params, std::span<const RigidBodyHandle> island, RigidBodySet& bodies,
             NarrowPhase& narrow_phase) {
    return solve(params, island, {}, false, bodies, narrow_phase);
  }

  const std::vector<SolverGroup>& groups() const { return groups_; }
  const std::vector<ColorRange>& colors() const { return colors_; }

  const SolverBodies& solver_bodies() const { return bodies_; }
  std::size_t contact_group_count() const { return lane_refs_.size(); }
  std::uint64_t stages_run() const { return stage_; }
  // The soft constraints of the last solve.
  const SoftConstraintsSet& soft_constraints() const { return soft_; }

  // --- joints of the last solve
  const std::vector<JointBuilder>& joint_builders() const { return joint_builders_; }
  const std::vector<SimdJointBuilder>& simd_joint_builders() const { return simd_joint_builders_; }
  const std::vector<ColorRange>& joint_colors() const { return joint_colors_; }
  const JointConstraintsSet& joint_constraints() const { return joint_set_; }
  // Rows reserved for the island's joints: one-joint and four-lane rows of
  // impulse joints between plain bodies, and the generic rows of joints
  // touching multibody links and of the links' own joints.
  std::size_t joint_row_count() const {
    return joint_set_.rows.size() + joint_set_.simd_rows.size() + joint_set_.generic_rows.size();
  }
  // Whether the last solve kept the builders of the one before.
  bool joint_builders_reused() const { return joint_builders_reused_; }
  // Generic (multibody) constraints of the last solve.
  const std::vector<GenericContactConstraint>& generic_contacts() const { return generic_contacts_; }
  // The last solve's interactions (its joints and every contact reference
  // of the narrow phase's lists) and solver contacts (the manifolds'
  // solver contacts plus the soft constraints). Counted only while
  // counting is on (both 0 otherwise).
  std::size_t interaction_count() const { return interaction_count_; }
  std::size_t solver_contact_count() const { return solver_contact_count_; }
  void set_counting(bool on) { counting_ = on; }
  // What the last solve learnt of continuous collision detection: 2 (not
  // determined: the island has multibodies, whose link bodies the body
  // write-back skips), else 1 when some body moves fast enough, else 0.
  std::uint8_t outcome() const { return outcome_; }

private:
  // Claims every chunk of a stage of `total` items for worker 0, then
  // closes the stage.
  template <class F>
  void run_stage(std::uint64_t total, std::uint64_t chunk, F&& body);
  // One stage per colour of group `g` (its contact groups may be solved
  // side by side), then one stage in which worker 0 does the uncoloured
  // contact groups in order, then `serial_tail`.
  template <class F, class Tail>
  void run_colour_stages(const SolverGroup& g, F&& per_contact_group, Tail&& serial_tail);
  void make_groups(const IntegrationParameters& params, std::size_t body_count,
                   std::span<const SubstepGroup> substep_groups, bool multibody_links);
  void build_contacts(const NarrowPhase& narrow_phase, std::size_t body_count);
  // Appends the contact groups and colours of solver group `g` from its
  // contacts by list code (0..128).
  template <class ListOf>
  void add_group_contacts(SolverGroup& g, const NarrowPhase& narrow_phase, std::size_t body_count, ListOf&& list_of);
  void integrate_velocities(const SolverGroup& g, float h);
  void integrate_positions(const SolverGroup& g, const IntegrationParameters& group_params, float step_dt);
  // One velocity or stabilisation iteration of solver group `gi`: the
  // soft overlap warm start and batch preparation, joint colours, serial
  // joints with the soft attachments, soft element colours, shape
  // matching and serial soft constraints, contact colours, serial
  // contacts, the soft resweep.
  void iterate(std::uint64_t gi, const SolverGroup& g, const IntegrationParameters& group_params, bool relaxation,
               bool warmstart_joints, bool first_iteration, bool warmstart, float warmstart_coefficient);
  // Joint preparation: keeps the builders when nothing changed, else
  // colours, groups and generates them; then the generic builders and
  // each group's joint ranges.
  void prepare_joints(const IslandJoints& island_joints, const RigidBodySet& bodies,
                      std::span<const RigidBodyHandle> island, const NarrowPhase& narrow_phase, bool warmstart_joints);
  bool joint_cache_holds(const IslandJoints& island_joints, const NarrowPhase& narrow_phase) const;
  void rebuild_joints(const IslandJoints& island_joints, const RigidBodySet& bodies,
                      std::span<const RigidBodyHandle> island, const NarrowPhase& narrow_phase);
  // The joint rows of one builder, prepared for one iteration and solved.
  void solve_simd_joint(std::uint64_t builder, bool relaxation, bool warmstart_joints);
  void solve_single_joint(std::uint64_t builder, bool relaxation, bool warmstart_joints);
  // Asks the processor cache for the records the contact groups after
  // group `i` will read (building and writing back chase them through
  // the heap).
  void prefetch_ahead_of(std::uint64_t i, const NarrowPhase& narrow_phase) const;
  // One contact group of the island's friction model.
  void generate_group(std::uint64_t i, const NarrowPhase& narrow_phase);
  void update_group(std::uint64_t i, const IntegrationParameters& group_params, bool warmstart);
  void solve_group(std::uint64_t i, const IntegrationParameters& group_params, bool relaxation, bool friction);
  void restitution_group(std::uint64_t i);
  bool group_needs_restitution(std::uint64_t i) const;
  void writeback_group(std::uint64_t i, NarrowPhase& narrow_phase) const;
  void write_back_bodies(const IntegrationParameters& params, std::span<const RigidBodyHandle> island,
                         RigidBodySet& bodies, const MultibodyJointSet* multibodies, bool& ccd_needed);

  SolverBodies bodies_;
  // Generic rows and contacts (multibody links), solved by worker 0 with
  // one body group only; their jacobians share `joint_set_`'s buffer.
  std::vector<GenericContactConstraint> generic_contacts_;
  const MultibodyJointSet* solving_multibodies_ = nullptr;
  bool generic_solved_ = false;
  void prepare_generic(const IslandJoints& island_joints, std::span<const RigidBodyHandle> island,
                       const RigidBodySet& bodies, const NarrowPhase& narrow_phase);
  void update_generic_joints(const IntegrationParameters& substep_params);
  void solve_generic_rows(bool relaxation);
  // Solver indices of the cluster proxies in the island's rigid contacts.
  void collect_contact_proxies(const NarrowPhase& narrow_phase, std::span<const RigidBodyHandle> island,
                               const RigidBodySet& bodies);
  std::vector<std::uint32_t> contact_proxies_;
  SoftConstraintsSet soft_;
  StageSync board_;
  std::uint64_t stage_ = 0;
  std::vector<SolverGroup> groups_;
  // Per island position: its solver group (several groups only), and the
  // contacts of each group by list code, kept for their capacity.
  std::vector<std::uint32_t> body_group_;
  std::vector<std::vector<ContactRef>> group_lists_;
  bool gyroscopic_in_use_ = false;
  std::vector<ColorRange> colors_;
  std::vector<std::array<ContactRef, CONTACT_LANES>> lane_refs_;
  std::vector<ContactWithTwistFriction> contacts_;
  std::vector<ContactWithTwistFrictionBuilder> builders_;
  InteractionGrouping grouping_;
  std::vector<ContactWithCoulombFriction> coulomb_contacts_;
  std::vector<ContactWithCoulombFrictionBuilder> coulomb_builders_;
  // The friction model of the current solve and the time already
  // simulated in the current step (moving-surface anchors).
  bool coulomb_ = false;
  float solved_time_ = 0.f;

  // Joint storage: builders, their row ranges and the joint colours
  // (ranges of four-lane builders); rows live in `joint_set_`.
  JointConstraintsSet joint_set_;
  std::vector<JointBuilder> joint_builders_;
  std::vector<SimdJointBuilder> simd_joint_builders_;
  std::vector<IndexRange> joint_row_ranges_;
  std::vector<IndexRange> simd_joint_row_ranges_;
  std::vector<ColorRange> joint_colors_;
  JointColoring joint_coloring_;
  // Per solver group: joint colours, four-lane builders and one-joint
  // builders, kept with the builders.
  struct GroupJointRanges {
    IndexRange joint_colors;
    IndexRange simd_joints;
    IndexRange single_joints;
  };
  std::vector<GroupJointRanges> group_joint_ranges_;
  // Scratch of the rebuild, kept for its capacity.
  std::vector<std::uint64_t> sequential_joints_;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> keyed_joints_;
  std::vector<std::uint64_t> group_joints_;
  // The builder cache.
  bool joint_cache_valid_ = false;
  bool joint_builders_reused_ = false;
  std::uint32_t cached_island_revision_ = 0;
  std::uint32_t cached_joint_revision_ = 0;
  std::vector<std::uint32_t> cached_joint_list_;
  std::vector<IndexRange> cached_group_bodies_;
  ImpulseJointSet* solving_joints_ = nullptr;
  bool counting_ = false;
  std::uint8_t outcome_ = 0;
  std::size_t interaction_count_ = 0;
  std::size_t solver_contact_count_ = 0;
};

}  // namespace kelvo::physics
