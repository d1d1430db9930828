// Soft contact assembly: the contact softness, one workspace per soft
// body, gathering by substep group, the hand-over of the new contact
// memory to the collision meshes and the ordering of each group's
// contacts.

#include <algorithm>
#include <cmath>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {

namespace {

// Converts a natural frequency in cycles to an angular one.
constexpr float TWO_PI = 6.2831855f;

// Position of the first substep group whose body ranges hold solver body
// b; 0 when none does.
std::uint64_t group_of_body(std::span<const SolverGroup> schedule, std::uint32_t b) {
  for (std::size_t g = 0; g < schedule.size(); ++g) {
    const SolverGroup& r = schedule[g];
    // Both ranges are half open: the end index belongs to the next range.
    if ((b >= r.bodies.start && b < r.bodies.end) || (b >= r.extra_bodies.start && b < r.extra_bodies.end)) return g;
  }
  return 0;
}

template <class T>
void clear_keep(std::vector<T>& v) {
  // Clearing a vector keeps its capacity, so lists reused from step to step need not allocate
  // again.
  v.clear();
}

// One overlap seed of batch `batch` as a constraint of the set: its
// entries appended to the set's lists, its softness at step h, and its
// link to the mesh's skin memory in skin mode.
void append_overlap(SoftConstraintsSet& set, const SoftContactAssemblyWorkspace& ws, const SoftVolumeConstraintSeed& seed,
                    std::uint64_t batch, const SoftContactSoftness& softness, float h) {
  // Checked before the iterators below are formed from these offsets, since the offsets are
  // otherwise used unchecked.
  if (seed.entries_start > seed.entries_end || seed.entries_end > ws.seed_gradients.size())
    soft_detail::index_out_of_bounds(seed.entries_end, ws.seed_gradients.size());
  const auto first = static_cast<std::ptrdiff_t>(seed.entries_start);
  const auto last = static_cast<std::ptrdiff_t>(seed.entries_end);
  SoftVolumeConstraint o;
  // The gradient, side and impulse lists run in parallel and share this one range, so all three
  // must grow by the same count for each seed.
  o.entries.start = set.overlap_gradient_entries.size();
  set.overlap_gradient_entries.insert(set.overlap_gradient_entries.end(), ws.seed_gradients.begin() + first,
                                      ws.seed_gradients.begin() + last);
  set.overlap_entry_sides.insert(set.overlap_entry_sides.end(), ws.seed_sides.begin() + first,
                                 ws.seed_sides.begin() + last);
  // Without usable seed impulses, the list is still extended to the gradient count with
  // value-initialised entries, or later constraints would read shifted positions.
  if (seed.has_impulses != 0 && ws.seed_impulses.size() >= seed.entries_end)
    set.overlap_entry_impulses.insert(set.overlap_entry_impulses.end(), ws.seed_impulses.begin() + first,
                                      ws.seed_impulses.begin() + last);
  else
    set.overlap_entry_impulses.resize(set.overlap_gradient_entries.size());
  o.entries.end = set.overlap_gradient_entries.size();
  o.has_rigid = seed.has_rigid;
  o.rigid_body = seed.has_rigid != 0 ? seed.rigid_body : NO_INDEX;
  o.rigid_linear_jacobian = seed.rigid_linear_jacobian;
  o.rigid_angular_jacobian = seed.rigid_angular_jacobian;
  o.rigid_center = seed.counter_center;
  o.rigid_rotation = seed.counter_rotation;
  o.rigid_warm_linear = seed.rigid_warm_linear;
  o.rigid_warm_angular = seed.rigid_warm_angular;
  // Only a skin seed that has memory is linked. The link decides together whether the warm start
  // is pending, where the memory lives and whether lambda starts from the seed's impulse or from
  // zero.
  const bool linked = seed.skin != 0 && seed.has_memory != 0;
  o.memory_linked = linked ? 1 : 0;
  o.warm_pending = o.memory_linked;
  if (linked) {
    o.memory_mesh = seed.memory_mesh;
    o.memory_batch = static_cast<std::uint32_t>(batch);
    o.memory_collider = seed.other_collider;
  }
  o.lambda = linked ? seed.initial_impulse : 0.f;
  o.target = seed.target;
  o.remaining = seed.target;
  o.max_speed = seed.max_speed;
  o.bias_rate = softness.bias_rate;
  // The constraint's softness coefficient k of the factor 1 / (1 + k).
  o.softness = h * softness.bias_rate == 0.f ? 0.f : softness.coefficient;
  // Stays zero outside skin mode and for a zero step, which also avoids the division.
  o.inv_step = seed.skin != 0 && h != 0.f ? 1.f / h : 0.f;
  o.skin_mode = seed.skin;
  o.soft_collider = seed.soft_collider;
  o.other_collider = seed.other_collider;
  o.contact_number = seed.contact_number;
  set.overlap_volume_constraints.push_back(o);
}

}  // namespace

