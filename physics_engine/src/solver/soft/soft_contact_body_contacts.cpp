// Body contact assembly: for each collision mesh of one soft body, the
// pairs of its collider in the contact graph become soft contact rows:
// a rigid pair's manifold points (the narrow phase's solver points and
// normal, as the rigid solver reads them, projected onto the mesh face,
// split on steep segments, deduplicated per vertex and per rigid feature)
// and a
// soft pair's vertex contacts (one row per accepted vertex–face contact,
// warm-started from the mesh's memory of the last step).
//
// Edge contacts of a soft pair are assembled once per unordered pair,
// right after its vertex contacts.
//
// A rigid pair's vertex proximity records (the narrow phase's soft-rigid
// cache) become rows of their own for the vertices no manifold row holds.
//
// A mesh with inter-cluster contacts takes its self-contact state from the
// narrow phase before its pairs, and that state's vertex and edge
// contacts after them.
//
// Before the pairs, the overlap regions of the mesh against rigid
// colliders become overlap volume constraints; with patch constraints on,
// the regions' patch samples and the pair's vertex depths steer the
// manifold rows inside a patch (dropped, or pushed along the patch).
// A soft pair's volume block becomes overlap volume constraints in its
// vertex assembly, and a mesh's self-overlap regions in its self step.
//
// A vertex contact that must be re-aimed (a crossing under crossing
// repulsion, or one covered by an overlap patch that faces along it) is
// decided again from the current positions by the contact refinement, with
// the patch's direction imposed where there is one.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/narrow_phase/pair_update.hpp"
#include "kelvo/physics/narrow_phase/soft_contacts_classify.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_records.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {

namespace {

using soft_detail::at;
constexpr std::uint32_t NONE = SOFT_CONTACT_NONE;

bool same(ColliderHandle a, ColliderHandle b) { return a.index == b.index && a.generation == b.generation; }

bool in_island(const RigidBody& b, RigidBodyHandle h, std::span<const RigidBodyHandle> island) {
  const std::uint32_t p = b.island_links.position;
  return p < island.size() && island[p] == h && !b.sleeping && b.enabled;
}

std::span<const std::uint32_t> run_of(const SoftConstraintsSet& set, const SoftBodyBatch& b) {
  return set.particle_run(b);
}

// Every pair of collider c in the contact graph: outgoing edges, then
// incoming ones (a self loop once).
template <class F>
void for_each_pair(const NarrowPhase& np, ColliderHandle c, F&& f) {
  const ColliderGraphIndices* gi = np.graph_indices(c);
  if (gi == nullptr || gi->generation != c.generation || gi->contact_node == NO_INDEX) return;
  const auto& g = np.contact_graph();
  const std::uint32_t node = gi->contact_node;
  if (node >= g.node_count()) return;
  for (std::uint32_t e = g.node(node).first_out; e < g.edge_count(); e = g.edge(e).next_out) f(g.edge(e).weight);
  for (std::uint32_t e = g.node(node).first_in; e < g.edge_count(); e = g.edge(e).next_in)
    if (g.edge(e).source != node) f(g.edge(e).weight);
}

// The soft point of a feature: particles, solver indices, weights,
// inverse masses and positions.
struct SoftPoint {
  std::array<std::uint32_t, 4> particles{NONE, NONE, NONE, NONE};
  std::array<std::uint32_t, 4> bodies{NONE, NONE, NONE, NONE};
  std::array<float, 4> weights{};
  std::array<float, 4> inv_masses{};
  std::array<Vec3, 4> positions{};
  Vec3 point;
  bool movable = false;
};

SoftPoint soft_point(const CollisionMesh& mesh, const SoftBody& body, std::span<const std::uint32_t> run,
                     bool has_run, std::span<const std::uint32_t> vertices, std::span<const float> weights, Vec3 at) {
  const FeatureParticles f = mesh.feature_particle_weights(body, vertices, weights, at);
  SoftPoint out;
  out.point = f.point;
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t p = f.particles[k];
    if (p == NO_INDEX) continue;
    const SoftParticle& particle = soft_detail::at(body.particles, p);
    out.particles[k] = p;
    out.weights[k] = f.weights[k];
    out.positions[k] = particle.position;
    if (has_run) {
      out.bodies[k] = soft_detail::at(run, p);
      if (out.bodies[k] != NONE) out.inv_masses[k] = particle.inverse_mass;
    }
    out.movable = out.movable || out.inv_masses[k] > 0.f;
  }
  return out;
}

// A solver point in the world: stored relative to the body's centre of
// mass in its axes when the body takes part, else already in the world.
Vec3 world_point(const RigidBody* b, bool used, Vec3 p) {
  return b != nullptr && used ? b->position.rotation.rotate(p) + b->world_center_of_mass : p;
}

void fill_soft_side(SoftContactConstraint& c, const SoftPoint& s) {
  c.soft_particles = s.particles;
  c.soft_bodies = s.bodies;
  c.soft_weights = s.weights;
  c.soft_inv_masses = s.inv_masses;
  c.soft_positions = s.positions;
  c.soft_reference = s.point;
}

// The tangent impulse vector t of the last step on the new tangents.
void warm_start_row(SoftContactConstraint& c, float normal, Vec3 tangent, float factor) {
  c.normal_impulse = normal * factor;
  c.normal_impulse_total = -c.normal_impulse;
  c.tangent1_impulse = dot(tangent, c.tangent1) * factor;
  c.tangent2_impulse = dot(tangent, c.tangent2) * factor;
  c.tangent_impulse_total = {-c.tangent1_impulse, -c.tangent2_impulse};
}

const CollisionMesh* mesh_of_collider(const SoftBody& body, ColliderHandle h) {
  for (const SoftCluster& c : body.clusters)
    for (const std::optional<CollisionMesh>& m : c.meshes)
      if (m && same(m->collider, h)) return &*m;
  return nullptr;
}

bool shares_particle(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return true;
    if (a[i] < b[j])
      ++i;
    else
      ++j;
  }
  return false;
}

struct MeshCall {
  SoftConstraintsSet* set;
  std::uint64_t batch;
  const soft_contact_assembly::Context* ctx;
  SoftContactAssemblyWorkspace* ws;
  const SoftBody* body;
  const CollisionMesh* mesh;
  ColliderHandle handle;
  const Collider* collider;
};

