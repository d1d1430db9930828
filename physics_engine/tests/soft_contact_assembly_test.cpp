// Soft contact assembly and write-back, and the coupling of clusters to
// their proxies: the contact softness, the substep group of a contact,
// the impulses reported after a warm-started solve, and the two coupling
// kernels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/narrow_phase/soft_contacts_classify.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

TEST(SoftContactSoftness, an_undamped_spring_gives_the_inverse_square_of_h_omega) {
  const float h = 1.f / 240.f;
  const SoftContactSoftness s = soft_contact_softness({30.f, 0.f}, 4.f, h);
  const float omega = 6.2831855f * 4.f * 30.f;
  const float k = 1.f / ((h * omega) * (h * omega));
  EXPECT_FLOAT_EQ(s.bias_rate, 1.f / h);
  EXPECT_NEAR(s.factor, 1.f / (1.f + k), 1e-6f);
  // Damped: a softer push the heavier the damping.
  const SoftContactSoftness d = soft_contact_softness({30.f, 10.f}, 4.f, h);
  EXPECT_LT(d.bias_rate, s.bias_rate);
  EXPECT_GT(d.factor, 0.f);
  EXPECT_LT(d.factor, 1.f);
}

TEST(SoftContactAssembly, a_contact_belongs_to_the_substep_group_of_its_deciding_body) {
  std::vector<SolverGroup> schedule(2);
  schedule[0].bodies = {0, 4};
  schedule[1].bodies = {4, 8};
  schedule[1].extra_bodies = {20, 30};
  SoftBodyBatch batch;
  batch.group = 1;
  struct Case {
    const char* name;
    SoftContactConstraint c;
    std::uint64_t group;
  };
  SoftContactConstraint rigid;
  rigid.other_body = 5;
  SoftContactConstraint nowhere;
  nowhere.other_body = 50;
  SoftContactConstraint point;
  point.other_kind = 1;
  point.other_bodies = {SOFT_CONTACT_NONE, 2, 25, SOFT_CONTACT_NONE};
  SoftContactConstraint empty_point;
  empty_point.other_kind = 1;
  SoftContactConstraint fixed;
  const Case cases[] = {
      {"the rigid body's group", rigid, 1},
      {"a body in no group falls to group 0", nowhere, 0},
      {"the first filled slot of a soft point", point, 0},
      {"a soft point without slots: the batch's own group", empty_point, 1},
      {"fixed geometry: the batch's own group", fixed, 1},
  };
  for (const Case& k : cases) {
    for (std::uint64_t g = 0; g < 2; ++g)
      EXPECT_EQ(SoftContactAssembly::contact_in_group(schedule, batch, g, k.c), g == k.group) << k.name;
  }
}

TEST(SoftContactAssembly, a_set_without_batches_is_left_alone) {
  SoftConstraintsSet s;
  s.contact_constraints.resize(3);
  IntegrationParameters p;
  SoftContactAssemblyInput in;
  in.parameters = &p;
  SoftContactAssembly::assemble(s, in);
  EXPECT_TRUE(s.contact_constraints.empty()) << "last solve's contacts are dropped";
  EXPECT_TRUE(s.contact_groups.empty());
}

// One body of three particles with one mesh whose collider is `mesh`, in
// batch 0 of a set.
struct OneBody {
  SoftBody body;
  SoftConstraintsSet set;
  ColliderHandle mesh{3, 1};

  OneBody() {
    for (int i = 0; i < 3; ++i) body.particles.push_back(soft_test::particle_at({static_cast<float>(i), 0.f, 0.f}));
    SoftCluster c;
    c.proxy = RigidBodyHandle{0, 0};
    c.particles = {0, 1, 2};
    CollisionMesh m;
    m.collider = mesh;
    m.vertex_contact_memory.resize(1);
    c.meshes.emplace_back(std::move(m));
    body.clusters.push_back(std::move(c));
    SoftBodyBatch b;
    b.body = &body;
    b.particle_count = 3;
    set.batches.push_back(std::move(b));
    set.particle_solver_indices = {0, 1, 2};
    set.groups.resize(1);
    set.groups[0].batch_range = {0, 1};
  }
};

