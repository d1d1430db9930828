// Soft pairs: a soft pair's vertex contacts (one row per accepted
// vertex–face contact, warm-started from the mesh's memory of the last step),
// its edge contacts once per unordered pair, and a mesh's self contacts.

#include "soft_body_contact_call.hpp"

namespace kelvo::physics::body_contacts {

namespace {

// Turns the cached contacts of a soft mesh against another soft mesh, or against itself, into
// solver constraints in the workspace. assemble_soft_pair filters out pairs that need no rows,
// then runs the vertex pass for one or both role assignments and afterwards the edge pass;
// assemble_self_contacts runs the same two passes with the mesh on both sides. The vertex pass
// also builds overlap volume constraints and records crossing colliders in the current state,
// which the edge pass reads, so their order matters. Rows start from impulses remembered by the
// mesh and point to a new memory record through their report index.
struct VertexCall {
  bool other_in_set = false;
  std::uint32_t other_batch = NONE;
  const SoftBody* other_body = nullptr;
  ColliderHandle other_handle;
  const Collider* other = nullptr;
  // With 0 the calling mesh supplies the faces and the other mesh the vertices; with 1 the roles
  // are exchanged.
  std::uint8_t direction = 0;
  const SoftContactManifold* manifold = nullptr;
  // The pair's volume block, or the mesh's self-overlap region lists.
  const SoftVolumeContacts* volume = nullptr;
  std::span<const std::vector<SoftOverlapRegion>> self_regions;
};

// Orders by index and uses the generation to break ties, so that of two different handles exactly
// one is the smaller.
bool handle_less(ColliderHandle a, ColliderHandle b) {
  return a.index != b.index ? a.index < b.index : a.generation < b.generation;
}

// Builds one constraint for each vertex contact that passes the filters below. The face point
// becomes the constraint's soft side and the vertex its other side, in both directions.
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
  // Holds for two meshes of one body as well as for a mesh against itself, since the batch is
  // compared and not the collider.
  const bool same_body = v.other_in_set && v.other_batch == m.batch;

  SoftContactAssemblyWorkspace& ws = *m.ws;
  ws.pair_face_crossings.assign(mf.face_crossings.begin(), mf.face_crossings.end());
  ws.pair_vertex_crossings.assign(mf.vertex_crossings.begin(), mf.vertex_crossings.end());
  SoftContactState* state = ws.current_state();
  // Adds a collider to the state's list once, and does nothing when the workspace has no current
  // state.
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
  // When both bodies are in the set, the pair is met from either mesh, and the handle order lets
  // one of them build the volume: of indices 3 and 7, the call from 3 does it. A body outside the
  // set has no call of its own, so the caller builds it regardless of order.
  if (d0 && v.volume != nullptr && !(rec.overlap_skip_self_tangled && !ws.self_face_flags.empty()) &&
      (!v.other_in_set || handle_less(m.handle, v.other_handle))) {
    const soft_contact_assembly::OverlapSide own{&m.body->particles, caller_run};
    // A body outside the set gives an empty counter side, so the region's push reaches the calling
    // body alone.
    const soft_contact_assembly::OverlapSide far =
        v.other_in_set ? soft_contact_assembly::OverlapSide{&v.other_body->particles, other_run}
                       : soft_contact_assembly::OverlapSide{};
    // The swapped argument is true when the block's first entries belong to the other collider; it
    // makes the builder exchange the entry lists and negate the region normal.
    soft_contact_assembly::build_volume_constraints(*m.ctx->in->parameters, ws, *m.mesh, v.other_handle, own, far,
                                                    no_rigid, skin, v.volume->regions,
                                                    !same(v.volume->collider, m.handle), v.volume->constraint_base);
  }
  if (same_body)
    for (const std::vector<SoftOverlapRegion>& list : v.self_regions) {
      const soft_contact_assembly::OverlapSide side{&vertex_body.particles, vertex_run};
      // Both sides are the same particle list here, and the base of -1 leaves these constraints
      // without a contact number.
      soft_contact_assembly::build_volume_constraints(*m.ctx->in->parameters, ws, *m.mesh, v.other_handle, side, side,
                                                      no_rigid, skin, list, false, -1);
    }

