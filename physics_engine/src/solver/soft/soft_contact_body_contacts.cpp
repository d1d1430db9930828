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

#include "soft_body_contact_call.hpp"

namespace kelvo::physics {

using namespace body_contacts;

namespace {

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
