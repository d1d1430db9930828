// Soft contact write-back: the solved impulses go to the narrow phase's
// records (rigid pairs' manifold points, soft pairs' contact records), to
// the collision meshes' contact memory for the next step's warm start, and
// to each soft body's contact impulse accumulator.

#include <cmath>
#include <cstring>

#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {

namespace {

// Index and generation must both agree, so a handle to a reused slot does not match the collider
// that held the slot before.
bool same(ColliderHandle a, ColliderHandle b) { return a.index == b.index && a.generation == b.generation; }

// Gives null when the graph has no edge for the two colliders or the edge index is past the
// graph's end, so callers test the result before use. The pointer leads to the graph's own record,
// so writing through it is the write-back itself.
ContactPair* find_pair(NarrowPhase& np, ColliderHandle a, ColliderHandle b) {
  const std::optional<std::uint32_t> e = np.contact_edge(a, b);
  if (!e || *e >= np.contact_graph().edge_count()) return nullptr;
  return &np.contact_graph_mut().edge_mut(*e).weight;
}

// Clears the words that write_back adds to with +=. Without it, each solve would pile onto the
// impulses of the one before, and points that no constraint reports on would keep old values.
void zero_rigid_pair(ContactPair& pair) {
  for (PairManifold& m : pair.manifolds_mut())
    for (std::size_t i = 0; i < m.points.size(); ++i)
      for (const std::size_t w : {std::size_t{2}, std::size_t{3}, point_data::TOTAL_IMPULSE, point_data::IMPULSE,
                                  std::size_t{7}, std::size_t{8}, std::size_t{9}})
        m.points.word(i, w) = 0.f;
  // write_back assigns these records instead of adding to them, so the clearing matters for the
  // vertices that get no constraint this time.
  if (pair.soft_rigid_contacts)
    for (SoftRigidVertexContact& v : pair.soft_rigid_contacts->vertex_contacts) {
      v.normal_impulse = 0.f;
      v.tangent_impulse = {};
    }
}

// The record of contact number n in a soft pair's cache.
void write_numbered(SoftContactCache& cache, std::uint32_t n, float impulse, Vec3 tangent, bool with_tangent) {
  // Generic over the record type, because vertex and edge contacts both carry an impulse and three
  // reserved words.
  const auto put = [&](auto& record) {
    record.impulse = impulse;
    // The tangent vector travels as raw float bits, one component per reserved word. Without a
    // tangent the words are cleared, so no old vector stays behind.
    if (with_tangent) {
      std::memcpy(&record.reserved[0], &tangent.x, 4);
      std::memcpy(&record.reserved[1], &tangent.y, 4);
      std::memcpy(&record.reserved[2], &tangent.z, 4);
    } else {
      record.reserved = {};
    }
  };
  for (SoftContactManifold& m : cache.manifolds) {
    // A negative base marks a manifold without numbers. It has to be skipped before the cast,
    // which would turn it into a huge unsigned value.
    if (m.constraint_base < 0) continue;
    const std::uint32_t base = static_cast<std::uint32_t>(m.constraint_base);
    // Each manifold owns the numbers from base to base + size - 1: with base 10 and 4 contacts,
    // number 12 lands on index 2. Testing n >= base first keeps the unsigned subtraction from
    // wrapping.
    if (n >= base && n - base < m.vertex_contacts.size()) {
      put(m.vertex_contacts[n - base]);
      return;
    }
  }
  if (cache.edge_contacts && cache.edge_contacts->constraint_base >= 0) {
    const std::uint32_t base = static_cast<std::uint32_t>(cache.edge_contacts->constraint_base);
    if (n >= base && n - base < cache.edge_contacts->contacts.size()) {
      put(cache.edge_contacts->contacts[n - base]);
      return;
    }
  }
  // Regions take only the impulse; the tangent arguments have no effect here. A number that falls
  // in none of the ranges is dropped without a report.
  if (cache.volume_contacts && cache.volume_contacts->constraint_base >= 0) {
    const std::uint32_t base = static_cast<std::uint32_t>(cache.volume_contacts->constraint_base);
    if (n >= base && n - base < cache.volume_contacts->regions.size()) cache.volume_contacts->regions[n - base].impulse = impulse;
  }
}

// Merges by particle, so a particle added repeatedly through here keeps one entry holding the sum.
// The search is linear in the list's length.
void add_impulse(std::vector<ParticleImpulse>& list, std::uint32_t particle, Vec3 v) {
  for (ParticleImpulse& p : list)
    if (p.particle == particle) {
      p.impulse = p.impulse + v;
      return;
    }
  list.push_back({particle, v});
}

// An overlap volume's impulse to its region record (R = λ |Σ g| over the
// region side) and, in skin mode, per entry and for the rigid counter to
// the mesh's skin memory, which the next step warm-starts from.
void write_back_overlap(SoftConstraintsSet& set, NarrowPhase& narrow_phase, const SoftVolumeConstraint& o) {
  // Checked once for both arrays, because the loops below index them without a check.
  if (o.entries.start > o.entries.end || o.entries.end > set.overlap_gradient_entries.size() ||
      o.entries.end > set.overlap_entry_sides.size())
    soft_detail::index_out_of_bounds(o.entries.end, set.overlap_gradient_entries.size());
  if (o.contact_number >= 0) {
    // The gradients are summed as vectors before the norm, so opposing ones cancel. With
    // region-side gradients (0,3,0) and (0,1,0) and λ = 2, the record gets 2 · 4 = 8.
    Vec3 g;
    for (std::uint64_t k = o.entries.start; k < o.entries.end; ++k)
      if (set.overlap_entry_sides[k].side == 0) g = g + set.overlap_gradient_entries[k].gradient;
    const float r = o.lambda * geometry::norm(g);
    ContactPair* pair = find_pair(narrow_phase, o.soft_collider, o.other_collider);
    if (pair != nullptr && pair->is_soft() && pair->soft_cache)
      write_numbered(*pair->soft_cache, static_cast<std::uint32_t>(o.contact_number), r, {}, false);
  }
  // The skin memory does not depend on the region record above: either can be written without the
  // other.
  if (o.memory_linked == 0) return;
  SoftBodyBatch& batch = soft_detail::at(set.batches, o.memory_batch);
  if (batch.body == nullptr) return;
  const std::uint32_t ci = o.memory_mesh[0], mi = o.memory_mesh[1];
  // The link is a cluster index and a mesh index. If either no longer leads to a present mesh, the
  // memory is skipped quietly.
  if (ci >= batch.body->clusters.size()) return;
  SoftCluster& cluster = batch.body->clusters[ci];
  if (mi >= cluster.meshes.size() || !cluster.meshes[mi]) return;
  CollisionMesh& mesh = *cluster.meshes[mi];
  SkinMemory* record = nullptr;
  // Records are keyed by the other collider, so an existing one is looked for before a free one is
  // claimed.
  for (SkinMemory& m : mesh.skin_memory)
    if (same(m.other, o.memory_collider)) {
      record = &m;
      break;
    }
  if (record == nullptr) {
    // An unclaimed record left by the assembly, else a new one.
    for (SkinMemory& m : mesh.skin_memory)
      if (m.other.is_invalid()) {
        record = &m;
        break;
      }
    if (record == nullptr) record = &mesh.skin_memory.emplace_back();
    record->other = o.memory_collider;
  }
  // Impulses are added, so several volumes against the same collider gather in one record. Nothing
  // here clears it; old contents must be gone before write-back.
  for (std::uint64_t k = o.entries.start; k < o.entries.end; ++k) {
    const SoftOverlapEntrySide& es = set.overlap_entry_sides[k];
    // The stored impulse is -λ times the gradient: λ = 2 and gradient (0,1,0) give (0,-2,0). The
    // rigid part below uses the same sign.
    const Vec3 v = set.overlap_gradient_entries[k].gradient * -o.lambda;
    add_impulse(es.side == 0 ? record->region_side : record->counter_side, es.particle, v);
  }
  if (o.has_rigid != 0) {
    record->rigid_linear_impulse = record->rigid_linear_impulse - o.rigid_linear_jacobian * o.lambda;
    record->rigid_angular_impulse = record->rigid_angular_impulse - o.rigid_angular_jacobian * o.lambda;
  }
}

}  // namespace