SoftContactSoftness soft_contact_softness(SpringCoefficients spring, float stiffening, float h) {
  const float omega = TWO_PI * stiffening * spring.natural_frequency;
  const float zeta = spring.damping_ratio;
  SoftContactSoftness out;
  out.bias_rate = omega / (h * omega + 2.f * zeta);
  const float e = h * out.bias_rate;
  float k = 0.f;
  // Both branches equal 1 / (h * omega * (h * omega + 2 * zeta)) algebraically; the second exists
  // because the first divides by zeta squared. A NaN ratio takes the first branch and carries
  // through.
  if (zeta != 0.f || std::isnan(zeta)) {
    const float inv_e = 1.f / e;
    k = (inv_e - 1.f) * (inv_e - 1.f) / (inv_e * 4.f * zeta * zeta);
  } else {
    k = 1.f / (h * omega * (h * omega + 2.f * zeta));
  }
  // When e is zero, as with a zero step and some damping, the factor falls back to 1 instead of
  // using an infinite or NaN k.
  out.factor = e == 0.f ? 1.f : 1.f / (1.f + k);
  out.coefficient = k;
  return out;
}

std::span<const std::uint32_t> SoftConstraintsSet::particle_run(const SoftBodyBatch& b) const {
  // The whole run is checked once, so the returned span lies inside the index list. It points into
  // that list and is invalidated when the list reallocates.
  if (b.particle_start + b.particle_count > particle_solver_indices.size())
    soft_detail::index_out_of_bounds(b.particle_start + b.particle_count, particle_solver_indices.size());
  return {particle_solver_indices.data() + b.particle_start, b.particle_count};
}

void SoftContactAssemblyWorkspace::clear() {
  contacts.clear();
  // Only the live count is reset. The states themselves remain, so start_entry can reuse them and
  // their lists.
  live_states = 0;
  self_face_flags.clear();
  self_vertex_flags.clear();
  pair_face_crossings.clear();
  pair_vertex_crossings.clear();
  vertex_warm_starts.clear();
  edge_warm_starts.clear();
  vertex_rows.clear();
  feature_rows.clear();
  covered_vertices.clear();
  volume_seeds.clear();
  seed_gradients.clear();
  seed_sides.clear();
  seed_impulses.clear();
  live_patches = 0;
  patch_scratch.clear();
  region_entries.clear();
  counter_entries.clear();
  state_cursor = 0;
  contact_peak = 0.f;
}

// Opens the memory record for one mesh of one cluster. assemble later uses the stored location to
// find that mesh and swap the lists into it.
SoftContactState& SoftContactAssemblyWorkspace::start_entry(std::uint32_t cluster, std::uint32_t mesh) {
  // Taken before the count is raised, so it is the index of the entry being opened.
  state_cursor = live_states;
  live_patches = 0;
  // The self-contact flags of the mesh before must not steer this mesh's
  // pairs: they start empty until this mesh's own self-contact state is
  // read.
  self_face_flags.clear();
  self_vertex_flags.clear();
  // Grows only when every stored state is live; otherwise a leftover state from an earlier step is
  // emptied and reused.
  if (live_states == contact_states.size()) contact_states.emplace_back();
  SoftContactState& s = contact_states[live_states++];
  clear_keep(s.edge_contact_memory);
  clear_keep(s.vertex_contact_memory);
  clear_keep(s.overlap_pace_memory);
  // Region records are not erased here. Only their live count restarts, and assemble trims the
  // list to that count before handing it over.
  s.live_regions = 0;
  clear_keep(s.crossing_colliders);
  s.mesh_location = {cluster, mesh};
  s.mesh_value = 0.f;
  return s;
}

// Places a contact of an immobile batch, which is judged by the body it touches. The test compares
// one computed group with k, so at most one group accepts the contact and it is not solved twice.
bool SoftContactAssembly::contact_in_group(std::span<const SolverGroup> schedule, const SoftBodyBatch& batch,
                                           std::uint64_t k, const SoftContactConstraint& c) {
  std::uint32_t deciding = c.other_body;
  // Without a single other body, a contact of kind 1 is decided by the first valid entry of its
  // body list. If there is none either, the batch's own group takes it.
  if (deciding == SOFT_CONTACT_NONE && c.other_kind == 1)
    for (const std::uint32_t b : c.other_bodies)
      if (b != SOFT_CONTACT_NONE) {
        deciding = b;
        break;
      }
  const std::uint64_t g = deciding != SOFT_CONTACT_NONE ? group_of_body(schedule, deciding) : batch.group;
  return g == k;
}

