// Soft contacts end to end, in whole steps at dt 1/60: a soft cube
// dropped on the ground comes to rest on it, two soft cubes collide and
// separate, a rigid box rests on a soft cube, a soft cube rests on a
// rigid box, the pieces of a torn bar land, and a pile of soft blocks
// settles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using soft_test::centre_of_mass;
using soft_test::momentum_of;

Vec3 body_velocity(const SoftBody& b) {
  float m = 0.f;
  for (const SoftParticle& p : b.particles) m += p.mass;
  return momentum_of(b) / m;
}

float lowest_of(const SoftBody& b) {
  float low = 1e30f;
  for (const SoftParticle& p : b.particles) low = std::min(low, p.position.y);
  return low;
}

float fastest_of(const SoftBody& b) {
  float v = 0.f;
  for (const SoftParticle& p : b.particles) v = std::max(v, geometry::norm(p.velocity));
  return v;
}

bool finite_body(const SoftBody& b) {
  for (const SoftParticle& p : b.particles)
    if (!std::isfinite(p.position.x) || !std::isfinite(p.position.y) || !std::isfinite(p.position.z)) return false;
  return b.enabled != 0;
}

// The ground's top face is at y = 0 and the scenes' colliders have no
// skin: resting means no particle more than 2 mm below it.
constexpr float REST_TOLERANCE = 0.002f;

TEST(SoftContactScenes, a_dropped_soft_cube_rests_on_the_ground_keeping_its_volume) {
  PhysicsWorld w;
  const SoftBodyHandle h = scenes::soft_drop(w);
  float lowest = 1e30f;
  float worst_volume = 0.f;
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(w.step().has_value()) << "step " << i;
    ASSERT_TRUE(finite_body(w.soft_bodies.index(h))) << "step " << i;
    // It lands after about 18 steps; from then on it stays on the ground.
    if (i > 60) {
      lowest = std::min(lowest, lowest_of(w.soft_bodies.index(h)));
      worst_volume = std::max(worst_volume, scenes::largest_soft_volume_error(w));
    }
  }
  const SoftBody& b = w.soft_bodies.index(h);
  EXPECT_GT(lowest, -REST_TOLERANCE);
  EXPECT_LT(lowest_of(b), REST_TOLERANCE) << "it floats above the ground";
  EXPECT_LT(worst_volume, 2.f);
  EXPECT_LT(fastest_of(b), 0.05f);
  EXPECT_GT(b.contact_impulse, 0.f) << "the ground's impulses reach the body's accumulator";
  std::printf("soft_drop: lowest %.5f m, volume error %.3f %%\n", static_cast<double>(lowest),
              static_cast<double>(worst_volume));
}

TEST(SoftContactScenes, two_soft_cubes_collide_and_separate) {
  PhysicsWorld w;
  const auto [a, b] = scenes::soft_pair(w, 0.2f);
  for (SoftParticle& p : w.soft_bodies.index_mut(a).particles) p.velocity = {1.f, 0.f, 0.f};
  for (SoftParticle& p : w.soft_bodies.index_mut(b).particles) p.velocity = {-1.f, 0.f, 0.f};
  const float start = momentum_of(w.soft_bodies.index(a)).x;
  float closest = 1e30f;
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(w.step().has_value()) << "step " << i;
    const SoftBody& ba = w.soft_bodies.index(a);
    const SoftBody& bb = w.soft_bodies.index(b);
    ASSERT_TRUE(finite_body(ba) && finite_body(bb)) << "step " << i;
    float right_of_a = -1e30f, left_of_b = 1e30f;
    for (const SoftParticle& p : ba.particles) right_of_a = std::max(right_of_a, p.position.x);
    for (const SoftParticle& p : bb.particles) left_of_b = std::min(left_of_b, p.position.x);
    closest = std::min(closest, left_of_b - right_of_a);
  }
  const SoftBody& ba = w.soft_bodies.index(a);
  const SoftBody& bb = w.soft_bodies.index(b);
  // They met (within the 1 cm skins), did not pass through each other, and
  // each now moves back the way it came.
  EXPECT_LT(closest, 0.03f);
  EXPECT_GT(closest, -0.05f);
  EXPECT_LT(momentum_of(ba).x, 0.f);
  EXPECT_GT(momentum_of(bb).x, 0.f);
  EXPECT_LT(centre_of_mass(ba).x, 0.5f);
  EXPECT_GT(centre_of_mass(bb).x, 1.7f);
  // The momentum they exchange is nearly equal and opposite.
  const float total = momentum_of(ba).x + momentum_of(bb).x;
  EXPECT_LT(std::fabs(total), 0.05f * std::fabs(start));
}

