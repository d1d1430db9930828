#pragma once
// The staged island solver: solves the awake island's contacts with a
// substepped velocity solver. Per substep: integrate velocities, refresh
// and warm start the contacts for the current poses, run the velocity
// iterations, integrate positions, run stabilisation iterations; after the
// last substep, the restitution pass; then impulses go back to the
// manifolds (warm start of the next step) and velocities and next poses to
// the bodies.
//
// Work is laid out as numbered stages on a work board (`StageSync`) so that
// several workers could share it; the solve runs one worker on the calling
// thread. All arrays live here and are reused from step to step.
//
// Joints are not solved yet: the island's joints add no rows.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/solver/contact_coulomb.hpp"
#include "kelvo/physics/solver/contact_twist.hpp"
#include "kelvo/physics/solver/interaction_grouping.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"
#include "kelvo/physics/solver/solver_records.hpp"
#include "kelvo/physics/solver/stage_sync.hpp"

namespace kelvo::physics {

class RigidBodySet;
class NarrowPhase;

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
  bool solve(const IntegrationParameters& params, std::span<const RigidBodyHandle> island,
             std::span<const SubstepGroup> substep_groups, bool multibody_links, RigidBodySet& bodies,
             NarrowPhase& narrow_phase);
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

private:
  // Claims every chunk of a stage of `total` items for worker 0, then
  // closes the stage.
  template <class F>
  void run_stage(std::uint64_t total, std::uint64_t chunk, F&& body);
  // One stage per colour of group `g` (its contact groups may be solved
  // side by side), then one stage in which worker 0 does the uncoloured
  // contact groups in order.
  template <class F>
  void run_colour_stages(const SolverGroup& g, F&& per_contact_group);
  void make_groups(const IntegrationParameters& params, std::size_t body_count,
                   std::span<const SubstepGroup> substep_groups, bool multibody_links);
  void build_contacts(const NarrowPhase& narrow_phase, std::size_t body_count);
  // Appends the contact groups and colours of solver group `g` from its
  // contacts by list code (0..128).
  template <class ListOf>
  void add_group_contacts(SolverGroup& g, const NarrowPhase& narrow_phase, std::size_t body_count, ListOf&& list_of);
  void integrate_velocities(const SolverGroup& g, float h);
  void integrate_positions(const SolverGroup& g, const IntegrationParameters& group_params, float step_dt);
  void iterate(const SolverGroup& g, const IntegrationParameters& group_params, bool relaxation);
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
                         RigidBodySet& bodies, bool& ccd_needed);

  SolverBodies bodies_;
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
};

}  // namespace kelvo::physics
