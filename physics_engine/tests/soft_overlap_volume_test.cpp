// Overlap volume constraints: the regions of an overlap become seeds with
// their pace (paced mode) or warm start (skin mode), the write-back hands
// the solved impulses to the mesh's skin memory, and in whole steps a
// soft cube sunk into the ground and two overlapping soft cubes are
// pushed apart by them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"
#include "kelvo/physics/world/physics_world.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using soft_contact_assembly::build_volume_constraints;
using soft_contact_assembly::OverlapCounter;
using soft_contact_assembly::OverlapSide;

// Four particles (the last pinned) at solver indices 10..13, one mesh
// whose collider is (3, 1), an open contact state for it, and one region
// over particles 0 and 1 against collider (8, 0) with particles 2 and 3
// on the counter side.
struct Overlap {
  std::vector<SoftParticle> particles;
  std::vector<std::uint32_t> run{10, 11, 12, 13};
  CollisionMesh mesh;
  SoftContactAssemblyWorkspace ws;
  IntegrationParameters params;
  ColliderHandle other{8, 0};
  SoftOverlapRegion region;

  Overlap() {
    for (int i = 0; i < 4; ++i) particles.push_back(soft_test::particle_at({static_cast<float>(i), 0.f, 0.f}));
    particles[3].inverse_mass = 0.f;
    mesh.collider = ColliderHandle{3, 1};
    ws.start_entry(0, 0);
    region.first_entries = {{0, {0.f, -2.f, 0.f}}, {1, {1.f, -1.f, 0.f}}};
    region.second_entries = {{2, {0.f, 3.f, 0.f}}, {3, {0.f, 1.f, 0.f}}};
    region.volume = 0.5f;
    region.normal = {0.f, -1.f, 0.f};
    region.centroid = {0.5f, 0.f, 0.f};
  }
  OverlapSide side() const { return {&particles, run}; }
  const std::vector<SoftOverlapPatch>& build(bool skin, OverlapCounter counter = {}, bool with_counter = true,
                                             bool swapped = false, std::int32_t base = -1) {
    const OverlapSide counter_side = with_counter ? side() : OverlapSide{};
    return build_volume_constraints(params, ws, mesh, other, side(), counter_side, counter, skin,
                                    std::span(&region, 1), swapped, base);
  }
  // Hands this step's pace memory to the mesh and opens the next step.
  void next_step() {
    std::swap(mesh.overlap_pace_memory, ws.current_state()->overlap_pace_memory);
    ws.clear();
    ws.start_entry(0, 0);
  }
};

TEST(SoftOverlapVolumes, a_paced_overlap_pushes_its_share_and_fades_over_its_patience) {
  struct Case {
    std::uint32_t patience;
    int step;
    float pace;
  };
  // Step 0 is the new overlap. Patience 0 never pushes; patience 10
  // pushes fully up to step 5 without progress, 1 − 3/5 at step 8 and
  // nothing past step 10.
  const Case cases[] = {{0, 0, 0.f}, {10, 0, 1.f}, {10, 5, 1.f}, {10, 8, 1.f - 3.f / 5.f}, {10, 11, 0.f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "patience " << c.patience << " step " << c.step);
    Overlap o;
    o.params.soft_bodies.recovery.overlap_patch_constraints = SoftPatchConstraints::Keep;
    o.params.soft_bodies.recovery.overlap_patience = c.patience;
    // The overlap never shrinks: the same region every step.
    for (int s = 0; s < c.step; ++s) {
      o.build(false);
      o.next_step();
    }
    o.build(false);
    ASSERT_EQ(o.ws.volume_seeds.size(), 1u);
    const SoftVolumeConstraintSeed& seed = o.ws.volume_seeds[0];
    EXPECT_FLOAT_EQ(seed.target, 0.5f * c.pace);
    EXPECT_EQ(seed.skin, 0);
    EXPECT_FLOAT_EQ(seed.max_speed, o.params.length_unit * 0.5f * 1.f) << "recovery pace × overlap pace";
    if (c.step == 11) {
      EXPECT_EQ(o.ws.current_state()->overlap_pace_memory[0].stalled, 1);
    }
  }
}