  const CollisionMeshRef link = *v.other->collision_mesh;
  const MeshIdentity other_id{link.soft_body.index, link.soft_body.generation, link.cluster, link.slot};
  // The table is shared by successive calls and keyed by vertex and face number alone, so it must
  // be emptied and refilled with the records of this other mesh and this direction; otherwise
  // equal numbers from another mesh would match.
  ws.vertex_warm_starts.clear();
  for (const VertexContactMemory& r : m.mesh->vertex_contact_memory)
    if (r.other == other_id && r.direction == v.direction)
      ws.vertex_warm_starts[soft_pair_key(r.vertex, r.face)] = {r.normal_impulse, r.tangent_impulse};

  // The first face decides for the whole mesh, and a mesh without faces does not block repulsion.
  const bool triangles = (face_mesh.faces.empty() || is_triangle(face_mesh.faces[0])) &&
                         (vertex_mesh.faces.empty() || is_triangle(vertex_mesh.faces[0]));
  bool repulsion = false;
  if (rec.crossing_repulsion && triangles) {
    const auto& vf = same_body ? ws.self_vertex_flags : ws.pair_vertex_crossings;
    const auto& ff = same_body ? ws.self_face_flags : ws.pair_face_crossings;
    repulsion = !vf.empty() || !ff.empty();
  }
  // An index past the end counts as not flagged, so an empty flag list is valid input.
  const auto flagged = [](const std::vector<std::uint8_t>& f, std::uint32_t i) { return i < f.size() && f[i] != 0; };
  const float skin_sum = m.collider->contact_skin + v.other->contact_skin;