TEST(SoftContactScenes, a_rigid_box_rests_on_a_soft_cube_through_its_proxy) {
  PhysicsWorld w;
  const SoftBodyHandle h = scenes::soft_drop(w);
  for (int i = 0; i < 90; ++i) ASSERT_TRUE(w.step().has_value());
  float top = -1e30f;
  for (const SoftParticle& p : w.soft_bodies.index(h).particles) top = std::max(top, p.position.y);
  const RigidBodyHandle box = scenes::add_box(w, {0.f, top + 0.4f, 0.f}, 0.4f);
  float low = 1e30f;
  for (int i = 0; i < 240; ++i) {
    ASSERT_TRUE(w.step().has_value()) << "step " << i;
    if (i > 60) low = std::min(low, w.bodies.index(box).position.translation.y - 0.2f);
  }
  const RigidBody& rb = w.bodies.index(box);
  const float bottom = rb.position.translation.y - 0.2f;
  EXPECT_GT(low, top - 0.03f) << "the box sank into the cube";
  EXPECT_LT(bottom, top + 0.02f) << "the box floats";
  EXPECT_LT(std::fabs(rb.linvel.y), 0.2f);
  EXPECT_GT(lowest_of(w.soft_bodies.index(h)), -REST_TOLERANCE);
}

// A 0.6 m soft cube dropped from 0.2 m onto a 1 m box on the ground.
struct CubeOnBox {
  PhysicsWorld w;
  RigidBodyHandle box;
  SoftBodyHandle cube;
  CubeOnBox() {
    scenes::add_ground(w, 10.f);
    box = scenes::add_box(w, {0.f, 0.5f, 0.f}, 1.f);
    SoftBodyBuilder d = scenes::tetrahedral_cube(4, 0.6f, {-0.3f, 1.2f, -0.3f});
    d.uniform_mass = 0.02f;
    d.preserve_volume = true;
    d.solid = 2;
    d.deformable_collider = ColliderBuilder{};
    cube = *w.insert_soft_body(d);
  }
};

TEST(SoftContactScenes, a_soft_cube_rests_on_a_box_on_the_ground) {
  CubeOnBox scene;
  PhysicsWorld& w = scene.w;
  const RigidBodyHandle box = scene.box;
  const SoftBodyHandle h = scene.cube;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(w.step().has_value()) << "step " << i;
    ASSERT_TRUE(finite_body(w.soft_bodies.index(h))) << "step " << i;
  }
  const RigidBody& rb = w.bodies.index(box);
  // The box carries the cube's load in its own contacts: it sinks no
  // deeper than under a rigid load (it sank 7 mm when the soft contacts
  // were warm-started after the box's contacts were solved).
  EXPECT_NEAR(rb.position.translation.y, 0.5f, 0.002f);
  const float box_top = rb.position.translation.y + 0.5f;
  const SoftBody& b = w.soft_bodies.index(h);
  EXPECT_GT(lowest_of(b), box_top - REST_TOLERANCE) << "the cube sank into the box";
  EXPECT_LT(lowest_of(b), box_top + 0.01f) << "the cube floats";
  EXPECT_LT(geometry::norm(body_velocity(b)), 0.02f);
  std::printf("soft cube on a box: lowest %.4f m over the box top, fastest particle %.4f m/s\n",
              static_cast<double>(lowest_of(b) - box_top), static_cast<double>(fastest_of(b)));
  // At rest particle by particle, as the game counts resting bodies (no
  // particle faster than 5 cm/s).
  EXPECT_LT(fastest_of(b), 0.05f);
  EXPECT_LT(std::fabs(rb.linvel.y), 0.005f);
}