// --- rigid pairs

void assemble_rigid_pair(const MeshCall& m, const ContactPair& pair, ColliderHandle other_handle,
                         const Collider& other) {
  const SoftContactAssemblyInput& in = *m.ctx->in;
  const SoftBodyBatch& batch = m.set->batches[m.batch];
  if (pair.is_soft()) return;
  const std::vector<PairManifold>& manifolds = pair.manifolds();
  const SoftRigidContactCache* cache = pair.soft_rigid_contacts.get();
  const bool proximity = cache != nullptr && !cache->vertex_contacts.empty();
  if (!proximity && std::none_of(manifolds.begin(), manifolds.end(),
                                 [](const PairManifold& pm) { return !pm.solver_contacts.empty(); }))
    return;
  const bool c_first = same(pair.collider1, m.handle);
  const std::optional<RigidBodyHandle> pc = m.collider->parent_handle();
  const std::optional<RigidBodyHandle> po = other.parent_handle();
  const RigidBody* body_c = pc ? in.rigid_bodies->get(*pc) : nullptr;
  const RigidBody* body_o = po ? in.rigid_bodies->get(*po) : nullptr;
  const RigidBody* body1 = c_first ? body_c : body_o;
  const RigidBody* body2 = c_first ? body_o : body_c;
  std::uint32_t s_o = NONE;
  Vec3 com;
  const bool moving = body_o != nullptr && in_island(*body_o, *po, in.island) && !body_o->is_fixed();
  if (moving) {
    com = body_o->world_center_of_mass;
    s_o = body_o->island_links.position;
  }
  if (s_o == NONE && batch.immobile != 0) return;
  const SoftContactSoftness softness = s_o != NONE ? m.ctx->moving : m.ctx->fixed;
  const RigidBody* row_body = body_o != nullptr && body_o->soft_body.is_invalid() ? body_o : nullptr;
  const bool normal_test = m.mesh->is_direct() && m.mesh->closed && m.mesh->solid;
  if (normal_test && m.mesh->contains_point(*m.body, other.position.translation)) return;

  const std::span<const std::uint32_t> run = run_of(*m.set, batch);
  // The pair's patch record of the overlap step, when patches steer rows.
  const SoftRigidPatchRecord* patch = nullptr;
  if (in.parameters->soft_bodies.recovery.overlap_patch_constraints != SoftPatchConstraints::Keep)
    for (std::size_t i = 0; i < m.ws->live_patches; ++i)
      if (same(m.ws->rigid_patches[i].rigid, other_handle)) {
        patch = &m.ws->rigid_patches[i];
        break;
      }
  const SoftPatchConstraints patch_mode = in.parameters->soft_bodies.recovery.overlap_patch_constraints;
  const float minus_infinity = -std::numeric_limits<float>::infinity();
  const auto depth_of = [&](std::uint32_t v) {
    return v < patch->vertex_depths.size() ? patch->vertex_depths[v] : minus_infinity;
  };
  m.ws->vertex_rows.clear();
  m.ws->feature_rows.clear();
  m.ws->covered_vertices.clear();
  // The approach speed of the rigid point over the soft one, kept as the
  // workspace's peak (a NaN leaves the peak as it was).
  const auto raise_peak = [&](Vec3 normal, Vec3 a0, Vec3 v_soft) {
    if (row_body == nullptr) return;
    const Vec3 v_rigid = row_body->linvel + cross(row_body->angvel, a0 - row_body->world_center_of_mass);
    const float peak = std::max(m.ws->contact_peak, std::max(0.f, dot(normal, v_rigid - v_soft)));
    if (!std::isnan(peak)) m.ws->contact_peak = peak;
  };
  // The row of every rigid contact kind; the caller sets where it reports
  // and its warm start.
  const auto rigid_row = [&](const SoftPoint& sp, Vec3 a0, Vec3 normal, float d0, float friction) {
    Vec3 r, local = a0;
    if (moving) {
      r = a0 - com;
      local = body_o->position.rotation.inverse_rotate(r);
    }
    SoftContactConstraint c;
    c.other_kind = 0;
    c.soft_collider = pair.collider1;
    c.other_collider = pair.collider2;
    c.soft_batch = static_cast<std::uint32_t>(m.batch);
    fill_soft_side(c, sp);
    c.other_body = s_o;
    c.local_point = local;
    c.lever_arm = r;
    c.other_reference = a0;
    c.normal = normal;
    std::tie(c.tangent1, c.tangent2) = soft_contact_assembly::contact_tangents(normal);
    c.initial_distance = d0;
    c.friction = friction;
    c.bias_rate = softness.bias_rate;
    c.softness_factor = softness.factor;
    c.edge_contact = 0;
    return c;
  };
  for (std::size_t mi = 0; mi < manifolds.size(); ++mi) {
    const PairManifold& pm = manifolds[mi];
    const std::uint32_t face = c_first ? pm.subshape1 : pm.subshape2;
    if (face >= m.mesh->faces.size()) continue;
    const std::span<const std::uint32_t> fv = m.mesh->face(face);
    // The narrow phase's solver points and world normal, as the rigid
    // solver reads them: each point relative to its body's centre of mass
    // in the body's axes (world for a side the dominance leaves out).
    const Vec3 n = c_first ? -pm.normal : pm.normal;
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) continue;
    bool agreement = false;
    if (normal_test) {
      if (const std::optional<Vec3> fn = m.mesh->face_normal(*m.body, face)) {
        const float inv = 1.f / norm(*fn);
        agreement = std::isfinite(inv) && inv > 0.f && dot(*fn * inv, n) > 0.5f;
      }
    }
    std::array<Vec3, 3> corners{};
    for (std::size_t k = 0; k < fv.size(); ++k) corners[k] = m.mesh->vertex_position(*m.body, fv[k]);
    const bool patch_face = patch != nullptr && !patch->patches.empty() &&
                            std::any_of(fv.begin(), fv.end(), [&](std::uint32_t v) { return depth_of(v) != minus_infinity; });
    for (const ManifoldSolverContact& sc : pm.solver_contacts) {
      const Vec3 p1 = world_point(body1, pm.relative_dominance <= 0, sc.point1);
      const Vec3 p2 = world_point(body2, pm.relative_dominance >= 0, sc.point2);
      const Vec3 s_point = c_first ? p1 : p2;
      const Vec3 a0 = c_first ? p2 : p1;
      const float gap = sc.dist;
      const std::array<float, 3> w =
          soft_contacts::simplex_weights(corners, static_cast<std::uint32_t>(fv.size()), s_point);
      Vec3 proj;
      for (std::size_t k = 0; k < fv.size(); ++k) proj = proj + corners[k] * w[k];
      const std::uint32_t tracked = sc.contact_id & ~CONTACT_ID_NEW_POINT;
      const bool has_point = tracked < pm.points.size();
      float warm_normal = 0.f;
      Vec3 warm_tangent;
      std::uint32_t feature = 0;
      if (has_point) {
        warm_normal = pm.points.word(tracked, point_data::IMPULSE);
        warm_tangent = {pm.points.word(tracked, 7), pm.points.word(tracked, 8), pm.points.word(tracked, 9)};
        feature = c_first ? pm.points[tracked].fid2 : pm.points[tracked].fid1;
      }
      struct Sub {
        std::array<float, 3> w;
        Vec3 a0;
        float gap;
        float factor;
      };
      std::array<Sub, 2> subs{};
      std::size_t sub_count = 1;
      subs[0] = {w, a0, gap, 1.f};
      if (fv.size() == 2 && w[0] > 0.02f && w[1] > 0.02f) {
        const Vec3 e = corners[1] - corners[0];
        if (norm(e) * 0.5f > std::fabs(dot(e, n))) {
          sub_count = 2;
          for (int k = 0; k < 2; ++k) {
            const Vec3 off = corners[k] - proj;
            const Vec3 tangential = off - n * dot(off, n);
            std::array<float, 3> wk{};
            wk[static_cast<std::size_t>(k)] = 1.f;
            subs[static_cast<std::size_t>(k)] = {wk, a0 + tangential, gap + dot(off, n), 0.5f};
          }
        }
      }
      for (std::size_t si = 0; si < sub_count; ++si) {
        const Sub& sub = subs[si];
        Vec3 at_point;
        for (std::size_t k = 0; k < fv.size(); ++k) at_point = at_point + corners[k] * sub.w[k];
        Vec3 nn = n;
        float d0 = sub.gap;
        bool patched = false;
        if (patch_face) {
          // Inside a patch whose sample faces along the row, the overlap
          // constraint owns the push: the row stands down or pushes along
          // the patch by the face's depth.
          std::size_t best = 0;
          float best_d = SOFT_F32_MAX;
          for (std::size_t pi = 0; pi < patch->patches.size(); ++pi) {
            const float dd = norm_squared(patch->patches[pi].point - at_point);
            if (dd < best_d) {
              best_d = dd;
              best = pi;
            }
          }
          const Vec3 direction = patch->patches[best].normal;
          if (dot(direction, n) > 0.f) {
            if (patch_mode == SoftPatchConstraints::StandDown) continue;
            float depth = 0.f;
            for (std::size_t k = 0; k < fv.size(); ++k) depth += std::max(depth_of(fv[k]), 0.f) * sub.w[k];
            nn = -direction;
            d0 = -depth;
            patched = true;
          }
        }
        if (!patched && agreement &&
            (fv.empty() || std::all_of(sub.w.begin(), sub.w.begin() + static_cast<long>(fv.size()),
                                       [](float x) { return x > 0.02f; })))
          continue;
        const SoftPoint sp = soft_point(*m.mesh, *m.body, run, true, fv,
                                        std::span<const float>(sub.w.data(), fv.size()), at_point);
        // Deduplication: one row per snapped vertex and per (rigid
        // feature, main vertex); the deeper one stays.
        std::uint32_t* slot = nullptr;
        bool keyed = false;
        for (std::size_t k = 0; k < fv.size(); ++k)
          if (sub.w[k] > 0.999f) {
            slot = &m.ws->vertex_rows[fv[k]];
            keyed = true;
            break;
          }
        if (!keyed && row_body != nullptr && !fv.empty()) {
          std::size_t main = 0;
          for (std::size_t k = 1; k < fv.size(); ++k)
            if (sub.w[k] >= sub.w[main]) main = k;
          slot = &m.ws->feature_rows[soft_pair_key(feature, fv[main])];
          keyed = true;
        }
        std::size_t row_index = m.ws->contacts.size();
        if (keyed && *slot != 0) {
          const std::size_t existing = *slot - 1;
          if (m.ws->contacts[existing].initial_distance <= d0) continue;
          row_index = existing;
        } else {
          if (keyed) *slot = static_cast<std::uint32_t>(row_index + 1);
          m.ws->contacts.emplace_back();
        }
        if (row_body != nullptr) {
          Vec3 v_soft;
          for (std::size_t k = 0; k < fv.size(); ++k)
            v_soft = v_soft + m.mesh->vertex_velocity(*m.body, fv[k]) * sub.w[k];
          raise_peak(nn, sub.a0, v_soft);
        }
        SoftContactConstraint c = rigid_row(sp, sub.a0, nn, d0, pm.friction);
        c.report_slot = static_cast<std::int32_t>(mi);
        c.report_index = tracked;
        warm_start_row(c, warm_normal, warm_tangent, sub.factor);
        m.ws->contacts[row_index] = c;
        for (std::size_t k = 0; k < fv.size(); ++k)
          if (sub.w[k] > 0.9f) {
            m.ws->covered_vertices.push_back(fv[k]);
            break;
          }
      }
    }
  }

  // Vertex proximity records of the narrow phase: a vertex near the rigid
  // shape that no manifold row holds gets a row of its own.
  if (!proximity) return;
  std::vector<std::uint32_t>& covered = m.ws->covered_vertices;
  std::sort(covered.begin(), covered.end());
  for (std::uint32_t j = 0; j < cache->vertex_contacts.size(); ++j) {
    const SoftRigidVertexContact& vc = cache->vertex_contacts[j];
    if (std::binary_search(covered.begin(), covered.end(), vc.vertex)) continue;
    // With patch depths, only vertices outside every patch.
    if (patch != nullptr && depth_of(vc.vertex) != minus_infinity) continue;
    if (vc.manifold >= manifolds.size() || vc.vertex >= m.mesh->vertex_count()) continue;
    const PairManifold& pm = manifolds[vc.manifold];
    const Vec3 n = other.position.rotation.rotate(vc.normal);
    if (normal_test) {
      const std::uint32_t face = c_first ? pm.subshape1 : pm.subshape2;
      if (face < m.mesh->faces.size())
        if (const std::optional<Vec3> fn = m.mesh->face_normal(*m.body, face)) {
          const float inv = 1.f / norm(*fn);
          if (std::isfinite(inv) && inv > 0.f && dot(*fn * inv, n) > 0.5f) continue;
        }
    }
    const Vec3 a0 = other.position.rotation.rotate(vc.point) + other.position.translation;
    const std::uint32_t vertex[1] = {vc.vertex};
    const float one[1] = {1.f};
    const SoftPoint sp =
        soft_point(*m.mesh, *m.body, run, true, vertex, one, m.mesh->vertex_position(*m.body, vc.vertex));
    raise_peak(n, a0, m.mesh->vertex_velocity(*m.body, vc.vertex));
    SoftContactConstraint c = rigid_row(sp, a0, n, vc.gap, pm.friction);
    c.report_slot = SOFT_REPORT_RIGID_VERTEX;
    c.report_index = j;
    warm_start_row(c, vc.normal_impulse, vc.tangent_impulse, 1.f);
    m.ws->contacts.push_back(c);
  }
}

