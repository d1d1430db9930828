// One island solve: body set-up, contact build, the substep loop and the
// closing write-backs, run as stages of the work board by worker 0.

#include "kelvo/physics/solver/staged_island_solver.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/joint/unit_multibody_joint.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"
#include "kelvo/physics/solver/contact_lane_access.hpp"
#include "kelvo/physics/solver/soft/soft_stages.hpp"

namespace kelvo::physics {

namespace {

// integrate_positions compares the normalized linear velocity cap with this value exactly; a cap
// equal to it switches the linear clamp off.
constexpr float F32_MAX = 3.4028235e38f;
// Divided by the step length this is the angular velocity cap in integrate_positions, about 47
// rad/s for a step of 1/60 s.
constexpr float QUARTER_PI = 0.7853982f;
// Used as the start slot of each claim in run_stage and handed to the soft stages. solve resets
// the board to one partition, so slot 0 is the one that holds the work.
constexpr std::uint64_t WORKER = 0;
// Colours with fewer contacts are solved by worker 0 without a stage.
constexpr std::size_t COLOURED_BUCKET_MIN = 125;

using contact_lanes::mul;

// Explicit gyroscopic term over h in the body's principal frame, keeping
// the angular momentum's length.
Vec3 gyroscopic_update(const SolverBodies& bodies, std::uint64_t p, Vec3 angular, float h) {
  const GyroscopicData& g = bodies.gyroscopic[p];
  // The inertia frame is relative to the body, so the product turns principal axes into world
  // axes. In that frame the inertia is one number per axis and mul can apply it.
  const geometry::Quat q = bodies.poses[p].rotation * g.inertia_frame;
  const Vec3 w = q.inverse_rotate(angular);
  const Vec3 l = mul(g.principal_inertia, w);
  // One explicit Euler step of the torque-free equation, in which angular momentum changes by
  // minus w cross l per unit of time.
  Vec3 l2 = l - geometry::cross(w, l) * h;
  const float n2 = dot(l2, l2);
  // A zero momentum has no direction to rescale, and the division below would be by zero.
  if (n2 == 0.f) return angular;
  // The added term is perpendicular to l, so the step can only lengthen it. With a length of 3 and
  // a term of length 4 the result has length 5; the factor sqrt(9 / 25) = 0.6 brings it back to 3,
  // which keeps the explicit step from adding momentum.
  l2 = l2 * std::sqrt(dot(l, l) / n2);
  return q.rotate(mul(g.inv_principal_inertia, l2));
}

// Building a contact group chases edge, pair, manifold, solver-contact and
// tracked-point records spread over the heap. The build stage asks for
// them ahead, one level of the chain per group of distance: the edges
// (pair records) four groups ahead, the manifold records two ahead (their
// pairs are in cache by then), and the manifolds' solver contacts and
// tracked points of the next group. The misses then overlap the work on
// the current group instead of stalling it.
constexpr std::uint64_t PREFETCH_EDGES_AHEAD = 4;
constexpr std::uint64_t PREFETCH_MANIFOLDS_AHEAD = 2;

void prefetch_edges(const NarrowPhase& narrow_phase, const std::array<ContactRef, CONTACT_LANES>& lanes) {
  const auto& graph = narrow_phase.contact_graph();
  for (const ContactRef& r : lanes) {
    // The range check comes before graph.edge, so a lane whose index has no edge in the graph is
    // passed over.
    if (r.edge >= graph.edge_count()) continue;
    // Just addresses are formed from this reference. Reading a member here would take the very
    // cache miss the prefetch is meant to hide.
    const auto& pair = graph.edge(r.edge).weight;
    __builtin_prefetch(&pair);
    __builtin_prefetch(&pair.clustered_manifolds);
    __builtin_prefetch(&pair.raw_manifolds);
  }
}

// A manifold record spans a few cache lines: its header (normal,
// dominance, body indices) and the vector headers of its points and
// solver contacts.
void prefetch_manifolds(const NarrowPhase& narrow_phase, const std::array<ContactRef, CONTACT_LANES>& lanes) {
  for (const ContactRef& r : lanes) {
    if (r.edge == NO_INDEX) continue;
    // resolve has to read the pair record to find the manifold, which is why prefetch_edges runs
    // for a group before this does.
    const char* m = reinterpret_cast<const char*>(&narrow_phase.resolve(r));
    // The step is 64 bytes from the start of the record, so a record of 200 bytes would be asked
    // for at offsets 0, 64, 128 and 192.
    for (std::size_t line = 0; line < sizeof(PairManifold); line += 64) __builtin_prefetch(m + line);
  }
}

void prefetch_contacts(const NarrowPhase& narrow_phase, const std::array<ContactRef, CONTACT_LANES>& lanes) {
  for (const ContactRef& r : lanes) {
    if (r.edge == NO_INDEX) continue;
    // The data pointers and sizes below are read from the manifold itself, so this pays off after
    // prefetch_manifolds has fetched the record for the same group.
    const PairManifold& m = narrow_phase.resolve(r);
    const char* contacts = reinterpret_cast<const char*>(m.solver_contacts.data());
    const std::size_t contact_bytes = m.solver_contacts.size() * sizeof(ManifoldSolverContact);
    for (std::size_t at = 0; at < contact_bytes; at += 64) __builtin_prefetch(contacts + at);
    const char* points = reinterpret_cast<const char*>(m.points.data());
    const std::size_t point_bytes = m.points.size() * sizeof(m.points[0]);
    for (std::size_t at = 0; at < point_bytes; at += 64) __builtin_prefetch(points + at);
    // The solver words lie in an array of their own with one entry per point, so they need a
    // separate loop with their own element size.
    const char* words = reinterpret_cast<const char*>(m.points.solver_words());
    const std::size_t word_bytes = m.points.size() * sizeof(geometry::SolverWords);
    for (std::size_t at = 0; at < word_bytes; at += 64) __builtin_prefetch(words + at);
  }
}

// A length whose square overflows f32 (components beyond about 1.8e19)
// is measured on the vector scaled by its largest component first, so a
// huge velocity is capped in its own direction instead of read as an
// infinite length and scaled to zero.
Vec3 clamp_length(Vec3 v, float max) {
  const float n2 = geometry::norm_squared(v);
  if (std::isfinite(n2)) {
    const float n = std::sqrt(n2);
    // The comparison also guards the division: a zero vector has n = 0, which is not above a cap
    // of 0. For (6, 8, 0) and a cap of 5 the length is 10 and the result (3, 4, 0).
    return n > max ? v * (max / n) : v;
  }
  const float largest = std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
  if (!std::isfinite(largest)) return v;  // non-finite bodies are quarantined, not clamped
  // The largest component becomes 1 in size, so the length of unit lies between 1 and about 1.73
  // and can neither overflow nor be zero.
  const Vec3 unit = v / largest;
  return unit * (max / geometry::norm(unit));
}

}  // namespace

// Claims chunks until the board has none left, runs body on their items, then closes the stage
// with the number of items done. On the single partition set up by solve, 10 items in chunks of 4
// are claimed as 0-4, 4-8 and 8-10, in rising order. A total of 0 never calls body, and a return
// inside body ends just that item. stage_ has to follow the board, because claim_chunk gives
// nothing for a tag that differs from the one in the slot.
template <class F>
void StagedIslandSolver::run_stage(std::uint64_t total, std::uint64_t chunk, F&& body) {
  std::uint64_t processed = 0;
  while (auto r = board_.claim_chunk(static_cast<std::uint32_t>(stage_), 0, total, chunk, WORKER)) {
    for (std::uint64_t i = r->first; i < r->second; ++i) body(i);
    processed += r->second - r->first;
  }
  stage_ = board_.finish_stage(stage_, processed, total);
}

// Each colour is a stage of its own and ends before the next begins, since contacts of different
// colours may share a body. The uncoloured groups and serial_tail follow as a single item, so they
// run strictly one after another. serial_tail runs once even when the solver group has no
// contacts. The indices passed to per_contact_group count from the start of lane_refs_, not from
// the start of the colour.
template <class F, class Tail>
void StagedIslandSolver::run_colour_stages(const SolverGroup& g, F&& per_contact_group, Tail&& serial_tail) {
  for (std::uint64_t k = g.colors.start; k < g.colors.end; ++k) {
    const ColorRange& c = colors_[k];
    run_stage(c.end_group - c.first_group, constraint_stage_chunk(c.end_group - c.first_group, 1),
              [&](std::uint64_t i) { per_contact_group(c.first_group + i); });
  }
  run_stage(1, 1, [&](std::uint64_t) {
    for (std::uint64_t i = g.uncolored.start; i < g.uncolored.end; ++i) per_contact_group(i);
    serial_tail();
  });
}

// Every branch adds at least one group, so code after this call may use groups_[0]. With 4 solver
// iterations, 2 additional ones and a step of 0.012 s, a group gets 6 substeps of 0.002 s.
void StagedIslandSolver::make_groups(const IntegrationParameters& params, std::size_t body_count,
                                     std::span<const SubstepGroup> substep_groups, bool multibody_links) {
  groups_.clear();
  auto add = [&](IndexRange bodies, std::uint64_t extra_substeps, std::uint64_t extra_iterations) {
    SolverGroup g;
    g.bodies = bodies;
    g.substeps = params.num_solver_iterations + extra_substeps;
    g.pgs_iterations = params.num_internal_pgs_iterations + extra_iterations;
    // No substep runs for a group without substeps; its bodies still read
    // a finite length for their increments.
    g.substep_dt = g.substeps == 0 ? 0.f : params.dt / static_cast<float>(g.substeps);
    groups_.push_back(g);
  };
  const IndexRange all{0, body_count};
  if (substep_groups.empty()) {
    add(all, 0, 0);
  } else if (substep_groups.size() == 1) {
    // A lone substep group is widened to the whole island, whatever its own start and end say.
    add(all, substep_groups[0].additional_solver_iterations, substep_groups[0].additional_pgs_iterations);
  } else if (multibody_links) {
    // A multibody's links are solved together with everything they touch.
    std::uint32_t iterations = 0;
    // The bodies stay in one group, which solve also relies on: it solves generic rows and
    // contacts just when there is a single group. The additional iterations are the largest that a
    // substep group asks for.
    for (const SubstepGroup& sg : substep_groups) iterations = std::max(iterations, sg.additional_pgs_iterations);
    add(all, substep_groups[0].additional_solver_iterations, iterations);
  } else {
    for (const SubstepGroup& sg : substep_groups)
      add({sg.start, sg.end}, sg.additional_solver_iterations, sg.additional_pgs_iterations);
  }
  // With a single group the table stays empty, and the lookups in build_contacts and
  // rebuild_joints take a body missing from it as group 0.
  body_group_.clear();
  if (groups_.size() < 2) return;
  body_group_.assign(body_count, NO_INDEX);
  // The first group that covers a body keeps it, since later groups find its entry already set.
  // Bodies outside the ranges stay at NO_INDEX, and the part of a range past body_count is
  // ignored.
  for (std::uint32_t gi = 0; gi < groups_.size(); ++gi)
    for (std::uint64_t k = groups_[gi].bodies.start; k < groups_[gi].bodies.end && k < body_count; ++k)
      if (body_group_[k] == NO_INDEX) body_group_[k] = gi;
}

// Appends the contacts of one solver group to lane_refs_ in a fixed order: large colours, small
// colours, packed uncoloured contacts, then single ones. g.colors marks the entries of colors_
// made here, g.uncolored covers the last three parts of lane_refs_, and g.contact_groups covers
// the whole stretch. The groups must therefore be added one after another, without other pushes to
// lane_refs_ in between.
template <class ListOf>
void StagedIslandSolver::add_group_contacts(SolverGroup& g, const NarrowPhase& narrow_phase, std::size_t body_count,
                                            ListOf&& list_of) {
  auto push_lanes = [&](std::span<const ContactRef> list) {
    for (std::size_t i = 0; i < list.size(); i += CONTACT_LANES) {
      // Lanes past the end of the list keep a default ContactRef. Six contacts give two groups,
      // the second with two unused lanes.
      std::array<ContactRef, CONTACT_LANES> lanes{};
      for (std::size_t k = 0; k < CONTACT_LANES && i + k < list.size(); ++k) lanes[k] = list[i + k];
      lane_refs_.push_back(lanes);
    }
  };
  g.contact_groups.start = lane_refs_.size();
  g.colors.start = colors_.size();
  // A colour big enough to be worth a stage of its own: no two contacts
  // share a dynamic body, so four at a time form one group.
  for (std::uint32_t c = 0; c < UNCOLOURED_BUCKET; ++c) {
    const std::span<const ContactRef> list = list_of(c);
    // Together with the opposite test in the second loop this puts each colour in exactly one of
    // the two parts. The smallest colour that gets a stage has 125 contacts, which makes 32 lane
    // groups.
    if (list.size() < COLOURED_BUCKET_MIN) continue;
    const std::uint64_t first = lane_refs_.size();
    push_lanes(list);
    colors_.push_back(ColorRange{static_cast<std::uint8_t>(c), first, lane_refs_.size()});
  }
  g.colors.end = colors_.size();
  g.uncolored.start = lane_refs_.size();
  // Small colours keep their four-at-a-time groups but are solved in order
  // by worker 0 with the uncoloured contacts.
  for (std::uint32_t c = 0; c < UNCOLOURED_BUCKET; ++c) {
    const std::span<const ContactRef> list = list_of(c);
    if (!list.empty() && list.size() < COLOURED_BUCKET_MIN) push_lanes(list);
  }
  // Uncoloured contacts may share bodies: those that can are packed four
  // to a group of disjoint bodies, the rest take one lane each.
  grouping_.group_manifolds(body_count, narrow_phase, list_of(UNCOLOURED_BUCKET));
  // push_lanes cuts the list every CONTACT_LANES entries, so simd_interactions must hold its
  // contacts in full runs of disjoint bodies, back to back.
  push_lanes(grouping_.simd_interactions);
  for (const ContactRef& r : grouping_.nongrouped_interactions) {
    std::array<ContactRef, CONTACT_LANES> lanes{};
    lanes[0] = r;
    lane_refs_.push_back(lanes);
  }
  g.uncolored.end = g.contact_groups.end = lane_refs_.size();
}

// Fills lane_refs_ and colors_ for the solver groups, then sizes the constraint arrays to match.
// It needs the groups and body_group_ from make_groups.
void StagedIslandSolver::build_contacts(const NarrowPhase& narrow_phase, std::size_t body_count) {
  colors_.clear();
  lane_refs_.clear();
  // With one group the lists of the narrow phase can be read in place, without sorting them by
  // group first.
  if (groups_.size() == 1) {
    add_group_contacts(groups_[0], narrow_phase, body_count, [&](std::uint32_t code) -> std::span<const ContactRef> {
      return narrow_phase.contact_ref_list(code);
    });
  } else {
    // Each contact goes to the later group of its two bodies, so that a
    // body asking for more substeps drives the contacts it takes part in.
    constexpr std::size_t LISTS = UNCOLOURED_BUCKET + 1;
    if (group_lists_.size() < groups_.size() * LISTS) group_lists_.resize(groups_.size() * LISTS);
    // The table of lists grows but does not shrink, so this also empties lists left by an earlier
    // solve with more groups. Clearing them one by one keeps their storage.
    for (std::vector<ContactRef>& l : group_lists_) l.clear();
    // A body without an entry counts as group 0, the lowest, so in the maximum below it never
    // draws a contact away from the group of the other body.
    auto group_of = [&](std::uint32_t solver_body) -> std::uint32_t {
      if (solver_body >= body_group_.size() || body_group_[solver_body] == NO_INDEX) return 0;
      return body_group_[solver_body];
    };
    for (std::uint32_t code = 0; code < LISTS; ++code)
      for (const ContactRef& r : narrow_phase.contact_ref_list(code)) {
        const PairManifold& m = narrow_phase.resolve(r);
        const std::uint32_t gi = std::max(group_of(m.solver_body1), group_of(m.solver_body2));
        // Each solver group owns LISTS lists in a row, one per colour and the uncoloured one last,
        // so the lists of group 1 begin right after those of group 0.
        group_lists_[gi * LISTS + code].push_back(r);
      }
    for (std::size_t gi = 0; gi < groups_.size(); ++gi)
      add_group_contacts(groups_[gi], narrow_phase, body_count, [&](std::uint32_t code) -> std::span<const ContactRef> {
        return group_lists_[gi * LISTS + code];
      });
  }
  // Only the arrays of the friction model in use are sized. coulomb_ therefore must not change
  // between here and the impulse write-back. Each array gets one element per lane group, so one
  // index reaches the refs, the builder and the constraint alike.
  if (coulomb_) {
    contacts_.clear();
    builders_.clear();
    coulomb_contacts_.resize(lane_refs_.size());
    coulomb_builders_.resize(lane_refs_.size());
  } else {
    coulomb_contacts_.clear();
    coulomb_builders_.clear();
    contacts_.resize(lane_refs_.size());
    builders_.resize(lane_refs_.size());
  }
}

// The offsets are added to i rather than taken from n, so a short list cannot wrap the unsigned
// values. With 6 groups and i = 3, index 7 is out of range and no edges are fetched, while the
// manifolds of group 5 and the contacts of group 4 are.
void StagedIslandSolver::prefetch_ahead_of(std::uint64_t i, const NarrowPhase& narrow_phase) const {
  const std::uint64_t n = lane_refs_.size();
  if (i + PREFETCH_EDGES_AHEAD < n) prefetch_edges(narrow_phase, lane_refs_[i + PREFETCH_EDGES_AHEAD]);
  if (i + PREFETCH_MANIFOLDS_AHEAD < n) prefetch_manifolds(narrow_phase, lane_refs_[i + PREFETCH_MANIFOLDS_AHEAD]);
  if (i + 1 < n) prefetch_contacts(narrow_phase, lane_refs_[i + 1]);
}

// Reads bodies_, so the body initialisation stage has to be complete before the first call.
void StagedIslandSolver::generate_group(std::uint64_t i, const NarrowPhase& narrow_phase) {
  if (coulomb_)
    coulomb_builders_[i].generate(lane_refs_[i], narrow_phase, bodies_, coulomb_contacts_[i]);
  else
    builders_[i].generate(lane_refs_[i], narrow_phase, bodies_, contacts_[i]);
}

// Rebuilds one contact group for the current substep. With warmstart it also applies impulses to
// bodies_ right away, so calls with it go colour by colour through run_colour_stages. Without it
// the groups can share one stage with the joint builders.
void StagedIslandSolver::update_group(std::uint64_t i, const IntegrationParameters& gp, bool warmstart) {
  if (coulomb_) {
    coulomb_builders_[i].update(gp, solved_time_, bodies_, coulomb_contacts_[i]);
    if (warmstart) coulomb_contacts_[i].warmstart(bodies_);
  } else {
    builders_[i].update(gp, bodies_, contacts_[i]);
    if (warmstart) contacts_[i].warmstart(bodies_);
  }
}

// In a relaxation iteration the bias is taken out before the solve, on every such call. The
// Coulomb builder also needs solved_time_, which solve must have moved to the end of the substep
// by then.
void StagedIslandSolver::solve_group(std::uint64_t i, const IntegrationParameters& gp, bool relaxation, bool friction) {
  if (coulomb_) {
    if (relaxation) coulomb_builders_[i].update_without_bias(gp, solved_time_, bodies_, coulomb_contacts_[i]);
    coulomb_contacts_[i].solve(bodies_, true, friction);
  } else {
    if (relaxation) builders_[i].update_without_bias(gp, bodies_, contacts_[i]);
    contacts_[i].solve(bodies_, true, friction);
  }
}

void StagedIslandSolver::restitution_group(std::uint64_t i) {
  if (coulomb_)
    coulomb_builders_[i].solve_restitution(coulomb_contacts_[i], bodies_);
  else
    builders_[i].solve_restitution(contacts_[i], bodies_);
}

// solve asks this once per group after generate_group, and leaves the restitution stages out when
// neither these groups nor the generic contacts need them.
bool StagedIslandSolver::group_needs_restitution(std::uint64_t i) const {
  return coulomb_ ? coulomb_builders_[i].needs_restitution() : builders_[i].needs_restitution();
}

void StagedIslandSolver::writeback_group(std::uint64_t i, NarrowPhase& narrow_phase) const {
  if (coulomb_)
    coulomb_contacts_[i].writeback_impulses(narrow_phase);
  else
    contacts_[i].writeback_impulses(narrow_phase);
}

namespace {

// Item l of a per-body stage: the group's bodies, then its extra (soft
// particle) bodies.
std::uint64_t body_item(const SolverGroup& g, std::uint64_t l) {
  // With bodies 10 to 12 and extra bodies 50 to 51, items 0 to 4 map to 10, 11, 12, 50 and 51.
  return l < g.bodies.size() ? g.bodies.start + l : g.extra_bodies.start + (l - g.bodies.size());
}

}  // namespace

// Begins a substep by adding the increments to the velocities; the gyroscopic term then works on
// the angular velocity that already includes them.
void StagedIslandSolver::integrate_velocities(const SolverGroup& g, float h) {
  run_stage(g.bodies.size() + g.extra_bodies.size(), BODY_STAGE_CHUNK, [&](std::uint64_t l) {
    const std::uint64_t p = body_item(g, l);
    SolverVel& v = bodies_.velocities[p];
    v.linear = v.linear + bodies_.increments[p].linear;
    v.angular = v.angular + bodies_.increments[p].angular;
    // gyroscopic_in_use_ is tested first, so bodies_.gyroscopic is not indexed when the body
    // preparation reported no use of it.
    if (gyroscopic_in_use_ && bodies_.gyroscopic[p].enabled) v.angular = gyroscopic_update(bodies_, p, v.angular, h);
  });
  // Worker 0's extra item: the multibodies' generalised increments.
  std::vector<float>& gv = bodies_.generalized_velocities;
  // This runs after the stage has closed. The increments must be at least as long as the
  // generalised velocities; with no multibodies both loops and work vanish.
  for (std::size_t k = 0; k < gv.size(); ++k) gv[k] += bodies_.generalized_increments[k];
}

void StagedIslandSolver::integrate_positions(const SolverGroup& g, const IntegrationParameters& gp, float step_dt) {
  const float h = gp.dt;
  const bool clamp_linear = gp.normalized_max_linear_velocity != F32_MAX;
  const float max_linear = gp.normalized_max_linear_velocity * gp.length_unit;
  // The cap is taken over the whole step, so a clamped body turns by at most 45 degrees per step
  // however many substeps there are; with 4 substeps that is 11.25 degrees in each. A step of zero
  // gives a cap of 0 instead of a division by zero.
  const float max_angular = step_dt == 0.f ? 0.f : QUARTER_PI / step_dt;
  run_stage(g.bodies.size() + g.extra_bodies.size(), BODY_STAGE_CHUNK, [&](std::uint64_t l) {
    const std::uint64_t p = body_item(g, l);
    SolverVel& v = bodies_.velocities[p];
    if (clamp_linear) v.linear = clamp_length(v.linear, max_linear);
    if ((bodies_.flags[p] & SOLVER_FLAG_NO_ANGULAR_CLAMP) == 0) v.angular = clamp_length(v.angular, max_angular);
    SolverPose& pose = bodies_.poses[p];
    const geometry::Quat q = pose.rotation;
    // The angular velocity as a quaternion with w = 0, times the rotation, is twice the rate of
    // change of the rotation. The other half comes from s.
    const geometry::Quat dq = geometry::Quat{v.angular.x, v.angular.y, v.angular.z, 0.f} * q;
    const float s = h * 0.5f;
    // Adding the rate is a first-order step that leaves the unit sphere, so the result is
    // normalised before other code rotates vectors with it.
    pose.rotation = geometry::normalize(geometry::Quat{q.x + dq.x * s, q.y + dq.y * s, q.z + dq.z * s, q.w + dq.w * s});
    pose.center = pose.center + v.linear * h;
  });
}

namespace {

// One iteration over a builder's rows: without bias in the stabilisation
// iterations, warm started in the first velocity iteration, then solved.
template <class Row>
void solve_joint_rows(std::vector<Row>& rows, IndexRange range, std::span<SolverVel> velocities, bool relaxation,
                      bool warmstart_joints) {
  // A builder can own several rows. They lie next to each other, so the range is handed over as
  // one block.
  Row::solve_block(std::span<Row>(rows).subspan(range.start, range.size()), velocities, relaxation, warmstart_joints);
}

}  // namespace

// The builder index selects a range in simd_joint_row_ranges_, which rebuild_joints filled in step
// with simd_joint_builders_. The two must keep the same length and order.
void StagedIslandSolver::solve_simd_joint(std::uint64_t builder, bool relaxation, bool warmstart_joints) {
  solve_joint_rows(joint_set_.simd_rows, simd_joint_row_ranges_[builder], bodies_.velocities, relaxation,
                   warmstart_joints);
}

void StagedIslandSolver::solve_single_joint(std::uint64_t builder, bool relaxation, bool warmstart_joints) {
  solve_joint_rows(joint_set_.rows, joint_row_ranges_[builder], bodies_.velocities, relaxation, warmstart_joints);
}

// Sets up the joint rows and contacts that involve multibodies. Without multibodies both lists are
// left empty, so a previous solve leaves nothing behind in them.
void StagedIslandSolver::prepare_generic(const IslandJoints& ij, std::span<const RigidBodyHandle> island,
                                         const RigidBodySet& bodies, const NarrowPhase& narrow_phase) {
  generic_contacts_.clear();
  joint_set_.generic_rows.clear();
  if (solving_multibodies_ == nullptr) return;
  if (ij.joints == nullptr) joint_set_.multibody_joints.clear();
  joint_set_.build_generic_builders(island, bodies, *solving_multibodies_, ij.joints, &bodies_);
  // Joint and contact jacobians share one buffer, and this finds the first place after those of
  // the joints. A builder takes 2 * ndofs values per row: one that starts at 12 with 3 degrees of
  // freedom and 2 rows ends at 24. The maximum is used, so the builders need not be in buffer
  // order.
  std::size_t jacobian_counter = 0;
  for (const GenericJointBuilder& b : joint_set_.generic_builders)
    if (b.tag != GenericJointBuilder::EMPTY)
      jacobian_counter = std::max<std::size_t>(jacobian_counter, b.first_jacobian + 2 * b.ndofs * b.row_count);
  init_generic_contacts(generic_contacts_, narrow_phase.contact_ref_list(MULTIBODY_BUCKET), narrow_phase, bodies,
                        *solving_multibodies_, bodies_, joint_set_.generic_jacobians, jacobian_counter);
}

// solve calls this at the start of each substep, before the first iteration, because the rows
// depend on the current poses.
void StagedIslandSolver::update_generic_joints(const IntegrationParameters& gp) {
  for (const GenericJointBuilder& b : joint_set_.generic_builders)
    b.update(gp, *solving_multibodies_, bodies_, joint_set_.generic_jacobians, joint_set_.generic_rows);
}

// The replaced right-hand side stays in the row after the call. The biased iterations of the next
// substep therefore depend on update_generic_joints running first.
void StagedIslandSolver::solve_generic_rows(bool relaxation) {
  for (GenericJointRow& row : joint_set_.generic_rows) {
    // The stabilisation iterations see no position bias.
    if (relaxation) row.rhs = row.rhs_wo_bias;
    row.solve(joint_set_.generic_jacobians, bodies_.velocities, bodies_.generalized_velocities);
  }
}

// One pass over the constraints of a solver group. Joints come first, then the soft elements, then
// the contacts, and last the soft resweep and the end of the coupling. Each stage closes before
// the next starts, so later constraints work on the velocities that earlier ones left. solve calls
// this with relaxation false before the poses move and with true afterwards.
void StagedIslandSolver::iterate(std::uint64_t gi, const SolverGroup& g, const IntegrationParameters& gp,
                                 bool relaxation, bool warmstart_joints, bool first_iteration, bool warmstart,
                                 float warmstart_coefficient) {
  const SoftPass pass{relaxation, first_iteration, warmstart, warmstart_coefficient, gp.soft_bodies.resweep_strain};
  const SoftStageWorker worker{&board_, WORKER};
  soft_stages::overlap_warmstart(soft_, gi, bodies_, worker, stage_, pass);
  soft_stages::batch_preparation(soft_, gi, bodies_, worker, stage_, pass);
  // The result must reach coupling_finish at the end of this same iteration, which pairs with this
  // call.
  const bool coupled = soft_stages::coupling_prepare(soft_, gi, bodies_, worker, stage_);
  // Joint colours: no two joints of a colour share a moving body.
  for (std::uint64_t k = g.joint_colors.start; k < g.joint_colors.end; ++k) {
    // These ranges count four-lane builders, not joints; the joints built singly are handled in
    // the serial item below.
    const ColorRange& c = joint_colors_[k];
    const std::uint64_t n = c.end_group - c.first_group;
    run_stage(n, constraint_stage_chunk(n, 1),
              [&](std::uint64_t i) { solve_simd_joint(c.first_group + i, relaxation, warmstart_joints); });
  }
  // The joints outside the colours, in order, then the soft attachments
  // (they may pull on jointed bodies), by worker 0.
  const bool attachments = soft_stages::has_attachments(soft_, gi, pass);
  // The stage is left out when it would have nothing to do. Inside it the single joints, the
  // attachments and the generic rows run one after another, so they may share bodies.
  if (g.single_joints.size() > 0 || attachments || (generic_solved_ && !joint_set_.generic_rows.empty()))
    run_stage(1, 1, [&](std::uint64_t) {
      for (std::uint64_t i = g.single_joints.start; i < g.single_joints.end; ++i)
        solve_single_joint(i, relaxation, warmstart_joints);
      if (attachments) soft_stages::solve_attachments(soft_, gi, bodies_, pass);
      if (generic_solved_) solve_generic_rows(relaxation);
    });
  soft_stages::element_colours(soft_, gi, bodies_, worker, stage_, pass);
  soft_stages::shape_matching(soft_, gi, bodies_, worker, stage_, pass);
  soft_stages::serial_constraints(soft_, gi, bodies_, worker, stage_, pass);
  // Friction is solved in the relaxation (stabilisation) iterations, which
  // see no drift correction; the biased iterations solve it only when asked
  // to or when there is no relaxation to do it.
  const bool friction =
      relaxation || gp.friction_in_bias_pass || gp.num_internal_stabilization_iterations == 0;
  // Rigid contact colours, the soft contact batches, then worker 0's
  // uncoloured rigid contacts and the soft contacts' serial tail.
  // The soft contacts' warm start comes first, so the rigid contacts see
  // the load of the soft bodies resting on their bodies.
  const SoftPass contact_pass = soft_stages::contact_warmstart(soft_, gi, bodies_, worker, stage_, pass, gp);
  // Uses the same colours as the warm start, so two lane groups that run in one stage do not write
  // the same dynamic body.
  for (std::uint64_t k = g.colors.start; k < g.colors.end; ++k) {
    const ColorRange& c = colors_[k];
    run_stage(c.end_group - c.first_group, constraint_stage_chunk(c.end_group - c.first_group, 1),
              [&](std::uint64_t i) { solve_group(c.first_group + i, gp, relaxation, friction); });
  }
  const bool soft_batches = soft_stages::contact_batches(soft_, gi, bodies_, worker, stage_, contact_pass, gp);
  run_stage(1, 1, [&](std::uint64_t) {
    // These groups may share bodies with one another, so their order within this one item is part
    // of the result.
    for (std::uint64_t i = g.uncolored.start; i < g.uncolored.end; ++i) solve_group(i, gp, relaxation, friction);
    soft_stages::serial_contacts(soft_, gi, bodies_, contact_pass, gp, soft_batches);
    if (generic_solved_)
      for (GenericContactConstraint& c : generic_contacts_) {
        // The bias has to go before the solve below, as solve_group does for the ordinary
        // contacts.
        if (relaxation) c.remove_bias();
        c.solve(joint_set_.generic_jacobians, bodies_, true, friction);
      }
  });
  soft_stages::resweep(soft_, gi, bodies_, worker, stage_, pass);
  soft_stages::coupling_finish(soft_, gi, bodies_, worker, stage_, coupled);
}

namespace {

// Bits 3 to 5 of an axis mask, the three above the linear axes.
constexpr std::uint8_t JOINT_ANGULAR_AXES = 0x38;

// Joints whose rows the four-lane assembly cannot build: free motors,
// coupled limits, and angular rows on a cluster frame that cannot turn.
bool joint_needs_single_builder(const ImpulseJoint& j, const RigidBodySet& bodies) {
  const GenericJoint& d = j.data;
  // A motor on a locked axis does not count: with locked axes 0x07, a motor on 0x01 leaves 0, but
  // a motor on 0x08 remains set and asks for the single builder. A limit counts here when its axis
  // is coupled.
  if (((d.motor_axes & ~d.locked_axes) | (d.limit_axes & d.coupled_axes)) != 0) return true;
  // Without angular rows the inertia of the bodies' frames does not matter, so the two lookups can
  // be skipped.
  if (((d.locked_axes | d.limit_axes | d.motor_axes | d.coupled_axes) & JOINT_ANGULAR_AXES) == 0) return false;
  const RigidBody* b1 = bodies.get(j.body1);
  const RigidBody* b2 = bodies.get(j.body2);
  // A body that is not found does not force the single builder by itself.
  return (b1 != nullptr && soft_frame_without_inertia(*b1)) || (b2 != nullptr && soft_frame_without_inertia(*b2));
}

}  // namespace

// Tells whether the joint builders of the last rebuild still fit this island. The cheap revision
// tests come first, the walk over the joints last. ij.joints is dereferenced without a test, so
// the caller must have ruled out null, as prepare_joints does.
bool StagedIslandSolver::joint_cache_holds(const IslandJoints& ij, const NarrowPhase& narrow_phase) const {
  namespace d = interaction_grouping_detail;
  if (!joint_cache_valid_ || ij.island_revision != cached_island_revision_ ||
      ij.joint_revision != cached_joint_revision_)
    return false;
  // The order of the list counts as well as its content, since the builders were laid out from it.
  if (!std::equal(ij.list.begin(), ij.list.end(), cached_joint_list_.begin(), cached_joint_list_.end())) return false;
  if (groups_.size() != cached_group_bodies_.size()) return false;
  // Joints are sorted into solver groups by their bodies, so the row ranges would be wrong for
  // groups with other body ranges.
  for (std::size_t g = 0; g < groups_.size(); ++g)
    if (!(groups_[g].bodies == cached_group_bodies_[g])) return false;
  const std::span<const ColourMask> masks = narrow_phase.colour_masks();
  for (const std::uint32_t e : ij.list) {
    if (e >= ij.joints->graph().edge_count()) return false;
    const ImpulseJoint& j = ij.joints->joint_at(e);
    const std::uint8_t c = j.solver_tag;
    // A joint without a colour makes the answer no, so an island that has one rebuilds its joints
    // in every solve and colours them afresh.
    if (c >= NO_COLOUR) return false;
    // The masks can change while the joints stay the same. If a joint has colour 5 and the mask of
    // one of its bodies now contains 5, the old colouring clashes and cannot be kept.
    if (d::has(d::mask_of(masks, j.body1.index), c) || d::has(d::mask_of(masks, j.body2.index), c)) return false;
  }
  return true;
}

// Colours the joints, then sorts them by solver group, colour and shape into four-lane builders or
// single ones. The row storage follows once the builders have counted their rows. The final lines
// record the inputs that joint_cache_holds compares, so a new input to this method needs a
// matching entry there.
void StagedIslandSolver::rebuild_joints(const IslandJoints& ij, const RigidBodySet& bodies,
                                        std::span<const RigidBodyHandle> island, const NarrowPhase& narrow_phase) {
  ImpulseJointSet& joints = *ij.joints;
  joint_builders_.clear();
  simd_joint_builders_.clear();
  joint_row_ranges_.clear();
  simd_joint_row_ranges_.clear();
  joint_colors_.clear();
  group_joint_ranges_.assign(groups_.size(), GroupJointRanges{});
  // Joints that belong to multibodies are split off here, and just the ordinary ones go on to the
  // colouring.
  if (ij.multibodies != nullptr) {
    categorize_joints(joints, ij.list, *ij.multibodies, joint_set_.ordinary_joints, joint_set_.multibody_joints);
  } else {
    joint_set_.ordinary_joints.assign(ij.list.begin(), ij.list.end());
    joint_set_.multibody_joints.clear();
  }
  joint_coloring_.color_joints(
      island.size(), joint_set_.ordinary_joints,
      [&](std::uint64_t e) -> ImpulseJoint& { return joints.joint_at_mut(static_cast<std::uint32_t>(e)); },
      narrow_phase.colour_masks());

  // With several solver groups a joint goes with the later group of its
  // two bodies; a body without a solver body, or outside every group,
  // counts as group 0.
  auto group_of_body = [&](std::uint32_t s) -> std::uint32_t {
    if (s >= body_group_.size() || body_group_[s] == NO_INDEX) return 0;
    return body_group_[s];
  };
  auto group_of_joint = [&](std::uint64_t e) -> std::uint32_t {
    const ImpulseJoint& j = joints.joint_at(static_cast<std::uint32_t>(e));
    return std::max(group_of_body(j.solver_bodies[0]), group_of_body(j.solver_bodies[1]));
  };

  // Both counters run on through all the solver groups. generate advances them, and the difference
  // is the builder's range: a joint that adds 3 rows at count 4 owns rows 4 to 7, end excluded.
  std::uint64_t simd_rows = 0;
  std::uint64_t single_rows = 0;
  const std::size_t colours = joint_coloring_.group_colors.size();
  for (std::uint32_t gi = 0; gi < groups_.size(); ++gi) {
    GroupJointRanges& ranges = group_joint_ranges_[gi];
    ranges.joint_colors.start = joint_colors_.size();
    ranges.simd_joints.start = simd_joint_builders_.size();
    sequential_joints_.clear();
    for (std::size_t ci = 0; ci < colours; ++ci) {
      const std::uint8_t colour = joint_coloring_.group_colors[ci];
      group_joints_.clear();
      // group_offsets holds one entry more than there are colours; the joints of colour ci lie
      // between entry ci and entry ci + 1.
      for (std::uint64_t k = joint_coloring_.group_offsets[ci]; k < joint_coloring_.group_offsets[ci + 1]; ++k) {
        const std::uint64_t e = joint_coloring_.sorted_joints[k];
        if (groups_.size() == 1 || group_of_joint(e) == gi) group_joints_.push_back(e);
      }
      // Joints without a colour may share bodies, and small colours are not worth a stage. Both go
      // to the list that worker 0 solves in order, where sharing does no harm.
      if (colour >= NO_COLOUR || group_joints_.size() < JOINT_COLOUR_GROUPED_MIN) {
        sequential_joints_.insert(sequential_joints_.end(), group_joints_.begin(), group_joints_.end());
        continue;
      }
      keyed_joints_.clear();
      for (const std::uint64_t e : group_joints_) {
        const ImpulseJoint& j = joints.joint_at(static_cast<std::uint32_t>(e));
        if (joint_needs_single_builder(j, bodies)) {
          sequential_joints_.push_back(e);
          continue;
        }
        // Joints of one shape have the same key. The low byte holds the locked axes, the next the
        // limited axes that are not locked: locked 0x07 and limited 0x09 give 0x0807. The bit for
        // axis 0 drops out of the limits because it is locked anyway.
        const std::uint32_t key = std::uint32_t{j.data.locked_axes} |
                                  (std::uint32_t{static_cast<std::uint8_t>(j.data.limit_axes & ~j.data.locked_axes)} << 8);
        keyed_joints_.emplace_back(key, e);
      }
      // The sort is stable, so joints of one shape keep their order from the colouring and the
      // same input gives the same lanes.
      std::stable_sort(keyed_joints_.begin(), keyed_joints_.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      ColorRange range{colour, simd_joint_builders_.size(), simd_joint_builders_.size()};
      for (std::size_t run = 0; run < keyed_joints_.size();) {
        std::size_t run_end = run;
        while (run_end < keyed_joints_.size() && keyed_joints_[run_end].first == keyed_joints_[run].first) ++run_end;
        // Four lanes of one shape; lanes past the run's end repeat the
        // group's first joint (same body, same update, stored twice).
        for (std::size_t g = run; g < run_end; g += JOINT_LANES) {
          // A run of six joints j0 to j5 gives the lanes j0 j1 j2 j3 and then j4 j5 j4 j4. The
          // zero index from the initialiser is always overwritten, so it does not stand for a
          // joint.
          std::array<std::uint64_t, JOINT_LANES> lanes{};
          for (std::size_t l = 0; l < JOINT_LANES; ++l)
            lanes[l] = g + l < run_end ? keyed_joints_[g + l].second : keyed_joints_[g].second;
          const std::uint64_t first = simd_rows;
          simd_joint_builders_.emplace_back();
          SimdJointBuilder::generate(joints, bodies, lanes, simd_joint_builders_.back(), simd_rows);
          // One range is pushed per builder, right after it is generated, which keeps the two
          // arrays in step.
          simd_joint_row_ranges_.push_back({first, simd_rows});
        }
        run = run_end;
      }
      range.end_group = simd_joint_builders_.size();
      // If all joints of the colour went to the single builders, no range is recorded and iterate
      // runs no empty stage for it.
      if (range.end_group > range.first_group) joint_colors_.push_back(range);
    }
    ranges.joint_colors.end = joint_colors_.size();
    ranges.simd_joints.end = simd_joint_builders_.size();
    ranges.single_joints.start = joint_builders_.size();
    // These come after the colours of the group, in the order in which the colours were visited.
    // Their builders lie together, so one range per group describes them.
    for (const std::uint64_t e : sequential_joints_) {
      const std::uint64_t first = single_rows;
      joint_builders_.emplace_back();
      JointBuilder::generate(joints, bodies, e, joint_builders_.back(), single_rows);
      joint_row_ranges_.push_back({first, single_rows});
    }
    ranges.single_joints.end = joint_builders_.size();
  }
  // Rows the assembly does not build stay inert: no joint, no body, zero
  // jacobians and bounds.
  joint_set_.rows.assign(single_rows, JointRow{});
  // The storage can be sized only now, because the totals are known once the last builder is
  // generated. Each substep's builder updates then write into it.
  joint_set_.simd_rows.assign(simd_rows, SimdJointRow{});

  // Set at the end, when builders, ranges and rows agree with the inputs stored below.
  joint_cache_valid_ = true;
  cached_island_revision_ = ij.island_revision;
  cached_joint_revision_ = ij.joint_revision;
  cached_joint_list_.assign(ij.list.begin(), ij.list.end());
  cached_group_bodies_.clear();
  for (const SolverGroup& g : groups_) cached_group_bodies_.push_back(g.bodies);
}

// Leaves the joint ranges in groups_ and the builders ready for the substeps, by reuse when the
// cache holds and by a rebuild otherwise. make_groups must have run, since the ranges are kept per
// solver group.
void StagedIslandSolver::prepare_joints(const IslandJoints& ij, const RigidBodySet& bodies,
                                        std::span<const RigidBodyHandle> island, const NarrowPhase& narrow_phase,
                                        bool warmstart_joints) {
  solving_joints_ = ij.joints;
  joint_builders_reused_ = false;
  // Without joints everything from an earlier solve is emptied. The cache is also marked invalid,
  // because its recorded inputs no longer describe these empty arrays.
  if (ij.joints == nullptr) {
    joint_builders_.clear();
    simd_joint_builders_.clear();
    joint_row_ranges_.clear();
    simd_joint_row_ranges_.clear();
    joint_colors_.clear();
    group_joint_ranges_.assign(groups_.size(), GroupJointRanges{});
    joint_set_.rows.clear();
    joint_set_.simd_rows.clear();
    joint_set_.ordinary_joints.clear();
    joint_set_.multibody_joints.clear();
    joint_set_.generic_rows.clear();
    joint_cache_valid_ = false;
    return;
  }
  if (joint_cache_holds(ij, narrow_phase)) {
    joint_builders_reused_ = true;
    // A rebuild has just read the joints, but reused builders date from an earlier solve and need
    // the joints' present impulses for the warm start.
    if (warmstart_joints) {
      for (JointBuilder& b : joint_builders_) b.refresh_impulses(ij.joints->joint_at(static_cast<std::uint32_t>(b.joint_id)));
      for (SimdJointBuilder& b : simd_joint_builders_) b.refresh_impulses(*ij.joints);
    }
  } else {
    rebuild_joints(ij, bodies, island, narrow_phase);
  }
  // make_groups makes new group records in each solve, so the ranges have to be copied in even
  // when the builders were reused.
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    groups_[g].joint_colors = group_joint_ranges_[g].joint_colors;
    groups_[g].simd_joints = group_joint_ranges_[g].simd_joints;
    groups_[g].single_joints = group_joint_ranges_[g].single_joints;
    groups_[g].single_joints_rows = group_joint_ranges_[g].single_joints;
  }
}

// Moves the solved velocities and poses from bodies_ to the rigid bodies and marks the fast ones.
// ccd_needed is set to true here but not reset, so the caller has to start it at false.
void StagedIslandSolver::write_back_bodies(const IntegrationParameters& params, std::span<const RigidBodyHandle> island,
                                           RigidBodySet& bodies, const MultibodyJointSet* multibodies,
                                           bool& ccd_needed) {
  const float dt = params.dt;
  run_stage(island.size(), BODY_STAGE_CHUNK, [&](std::uint64_t k) {
    // Link bodies are the multibodies' to write.
    if (multibodies != nullptr && multibodies->get(island[k])) return;
    RigidBody* b = bodies.get_mut_internal(island[k]);
    if (b == nullptr) fw::fatal("No element at index");
    // The solver body is found through the body's own island position, not through the loop index
    // k.
    const std::uint32_t i = b->island_links.position;
    if (i >= bodies_.velocities.size()) fw::fatal("No element at index");
    const SolverVel v = bodies_.velocities[i];
    // Damping is applied once per step in implicit form. A step of 0.1 s with damping 2 divides by
    // 1.2; however large a positive damping is, the velocity shrinks towards zero and does not
    // change sign.
    b->linvel = v.linear / (1.f + dt * b->linear_damping);
    b->angvel = v.angular / (1.f + dt * b->angular_damping);
    b->solver_linvel = b->linvel;
    b->solver_angvel = b->angvel;
    // Bodies of these two kinds keep the next_position they already have; just their velocities
    // are written.
    if (b->kind != RigidBodyKind::KinematicPositionBased && b->kind != RigidBodyKind::ClusterProxy) {
      const SolverPose& p = bodies_.poses[i];
      b->next_position.rotation = p.rotation;
      // The solver pose is that of the centre of mass, so the rotated local centre is taken off to
      // reach the body origin. For a local centre (1, 0, 0), a quarter turn about z and a centre
      // at (5, 5, 0), the origin is (5, 4, 0).
      b->next_position.translation = p.center - p.rotation.rotate(b->local_mass_properties.local_com);
    }
    if (params.max_ccd_substeps == 0 || b->kind != RigidBodyKind::Dynamic) return;
    // Asked after the new velocities and next_position are stored, so the test sees the result of
    // this step.
    b->ccd_active = b->is_moving_fast_between_poses(dt);
    if (b->ccd_active) ccd_needed = true;
  });
}

// Lists the solver bodies of cluster proxies that take part in a contact, for the rigid couplings.
// It walks lane_refs_, so build_contacts must have run.
void StagedIslandSolver::collect_contact_proxies(const NarrowPhase& narrow_phase,
                                                 std::span<const RigidBodyHandle> island, const RigidBodySet& bodies) {
  contact_proxies_.clear();
  const auto add = [&](std::uint32_t s) {
    // Solver bodies past the island's rigid bodies are not in island, so this test has to come
    // before the lookup.
    if (s >= island.size()) return;
    const RigidBody* b = bodies.get(island[s]);
    if (b == nullptr || b->kind != RigidBodyKind::ClusterProxy) return;
    // A proxy usually has many contacts but is wanted once. The search keeps the list free of
    // duplicates and in the order of first contact.
    if (std::find(contact_proxies_.begin(), contact_proxies_.end(), s) == contact_proxies_.end())
      contact_proxies_.push_back(s);
  };
  for (const auto& lanes : lane_refs_)
    for (const ContactRef& r : lanes) {
      if (r.edge == NO_INDEX) continue;
      const PairManifold& m = narrow_phase.resolve(r);
      add(m.solver_body1);
      add(m.solver_body2);
    }
}

// Solves one island from start to end. The groups are made first, because soft assembly, joints
// and contacts are laid out by them; body initialisation then fills bodies_, which the contact
// build reads. Each substep adds increments, updates and warm starts the constraints, iterates
// with bias, moves the poses and iterates without bias. Restitution follows a group's last
// substep, and the write-backs come after the last group. The result tells whether a body needs
// continuous collision detection.
bool StagedIslandSolver::solve(const IntegrationParameters& params, std::span<const RigidBodyHandle> island,
                               std::span<const SubstepGroup> substep_groups, bool multibody_links,
                               RigidBodySet& bodies, NarrowPhase& narrow_phase, const IslandJoints& island_joints,
                               const IslandSoftBodies& soft) {
  board_.reset(1);
  // Matches the board, whose reset puts the current stage and the slot tags at 0; another value
  // would make the first claim fail.
  stage_ = 0;
  // Later branches test this pointer, so without multibody links the island is solved as if it had
  // no multibodies.
  MultibodyJointSet* multibodies = multibody_links ? island_joints.multibodies : nullptr;
  solving_multibodies_ = multibodies;
  // Has to be set before build_contacts, which sizes the arrays of just one friction model.
  coulomb_ = params.friction_model == FrictionModel::Coulomb;
  solved_time_ = 0.f;
  make_groups(params, island.size(), substep_groups, multibody_links);
  // Soft element assembly: the particles' solver bodies follow the
  // island's rigid bodies, group by group. Cluster states take their
  // target velocities over the whole step.
  soft_.assemble_elements(SoftAssemblyInput{island, groups_, params.dt, max_corrective_velocity(params), &bodies,
                                            soft.set},
                          island.size());
  // With the particles as extra bodies, the two integration stages move them together with the
  // rigid bodies of the group.
  for (std::size_t g = 0; g < groups_.size() && g < soft_.groups.size(); ++g)
    groups_[g].extra_bodies = soft_.groups[g].particle_range;
  prepare_joints(island_joints, bodies, island, narrow_phase, params.warmstart_joints);
  build_contacts(narrow_phase, island.size());

  // Body initialisation (with the particles' solver bodies and the
  // attachments) and contact build.
  run_stage(1, 1, [&](std::uint64_t) {
    gyroscopic_in_use_ = bodies_.prepare(island, soft_.particle_count(), bodies, groups_);
    // The first group's substep stands for the whole island, as make_groups keeps a single group
    // when there are multibody links.
    if (multibodies != nullptr)
      bodies_.prepare_multibodies(island, groups_.empty() ? params.dt : groups_.front().substep_dt, bodies, *multibodies);
    if (soft_.particle_count() != 0) {
      soft_constraint_prepare::prepare_particle_bodies(soft_, bodies_, soft.gravity, params.dt, groups_);
      soft_.assemble_attachments(island, bodies, groups_);
    }
    if (!soft_.batches.empty() && soft.colliders != nullptr) {
      const SoftContactAssemblyInput input{&params, &narrow_phase, soft.colliders, &bodies, soft.set, island, groups_};
      SoftContactAssembly::assemble(soft_, input);
      // The couplings below read contact_proxies_, so the list is collected before they are
      // assembled.
      collect_contact_proxies(narrow_phase, island, bodies);
      soft_.assemble_rigid_couplings(bodies, *soft.colliders, bodies_, contact_proxies_);
    }
  });
  // Generic rows and contacts need the multibodies registered and their
  // mass matrices factorised (body initialisation above).
  prepare_generic(island_joints, island, bodies, narrow_phase);
  // These rows span the whole island and have no solver group of their own, so they take part when
  // there is exactly one group.
  generic_solved_ = groups_.size() == 1 && (!joint_set_.generic_rows.empty() || !generic_contacts_.empty());
  bool restitution_pending = false;
  for (const GenericContactConstraint& c : generic_contacts_) restitution_pending |= c.needs_restitution();
  interaction_count_ = solver_contact_count_ = 0;
  // The counts are for reporting and cost a walk over the contacts, so they stay 0 unless counting
  // is on. With 3 joints and lists of 4 and 5 contacts, the interaction count is 12.
  if (counting_) {
    std::array<std::span<const ContactRef>, CONTACT_REF_LIST_COUNT> lists;
    interaction_count_ = island_joints.joints == nullptr ? 0 : island_joints.list.size();
    for (std::uint32_t code = 0; code < CONTACT_REF_LIST_COUNT; ++code) {
      lists[code] = narrow_phase.contact_ref_list(code);
      interaction_count_ += lists[code].size();
    }
    solver_contact_count_ = count_solver_contacts(soft_.constraint_count(), narrow_phase, lists);
  }
  run_stage(lane_refs_.size(), constraint_stage_chunk(lane_refs_.size(), 1), [&](std::uint64_t i) {
    prefetch_ahead_of(i, narrow_phase);
    generate_group(i, narrow_phase);
  });
  // The builders know whether they need restitution only after the stage above has generated them.
  for (std::uint64_t i = 0; i < lane_refs_.size(); ++i) restitution_pending |= group_needs_restitution(i);

  const bool warm = params.warmstart_coefficient != 0.f;
  for (std::uint64_t gi = 0; gi < groups_.size(); ++gi) {
    const SolverGroup& group = groups_[gi];
    // Each solver group works with its own copy in which dt is the substep. params.dt remains the
    // whole step and is still passed on where that is meant.
    IntegrationParameters gp = params;
    gp.dt = group.substep_dt;
    for (std::uint64_t s = 0; s < group.substeps; ++s) {
      // The time at the start of the substep; for s = 2 and substeps of 0.002 s it is 0.004 s.
      solved_time_ = static_cast<float>(s) * group.substep_dt;
      integrate_velocities(group, group.substep_dt);
      // Constraint update: the contacts (when they are not warm started
      // by colour below), then the joint builders rebuild their rows.
      const std::uint64_t contact_items = warm ? 0 : group.contact_groups.size();
      const std::uint64_t simd_items = group.simd_joints.size();
      const std::uint64_t update_items = contact_items + simd_items + group.single_joints.size();
      // One stage covers three kinds of items. With 3 contact groups, 2 four-lane builders and 4
      // single ones there are 9 items: item 4 is four-lane builder 1 of the group, and item 6 is
      // single builder 1.
      run_stage(update_items, constraint_stage_chunk(update_items, 1), [&](std::uint64_t i) {
        if (i < contact_items) {
          update_group(group.contact_groups.start + i, gp, false);
        } else if (i < contact_items + simd_items) {
          simd_joint_builders_[group.simd_joints.start + (i - contact_items)].update(
              gp, s, params.warmstart_joints, params.warmstart_coefficient, bodies_, joint_set_.simd_rows);
        } else {
          joint_builders_[group.single_joints.start + (i - contact_items - simd_items)].update(
              gp, s, params.warmstart_joints, params.warmstart_coefficient, bodies_, joint_set_.rows);
        }
      });
      // Worker 0's extra item: the generic joint rows, and the generic
      // contacts when they are not warm started below.
      if (generic_solved_) {
        // The generic joints share the jacobian buffer with the generic contacts, and their rows
        // must be current before the first iteration uses them.
        update_generic_joints(gp);
        if (!warm)
          for (GenericContactConstraint& c : generic_contacts_) c.update(gp, solved_time_, bodies_, *multibodies);
      }
      // With warm start each contact group is updated and applied in one go. contact_items is 0 in
      // this case, so no group is updated twice in a substep.
      if (warm) {
        run_colour_stages(group, [&](std::uint64_t i) { update_group(i, gp, true); }, [&] {
          if (!generic_solved_) return;
          for (GenericContactConstraint& c : generic_contacts_) {
            c.update(gp, solved_time_, bodies_, *multibodies);
            c.warmstart(joint_set_.generic_jacobians, bodies_);
          }
        });
      }
      // The first velocity iteration warm starts the joint rows and the
      // soft constraints.
      for (std::uint64_t it = 0; it < group.pgs_iterations; ++it)
        iterate(gi, group, gp, false, it == 0 && params.warmstart_joints, it == 0, it == 0 && warm,
                it == 0 ? params.warmstart_coefficient : 0.f);
      // The poses move with the velocities of the biased iterations. The iterations after this
      // change the velocities that the next substep and the write-back read, but leave this
      // substep's poses alone.
      integrate_positions(group, gp, params.dt);
      // The flag is true in the last substep of the group.
      if (multibodies != nullptr) bodies_.update_multibodies(gp.dt, s + 1 == group.substeps, bodies, *multibodies);
      // The stabilisation iterations see the poses at the substep's end.
      solved_time_ = static_cast<float>(s) * group.substep_dt + group.substep_dt;
      for (std::uint64_t it = 0; it < params.num_internal_stabilization_iterations; ++it)
        iterate(gi, group, gp, true, false, it == 0, false, 0.f);
    }
    // A group without substeps has solved no contact impulses, so there is nothing for restitution
    // to build on.
    if (restitution_pending && group.substeps > 0)
      run_colour_stages(group, [&](std::uint64_t i) { restitution_group(i); }, [&] {
        if (!generic_solved_) return;
        for (GenericContactConstraint& c : generic_contacts_) c.solve_restitution(joint_set_.generic_jacobians, bodies_);
      });
  }

  // Contact write-back; worker 0's extra item, last, writes the joint
  // impulses back.
  const std::uint64_t contact_groups = lane_refs_.size();
  // The one extra item has the highest index, and on a single partition the items run in rising
  // order, so the joints are written after the contacts. The item exists even when there are no
  // contact groups.
  run_stage(contact_groups + 1, constraint_stage_chunk(contact_groups, 1), [&](std::uint64_t i) {
    if (i == contact_groups) {
      // solving_joints_ is null when the island came without a joint set.
      if (solving_joints_ != nullptr) joint_set_.write_back_impulses(*solving_joints_);
      if (generic_solved_)
        for (const GenericContactConstraint& c : generic_contacts_) c.write_back(narrow_phase);
      return;
    }
    prefetch_ahead_of(i, narrow_phase);
    writeback_group(i, narrow_phase);
  });
  const SoftStageWorker worker{&board_, WORKER};
  soft_stages::write_back(soft_, bodies_, worker, stage_, params.dt);
  if (!soft_.batches.empty()) SoftContactAssembly::write_back(soft_, narrow_phase);
  bool ccd_needed = false;
  write_back_bodies(params, island, bodies, multibodies, ccd_needed);
  // Writes the link bodies that write_back_bodies passed over.
  if (multibodies != nullptr) bodies_.write_back_multibodies(bodies, *multibodies);
  // Multibodies take precedence over fast bodies in this code: an island with both gives 2, and
  // the return value still reports the fast body.
  outcome_ = multibodies != nullptr && !bodies_.multibodies.empty() ? 2 : ccd_needed ? 1 : 0;
  return ccd_needed;
}

}  // namespace kelvo::physics