// The cube of the test above on a kinematic box that starts moving once
// the cube rests, sideways at 0.3 m/s or up and down (0.1 m/s at 3 rad/s).
// The cube rides it without bouncing: over the motion's second and third
// seconds its centre's vertical speed relative to the box stays small and
// does not swing back and forth (it swung every other step, up to 1.9 cm/s
// sideways and 19 cm/s up and down, while the overlap against the box was
// in skin mode).
TEST(SoftContactScenes, a_soft_cube_riding_a_moving_kinematic_box_does_not_bounce_on_it) {
  struct Case {
    const char* name;
    Vec3 (*velocity)(float t);
  };
  const Case cases[] = {
      {"sideways", [](float) { return Vec3{0.3f, 0.f, 0.f}; }},
      {"up and down", [](float t) { return Vec3{0.f, 0.1f * std::cos(3.f * t), 0.f}; }},
  };
  for (const Case& k : cases) {
    CubeOnBox scene;
    PhysicsWorld& w = scene.w;
    w.bodies.get_mut(scene.box)->set_body_type(RigidBodyKind::KinematicVelocityBased, true);
    float worst = 0.f;
    int reversals = 0;
    float last = 0.f;  // the last relative speed past the noise floor
    for (int i = 0; i < 480; ++i) {
      const float t = static_cast<float>(i - 180) / 60.f;
      if (i >= 180) w.bodies.get_mut(scene.box)->set_velocities(k.velocity(t), {}, true);
      ASSERT_TRUE(w.step().has_value()) << k.name << " step " << i;
      const float rel = body_velocity(w.soft_bodies.index(scene.cube)).y - w.bodies.index(scene.box).linvel.y;
      if (i >= 240) {
        worst = std::max(worst, std::fabs(rel));
        if ((rel > 0.002f && last < -0.002f) || (rel < -0.002f && last > 0.002f)) ++reversals;
      }
      if (std::fabs(rel) > 0.002f) last = rel;
    }
    const SoftBody& b = w.soft_bodies.index(scene.cube);
    const float top = w.bodies.index(scene.box).position.translation.y + 0.5f;
    std::printf("soft cube on a kinematic box moving %s: vertical speed relative to the box up to %.4f m/s, %d "
                "reversals, lowest %.4f m over the box top\n",
                k.name, static_cast<double>(worst), reversals, static_cast<double>(lowest_of(b) - top));
    EXPECT_LT(worst, 0.01f) << k.name;
    EXPECT_LE(reversals, 2) << k.name;
    EXPECT_GT(lowest_of(b), top - REST_TOLERANCE) << k.name;
    EXPECT_LT(lowest_of(b), top + 0.01f) << k.name << ": the cube left the box";
  }
}

// The rows of the cube resting on the box are the narrow phase's own
// contacts of the pair: each manifold row is a solver point of its
// manifold with that point's distance and the manifold's normal, each
// vertex row a vertex contact with its gap, and every vertex contact is
// either a row or held by a manifold row at its vertex.
TEST(SoftContactScenes, a_resting_soft_cube_takes_its_box_rows_from_the_narrow_phase) {
  CubeOnBox scene;
  PhysicsWorld& w = scene.w;
  // Settled as in the resting test (the paced overlap against the box
  // takes its last particles to rest after about 4 s).
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(w.step().has_value()) << "step " << i;
  const SoftBody& body = w.soft_bodies.index(scene.cube);
  ASSERT_LT(fastest_of(body), 0.05f);
  const CollisionMesh& mesh = *body.clusters[0].meshes[0];
  const ColliderHandle box_collider = w.bodies.index(scene.box).colliders[0];
  const ContactPair* pair = w.narrow_phase.contact_pair(mesh.collider, box_collider);
  ASSERT_NE(pair, nullptr);
  ASSERT_NE(pair->soft_rigid_contacts, nullptr);
  const std::vector<SoftRigidVertexContact>& vertex_contacts = pair->soft_rigid_contacts->vertex_contacts;
  const bool soft_first = pair->collider1 == mesh.collider;
  std::size_t manifold_rows = 0, vertex_rows = 0, solver_points = 0;
  std::vector<std::uint32_t> held;  // particles manifold rows hold
  std::vector<std::uint8_t> vertex_has_row(vertex_contacts.size(), 0);
  for (const PairManifold& pm : pair->manifolds()) solver_points += pm.solver_contacts.size();
  for (const SoftContactConstraint& r : w.pipeline.solver().soft_constraints().contact_constraints) {
    const bool this_pair = (r.soft_collider == pair->collider1 && r.other_collider == pair->collider2) ||
                           (r.soft_collider == mesh.collider && r.other_collider == box_collider);
    if (!this_pair) continue;
    if (r.report_slot == SOFT_REPORT_RIGID_VERTEX) {
      ++vertex_rows;
      ASSERT_LT(r.report_index, vertex_contacts.size());
      const SoftRigidVertexContact& vc = vertex_contacts[r.report_index];
      EXPECT_EQ(r.initial_distance, vc.gap);
      EXPECT_EQ(r.soft_particles[0], std::get<DirectBinding>(mesh.binding).particles[vc.vertex]);
      vertex_has_row[r.report_index] = 1;
      continue;
    }
    ++manifold_rows;
    ASSERT_GE(r.report_slot, 0);
    ASSERT_LT(static_cast<std::size_t>(r.report_slot), pair->manifolds().size());
    const PairManifold& pm = pair->manifolds()[static_cast<std::size_t>(r.report_slot)];
    const auto sc = std::find_if(pm.solver_contacts.begin(), pm.solver_contacts.end(), [&](const ManifoldSolverContact& c) {
      return (c.contact_id & ~CONTACT_ID_NEW_POINT) == r.report_index;
    });
    ASSERT_NE(sc, pm.solver_contacts.end()) << "a row of a point the narrow phase did not give the solver";
    EXPECT_EQ(r.initial_distance, sc->dist);
    EXPECT_TRUE(r.normal == (soft_first ? -pm.normal : pm.normal));
    for (int k = 0; k < 4; ++k)
      if (r.soft_weights[k] > 0.9f) {
        held.push_back(r.soft_particles[k]);
        break;
      }
  }
  EXPECT_GT(manifold_rows, 0u);
  EXPECT_LE(manifold_rows, solver_points) << "rows are deduplicated, never made up";
  std::size_t held_contacts = 0;
  for (std::size_t j = 0; j < vertex_contacts.size(); ++j) {
    const std::uint32_t particle = std::get<DirectBinding>(mesh.binding).particles[vertex_contacts[j].vertex];
    const bool is_held = std::find(held.begin(), held.end(), particle) != held.end();
    EXPECT_NE(is_held, vertex_has_row[j] != 0) << "vertex contact " << j << " is a row or held, not both or neither";
    held_contacts += is_held;
  }
  EXPECT_EQ(vertex_rows + held_contacts, vertex_contacts.size());
  std::printf("cube on a box: %zu solver points, %zu manifold rows, %zu vertex contacts (%zu rows, %zu held)\n",
              solver_points, manifold_rows, vertex_contacts.size(), vertex_rows, held_contacts);
}