// Step B: the mesh's overlap regions against rigid colliders become
// overlap volume constraints; with patch constraints on, each pair keeps
// its vertex depths and patch samples for its manifold rows.
void assemble_rigid_overlaps(const MeshCall& m) {
  const SoftContactAssemblyInput& in = *m.ctx->in;
  const SoftRecoverySettings& rec = in.parameters->soft_bodies.recovery;
  const SoftBodyBatch& batch = m.set->batches[m.batch];
  if (!(rec.overlap_constraints && rec.overlap_rigid) || batch.immobile != 0) return;
  const bool skin = rec.overlap_skin_volume || rec.overlap_patch_constraints != SoftPatchConstraints::Keep;
  const soft_contact_assembly::OverlapSide region_side{&m.body->particles, run_of(*m.set, batch)};
  for_each_pair(*in.narrow_phase, m.handle, [&](const ContactPair& pair) {
    const ColliderHandle oh = same(pair.collider1, m.handle) ? pair.collider2 : pair.collider1;
    const Collider* other = in.colliders->get(oh);
    if (other == nullptr || other->sensor || other->is_deformable() || pair.is_soft()) return;
    const SoftRigidContactCache* cache = pair.soft_rigid_contacts.get();
    if (cache == nullptr || !cache->regions) return;
    soft_contact_assembly::OverlapCounter counter;
    counter.rigid = true;
    counter.rotation = cache->rigid_rotation;
    counter.center = cache->reference_point;
    const std::optional<RigidBodyHandle> po = other->parent_handle();
    const RigidBody* b = po ? in.rigid_bodies->get(*po) : nullptr;
    if (b != nullptr && b->is_dynamic_like() && in_island(*b, *po, in.island))
      counter.solver_index = b->island_links.position;
    // Against a moving body the overlap is paced: in skin mode its
    // re-measured volume and warm start fight the body's own contacts, and
    // a soft cube resting on a box kept the box bouncing at 1-2 cm/s. A
    // kinematic body is no solver body, but one that moves carries the
    // overlap along within the step: in skin mode the volume measured at
    // the step's start and the remembered impulse overshoot by turns, and
    // a soft cube riding a kinematic box bounced on it every other step.
    const bool moving_kinematic =
        b != nullptr && is_kinematic(b->kind) && (b->linvel != Vec3{} || b->angvel != Vec3{});
    const bool skin_here = skin && counter.solver_index == NO_INDEX && !moving_kinematic;
    const std::vector<SoftOverlapPatch>& patches = soft_contact_assembly::build_volume_constraints(
        *in.parameters, *m.ws, *m.mesh, oh, region_side, {}, counter, skin_here, *cache->regions, false, -1);
    if (rec.overlap_patch_constraints == SoftPatchConstraints::Keep) return;
    SoftContactAssemblyWorkspace& ws = *m.ws;
    if (ws.live_patches == ws.rigid_patches.size()) ws.rigid_patches.emplace_back();
    SoftRigidPatchRecord& r = ws.rigid_patches[ws.live_patches++];
    r.rigid = oh;
    r.vertex_depths.assign(cache->vertex_depths.begin(), cache->vertex_depths.end());
    r.patches.assign(patches.begin(), patches.end());
  });
}