// The contact assembly of one soft body of a world as the only batch of a
// set (particle p at solver index p), moving softness (30, 0.9), static
// softness (20, 0.8).
struct OneBodyAssembly {
  SoftConstraintsSet set;
  SoftContactAssemblyInput in;
  soft_contact_assembly::Context ctx{&in, {30.f, 0.9f}, {20.f, 0.8f}};
  OneBodyAssembly(PhysicsWorld& w, SoftBodyHandle h) : OneBodyAssembly(w, std::vector<SoftBodyHandle>{h}) {}
  // One batch per body, in order, their particles numbered one after the
  // other.
  OneBodyAssembly(PhysicsWorld& w, const std::vector<SoftBodyHandle>& bodies) {
    for (const SoftBodyHandle h : bodies) {
      SoftBody& body = w.soft_bodies.index_mut(h);
      SoftBodyBatch batch;
      batch.body = &body;
      batch.body_handle = h;
      batch.particle_start = set.particle_solver_indices.size();
      batch.particle_count = body.particles.size();
      set.batch_by_handle[soft_pair_key(h.index, h.generation)] = static_cast<std::uint32_t>(set.batches.size());
      set.batches.push_back(std::move(batch));
      set.particle_solver_indices.resize(set.particle_solver_indices.size() + body.particles.size());
    }
    std::iota(set.particle_solver_indices.begin(), set.particle_solver_indices.end(), 0u);
    in.parameters = &w.params;
    in.narrow_phase = &w.narrow_phase;
    in.colliders = &w.colliders;
    in.rigid_bodies = &w.bodies;
    in.soft_bodies = &w.soft_bodies;
  }
};