// Constraints of one rigid pair must follow each other in the list. The pair is zeroed whenever
// the colliders differ from those of the previous rigid report, so a pair that came up again later
// would lose what it had summed.
void SoftContactAssembly::write_back(SoftConstraintsSet& set, NarrowPhase& narrow_phase) {
  for (const SoftVolumeConstraint& o : set.overlap_volume_constraints) write_back_overlap(set, narrow_phase, o);
  bool remembered = false;
  ColliderHandle last1, last2;
  for (const SoftContactConstraint& c : set.contact_constraints) {
    SoftBodyBatch& batch = soft_detail::at(set.batches, c.soft_batch);
    // The current impulse plus the total carried in the constraint. Both forms are needed:
    // warm-start memory takes the current value, while reports take the sum.
    const float total = c.normal_impulse + c.normal_impulse_total;
    const Vec3 current_t = c.tangent1 * c.tangent1_impulse + c.tangent2 * c.tangent2_impulse;
    const float t1 = c.tangent1_impulse + c.tangent_impulse_total[0];
    const float t2 = c.tangent2_impulse + c.tangent_impulse_total[1];
    const Vec3 total_t = c.tangent1 * t1 + c.tangent2 * t2;
    // Added before any of the skips below, so the body's accumulator counts a contact even when
    // its record is not found. The absolute value keeps opposite signs from cancelling.
    if (batch.body != nullptr) batch.body->contact_impulse += std::fabs(total);

    if (c.report_slot >= 0 || c.report_slot == SOFT_REPORT_RIGID_VERTEX) {
      ContactPair* pair = find_pair(narrow_phase, c.soft_collider, c.other_collider);
      if (pair == nullptr || pair->is_soft()) continue;
      // The flag covers the first report, when last1 and last2 do not yet name a pair.
      if (!remembered || !same(last1, c.soft_collider) || !same(last2, c.other_collider)) {
        zero_rigid_pair(*pair);
        remembered = true;
        last1 = c.soft_collider;
        last2 = c.other_collider;
      }
      if (c.report_slot == SOFT_REPORT_RIGID_VERTEX) {
        if (pair->soft_rigid_contacts && c.report_index < pair->soft_rigid_contacts->vertex_contacts.size()) {
          SoftRigidVertexContact& v = pair->soft_rigid_contacts->vertex_contacts[c.report_index];
          v.normal_impulse = c.normal_impulse;
          v.tangent_impulse = current_t;
        }
        continue;
      }
      std::vector<PairManifold>& ms = pair->manifolds_mut();
      const std::size_t slot = static_cast<std::size_t>(c.report_slot);
      // Slot and point index are both checked, so a report that no longer fits the manifold is
      // dropped.
      if (slot >= ms.size() || c.report_index >= ms[slot].points.size()) continue;
      geometry::TrackedPoints& pts = ms[slot].points;
      const std::size_t i = c.report_index;
      // One word holds each tangent impulse: the current value, which the
      // next step's warm start reads.
      pts.word(i, point_data::TOTAL_IMPULSE) += total;
      // Added rather than assigned, so constraints that report on the same point sum up.
      pts.word(i, point_data::IMPULSE) += c.normal_impulse;
      pts.word(i, 2) += c.tangent1_impulse;
      pts.word(i, 3) += c.tangent2_impulse;
      pts.word(i, 7) += current_t.x;
      pts.word(i, 8) += current_t.y;
      pts.word(i, 9) += current_t.z;
      continue;
    }

    // Against another soft mesh: the mesh's memory, then the pair's record.
    if (batch.body != nullptr) {
      // The search ends at the first mesh with this collider, even if report_index lies outside
      // its memory and nothing is stored.
      bool done = false;
      for (SoftCluster& cl : batch.body->clusters) {
        if (!cl.present()) continue;
        for (std::optional<CollisionMesh>& m : cl.meshes) {
          if (!m || !same(m->collider, c.soft_collider)) continue;
          if (c.report_slot == SOFT_REPORT_EDGE_MEMORY && c.report_index < m->edge_contact_memory.size()) {
            m->edge_contact_memory[c.report_index].normal_impulse = c.normal_impulse;
            m->edge_contact_memory[c.report_index].tangent_impulse = current_t;
          } else if (c.report_slot == SOFT_REPORT_VERTEX_MEMORY && c.report_index < m->vertex_contact_memory.size()) {
            m->vertex_contact_memory[c.report_index].normal_impulse = c.normal_impulse;
            m->vertex_contact_memory[c.report_index].tangent_impulse = current_t;
          }
          done = true;
          break;
        }
        if (done) break;
      }
    }
    if (c.contact_number == SOFT_CONTACT_NONE) continue;
    ContactPair* pair = find_pair(narrow_phase, c.soft_collider, c.other_collider);
    if (pair == nullptr || !pair->is_soft() || !pair->soft_cache) continue;
    // The pair's record gets the totals, unlike the mesh memory above, which gets the current
    // impulses.
    write_numbered(*pair->soft_cache, c.contact_number, total, total_t, true);
  }
}

}  // namespace kelvo::physics