// --- soft pairs

struct VertexCall {
  bool other_in_set = false;
  std::uint32_t other_batch = NONE;
  const SoftBody* other_body = nullptr;
  ColliderHandle other_handle;
  const Collider* other = nullptr;
  std::uint8_t direction = 0;
  const SoftContactManifold* manifold = nullptr;
  // The pair's volume block, or the mesh's self-overlap region lists.
  const SoftVolumeContacts* volume = nullptr;
  std::span<const std::vector<SoftOverlapRegion>> self_regions;
};

bool handle_less(ColliderHandle a, ColliderHandle b) {
  return a.index != b.index ? a.index < b.index : a.generation < b.generation;
}

void assemble_vertex_contacts(const MeshCall& m, const VertexCall& v) {
  if (v.other == nullptr || !v.other->is_deformable()) fw::fatal("not a deformable collider");
  const SoftConstraintsSet& set = *m.set;
  const SoftBodyBatch& batch = at(set.batches, m.batch);
  const std::span<const std::uint32_t> caller_run = run_of(set, batch);
  std::span<const std::uint32_t> other_run;
  if (v.other_in_set) other_run = run_of(set, at(set.batches, v.other_batch));
  const CollisionMesh* other_mesh = mesh_of_collider(*v.other_body, v.other_handle);
  if (other_mesh == nullptr) return;
  const SoftContactManifold& mf = *v.manifold;
  const bool d0 = v.direction == 0;
  const SoftBody& face_body = d0 ? *m.body : *v.other_body;
  const CollisionMesh& face_mesh = d0 ? *m.mesh : *other_mesh;
  const std::span<const std::uint32_t> face_run = d0 ? caller_run : other_run;
  const bool face_has_run = d0 || v.other_in_set;
  const SoftBody& vertex_body = d0 ? *v.other_body : *m.body;
  const CollisionMesh& vertex_mesh = d0 ? *other_mesh : *m.mesh;
  const std::span<const std::uint32_t> vertex_run = d0 ? other_run : caller_run;
  const bool vertex_has_run = d0 ? v.other_in_set : true;
  const bool same_body = v.other_in_set && v.other_batch == m.batch;

  SoftContactAssemblyWorkspace& ws = *m.ws;
  ws.pair_face_crossings.assign(mf.face_crossings.begin(), mf.face_crossings.end());
  ws.pair_vertex_crossings.assign(mf.vertex_crossings.begin(), mf.vertex_crossings.end());
  SoftContactState* state = ws.current_state();
  const auto note_collider = [&](ColliderHandle h) {
    if (state == nullptr) return;
    if (std::none_of(state->crossing_colliders.begin(), state->crossing_colliders.end(),
                     [&](ColliderHandle x) { return same(x, h); }))
      state->crossing_colliders.push_back(h);
  };
  if (d0 && !same_body && !ws.pair_face_crossings.empty()) note_collider(v.other_handle);
  const float mu =
      combine_coefficients(m.collider->friction_combine_rule, m.collider->friction, v.other->friction_combine_rule,
                           v.other->friction);
  const SoftRecoverySettings& rec = m.ctx->in->parameters->soft_bodies.recovery;

  // Overlap volumes of the pair, built once per pair of bodies in the
  // island (by the smaller collider), and the self-overlap regions.
  const bool skin = rec.overlap_skin_volume || rec.overlap_patch_constraints != SoftPatchConstraints::Keep;
  const soft_contact_assembly::OverlapCounter no_rigid;
  if (d0 && v.volume != nullptr && !(rec.overlap_skip_self_tangled && !ws.self_face_flags.empty()) &&
      (!v.other_in_set || handle_less(m.handle, v.other_handle))) {
    const soft_contact_assembly::OverlapSide own{&m.body->particles, caller_run};
    const soft_contact_assembly::OverlapSide far =
        v.other_in_set ? soft_contact_assembly::OverlapSide{&v.other_body->particles, other_run}
                       : soft_contact_assembly::OverlapSide{};
    soft_contact_assembly::build_volume_constraints(*m.ctx->in->parameters, ws, *m.mesh, v.other_handle, own, far,
                                                    no_rigid, skin, v.volume->regions,
                                                    !same(v.volume->collider, m.handle), v.volume->constraint_base);
  }
  if (same_body)
    for (const std::vector<SoftOverlapRegion>& list : v.self_regions) {
      const soft_contact_assembly::OverlapSide side{&vertex_body.particles, vertex_run};
      soft_contact_assembly::build_volume_constraints(*m.ctx->in->parameters, ws, *m.mesh, v.other_handle, side, side,
                                                      no_rigid, skin, list, false, -1);
    }

  const CollisionMeshRef link = *v.other->collision_mesh;
  const MeshIdentity other_id{link.soft_body.index, link.soft_body.generation, link.cluster, link.slot};
  ws.vertex_warm_starts.clear();
  for (const VertexContactMemory& r : m.mesh->vertex_contact_memory)
    if (r.other == other_id && r.direction == v.direction)
      ws.vertex_warm_starts[soft_pair_key(r.vertex, r.face)] = {r.normal_impulse, r.tangent_impulse};

  const bool triangles = (face_mesh.faces.empty() || is_triangle(face_mesh.faces[0])) &&
                         (vertex_mesh.faces.empty() || is_triangle(vertex_mesh.faces[0]));
  bool repulsion = false;
  if (rec.crossing_repulsion && triangles) {
    const auto& vf = same_body ? ws.self_vertex_flags : ws.pair_vertex_crossings;
    const auto& ff = same_body ? ws.self_face_flags : ws.pair_face_crossings;
    repulsion = !vf.empty() || !ff.empty();
  }
  const auto flagged = [](const std::vector<std::uint8_t>& f, std::uint32_t i) { return i < f.size() && f[i] != 0; };
  const float skin_sum = m.collider->contact_skin + v.other->contact_skin;

  for (const SoftVertexContactGroup& grp : mf.vertex_groups) {
    if (grp.first > grp.end || grp.end > mf.vertex_contacts.size())
      soft_detail::index_out_of_bounds(grp.end, mf.vertex_contacts.size());
    const bool patch = flagged(mf.vertex_inside, grp.vertex) && rec.overlap_patch_constraints != SoftPatchConstraints::Keep;
    // The vertex side's point.
    SoftPoint vp;
    Vec3 vpos = vertex_mesh.vertex_position(vertex_body, grp.vertex);
    std::uint32_t direct_body = NONE;
    bool direct = vertex_mesh.is_direct();
    if (direct) {
      const std::uint32_t particle = at(std::get<DirectBinding>(vertex_mesh.binding).particles, grp.vertex);
      vpos = at(vertex_body.particles, particle).position;
      if (vertex_has_run) direct_body = at(vertex_run, particle);
      vp.movable = direct_body != NONE && at(vertex_body.particles, particle).inverse_mass > 0.f;
    } else {
      const EmbeddedVertex& ev = at(std::get<EmbeddedBinding>(vertex_mesh.binding).vertices, grp.vertex);
      if (ev.cell < vertex_body.cells.size()) {
        const auto& cps = vertex_body.cells[ev.cell].particles;
        for (int k = 0; k < 4; ++k) {
          const std::uint32_t p = cps[static_cast<std::size_t>(k)];
          vp.particles[k] = p;
          vp.weights[k] = ev.weights[static_cast<std::size_t>(k)];
          vp.positions[k] = at(vertex_body.particles, p).position;
          if (vertex_has_run) vp.bodies[k] = at(vertex_run, p);
          if (vp.bodies[k] != NONE) vp.inv_masses[k] = at(vertex_body.particles, p).inverse_mass;
          vp.movable = vp.movable || vp.inv_masses[k] > 0.f;
        }
      } else {
        vpos = Vec3{};
      }
    }
    if (!vp.movable && batch.immobile != 0) continue;
    if (grp.inside != 0) note_collider(v.other_handle);
    for (std::uint32_t k = grp.first; k < grp.end; ++k) {
      const SoftVertexContact& s = mf.vertex_contacts[k];
      if (s.enabled == 0) continue;
      const std::uint32_t number = mf.constraint_base < 0 ? NONE : static_cast<std::uint32_t>(mf.constraint_base) + k;
      const bool crossing = same_body ? (flagged(ws.self_vertex_flags, grp.vertex) || flagged(ws.self_face_flags, s.face))
                                      : (flagged(ws.pair_vertex_crossings, grp.vertex) ||
                                         flagged(ws.pair_face_crossings, s.face));
      // The patch nearest to the vertex (first wins ties).
      const auto nearest_patch = [&]() -> const SoftOverlapPatch& {
        std::size_t best = 0;
        float best_d = SOFT_F32_MAX;
        for (std::size_t pi = 0; pi < mf.overlap_patches.size(); ++pi) {
          const float dd = norm_squared(mf.overlap_patches[pi].point - vpos);
          if (dd < best_d) {
            best_d = dd;
            best = pi;
          }
        }
        return mf.overlap_patches[best];
      };
      // Re-aim: none (the contact as found), or through the refinement
      // with or without an imposed direction.
      bool refine = false;
      std::optional<Vec3> imposed;
      bool guided = false;  // the patch rule sent the contact on as found
      if (patch && !mf.overlap_patches.empty()) {
        const SoftOverlapPatch& pp = nearest_patch();
        if (dot(pp.normal, s.normal) > 0.f) {
          if (rec.overlap_patch_constraints == SoftPatchConstraints::StandDown) continue;
          if ((repulsion && crossing) || s.sibling == 0) {
            refine = true;
            imposed = pp.normal;
          } else {
            guided = true;
          }
        }
      }
      if (!refine && !guided && crossing && repulsion) {
        refine = true;
        if (!mf.overlap_patches.empty()) imposed = nearest_patch().normal;
      }
      float distance = s.gap;
      Vec3 normal = s.normal;
      if (refine) {
        // Within one body the patch direction points the other way unless
        // the vertex is guided by its own side.
        if (imposed && same_body && !flagged(mf.self_guide_flags, grp.vertex)) imposed = -*imposed;
        if (s.face >= face_mesh.faces.size()) continue;
        std::span<const std::uint32_t> ring;
        if (grp.vertex + 1 < vertex_mesh.neighbour_offsets.size()) {
          const std::uint32_t a = vertex_mesh.neighbour_offsets[grp.vertex];
          const std::uint32_t b = vertex_mesh.neighbour_offsets[grp.vertex + 1];
          if (a > b || b > vertex_mesh.neighbours.size()) soft_detail::index_out_of_bounds(b, vertex_mesh.neighbours.size());
          ring = std::span<const std::uint32_t>(vertex_mesh.neighbours).subspan(a, b - a);
        }
        const soft_contacts::RefinedContact r = soft_contacts::refine_vertex_face_contact(
            face_body, face_mesh, s.face, vpos, vertex_body, vertex_mesh, ring, skin_sum, imposed);
        if (!r.valid) continue;
        normal = r.normal;
        distance = r.distance;
      } else {
        if (s.has_face_normal != 0 && s.interior != 0 && dot(s.face_normal, s.normal) > 0.5f) continue;
        if (!same_body && rec.cross_body_expel_gate &&
            (flagged(ws.pair_vertex_crossings, grp.vertex) || flagged(ws.pair_face_crossings, s.face)))
          continue;
      }
      if (s.face >= face_mesh.faces.size()) continue;
      const std::span<const std::uint32_t> fv = face_mesh.face(s.face);
      Vec3 fpoint;
      for (std::size_t q = 0; q < fv.size(); ++q) fpoint = fpoint + face_mesh.vertex_position(face_body, fv[q]) * s.weights[q];
      const SoftPoint fp = soft_point(face_mesh, face_body, face_run, face_has_run, fv,
                                      std::span<const float>(s.weights.data(), fv.size()), fpoint);
      SoftWarmStart warm;
      if (const SoftWarmStart* w = ws.vertex_warm_starts.find(soft_pair_key(grp.vertex, s.face))) warm = *w;
      std::uint32_t report = 0;
      if (state != nullptr) {
        report = static_cast<std::uint32_t>(state->vertex_contact_memory.size());
        VertexContactMemory rec_mem;
        rec_mem.other = other_id;
        rec_mem.vertex = grp.vertex;
        rec_mem.face = s.face;
        rec_mem.normal_impulse = warm.normal_impulse;
        rec_mem.tangent_impulse = warm.tangent_impulse;
        rec_mem.distance = distance;
        rec_mem.direction = v.direction;
        state->vertex_contact_memory.push_back(rec_mem);
      }
      SoftContactConstraint c;
      if (direct) {
        c.other_kind = 0;
        c.other_body = direct_body;
      } else {
        c.other_kind = 1;
        c.other_bodies = vp.bodies;
        c.other_weights = vp.weights;
        c.other_inv_masses = vp.inv_masses;
        c.other_positions = vp.positions;
      }
      c.soft_collider = m.handle;
      c.other_collider = v.other_handle;
      c.report_slot = SOFT_REPORT_VERTEX_MEMORY;
      c.report_index = report;
      c.contact_number = number;
      c.soft_batch = static_cast<std::uint32_t>(m.batch);
      fill_soft_side(c, fp);
      c.other_batch = v.other_in_set ? v.other_batch : NONE;
      c.local_point = c.other_body == NONE ? vpos : Vec3{};
      c.other_reference = vpos;
      c.normal = normal;
      std::tie(c.tangent1, c.tangent2) = soft_contact_assembly::contact_tangents(normal);
      c.initial_distance = distance;
      c.friction = mu;
      const SoftContactSoftness softness = vp.movable ? m.ctx->moving : m.ctx->fixed;
      c.bias_rate = softness.bias_rate;
      c.softness_factor = softness.factor;
      warm_start_row(c, warm.normal_impulse, warm.tangent_impulse, 1.f);
      c.edge_contact = 1;
      ws.contacts.push_back(c);
    }
  }
}