TEST(SoftContactScenes, the_pieces_of_a_torn_bar_land_on_the_ground) {
  PhysicsWorld w;
  const scenes::TearBar scene = scenes::tear_bar(w);
  scenes::add_ground(w, 10.f);
  const float dt = w.params.dt;
  int step = 0;
  for (; step < 240 && w.soft_bodies.len() < 2; ++step) {
    scenes::drive_tear_bar(w, scene, dt * static_cast<float>(step + 1));
    ASSERT_TRUE(w.step().has_value());
  }
  ASSERT_EQ(w.soft_bodies.len(), 2u) << "the bar did not tear";
  // Release: no pins, gravity on.
  std::vector<SoftBodyHandle> pieces;
  w.soft_bodies.bodies.for_each([&](SoftBodyHandle h, const SoftBody&) { pieces.push_back(h); });
  for (const SoftBodyHandle h : pieces) {
    SoftBody& b = w.soft_bodies.index_mut(h);
    for (std::uint32_t c = 0; c < b.clusters.size(); ++c) b.set_cluster_pinned(c, false);
    for (std::uint32_t p = 0; p < b.particles.size(); ++p) b.set_particle_pinned(p, false);
    b.gravity_scale = 1.f;
  }
  for (int i = 0; i < 360; ++i) {
    ASSERT_TRUE(w.step().has_value()) << "step " << i;
  }
  for (const SoftBodyHandle h : pieces) {
    const SoftBody& b = w.soft_bodies.index(h);
    ASSERT_TRUE(finite_body(b));
    EXPECT_GT(lowest_of(b), -REST_TOLERANCE);
    EXPECT_LT(lowest_of(b), 0.01f) << "a piece did not come down";
    std::printf("piece of %zu cells: lowest %.4f m, centre speed %.4f m/s, fastest particle %.4f m/s\n",
                b.cells.size(), static_cast<double>(lowest_of(b)), static_cast<double>(geometry::norm(body_velocity(b))),
                static_cast<double>(fastest_of(b)));
    EXPECT_LT(fastest_of(b), 0.05f);
  }
}

TEST(SoftContactScenes, a_pile_of_soft_blocks_settles) {
  PhysicsWorld w;
  const std::vector<SoftBodyHandle> blocks = scenes::soft_pile(w);
  ASSERT_EQ(blocks.size(), 8u);
  for (int i = 0; i < 240; ++i) ASSERT_TRUE(w.step().has_value()) << "step " << i;
  float low = 1e30f, fast = 0.f, high = -1e30f;
  for (const SoftBodyHandle h : blocks) {
    const SoftBody& b = w.soft_bodies.index(h);
    ASSERT_TRUE(finite_body(b));
    EXPECT_EQ(b.cells.size(), 500u);
    low = std::min(low, lowest_of(b));
    fast = std::max(fast, fastest_of(b));
    high = std::max(high, centre_of_mass(b).y);
  }
  EXPECT_GT(low, -REST_TOLERANCE);
  EXPECT_LT(fast, 0.05f);
  // The upper layer lies on the lower one, not fallen through it.
  EXPECT_GT(high, 0.45f);
  EXPECT_LT(scenes::largest_soft_volume_error(w), 2.f);
}

}  // namespace
}  // namespace kelvo::physics

