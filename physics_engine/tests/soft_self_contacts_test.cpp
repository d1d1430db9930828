// The self pass of one collision mesh: the motion gate of the crossing
// search, inverted cells, the crossing pairs and the state kept per
// collider in a world.

#include <gtest/gtest.h>

#include "kelvo/physics/narrow_phase/soft_contact_driver.hpp"
#include "kelvo/physics/narrow_phase/soft_self_contacts.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"
#include "soft_contact_fixture.hpp"

namespace kelvo::physics {
namespace {

constexpr float SKIN = 0.02f;

// Two triangles of one mesh, the second piercing the first.
std::unique_ptr<soft_test::SoftSide> pierced_pair() {
  // The first triangle lies in the plane z = 0. The second has one corner at z = -0.5 and two at z
  // = 0.5, so its edges cut that plane at (0.25, 0.2) and (0.2, 0.25), both inside the first
  // triangle since x + y = 0.45 is below 1.
  return soft_test::make_side({{0.f, 0.f, 0.f},
                               {1.f, 0.f, 0.f},
                               {0.f, 1.f, 0.f},
                               {0.2f, 0.2f, -0.5f},
                               {0.3f, 0.2f, 0.5f},
                               {0.2f, 0.3f, 0.5f}},
                              {{0, 1, 2}, {3, 4, 5}}, 7, SKIN);
}

// Keeps everything one pass needs. The pass gets a pointer to params, so a test changes params or
// presets state before calling run, and reads the results from state afterwards.
struct SelfRun {
  IntegrationParameters params = soft_test::pass_params(0.01f);
  soft_contacts::SoftPassScratch scratch;
  SoftSelfContactState state;
  void run(const soft_test::SoftSide& s) {
    soft_contacts::self_pass(state, s.side(), SoftPairContext{nullptr, &params, 1.f / 60.f}, scratch);
  }
};

// The two triangles cross in every case, so a non-empty pair list shows that the search ran, and
// an empty one that it was skipped.
TEST(SoftSelfContacts, the_crossing_search_runs_when_the_motion_passes_half_the_skin_or_the_mesh_is_tangled) {
  struct Case {
    const char* name;
    bool detection;
    bool gating;
    float memory;
    bool tangled;
    bool searched;
  };
  // Half the skin is 0.01. The gate is strict: motion of exactly 0.01 skips the search and 0.0101
  // runs it. With detection off, even a motion of 1 does not start it.
  const Case cases[] = {
      {"detection off", false, true, 1.f, false, false},
      {"exactly half the skin", true, true, 0.5f * SKIN, false, false},
      {"just above half the skin", true, true, 0.5f * SKIN * 1.01f, false, true},
      {"gating off", true, false, 0.f, false, true},
      {"tangled, below the gate", true, true, 0.f, true, true},
      {"a new mesh", true, true, MEMORY_WORD_RESET, false, true},
  };
  for (const Case& c : cases) {
    auto s = pierced_pair();
    s->mesh.memory_word = c.memory;
    // A mesh that lists its own collider among the crossing ones is tangled, and is searched even
    // with no motion at all.
    if (c.tangled) s->mesh.crossing_colliders.push_back(s->handle);
    SelfRun r;
    r.params.soft_bodies.recovery.self_crossing_detection = c.detection;
    r.params.soft_bodies.recovery.detection_motion_gating = c.gating;
    // A value that neither outcome leaves behind: a search resets the margin to 0, a skipped one
    // stores the mesh's motion, so the pass must have written it.
    r.state.margin = -1.f;
    r.run(*s);
    EXPECT_EQ(!r.state.crossing_face_pairs.empty(), c.searched) << c.name;
    if (c.searched) {
      EXPECT_EQ(r.state.margin, 0.f) << c.name;
      EXPECT_EQ(r.state.crossing_face_pairs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}})) << c.name;
      EXPECT_EQ(r.state.flagged_faces, (std::vector<std::uint8_t>{1, 1})) << c.name;
      EXPECT_EQ(r.state.flagged_vertices.size(), 6u) << c.name;
    } else {
      EXPECT_EQ(r.state.margin, c.memory) << c.name << ": the motion adds up";
      EXPECT_TRUE(r.state.flagged_faces.empty()) << c.name;
    }
  }
}