TEST(SoftOverlapVolumes, entries_keep_only_movable_particles_and_pinned_regions_need_a_rigid_counter) {
  Overlap o;
  o.params.soft_bodies.recovery.overlap_normal_push = false;
  o.build(false);
  ASSERT_EQ(o.ws.volume_seeds.size(), 1u);
  // Particle 3 is pinned: three entries, sides 0, 0, 1.
  const SoftVolumeConstraintSeed& seed = o.ws.volume_seeds[0];
  ASSERT_EQ(seed.entries_end - seed.entries_start, 3u);
  EXPECT_EQ(o.ws.seed_gradients[0].solver_index, 10u);
  EXPECT_EQ(o.ws.seed_gradients[2].solver_index, 12u);
  EXPECT_EQ(o.ws.seed_sides[2].side, 1);
  EXPECT_EQ(o.ws.seed_sides[2].particle, 2u);
  EXPECT_EQ(seed.has_rigid, 0);

  // Every region particle pinned: no constraint, unless a rigid body is
  // the counter side; then only its jacobian remains.
  Overlap pinned;
  for (SoftParticle& p : pinned.particles) p.inverse_mass = 0.f;
  pinned.params.soft_bodies.recovery.overlap_normal_push = false;
  pinned.build(false);
  EXPECT_TRUE(pinned.ws.volume_seeds.empty());
  OverlapCounter rigid;
  rigid.rigid = true;
  rigid.solver_index = 7;
  rigid.center = {0.f, 1.f, 0.f};
  pinned.build(false, rigid, false);
  ASSERT_EQ(pinned.ws.volume_seeds.size(), 1u);
  const SoftVolumeConstraintSeed& r = pinned.ws.volume_seeds[0];
  EXPECT_EQ(r.has_rigid, 1);
  EXPECT_EQ(r.rigid_body, 7u);
  EXPECT_EQ(r.entries_end, r.entries_start);
  // −Σ g and −Σ (x − c) × g over the region side.
  EXPECT_EQ(r.rigid_linear_jacobian, (Vec3{-1.f, 3.f, 0.f}));
  const Vec3 ang = -(cross(Vec3{0.f, -1.f, 0.f}, Vec3{0.f, -2.f, 0.f}) + cross(Vec3{1.f, -1.f, 0.f}, Vec3{1.f, -1.f, 0.f}));
  EXPECT_EQ(r.rigid_angular_jacobian, ang);
}

TEST(SoftOverlapVolumes, the_normal_push_keeps_lengths_along_the_direction_and_swapping_reverses_it) {
  Overlap o;
  const std::vector<SoftOverlapPatch> patches = o.build(true);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].normal, (Vec3{0.f, -1.f, 0.f}));
  EXPECT_EQ(patches[0].point, o.region.centroid);
  // Lengths 2, √2 along the direction; the counter side's 3 against it.
  EXPECT_EQ(o.ws.seed_gradients[0].gradient, (Vec3{0.f, -2.f, 0.f}));
  EXPECT_NEAR(norm(o.ws.seed_gradients[1].gradient - Vec3{0.f, -std::sqrt(2.f), 0.f}), 0.f, 1e-6f);
  EXPECT_EQ(o.ws.seed_gradients[2].gradient, (Vec3{0.f, 3.f, 0.f}));
  EXPECT_EQ(o.ws.current_state()->live_regions, 1u);
  EXPECT_EQ(o.ws.current_state()->region_memory[0].direction, (Vec3{0.f, -1.f, 0.f}));

  // Read from the other side: the counter's particles are the region side.
  Overlap s;
  const std::vector<SoftOverlapPatch> back = s.build(true, {}, true, true, 4);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].normal, (Vec3{0.f, 1.f, 0.f}));
  EXPECT_EQ(s.ws.seed_sides[0].particle, 2u);
  EXPECT_EQ(s.ws.seed_sides[0].side, 0);
  EXPECT_EQ(s.ws.volume_seeds[0].contact_number, 4);
}