TEST(SoftBodyContacts, vertex_proximity_records_become_rows_only_for_vertices_no_manifold_row_holds) {
  PhysicsWorld w;
  const SoftBodyHandle h = scenes::soft_drop(w);
  // Landed (about step 18) and still awake.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(w.step().has_value());
  SoftBody& body = w.soft_bodies.index_mut(h);
  const CollisionMesh& mesh = *body.clusters[0].meshes[0];
  ASSERT_TRUE(mesh.is_direct() && mesh.closed && mesh.solid);
  ContactPair* ground = nullptr;
  auto& graph = w.narrow_phase.contact_graph_mut();
  for (std::uint32_t e = 0; e < graph.edge_count(); ++e) {
    ContactPair& p = graph.edge_mut(e).weight;
    if ((p.collider1 == mesh.collider || p.collider2 == mesh.collider) && !p.is_soft() && !p.manifolds().empty())
      ground = &p;
  }
  ASSERT_NE(ground, nullptr);
  const Collider& ground_collider = *w.colliders.get(ground->collider1 == mesh.collider ? ground->collider2 : ground->collider1);

  OneBodyAssembly one(w, h);
  SoftConstraintsSet& set = one.set;
  const soft_contact_assembly::Context& ctx = one.ctx;
  const auto assemble = [&] {
    SoftContactAssemblyWorkspace ws;
    soft_contact_assembly::assemble_body_contacts(set, 0, ctx, ws);
    return ws.contacts;
  };
  const std::vector<SoftContactConstraint> manifold_rows = assemble();
  ASSERT_FALSE(manifold_rows.empty());
  // A vertex a manifold row holds, and the top vertex, far from the ground.
  std::uint32_t covered = NO_INDEX, top = 0;
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) {
    const Vec3 x = mesh.vertex_position(body, v);
    if (x.y > mesh.vertex_position(body, top).y) top = v;
    for (const SoftContactConstraint& c : manifold_rows)
      for (int k = 0; k < 4; ++k)
        if (covered == NO_INDEX && c.soft_weights[k] > 0.9f && c.soft_positions[k] == x) covered = v;
  }
  ASSERT_NE(covered, NO_INDEX);
  const Vec3 top_point = mesh.vertex_position(body, top);
  const auto record = [&](std::uint32_t vertex, std::uint32_t manifold, Vec3 local_normal) {
    SoftRigidVertexContact r;
    r.vertex = vertex;
    r.manifold = manifold;
    r.point = ground_collider.position.inverse_transform_point({top_point.x, 0.f, top_point.z});
    r.normal = local_normal;
    r.gap = top_point.y;
    r.normal_impulse = 0.3f;
    r.tangent_impulse = {0.1f, 0.f, 0.f};
    return r;
  };
  const Vec3 up{0, 1, 0};
  // The normal of manifold 0's face of the mesh, in the ground's frame.
  const PairManifold& first = ground->manifolds()[0];
  const std::optional<Vec3> face_normal =
      mesh.face_normal(body, ground->collider1 == mesh.collider ? first.subshape1 : first.subshape2);
  ASSERT_TRUE(face_normal.has_value());
  const Vec3 along_face = ground_collider.position.inverse_transform_vector(geometry::normalize(*face_normal));
  const float no_patch = -std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    SoftRigidVertexContact record;
    std::vector<float> depths;
    bool row;
  };
  const Case cases[] = {
      {"a vertex no row holds", record(top, 0, up), {}, true},
      {"a vertex a manifold row holds", record(covered, 0, up), {}, false},
      {"a manifold index past the pair's", record(top, 99, up), {}, false},
      {"a vertex inside a patch", record(top, 0, up), std::vector<float>(mesh.vertex_count(), 0.01f), false},
      {"a vertex outside every patch", record(top, 0, up), std::vector<float>(mesh.vertex_count(), no_patch), true},
      {"a normal along the manifold face's own", record(top, 0, along_face), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ground->soft_rigid_contacts = std::make_unique<SoftRigidContactCache>();
    ground->soft_rigid_contacts->vertex_contacts = {c.record};
    ground->soft_rigid_contacts->vertex_depths = c.depths;
    // Depths come with the pair's region list (here empty).
    if (!c.depths.empty()) ground->soft_rigid_contacts->regions.emplace();
    const std::vector<SoftContactConstraint> rows = assemble();
    ASSERT_EQ(rows.size(), manifold_rows.size() + (c.row ? 1u : 0u));
    if (!c.row) continue;
    const SoftContactConstraint& r = rows.back();
    EXPECT_EQ(r.report_slot, SOFT_REPORT_RIGID_VERTEX);
    EXPECT_EQ(r.report_index, 0u);
    EXPECT_EQ(r.initial_distance, top_point.y);
    EXPECT_NEAR(norm(r.normal - up), 0.f, 1e-6f);
    EXPECT_NEAR(norm(r.other_reference - Vec3{top_point.x, 0.f, top_point.z}), 0.f, 1e-5f);
    EXPECT_EQ(r.soft_weights[0], 1.f);
    EXPECT_EQ(r.soft_positions[0], top_point);
    EXPECT_EQ(r.other_body, SOFT_CONTACT_NONE) << "the ground is fixed";
    EXPECT_EQ(r.bias_rate, 20.f);
    EXPECT_FLOAT_EQ(r.normal_impulse, 0.3f);
    EXPECT_FLOAT_EQ(r.normal_impulse_total, -0.3f);
    EXPECT_NEAR(std::hypot(r.tangent1_impulse, r.tangent2_impulse), 0.1f, 1e-6f);
  }
  ground->soft_rigid_contacts.reset();
}