  for (const SoftVertexContactGroup& grp : mf.vertex_groups) {
    if (grp.first > grp.end || grp.end > mf.vertex_contacts.size())
      soft_detail::index_out_of_bounds(grp.end, mf.vertex_contacts.size());
    // Patch handling applies to vertices marked as inside, and Keep turns it off altogether.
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
      // A particle without a solver body counts as fixed even when its own inverse mass is
      // positive.
      vp.movable = direct_body != NONE && at(vertex_body.particles, particle).inverse_mass > 0.f;
    } else {
      // An embedded vertex follows the four particles of its cell, so the solver gets a weighted
      // point in place of a single body.
      const EmbeddedVertex& ev = at(std::get<EmbeddedBinding>(vertex_mesh.binding).vertices, grp.vertex);
      if (ev.cell < vertex_body.cells.size()) {
        const auto& cps = vertex_body.cells[ev.cell].particles;
        for (int k = 0; k < 4; ++k) {
          const std::uint32_t p = cps[static_cast<std::size_t>(k)];
          vp.particles[k] = p;
          vp.weights[k] = ev.weights[static_cast<std::size_t>(k)];
          vp.positions[k] = at(vertex_body.particles, p).position;
          if (vertex_has_run) vp.bodies[k] = at(vertex_run, p);
          // The inverse mass is filled in just for particles that have a solver body; the impulse
          // could not reach the others, and counting them would make the row look softer than it
          // is.
          if (vp.bodies[k] != NONE) vp.inv_masses[k] = at(vertex_body.particles, p).inverse_mass;
          vp.movable = vp.movable || vp.inv_masses[k] > 0.f;
        }
      } else {
        vpos = Vec3{};
      }
    }
    // With a fixed vertex and an immobile calling batch there is nothing to push, so the whole
    // group is dropped.
    if (!vp.movable && batch.immobile != 0) continue;
    if (grp.inside != 0) note_collider(v.other_handle);
    for (std::uint32_t k = grp.first; k < grp.end; ++k) {
      const SoftVertexContact& s = mf.vertex_contacts[k];
      if (s.enabled == 0) continue;
      // The number counts from the start of the manifold's contact array, disabled entries
      // included: base 40 and k = 3 give 43. A negative base means that the contacts are not
      // numbered.
      const std::uint32_t number = mf.constraint_base < 0 ? NONE : static_cast<std::uint32_t>(mf.constraint_base) + k;
      const bool crossing = same_body ? (flagged(ws.self_vertex_flags, grp.vertex) || flagged(ws.self_face_flags, s.face))
                                      : (flagged(ws.pair_vertex_crossings, grp.vertex) ||
                                         flagged(ws.pair_face_crossings, s.face));
      // The patch nearest to the vertex (first wins ties).
      const auto nearest_patch = [&]() -> const SoftOverlapPatch& {
        // Callers must check that the patch list is not empty, because the result is a reference
        // into it.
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
        // The patch rule covers contacts whose normal agrees with the patch direction. The others
        // fall through to the crossing rule below, or stay as found.
        if (dot(pp.normal, s.normal) > 0.f) {
          if (rec.overlap_patch_constraints == SoftPatchConstraints::StandDown) continue;
          // A contact that is crossing under repulsion, or that has no sibling, is turned to the
          // patch normal. One with a sibling goes on unchanged, and guided keeps the crossing rule
          // from refining it after all.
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
        // Without patches no direction is imposed, and the refinement is called with an empty
        // option.
        if (!mf.overlap_patches.empty()) imposed = nearest_patch().normal;
      }
      float distance = s.gap;
      Vec3 normal = s.normal;
      if (refine) {
        // Within one body the patch direction points the other way unless
        // the vertex is guided by its own side.
        if (imposed && same_body && !flagged(mf.self_guide_flags, grp.vertex)) imposed = -*imposed;
        // The index is checked before the refinement receives it; contacts that skip the
        // refinement meet the same check further down.
        if (s.face >= face_mesh.faces.size()) continue;
        std::span<const std::uint32_t> ring;
        // Consecutive offsets enclose a vertex's neighbours: offsets 0, 3, 7 give vertex 1 the
        // entries 3 to 6. A vertex without an offset pair gets an empty ring.
        if (grp.vertex + 1 < vertex_mesh.neighbour_offsets.size()) {
          const std::uint32_t a = vertex_mesh.neighbour_offsets[grp.vertex];
          const std::uint32_t b = vertex_mesh.neighbour_offsets[grp.vertex + 1];
          if (a > b || b > vertex_mesh.neighbours.size()) soft_detail::index_out_of_bounds(b, vertex_mesh.neighbours.size());
          ring = std::span<const std::uint32_t>(vertex_mesh.neighbours).subspan(a, b - a);
        }
        const soft_contacts::RefinedContact r = soft_contacts::refine_vertex_face_contact(
            face_body, face_mesh, s.face, vpos, vertex_body, vertex_mesh, ring, skin_sum, imposed);
        if (!r.valid) continue;
        // The refined result replaces normal and distance, while the face weights used below
        // remain those of the stored contact.
        normal = r.normal;
        distance = r.distance;
      } else {
        // Applies to contacts that were not refined: an interior contact is dropped when its
        // normal leans the same way as the face normal, which for unit vectors means less than 60
        // degrees apart.
        if (s.has_face_normal != 0 && s.interior != 0 && dot(s.face_normal, s.normal) > 0.5f) continue;
        // The gate drops crossing contacts between different bodies; a refined contact has already
        // been re-aimed and does not come through here.
        if (!same_body && rec.cross_body_expel_gate &&
            (flagged(ws.pair_vertex_crossings, grp.vertex) || flagged(ws.pair_face_crossings, s.face)))
          continue;
      }
      if (s.face >= face_mesh.faces.size()) continue;
      const std::span<const std::uint32_t> fv = face_mesh.face(s.face);
      Vec3 fpoint;
      // Rebuilds the contact point on the face from current vertex positions: weights 0.5, 0.25
      // and 0.25 give half of the first vertex plus a quarter of each other one.
      for (std::size_t q = 0; q < fv.size(); ++q) fpoint = fpoint + face_mesh.vertex_position(face_body, fv[q]) * s.weights[q];
      const SoftPoint fp = soft_point(face_mesh, face_body, face_run, face_has_run, fv,
                                      std::span<const float>(s.weights.data(), fv.size()), fpoint);
      SoftWarmStart warm;
      if (const SoftWarmStart* w = ws.vertex_warm_starts.find(soft_pair_key(grp.vertex, s.face))) warm = *w;
      std::uint32_t report = 0;
      if (state != nullptr) {
        // The size is read before the push, so it is the index of the record added below, through
        // which the constraint and its memory stay linked.
        report = static_cast<std::uint32_t>(state->vertex_contact_memory.size());
        VertexContactMemory rec_mem;
        rec_mem.other = other_id;
        rec_mem.vertex = grp.vertex;
        rec_mem.face = s.face;
        // The record starts with the remembered impulses, not with zero.
        rec_mem.normal_impulse = warm.normal_impulse;
        rec_mem.tangent_impulse = warm.tangent_impulse;
        rec_mem.distance = distance;
        rec_mem.direction = v.direction;
        state->vertex_contact_memory.push_back(rec_mem);
      }
      SoftContactConstraint c;
      if (direct) {
        // A vertex that is itself a particle is passed as a single body, which refresh then reads
        // through its pose.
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
      // With a solver body the local point is zero, so refresh lands on the body's center, the
      // particle itself. Without one, refresh stays at the reference and the vertex does not move.
      c.local_point = c.other_body == NONE ? vpos : Vec3{};
      c.other_reference = vpos;
      c.normal = normal;
      std::tie(c.tangent1, c.tangent2) = soft_contact_assembly::contact_tangents(normal);
      c.initial_distance = distance;
      c.friction = mu;
      // The softness depends on whether the vertex side can move; the face side has no say in it.
      const SoftContactSoftness softness = vp.movable ? m.ctx->moving : m.ctx->fixed;
      c.bias_rate = softness.bias_rate;
      c.softness_factor = softness.factor;
      warm_start_row(c, warm.normal_impulse, warm.tangent_impulse, 1.f);
      // Vertex rows set this too, so the solve leaves them out of relaxation while their initial
      // distance is positive.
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
  // Edge contacts between two closed meshes need edge_speculation; one open mesh is enough to go
  // on without it.
  if (!rec.edge_speculation && both_closed) return;
  if (!(in_set && other_batch == m.batch) && both_closed) {
    // Reads the colliders noted so far, among them those from this pair's vertex pass. Run before
    // that pass, the test would miss its findings and the edges would not stand down.
    const bool crossing =
        state != nullptr && std::any_of(state->crossing_colliders.begin(), state->crossing_colliders.end(),
                                        [&](ColliderHandle h) { return same(h, other_handle); });
    if (block == nullptr) return;
    if (crossing && rec.overlap_edge_stand_down && rec.overlap_constraints) return;
  }
  if (block == nullptr) return;
  if (!other.is_deformable()) fw::fatal("not a deformable collider");
  // The loop below writes its records into the state without testing it, so a missing state must
  // stop here. The vertex pass, in contrast, can run without one.
  if (state == nullptr) soft_detail::index_out_of_bounds(ws.state_cursor, ws.live_states);
  const std::span<const std::uint32_t> run = run_of(set, batch);
  std::span<const std::uint32_t> other_run;
  if (in_set) other_run = run_of(set, at(set.batches, other_batch));
  const float mu = combine_coefficients(m.collider->friction_combine_rule, m.collider->friction,
                                        other.friction_combine_rule, other.friction);
  const CollisionMeshRef link = *other.collision_mesh;
  const MeshIdentity id{link.soft_body.index, link.soft_body.generation, link.cluster, link.slot};
  ws.edge_warm_starts.clear();
  // Records are stored with the calling mesh's edge first, and the lookup below uses the same
  // order, so a match does not depend on which mesh comes first in the block.
  for (const EdgeContactMemory& r : m.mesh->edge_contact_memory)
    if (r.other == id) ws.edge_warm_starts[soft_pair_key(r.edge, r.other_edge)] = {r.normal_impulse, r.tangent_impulse};
  // Comes after the stand-down test, so a crossing found by the edges themselves does not suppress
  // the rows of this call.
  if (block->crossings_found != 0 &&
      std::none_of(state->crossing_colliders.begin(), state->crossing_colliders.end(),
                   [&](ColliderHandle h) { return same(h, other_handle); }))
    state->crossing_colliders.push_back(other_handle);
  // The block may have been written from the other mesh's side. Edges, weights and points are then
  // exchanged and the normal is negated; all of them must change together, or the row would push
  // the edges into each other.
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
    // The in_set flag tells the helper whether other_run can be used; for a body outside the set
    // that run is empty.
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
    // Both ends of the row are points on edges, so the weighted form is used even when the mesh
    // vertices are particles.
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
    // Measuring from the contact point itself makes initial_distance the gap that refresh starts
    // from.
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

}  // namespace

// Decides whether a pair yields rows and from which roles. A pair without soft contact or cache,
// or whose other body no longer exists, ends here without touching the workspace. The other
// collider must have a collision mesh once the pair is soft, since the link is read unchecked.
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
    // Two meshes of one cluster collide when both permit it; a single refusal is enough to skip
    // the pair.
    if (link.cluster == m.mesh->cluster_index && !(m.mesh->inter_cluster_contacts && om.inter_cluster_contacts)) return;
    // Clusters that share a particle are held together by it, so contacts between them would work
    // against that particle.
    if (m.mesh->cluster_index < b->clusters.size() && b->clusters[m.mesh->cluster_index].present() &&
        link.cluster != m.mesh->cluster_index &&
        shares_particle(b->clusters[m.mesh->cluster_index].particles, b->clusters[link.cluster].particles))
      return;
  }
  if (in_set) {
    // Two immobile batches have nothing for an impulse to move.
    if (batch.immobile != 0 && m.set->batches[*found].immobile != 0) return;
  } else {
    // A body outside the set has no velocities here, so it is accepted as a fixed obstacle alone:
    // a single movable particle rejects the pair. A body without particles passes as immobile.
    const bool immobile =
        std::none_of(b->particles.begin(), b->particles.end(), [](const SoftParticle& p) { return p.inverse_mass > 0.f; });
    if (!immobile || batch.immobile != 0) return;
  }
  // A body in the set handles its own faces when its mesh is the caller, so one direction is
  // enough here. A body outside gets no such call, and both directions are done now.
  const int directions = in_set ? 1 : 2;
  for (int d = 0; d < directions; ++d) {
    const ColliderHandle face = d == 0 ? m.handle : other_handle;
    // The manifold is chosen by the collider that owns the faces; a direction without one is
    // passed over and the other can still run.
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
  // Of batches 2 and 5, the call from 2 builds the edges. Within one batch the lower cluster goes
  // first, then the lower slot, and equal slots pass too. For a body outside the set k is NONE, so
  // the batch number must compare below that value.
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
    // The mesh notes its own handle when either self flag list is present, and the search keeps it
    // from being listed twice.
    if ((!ws.self_face_flags.empty() || !ws.self_vertex_flags.empty()) &&
        std::none_of(state->crossing_colliders.begin(), state->crossing_colliders.end(),
                     [&](ColliderHandle h) { return same(h, m.handle); }))
      state->crossing_colliders.push_back(m.handle);
  }
  // Naming its own batch as the other one makes the vertex pass treat this as one body, so it
  // reads the self flags in place of the pair's. volume stays null, and the overlap regions come
  // from self_regions instead.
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

}  // namespace kelvo::physics::body_contacts