// Edge-against-edge contacts of a soft pair: both sides are weighted
// points on the two edges, warm-started from the mesh's edge memory.
void assemble_edge_contacts(const MeshCall& m, bool in_set, std::uint32_t other_batch, const SoftBody& other_body,
                            ColliderHandle other_handle, const Collider& other, const SoftEdgeContacts* block) {
  const SoftConstraintsSet& set = *m.set;
  const SoftBodyBatch& batch = at(set.batches, m.batch);
  const CollisionMesh* other_mesh = mesh_of_collider(other_body, other_handle);
  if (other_mesh == nullptr) return;
  const SoftRecoverySettings& rec = m.ctx->in->parameters->soft_bodies.recovery;
  SoftContactAssemblyWorkspace& ws = *m.ws;
  SoftContactState* state = ws.current_state();
  const bool both_closed = m.mesh->closed && other_mesh->closed;
  if (!rec.edge_speculation && both_closed) return;
  if (!(in_set && other_batch == m.batch) && both_closed) {
    const bool crossing =
        state != nullptr && std::any_of(state->crossing_colliders.begin(), state->crossing_colliders.end(),
                                        [&](ColliderHandle h) { return same(h, other_handle); });
    if (block == nullptr) return;
    if (crossing && rec.overlap_edge_stand_down && rec.overlap_constraints) return;
  }
  if (block == nullptr) return;
  if (!other.is_deformable()) fw::fatal("not a deformable collider");
  if (state == nullptr) soft_detail::index_out_of_bounds(ws.state_cursor, ws.live_states);
  const std::span<const std::uint32_t> run = run_of(set, batch);
  std::span<const std::uint32_t> other_run;
  if (in_set) other_run = run_of(set, at(set.batches, other_batch));
  const float mu = combine_coefficients(m.collider->friction_combine_rule, m.collider->friction,
                                        other.friction_combine_rule, other.friction);
  const CollisionMeshRef link = *other.collision_mesh;
  const MeshIdentity id{link.soft_body.index, link.soft_body.generation, link.cluster, link.slot};
  ws.edge_warm_starts.clear();
  for (const EdgeContactMemory& r : m.mesh->edge_contact_memory)
    if (r.other == id) ws.edge_warm_starts[soft_pair_key(r.edge, r.other_edge)] = {r.normal_impulse, r.tangent_impulse};
  if (block->crossings_found != 0 &&
      std::none_of(state->crossing_colliders.begin(), state->crossing_colliders.end(),
                   [&](ColliderHandle h) { return same(h, other_handle); }))
    state->crossing_colliders.push_back(other_handle);
  const bool exchanged = !same(block->first_collider, m.handle);
  for (std::size_t k = 0; k < block->contacts.size(); ++k) {
    const SoftEdgeContact& e = block->contacts[k];
    if (e.enabled == 0) continue;
    const std::uint32_t number =
        block->constraint_base < 0 ? NONE : static_cast<std::uint32_t>(block->constraint_base) + static_cast<std::uint32_t>(k);
    const std::uint32_t soft_edge = exchanged ? e.second_edge : e.first_edge;
    const std::uint32_t far_edge = exchanged ? e.first_edge : e.second_edge;
    const std::array<float, 2> soft_w = exchanged ? e.second_weights : e.first_weights;
    const std::array<float, 2> far_w = exchanged ? e.first_weights : e.second_weights;
    const Vec3 soft_at = exchanged ? e.second_point : e.first_point;
    const Vec3 far_at = exchanged ? e.first_point : e.second_point;
    const Vec3 n = exchanged ? -e.normal : e.normal;
    SoftWarmStart warm;
    if (const SoftWarmStart* w = ws.edge_warm_starts.find(soft_pair_key(soft_edge, far_edge))) warm = *w;
    const std::array<std::uint32_t, 2> sv = m.mesh->edge_vertices(soft_edge);
    const std::array<std::uint32_t, 2> ov = other_mesh->edge_vertices(far_edge);
    const SoftPoint sp = soft_point(*m.mesh, *m.body, run, true, sv, soft_w, soft_at);
    const SoftPoint op = soft_point(*other_mesh, other_body, other_run, in_set, ov, far_w, far_at);
    EdgeContactMemory mem;
    mem.other = id;
    mem.edge = soft_edge;
    mem.other_edge = far_edge;
    mem.normal_impulse = warm.normal_impulse;
    mem.tangent_impulse = warm.tangent_impulse;
    const std::uint32_t report = static_cast<std::uint32_t>(state->edge_contact_memory.size());
    state->edge_contact_memory.push_back(mem);
    SoftContactConstraint c;
    c.other_kind = 1;
    c.other_bodies = op.bodies;
    c.other_weights = op.weights;
    c.other_inv_masses = op.inv_masses;
    c.other_positions = op.positions;
    c.soft_collider = m.handle;
    c.other_collider = other_handle;
    c.report_slot = SOFT_REPORT_EDGE_MEMORY;
    c.report_index = report;
    c.contact_number = number;
    c.soft_batch = static_cast<std::uint32_t>(m.batch);
    fill_soft_side(c, sp);
    c.other_batch = in_set ? other_batch : NONE;
    c.local_point = op.point;
    c.other_reference = op.point;
    c.normal = n;
    std::tie(c.tangent1, c.tangent2) = soft_contact_assembly::contact_tangents(n);
    c.initial_distance = e.gap;
    c.friction = mu;
    c.bias_rate = m.ctx->moving.bias_rate;
    c.softness_factor = m.ctx->moving.factor;
    warm_start_row(c, warm.normal_impulse, warm.tangent_impulse, 1.f);
    c.edge_contact = 1;
    ws.contacts.push_back(c);
  }
}