TEST(SoftOverlapVolumes, skin_mode_warm_starts_from_the_impulses_the_write_back_left) {
  Overlap o;
  o.params.soft_bodies.recovery.overlap_normal_push = false;
  o.build(true);
  ASSERT_EQ(o.ws.volume_seeds.size(), 1u);
  EXPECT_EQ(o.ws.volume_seeds[0].initial_impulse, 0.f) << "nothing remembered";
  EXPECT_FLOAT_EQ(o.ws.volume_seeds[0].target, 0.5f);
  EXPECT_FLOAT_EQ(o.ws.volume_seeds[0].max_speed, o.params.max_corrective_velocity());

  // The seed as a solved constraint of a set with λ = 0.25, reported back.
  SoftBody body;
  body.particles = o.particles;
  SoftCluster cluster;
  cluster.proxy = RigidBodyHandle{0, 0};
  cluster.meshes.emplace_back(o.mesh);
  body.clusters.push_back(std::move(cluster));
  SoftConstraintsSet set;
  SoftBodyBatch batch;
  batch.body = &body;
  set.batches.push_back(std::move(batch));
  const SoftVolumeConstraintSeed& seed = o.ws.volume_seeds[0];
  SoftVolumeConstraint c;
  c.entries = {0, seed.entries_end - seed.entries_start};
  for (std::uint64_t i = seed.entries_start; i < seed.entries_end; ++i) {
    set.overlap_gradient_entries.push_back(o.ws.seed_gradients[i]);
    set.overlap_entry_sides.push_back(o.ws.seed_sides[i]);
    set.overlap_entry_impulses.push_back(o.ws.seed_impulses[i]);
  }
  c.memory_linked = 1;
  c.memory_mesh = seed.memory_mesh;
  c.memory_batch = 0;
  c.memory_collider = o.other;
  c.has_rigid = 1;
  c.rigid_linear_jacobian = {0.f, 1.f, 0.f};
  c.lambda = 0.25f;
  set.overlap_volume_constraints.push_back(c);
  NarrowPhase np;
  SoftContactAssembly::write_back(set, np);
  const CollisionMesh& m = *body.clusters[0].meshes[0];
  ASSERT_EQ(m.skin_memory.size(), 1u);
  const SkinMemory& r = m.skin_memory[0];
  EXPECT_EQ(r.other, o.other);
  ASSERT_EQ(r.region_side.size(), 2u);
  ASSERT_EQ(r.counter_side.size(), 1u);
  EXPECT_EQ(r.region_side[0].impulse, (Vec3{0.f, 0.5f, 0.f})) << "−λ g";
  EXPECT_EQ(r.counter_side[0].impulse, (Vec3{0.f, -0.75f, 0.f}));
  EXPECT_EQ(r.rigid_linear_impulse, (Vec3{0.f, -0.25f, 0.f}));

  // The next step's seed starts from those impulses: λ comes back.
  Overlap next;
  next.params.soft_bodies.recovery.overlap_normal_push = false;
  next.mesh.skin_memory = m.skin_memory;
  next.build(true);
  ASSERT_EQ(next.ws.volume_seeds.size(), 1u);
  EXPECT_FLOAT_EQ(next.ws.volume_seeds[0].initial_impulse, 0.25f);
  EXPECT_EQ(next.ws.seed_impulses[0], (Vec3{0.f, 0.5f, 0.f}));
  EXPECT_EQ(next.ws.volume_seeds[0].rigid_warm_linear, (Vec3{0.f, -0.25f, 0.f}));
  // Warm start off: nothing is read.
  Overlap cold;
  cold.params.warmstart_coefficient = 0.f;
  cold.mesh.skin_memory = m.skin_memory;
  cold.build(true);
  EXPECT_EQ(cold.ws.volume_seeds[0].initial_impulse, 0.f);
}

TEST(SoftOverlapVolumes, a_paced_overlap_without_a_contact_state_is_an_index_error) {
  Overlap o;
  o.ws.clear();
  EXPECT_FATAL(o.build(false), "index out of bounds");
}

float lowest_of(const SoftBody& b) {
  float low = 1e30f;
  for (const SoftParticle& p : b.particles) low = std::min(low, p.position.y);
  return low;
}

TEST(SoftOverlapScenes, a_soft_cube_sunk_into_the_ground_is_pushed_out_by_its_overlap_volume) {
  const auto run = [](bool overlaps, std::size_t& constraints) {
    PhysicsWorld w;
    const SoftBodyHandle h = scenes::soft_drop(w);
    w.params.soft_bodies.recovery.overlap_constraints = overlaps;
    // 8 cm into the ground, at rest.
    for (SoftParticle& p : w.soft_bodies.index_mut(h).particles) p.position.y -= 0.58f;
    constraints = 0;
    for (int i = 0; i < 30; ++i) {
      EXPECT_TRUE(w.step().has_value());
      constraints = std::max(constraints, w.pipeline.solver().soft_constraints().overlap_volume_constraints.size());
    }
    return lowest_of(w.soft_bodies.index(h));
  };
  std::size_t with = 0, without = 0;
  const float pushed = run(true, with);
  const float left = run(false, without);
  EXPECT_GT(with, 0u);
  EXPECT_EQ(without, 0u);
  EXPECT_GT(pushed, -0.01f) << "out of the ground within half a second";
  EXPECT_GT(pushed, left) << "the overlap rows add to the contacts' push";
}