void SoftContactAssembly::assemble(SoftConstraintsSet& set, const SoftContactAssemblyInput& in) {
  set.contact_constraints.clear();
  set.contact_order.clear();
  set.contact_groups.clear();
  set.contact_batches.clear();
  if (set.batches.empty()) return;
  // Overlap volumes come only from this assembly.
  set.overlap_volume_constraints.clear();
  set.overlap_gradient_entries.clear();
  set.overlap_entry_sides.clear();
  set.overlap_entry_impulses.clear();
  const IntegrationParameters& p = *in.parameters;
  const float stiffening = p.soft_bodies.contact_stiffening;
  soft_contact_assembly::Context ctx;
  ctx.in = &in;
  // These full-step values serve the gathering of contacts. The group loop below replaces the
  // contacts' bias rate and factor with values at the group's own step.
  ctx.moving = soft_contact_softness(p.contact_softness, stiffening, p.dt);
  ctx.fixed = soft_contact_softness(p.static_contact_softness, stiffening, p.dt);

  // Moved out so that each workspace can be passed separately while the set itself is passed by
  // reference; they are moved back near the end.
  std::vector<SoftContactAssemblyWorkspace> workspaces = std::move(set.workspaces);
  workspaces.resize(set.batches.size());
  set.batch_by_handle.clear();
  for (std::size_t i = 0; i < set.batches.size(); ++i) {
    const SoftBodyHandle h = set.batches[i].body_handle;
    // The map is complete before any body is assembled, so a lookup made during assembly can find
    // batches that come later in the order.
    set.batch_by_handle[soft_pair_key(h.index, h.generation)] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t i = 0; i < set.batches.size(); ++i) {
    workspaces[i].clear();
    soft_contact_assembly::assemble_body_contacts(set, i, ctx, workspaces[i]);
  }
  // Must run before the group loop, which empties the contact lists of mobile batches and would
  // make every peak look absent.
  for (std::size_t i = 0; i < set.batches.size(); ++i) {
    SoftBodyBatch& b = set.batches[i];
    const bool peak = !workspaces[i].contacts.empty() && b.immobile == 0;
    b.has_contact_peak = peak ? 1 : 0;
    b.contact_peak = peak ? workspaces[i].contact_peak : 0.f;
  }

  for (std::uint64_t g = 0; g < set.groups.size(); ++g) {
    SoftSubstepGroup& sg = set.groups[g];
    const std::uint64_t s = set.contact_constraints.size();
    for (std::uint64_t bi = sg.batch_range.start; bi < sg.batch_range.end; ++bi) {
      // Contacts of immobile batches are left to the next loop, which sorts them by the body they
      // touch rather than by the batch's group.
      if (soft_detail::at(set.batches, bi).immobile != 0) continue;
      std::vector<SoftContactConstraint>& list = workspaces[bi].contacts;
      set.contact_constraints.insert(set.contact_constraints.end(), list.begin(), list.end());
      list.clear();
    }
    for (std::size_t bi = 0; bi < set.batches.size(); ++bi) {
      if (set.batches[bi].immobile == 0) continue;
      // This list is not emptied after use, because each group scans it again for its own share.
      for (const SoftContactConstraint& c : workspaces[bi].contacts)
        if (contact_in_group(in.schedule, set.batches[bi], g, c)) set.contact_constraints.push_back(c);
    }
    // A group without a schedule entry uses the full step.
    const float h = g < in.schedule.size() ? in.schedule[g].substep_dt : p.dt;
    const SoftContactSoftness moving = soft_contact_softness(p.contact_softness, stiffening, h);
    const SoftContactSoftness fixed = soft_contact_softness(p.static_contact_softness, stiffening, h);
    for (std::uint64_t k = s; k < set.contact_constraints.size(); ++k) {
      SoftContactConstraint& c = set.contact_constraints[k];
      // The fixed softness is for contacts of kind 0 with no other body; all others use the moving
      // one.
      const SoftContactSoftness& soft = c.other_kind == 0 && c.other_body == SOFT_CONTACT_NONE ? fixed : moving;
      c.bias_rate = soft.bias_rate;
      c.softness_factor = soft.factor;
    }
    // Groups append in turn, so their ranges are contiguous: with 5 and then 3 contacts they are
    // {0, 5} and {5, 8}.
    sg.contact_range = {s, set.contact_constraints.size()};
    // Overlap volumes of the group's batches, with the contact softness
    // at the group's step.
    const std::uint64_t o = set.overlap_volume_constraints.size();
    for (std::uint64_t bi = sg.batch_range.start; bi < sg.batch_range.end; ++bi) {
      SoftContactAssemblyWorkspace& ws = soft_detail::at(workspaces, bi);
      for (const SoftVolumeConstraintSeed& seed : ws.volume_seeds) append_overlap(set, ws, seed, bi, moving, h);
      ws.volume_seeds.clear();
    }
    sg.overlap_volume_range = {o, set.overlap_volume_constraints.size()};
  }

  // The meshes take this step's memory; their old lists come back into
  // the workspace for reuse.
  for (std::size_t i = 0; i < set.batches.size(); ++i) {
    SoftBody* body = set.batches[i].body;
    if (body == nullptr) continue;
    SoftContactAssemblyWorkspace& ws = workspaces[i];
    for (std::uint64_t k = 0; k < ws.live_states; ++k) {
      SoftContactState& st = ws.contact_states[k];
      const std::uint32_t ci = st.mesh_location[0], mi = st.mesh_location[1];
      // The cluster or mesh named by the record may not exist in the body, in which case its
      // memory is not handed over. Meshes without a live record keep what they had.
      if (ci >= body->clusters.size()) continue;
      SoftCluster& cluster = body->clusters[ci];
      if (mi >= cluster.meshes.size() || !cluster.meshes[mi]) continue;
      CollisionMesh& mesh = *cluster.meshes[mi];
      std::swap(st.edge_contact_memory, mesh.edge_contact_memory);
      std::swap(st.vertex_contact_memory, mesh.vertex_contact_memory);
      std::swap(st.overlap_pace_memory, mesh.overlap_pace_memory);
      // Cuts off region records left from an earlier use of this state, so the mesh receives only
      // those of this step.
      st.region_memory.resize(st.live_regions);
      std::swap(st.region_memory, mesh.region_memory);
      std::swap(st.crossing_colliders, mesh.crossing_colliders);
      // The skin memory empties for the write-back to fill: its records
      // stay, unclaimed, for their lists' capacity.
      for (SkinMemory& r : mesh.skin_memory) {
        r.region_side.clear();
        r.counter_side.clear();
        r.other = ColliderHandle::invalid();
        r.rigid_linear_impulse = {};
        r.rigid_angular_impulse = {};
      }
      mesh.memory_word = st.mesh_value;
    }
  }
  // Returned before the ordering below, which works on the set and relies on each group's contact
  // range being filled in.
  set.workspaces = std::move(workspaces);

  for (std::uint64_t g = 0; g < set.groups.size(); ++g) soft_contact_chunks::order_contacts(set, g);
}