void assemble_soft_pair(const MeshCall& m, const ContactPair& pair, ColliderHandle other_handle,
                        const Collider& other) {
  const SoftContactAssemblyInput& in = *m.ctx->in;
  if (!pair.is_soft() || !pair.had_soft_contact || !pair.soft_cache) return;
  const CollisionMeshRef& link = *other.collision_mesh;
  const SoftBody* b = in.soft_bodies->get(link.soft_body);
  if (b == nullptr) return;
  const std::uint32_t* found = m.set->batch_by_handle.find(soft_pair_key(link.soft_body.index, link.soft_body.generation));
  const bool in_set = found != nullptr;
  const SoftBodyBatch& batch = m.set->batches[m.batch];
  if (b == m.body) {
    if (link.cluster >= b->clusters.size() || !b->clusters[link.cluster].present()) return;
    if (link.slot >= b->clusters[link.cluster].meshes.size() || !b->clusters[link.cluster].meshes[link.slot]) return;
    const CollisionMesh& om = *b->clusters[link.cluster].meshes[link.slot];
    if (link.cluster == m.mesh->cluster_index && !(m.mesh->inter_cluster_contacts && om.inter_cluster_contacts)) return;
    if (m.mesh->cluster_index < b->clusters.size() && b->clusters[m.mesh->cluster_index].present() &&
        link.cluster != m.mesh->cluster_index &&
        shares_particle(b->clusters[m.mesh->cluster_index].particles, b->clusters[link.cluster].particles))
      return;
  }
  if (in_set) {
    if (batch.immobile != 0 && m.set->batches[*found].immobile != 0) return;
  } else {
    const bool immobile =
        std::none_of(b->particles.begin(), b->particles.end(), [](const SoftParticle& p) { return p.inverse_mass > 0.f; });
    if (!immobile || batch.immobile != 0) return;
  }
  const int directions = in_set ? 1 : 2;
  for (int d = 0; d < directions; ++d) {
    const ColliderHandle face = d == 0 ? m.handle : other_handle;
    const SoftContactManifold* mf = nullptr;
    for (const SoftContactManifold& x : pair.soft_cache->manifolds)
      if (same(x.face_collider, face)) {
        mf = &x;
        break;
      }
    if (mf == nullptr) continue;
    VertexCall v;
    v.other_in_set = in_set;
    v.other_batch = in_set ? *found : NONE;
    v.other_body = b;
    v.other_handle = other_handle;
    v.other = &other;
    v.direction = static_cast<std::uint8_t>(d);
    v.manifold = mf;
    v.volume = pair.soft_cache->volume_contacts ? &*pair.soft_cache->volume_contacts : nullptr;
    assemble_vertex_contacts(m, v);
  }
  // Edge contacts once per unordered pair: from the smaller batch, or
  // within one body from the mesh that comes first. Done right after the
  // pair's vertex contacts, whose crossing findings the stand-down reads.
  const std::uint32_t k = in_set ? *found : NONE;
  const bool first = m.batch < k || (m.batch == k && (m.mesh->cluster_index < link.cluster ||
                                                      (m.mesh->cluster_index == link.cluster &&
                                                       m.mesh->mesh_index <= link.slot)));
  if (first)
    assemble_edge_contacts(m, in_set, k, *b, other_handle, other,
                           pair.soft_cache->edge_contacts ? &*pair.soft_cache->edge_contacts : nullptr);
}