// A mesh's own self-contact state from the narrow phase: its flags are the
// ones in force while the mesh is assembled (a tangled mesh names its own
// collider as crossed, and with crossing repulsion its flagged contact is
// re-aimed by the refinement: no patches, so from the face normal turned to
// the vertex's own side), and its vertex contacts become rows with the
// body on both sides.
TEST(SoftBodyContacts, a_mesh_assembles_its_own_self_contact_state_tangled_or_not) {
  PhysicsWorld w;
  const SoftBodyHandle h = scenes::soft_drop(w);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(w.step().has_value());
  SoftBody& body = w.soft_bodies.index_mut(h);
  CollisionMesh& mesh = *body.clusters[0].meshes[0];
  std::uint32_t top = 0;
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v)
    if (mesh.vertex_position(body, v).y > mesh.vertex_position(body, top).y) top = v;
  std::uint32_t face = 0;
  while (std::ranges::count(mesh.face(face), top) != 0) ++face;

  OneBodyAssembly one(w, h);
  SoftConstraintsSet& set = one.set;
  const soft_contact_assembly::Context& ctx = one.ctx;

  struct Case {
    const char* name;
    bool inter_cluster;
    bool tangled;
    bool repulsion;
    std::size_t rows;
    bool refined;
  };
  const Case cases[] = {
      {"untangled", true, false, false, 1, false},
      {"tangled", true, true, false, 1, false},
      {"tangled, with crossing repulsion", true, true, true, 1, true},
      {"untangled, with crossing repulsion", true, false, true, 1, false},
      {"no inter-cluster contacts", false, true, false, 0, false},
  };
  // The top vertex against the face, as the refinement sees them: the
  // face normal turned towards the top's ring, from the face's closest
  // point, less both skins.
  const Collider& own = *w.colliders.get(mesh.collider);
  const std::span<const std::uint32_t> ring = std::span<const std::uint32_t>(mesh.neighbours).subspan(
      mesh.neighbour_offsets[top], mesh.neighbour_offsets[top + 1] - mesh.neighbour_offsets[top]);
  const soft_contacts::RefinedContact refined = soft_contacts::refine_vertex_face_contact(
      body, mesh, face, mesh.vertex_position(body, top), body, mesh, ring, 2.f * own.contact_skin, std::nullopt);
  ASSERT_TRUE(refined.valid) << "the jelly's top ring lies well off any other face's plane";
  EXPECT_NE(refined.distance, 0.01f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh.inter_cluster_contacts = c.inter_cluster;
    w.params.soft_bodies.recovery.crossing_repulsion = c.repulsion;
    SoftSelfContactState& self = w.narrow_phase.self_contacts_mut()[mesh.collider];
    self = {};
    self.margin = 0.25f;
    if (c.tangled) {
      self.flagged_faces.assign(mesh.faces.size(), 0);
      self.flagged_vertices.assign(mesh.vertex_count(), 0);
      self.flagged_faces[face] = 1;
      self.flagged_vertices[top] = 1;
    }
    self.manifold.reset(mesh.collider, mesh.collider);
    SoftVertexContact contact;
    contact.face = face;
    contact.weights = {1.f / 3.f, 1.f / 3.f, 1.f / 3.f};
    contact.normal = {0.f, -1.f, 0.f};
    contact.gap = 0.01f;
    self.manifold.vertex_contacts.push_back(contact);
    self.manifold.vertex_groups.push_back({top, 0, 1, 0});

    SoftContactAssemblyWorkspace ws;
    soft_contact_assembly::assemble_body_contacts(set, 0, ctx, ws);
    std::size_t rows = 0;
    for (const SoftContactConstraint& r : ws.contacts) {
      if (!(r.soft_collider == mesh.collider && r.other_collider == mesh.collider)) continue;
      ++rows;
      EXPECT_EQ(r.report_slot, SOFT_REPORT_VERTEX_MEMORY);
      EXPECT_EQ(r.other_batch, 0u) << "the body on both sides";
      EXPECT_EQ(r.initial_distance, c.refined ? refined.distance : 0.01f);
      EXPECT_EQ(r.normal, c.refined ? refined.normal : Vec3(0.f, -1.f, 0.f));
      EXPECT_EQ(r.other_body, set.particle_solver_indices[std::get<DirectBinding>(mesh.binding).particles[top]]);
    }
    EXPECT_EQ(rows, c.rows);
    ASSERT_EQ(ws.live_states, 1u);
    const SoftContactState& state = ws.contact_states[0];
    const bool crossed = std::ranges::count(state.crossing_colliders, mesh.collider) != 0;
    EXPECT_EQ(crossed, c.inter_cluster && c.tangled);
    EXPECT_EQ(state.mesh_value, c.inter_cluster ? 0.25f : 0.f);
  }
  w.narrow_phase.self_contacts_mut().erase(mesh.collider);
}