TEST(SoftSelfContacts, a_cell_of_zero_volume_counts_as_inverted_and_flags_its_surface) {
  auto s = pierced_pair();
  // A flat cell over the first triangle's corners and one more particle
  // in its plane.
  s->body.particles.push_back(soft_test::particle_at({0.5f, 0.5f, 0.f}));
  SoftBodyCell cell;
  // All four corners have z = 0, so the current volume is zero although the rest volume is 0.1.
  cell.particles = {0, 1, 2, 6};
  cell.rest_volume = 0.1f;
  s->body.cells.push_back(cell);
  // Triangle 0 belongs to cell 0 and triangle 1 to no cell, so the inverted cell can flag the
  // first face only.
  s->body.surface_triangle_cells = {0, NO_INDEX};
  // The triangles do cross, and a search would flag both faces and hide which flag came from the
  // cell.
  s->mesh.memory_word = 0.f;  // no crossing search
  SelfRun r;
  r.run(*s);
  EXPECT_EQ(r.state.inverted_cells, (std::vector<std::uint8_t>{1}));
  // One entry per body particle, including particle 6, which belongs to the cell but is no corner
  // of either triangle.
  ASSERT_EQ(r.state.inverted_cell_particles.size(), 7u);
  EXPECT_EQ(r.state.inverted_cell_particles[6], 1);
  EXPECT_EQ(r.state.inverted_cell_particles[3], 0);
  ASSERT_EQ(r.state.flagged_faces.size(), 2u);
  EXPECT_EQ(r.state.flagged_faces[0], 1) << "the face of the inverted cell";
  EXPECT_EQ(r.state.flagged_faces[1], 0);
  EXPECT_TRUE(r.state.crossing_face_pairs.empty());
}

TEST(SoftSelfContacts, states_follow_the_qualifying_meshes_of_a_world) {
  PhysicsWorld w;
  // Without gravity the cube stays undeformed through the step, so the checks for no inverted
  // cells and no crossings hold.
  w.gravity = {};
  SoftBodyBuilder d = scenes::tetrahedral_cube(2, 1.f, {0.f, 0.f, 0.f});
  d.solid = 2;
  d.deformable_collider = ColliderBuilder{};
  const SoftBodyHandle h = *w.insert_soft_body(d);
  // Built meshes leave inter-cluster (and self) contacts off.
  w.soft_bodies.index_mut(h).clusters.at(0).meshes.at(0)->inter_cluster_contacts = true;
  // The state is created during a step, so the flag above has to be set before it.
  ASSERT_TRUE(w.step());
  const ColliderHandle c = w.soft_bodies.index(h).clusters.at(0).meshes.at(0)->collider;
  ASSERT_EQ(w.narrow_phase.self_contacts().count(c), 1u);
  const SoftSelfContactState& s = w.narrow_phase.self_contacts().at(c);
  EXPECT_TRUE(s.inverted_cells.empty());
  EXPECT_TRUE(s.crossing_face_pairs.empty()) << "an undeformed cube does not cross itself";
  EXPECT_EQ(s.manifold.face_collider, c);
  // The collider gone: its state goes at the next refresh.
  SelfContactCache states = w.narrow_phase.self_contacts();
  // This goes into a local copy, leaving the world's own cache alone. No collider has this handle,
  // so pruning drops it and keeps the cube's entry: two states become one.
  states.try_emplace(ColliderHandle{999, 0});
  soft_contacts::prune_self_contacts(states, w.colliders);
  EXPECT_EQ(states.size(), 1u);
}

}  // namespace
}  // namespace kelvo::physics