// The mesh against itself, after its pairs: the self state's vertex
// contacts with this batch on both sides, then its edge contacts.
void assemble_self_contacts(const MeshCall& m, const SoftSelfContactState& self) {
  SoftContactAssemblyWorkspace& ws = *m.ws;
  if (SoftContactState* state = ws.current_state()) {
    state->mesh_value = self.margin;
    if ((!ws.self_face_flags.empty() || !ws.self_vertex_flags.empty()) &&
        std::none_of(state->crossing_colliders.begin(), state->crossing_colliders.end(),
                     [&](ColliderHandle h) { return same(h, m.handle); }))
      state->crossing_colliders.push_back(m.handle);
  }
  VertexCall v;
  v.other_in_set = true;
  v.other_batch = static_cast<std::uint32_t>(m.batch);
  v.other_body = m.body;
  v.other_handle = m.handle;
  v.other = m.collider;
  v.direction = 0;
  v.manifold = &self.manifold;
  v.self_regions = self.self_regions;
  assemble_vertex_contacts(m, v);
  assemble_edge_contacts(m, true, static_cast<std::uint32_t>(m.batch), *m.body, m.handle, *m.collider,
                         self.edge_contacts ? &*self.edge_contacts : nullptr);
}

}  // namespace

std::pair<Vec3, Vec3> soft_contact_assembly::contact_tangents(Vec3 n) {
  const float s = std::copysign(1.f, n.z);
  const float a = -1.f / (s + n.z);
  const float b = n.x * n.y * a;
  return {Vec3{1.f + s * n.x * n.x * a, s * b, -s * n.x}, Vec3{b, s + n.y * n.y * a, -n.y}};
}