// Two weightless cubes overlapping by half a width: vertices of the second
// inside the first have contacts under the overlap's patch. With the patch
// turned to face along one inside vertex's contact, AlongNormal re-aims
// that contact through the refinement (normal the patch direction
// reversed) and StandDown drops it.
TEST(SoftBodyContacts, a_patch_facing_along_a_contact_re_aims_it_or_stands_it_down) {
  struct Case {
    SoftPatchConstraints mode;
    const char* name;
  };
  for (const Case c : {Case{SoftPatchConstraints::AlongNormal, "along the normal"},
                       Case{SoftPatchConstraints::StandDown, "stand down"}}) {
    SCOPED_TRACE(c.name);
    PhysicsWorld w;
    w.gravity = {};
    w.params.soft_bodies.recovery.overlap_patch_constraints = c.mode;
    const auto cube = [&](Vec3 corner) {
      SoftBodyBuilder d = scenes::tetrahedral_cube(4, 1.f, corner);
      d.solid = 2;
      ColliderBuilder cb;
      cb.contact_skin = 0.01f;
      d.deformable_collider = cb;
      return *w.insert_soft_body(d);
    };
    const SoftBodyHandle a = cube({0.f, 0.f, 0.f});
    const SoftBodyHandle b = cube({0.53f, 0.03f, 0.35f});
    ASSERT_TRUE(w.step().has_value());
    const ColliderHandle ca = w.soft_bodies.index(a).clusters[0].meshes[0]->collider;
    const ColliderHandle cb = w.soft_bodies.index(b).clusters[0].meshes[0]->collider;
    const std::optional<std::uint32_t> e = w.narrow_phase.contact_edge(ca, cb);
    ASSERT_TRUE(e.has_value());
    ContactPair& pair = w.narrow_phase.contact_graph_mut().edge_mut(*e).weight;
    ASSERT_NE(pair.soft_cache, nullptr);
    // The manifold whose faces are the first cube's: its first inside vertex.
    SoftContactManifold* mf = nullptr;
    for (SoftContactManifold& m : pair.soft_cache->manifolds)
      if (m.face_collider == ca) mf = &m;
    ASSERT_NE(mf, nullptr);
    ASSERT_EQ(mf->overlap_patches.size(), 1u);
    const SoftVertexContactGroup* inside = nullptr;
    for (const SoftVertexContactGroup& g : mf->vertex_groups)
      if (inside == nullptr && g.vertex < mf->vertex_inside.size() && mf->vertex_inside[g.vertex] != 0 && g.end > g.first)
        inside = &g;
    ASSERT_NE(inside, nullptr);
    const SoftVertexContact& s = mf->vertex_contacts[inside->first];
    ASSERT_EQ(s.sibling, 0u);
    mf->overlap_patches[0].normal = s.normal;  // facing along the contact
    const std::uint32_t number = static_cast<std::uint32_t>(mf->constraint_base) + inside->first;

    OneBodyAssembly both(w, {a, b});
    SoftContactAssemblyWorkspace ws;
    soft_contact_assembly::assemble_body_contacts(both.set, 0, both.ctx, ws);
    const SoftContactConstraint* row = nullptr;
    for (const SoftContactConstraint& r : ws.contacts)
      if (r.report_slot == SOFT_REPORT_VERTEX_MEMORY && r.contact_number == number) row = &r;
    if (c.mode == SoftPatchConstraints::StandDown) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    // Re-aimed: the vertex's distance along the patch from the face's
    // closest point, less both skins.
    EXPECT_EQ(row->normal, -s.normal);
    const SoftBody& vb = w.soft_bodies.index(b);
    const CollisionMesh& vm = *vb.clusters[0].meshes[0];
    const soft_contacts::RefinedContact expect = soft_contacts::refine_vertex_face_contact(
        w.soft_bodies.index(a), *w.soft_bodies.index(a).clusters[0].meshes[0], s.face,
        vm.vertex_position(vb, inside->vertex), vb, vm, {}, 0.02f, s.normal);
    ASSERT_TRUE(expect.valid);
    EXPECT_EQ(row->initial_distance, expect.distance);
    EXPECT_NE(row->initial_distance, s.gap);
  }
}