TEST(SoftOverlapScenes, two_overlapping_soft_cubes_are_pushed_apart_and_report_their_regions) {
  PhysicsWorld w;
  const auto [a, b] = scenes::soft_pair(w, -0.2f);
  std::size_t seen = 0;
  bool reported = false;
  for (int i = 0; i < 90; ++i) {
    ASSERT_TRUE(w.step().has_value());
    const SoftConstraintsSet& set = w.pipeline.solver().soft_constraints();
    seen = std::max(seen, set.overlap_volume_constraints.size());
    for (const auto& e : w.narrow_phase.contact_graph().edges())
      if (e.weight.is_soft() && e.weight.soft_cache && e.weight.soft_cache->volume_contacts)
        for (const SoftOverlapRegion& r : e.weight.soft_cache->volume_contacts->regions)
          reported = reported || r.impulse > 0.f;
  }
  EXPECT_GT(seen, 0u);
  EXPECT_TRUE(reported) << "the regions carry their solved impulse";
  float right_of_a = -1e30f, left_of_b = 1e30f;
  for (const SoftParticle& p : w.soft_bodies.index(a).particles) right_of_a = std::max(right_of_a, p.position.x);
  for (const SoftParticle& p : w.soft_bodies.index(b).particles) left_of_b = std::min(left_of_b, p.position.x);
  EXPECT_GT(left_of_b - right_of_a, -0.05f) << "from 20 cm overlapping to within the skins";
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

// The folded sheet at the game's gap: its mesh meets itself across the
// fold, its self state holds vertex contacts between the two arms, they
// become rows with the body on both sides, and the sheet comes to rest
// undistorted, the upper arm over the lower one. (At a 1.5 cm gap, inside
// the skins' reach, the first step stretched an edge to 1.97 times its
// length, the stretch stayed 2.8-3.0 and the fastest particle still moved
// at 0.2-0.4 m/s after 4 s.)
TEST(SoftSelfContactScenes, the_folded_sheet_at_the_games_gap_rests_undistorted_on_its_self_contacts) {
  PhysicsWorld w;
  const SoftBodyHandle h = scenes::folded_sheet(w, scenes::FOLDED_SHEET_GAP);
  const ColliderHandle c = w.soft_bodies.index(h).clusters.at(0).meshes.at(0)->collider;
  std::size_t self_rows = 0, self_contacts = 0;
  float stretch = 1.f, late_fastest = 0.f;
  for (int i = 0; i < 360; ++i) {
    ASSERT_TRUE(w.step().has_value()) << "step " << i;
    stretch = std::max(stretch, scenes::largest_soft_stretch(w));
    if (i >= 180)
      for (const SoftParticle& p : w.soft_bodies.index(h).particles)
        late_fastest = std::max(late_fastest, geometry::norm(p.velocity));
    std::size_t rows = 0;
    for (const SoftContactConstraint& r : w.pipeline.solver().soft_constraints().contact_constraints)
      if (r.soft_collider == c && r.other_collider == c) ++rows;
    self_rows = std::max(self_rows, rows);
    if (const auto s = w.narrow_phase.self_contacts().find(c); s != w.narrow_phase.self_contacts().end()) {
      self_contacts = std::max(self_contacts, s->second.manifold.vertex_contacts.size());
      EXPECT_LE(s->second.crossing_face_pairs.size(), MAX_SOFT_CROSSING_PAIRS);
    }
  }
  const float volume_error = scenes::largest_soft_volume_error(w);
  // The arms stay apart: no particle of the upper arm (x < 0.75 m, away
  // from the fold) drops below the lower arm's top face.
  const SoftBody& b = w.soft_bodies.index(h);
  float upper_low = 1e30f, lower_high = -1e30f;
  const float between = 0.011f + 0.05f + 0.5f * scenes::FOLDED_SHEET_GAP;
  for (const SoftParticle& p : b.particles) {
    if (p.position.x > 0.75f) continue;
    if (p.position.y > between) upper_low = std::min(upper_low, p.position.y);
    else lower_high = std::max(lower_high, p.position.y);
  }
  std::printf("folded sheet: %zu self contacts, %zu self rows, arms %.4f m apart, largest stretch %.3f, volume "
              "error %.2f %%, fastest particle from 3 s %.4f m/s\n",
              self_contacts, self_rows, static_cast<double>(upper_low - lower_high), static_cast<double>(stretch),
              static_cast<double>(volume_error), static_cast<double>(late_fastest));
  EXPECT_GT(self_contacts, 0u);
  EXPECT_GT(self_rows, 0u) << "the self state's contacts become rows";
  EXPECT_GT(upper_low, lower_high) << "the upper arm passed into the lower";
  EXPECT_LT(stretch, 1.1f);
  EXPECT_LT(volume_error, 5.f);
  EXPECT_LT(late_fastest, 0.05f) << "the sheet does not rest";
}

}  // namespace
}  // namespace kelvo::physics