void soft_contact_assembly::assemble_body_contacts(SoftConstraintsSet& set, std::uint64_t batch_index,
                                                   const Context& ctx, SoftContactAssemblyWorkspace& ws) {
  const SoftBodyBatch& batch = at(set.batches, batch_index);
  const SoftBody* body = batch.body;
  if (body == nullptr) return;
  const SoftContactAssemblyInput& in = *ctx.in;
  for (const SoftCluster& cluster : body->clusters) {
    if (!cluster.present()) continue;
    for (const std::optional<CollisionMesh>& slot : cluster.meshes) {
      if (!slot || !slot->collider_requested) continue;
      const CollisionMesh& mesh = *slot;
      ws.start_entry(mesh.cluster_index, mesh.mesh_index);
      (void)run_of(set, batch);
      const ColliderHandle ch = mesh.collider;
      const Collider* collider = in.colliders->get(ch);
      if (collider == nullptr) continue;
      const MeshCall call{&set, batch_index, &ctx, &ws, body, &mesh, ch, collider};
      // The mesh's own self-contact state, read before its pairs: the
      // same-body checks of the pair loop then see this mesh's flags (the
      // workspace held the mesh before's, or nothing for the first mesh).
      const SoftSelfContactState* self = nullptr;
      if (mesh.inter_cluster_contacts && batch.immobile == 0) {
        const SelfContactCache& states = in.narrow_phase->self_contacts();
        if (const auto found = states.find(ch); found != states.end()) self = &found->second;
      }
      if (self != nullptr) {
        ws.self_face_flags.assign(self->flagged_faces.begin(), self->flagged_faces.end());
        ws.self_vertex_flags.assign(self->flagged_vertices.begin(), self->flagged_vertices.end());
      }
      assemble_rigid_overlaps(call);
      for_each_pair(*in.narrow_phase, ch, [&](const ContactPair& pair) {
        const ColliderHandle oh = same(pair.collider1, ch) ? pair.collider2 : pair.collider1;
        const Collider* other = in.colliders->get(oh);
        if (other == nullptr) return;
        if (other->is_deformable())
          assemble_soft_pair(call, pair, oh, *other);
        else
          assemble_rigid_pair(call, pair, oh, *other);
      });
      if (self != nullptr) assemble_self_contacts(call, *self);
    }
  }
}

}  // namespace kelvo::physics