// Decides how hard to keep pushing an overlap apart. While the volume fails to shrink, a count
// rises and the pace fades; past the patience limit the overlap is marked stalled and its pace is
// zero until it shrinks clearly.
soft_contact_assembly::OverlapPace soft_contact_assembly::overlap_pace(const OverlapPaceMemory* last,
                                                                      ColliderHandle other, float volume,
                                                                      std::uint32_t patience,
                                                                      float progress_margin) {
  constexpr std::uint32_t SATURATED = 0xFFFF;
  const std::uint32_t p_max = std::min(patience, SATURATED);
  const float g = progress_margin;
  OverlapPace out;
  if (last != nullptr) {
    const float o = last->last_volume;
    // Saturates at 65535 so the 16-bit count does not wrap to zero and restart the patience.
    const auto count = static_cast<std::uint16_t>(std::min<std::uint32_t>(last->stall_count + 1u, SATURATED));
    // Leaving the stalled state takes five times the normal progress, which prevents flicker. With
    // a margin of 0.02, a stalled overlap must fall below 90 % of the reference volume, an active
    // one below 98 %.
    if (last->stalled != 0 && volume >= (1.f - 5.f * g) * o) {
      out.memory = {other, o, count, 1};
      out.pace = 0.f;
      return out;
    }
    if (last->stalled == 0 && volume >= (1.f - g) * o) {
      // The old reference volume is kept, not the current one, so slow shrinking adds up over
      // steps until it counts as progress.
      out.memory = {other, o, count, static_cast<std::uint8_t>(p_max < count ? 1 : 0)};
      const std::uint32_t half = p_max / 2;
      if (count <= half) {
        out.pace = 1.f;
      } else if (count <= p_max) {
        const std::uint32_t span = p_max - half == 0 ? 1 : p_max - half;
        // Full pace up to half the patience, then a linear fall to zero. With patience 10, count 5
        // gives 1, count 7 gives 1 - 2/5 = 0.6 and count 10 gives 0; count 11 marks the overlap
        // stalled.
        out.pace = 1.f - static_cast<float>(count - half) / static_cast<float>(span);
      }
      out.pace = std::clamp(out.pace, 0.f, 1.f);
      return out;
    }
  }
  // Reached with no memory or after enough progress: the current volume becomes the new reference
  // and the count restarts. A patience of zero gives no pace even here.
  out.memory = {other, volume, 0, 0};
  out.pace = patience != 0 ? 1.f : 0.f;
  return out;
}

}  // namespace kelvo::physics