TEST(SoftOverlapPace, an_overlap_without_progress_fades_out_over_its_patience_and_stalls) {
  const ColliderHandle other{7, 1};
  constexpr float MARGIN = 0.02f;
  // Patience 0: a new overlap does not push.
  EXPECT_EQ(soft_contact_assembly::overlap_pace(nullptr, other, 0.5f, 0, MARGIN).pace, 0.f);
  // Patience 10, a volume that never shrinks: the k-th step without
  // progress pushes fully up to 5, then 1 - (k - 5) / 5, nothing past 10.
  soft_contact_assembly::OverlapPace step = soft_contact_assembly::overlap_pace(nullptr, other, 0.5f, 10, MARGIN);
  EXPECT_EQ(step.pace, 1.f) << "a new overlap";
  EXPECT_EQ(step.memory.stall_count, 0u);
  for (int k = 1; k <= 12; ++k) {
    SCOPED_TRACE(k);
    const OverlapPaceMemory last = step.memory;
    step = soft_contact_assembly::overlap_pace(&last, other, 0.5f * (1.f - 0.5f * MARGIN), 10, MARGIN);
    const float expected = k <= 5 ? 1.f : k <= 10 ? 1.f - static_cast<float>(k - 5) / 5.f : 0.f;
    EXPECT_FLOAT_EQ(step.pace, expected);
    EXPECT_EQ(step.memory.stall_count, k);
    EXPECT_EQ(step.memory.last_volume, 0.5f) << "the volume it has to beat stays";
    EXPECT_EQ(step.memory.stalled, k > 10 ? 1 : 0);
    EXPECT_TRUE(step.memory.other == other);
  }
  // Stalled: shrinking by one margin is not enough, by five starts afresh.
  const OverlapPaceMemory stalled = step.memory;
  EXPECT_EQ(soft_contact_assembly::overlap_pace(&stalled, other, 0.5f * (1.f - 2.f * MARGIN), 10, MARGIN).pace, 0.f);
  const auto fresh = soft_contact_assembly::overlap_pace(&stalled, other, 0.5f * (1.f - 6.f * MARGIN), 10, MARGIN);
  EXPECT_EQ(fresh.pace, 1.f);
  EXPECT_EQ(fresh.memory.stall_count, 0u);
  EXPECT_EQ(fresh.memory.stalled, 0u);
  // Progress resets the count.
  OverlapPaceMemory counting = stalled;
  counting.stalled = 0;
  const auto progressed = soft_contact_assembly::overlap_pace(&counting, other, 0.4f, 10, MARGIN);
  EXPECT_EQ(progressed.pace, 1.f);
  EXPECT_EQ(progressed.memory.last_volume, 0.4f);
  EXPECT_EQ(progressed.memory.stall_count, 0u);
}

TEST(SoftContactWriteBack, a_warm_started_contact_reports_its_final_impulse_once) {
  OneBody w;
  // A vertex contact of the mesh warm-started at 5 from the last step.
  SoftContactConstraint c;
  c.soft_bodies[0] = 0;
  c.soft_weights[0] = 1.f;
  c.soft_inv_masses[0] = 1.f;
  c.normal = {0.f, 1.f, 0.f};
  std::tie(c.tangent1, c.tangent2) = soft_contact_assembly::contact_tangents(c.normal);
  c.softness_factor = 1.f;
  c.edge_contact = 1;
  c.report_slot = SOFT_REPORT_VERTEX_MEMORY;
  c.report_index = 0;
  c.soft_collider = w.mesh;
  c.other_collider = ColliderHandle{7, 0};
  c.contact_number = 4;
  c.normal_impulse = 5.f;
  c.normal_impulse_total = -5.f;
  w.set.contact_constraints = {c};
  w.set.contact_order = {0};
  w.set.contact_groups = {{0, 1}};
  SolverBodies bodies;
  bodies.resize(3);
  for (SolverPose& p : bodies.poses) p.inv_mass = {1.f, 1.f, 1.f};
  bodies.velocities[0].linear = {0.f, -2.f, 0.f};
  IntegrationParameters p;
  p.dt = 1.f / 60.f;
  // One substep: warm start, then one solve.
  soft_contact_chunks::solve_contact_group(w.set, 0, bodies, p, false, true, true);
  const float final_impulse = w.set.contact_constraints[0].normal_impulse;
  EXPECT_NEAR(final_impulse, 2.f, 1e-5f) << "it only has to stop 2 m/s of a unit mass";
  // The colliders are gone from the narrow phase: nothing is reported
  // there, but the memory and the body's accumulator get the final value.
  NarrowPhase np;
  SoftContactAssembly::write_back(w.set, np);
  EXPECT_FLOAT_EQ(w.body.clusters[0].meshes[0]->vertex_contact_memory[0].normal_impulse, final_impulse);
  EXPECT_FLOAT_EQ(w.body.contact_impulse, final_impulse);
}

TEST(SoftRigidCoupling, a_proxy_couples_only_when_something_acts_on_it) {
  OneBody w;
  RigidBodySet rigid;
  w.body.clusters[0].proxy = rigid.insert(*RigidBodyBuilder::dynamic().build());
  rigid.index_mut_internal(w.body.clusters[0].proxy).island_links.position = 3;
  ColliderSet colliders;
  SolverBodies bodies;
  bodies.resize(4);
  // At rest with the cluster, nothing applied, no ordinary collider, no
  // rigid contact: no coupling.
  w.set.assemble_rigid_couplings(rigid, colliders, bodies, {});
  EXPECT_TRUE(w.set.rigid_couplings.empty());
  // Touching a rigid body in the island: coupled.
  const std::uint32_t touching[] = {3};
  w.set.assemble_rigid_couplings(rigid, colliders, bodies, touching);
  ASSERT_EQ(w.set.rigid_couplings.size(), 1u);
  EXPECT_EQ(w.set.groups[0].coupling_range, (IndexRange{0, 1}));
  // Pushed: coupled too.
  rigid.index_mut_internal(w.body.clusters[0].proxy).force = {0.f, 1.f, 0.f};
  w.set.assemble_rigid_couplings(rigid, colliders, bodies, {});
  EXPECT_EQ(w.set.rigid_couplings.size(), 1u);
}

TEST(SoftRigidCoupling, the_proxy_change_turns_the_free_particles_about_the_centre) {
  OneBody w;
  w.body.particles[1].inverse_mass = 0.f;  // pinned: neither summed nor moved
  RigidBodySet rigid;
  w.body.clusters[0].proxy = rigid.insert(*RigidBodyBuilder::dynamic().build());
  rigid.index_mut_internal(w.body.clusters[0].proxy).island_links.position = 3;
  ColliderSet colliders;
  SolverBodies bodies;
  bodies.resize(4);
  for (std::uint32_t i = 0; i < 3; ++i) bodies.poses[i].center = {static_cast<float>(i), 0.f, 0.f};
  bodies.poses[3].inv_inertia = geometry::SymMat3::identity();
  const std::uint32_t touching[] = {3};
  w.set.assemble_rigid_couplings(rigid, colliders, bodies, touching);
  ASSERT_EQ(w.set.rigid_couplings.size(), 1u);
  w.set.push_cluster_velocities(0, bodies);
  // The centre of the free particles 0 and 2.
  EXPECT_EQ(bodies.poses[3].center, (Vec3{1.f, 0.f, 0.f}));
  // Nothing acted on the proxy: the particles keep their velocities.
  const std::vector<SolverVel> before = bodies.velocities;
  w.set.pull_proxy_velocities(0, bodies);
  EXPECT_EQ(bodies.velocities, before);
  // The rigid solver spun the proxy about y by 2 rad/s.
  bodies.velocities[3].angular = bodies.velocities[3].angular + Vec3{0.f, 2.f, 0.f};
  w.set.pull_proxy_velocities(0, bodies);
  // Δω × r with r = ∓1 along x.
  EXPECT_EQ(bodies.velocities[0].linear, (Vec3{0.f, 0.f, 2.f}));
  EXPECT_EQ(bodies.velocities[2].linear, (Vec3{0.f, 0.f, -2.f}));
  EXPECT_EQ(bodies.velocities[1].linear, Vec3{}) << "the pinned particle stays";
  // Exchanged once: a second pull moves nothing more.
  const std::vector<SolverVel> after = bodies.velocities;
  w.set.pull_proxy_velocities(0, bodies);
  EXPECT_EQ(bodies.velocities, after);
}

}  // namespace
}  // namespace kelvo::physics
