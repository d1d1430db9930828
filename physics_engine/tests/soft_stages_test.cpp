// The soft stages on the work board: the same island solved by one and
// by four workers ends bit for bit the same, with or without contacts, and
// iterations that have no soft work open no stage.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/solver/soft/soft_stages.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::physics {
namespace {

// One island's soft constraints, prepared as the island solver prepares
// them, over a single body group.
struct SoftIsland {
  PhysicsWorld world;
  std::vector<RigidBodyHandle> island;
  std::vector<SolverGroup> groups;
  SoftConstraintsSet set;
  SolverBodies bodies;

  bool contacts = false;

  // `piled`: the soft pile's eight blocks on the ground box instead of the
  // pinned jelly, their contacts with the ground and with each other
  // assembled beside their elements.
  explicit SoftIsland(SoftElementModel model, bool piled = false) : contacts(piled) {
    if (piled)
      (void)scenes::soft_pile(world);
    else
      scenes::jelly(world, model);
    // A few steps so that the bodies are deformed and impulses are warm
    // (the pile's upper layer lands on the lower one by step 40).
    for (int i = 0; i < (piled ? 40 : 10); ++i) EXPECT_TRUE(world.step().has_value());
    island.assign(world.islands.active_bodies().begin(), world.islands.active_bodies().end());
    SolverGroup g;
    g.bodies = {0, island.size()};
    g.substeps = 1;
    g.pgs_iterations = 4;
    g.substep_dt = world.params.dt;
    groups.push_back(g);
    set.assemble_elements(SoftAssemblyInput{island, groups, world.params.dt, world.params.max_corrective_velocity(),
                                            &world.bodies, &world.soft_bodies},
                          island.size());
    groups[0].extra_bodies = set.groups.at(0).particle_range;
    bodies.prepare(island, set.particle_count(), world.bodies, groups);
    soft_constraint_prepare::prepare_particle_bodies(set, bodies, world.gravity, world.params.dt, groups);
    set.assemble_attachments(island, world.bodies, groups);
    if (contacts) {
      const SoftContactAssemblyInput input{&world.params, &world.narrow_phase, &world.colliders, &world.bodies,
                                           &world.soft_bodies,   island,         groups};
      SoftContactAssembly::assemble(set, input);
      EXPECT_FALSE(set.contact_constraints.empty()) << "the blocks rest on the ground";
    }
  }

  // Four velocity iterations of every soft stage and the write-back, by
  // `workers` threads sharing one board; returns the stages used.
  std::uint64_t solve(std::uint64_t workers) {
    StageSync board;
    board.reset(workers);
    std::vector<std::uint64_t> tags(workers, 0);
    auto run = [&](std::uint64_t worker) {
      const SoftStageWorker w{&board, worker};
      std::uint64_t tag = 0;
      for (std::uint64_t it = 0; it < 4; ++it) {
        const SoftPass pass{false, it == 0, it == 0, 1.f, world.params.soft_bodies.resweep_strain};
        if (contacts) {
          const SoftPass contact_pass = soft_stages::contact_warmstart(set, 0, bodies, w, tag, pass, world.params);
          const bool batches = soft_stages::contact_batches(set, 0, bodies, w, tag, contact_pass, world.params);
          tag = soft_stages::serial(w, tag, [&] {
            soft_stages::serial_contacts(set, 0, bodies, contact_pass, world.params, batches);
          });
        }
        soft_stages::overlap_warmstart(set, 0, bodies, w, tag, pass);
        soft_stages::batch_preparation(set, 0, bodies, w, tag, pass);
        if (soft_stages::has_attachments(set, 0, pass))
          tag = soft_stages::serial(w, tag, [&] { soft_stages::solve_attachments(set, 0, bodies, pass); });
        soft_stages::element_colours(set, 0, bodies, w, tag, pass);
        soft_stages::shape_matching(set, 0, bodies, w, tag, pass);
        soft_stages::serial_constraints(set, 0, bodies, w, tag, pass);
        soft_stages::resweep(set, 0, bodies, w, tag, pass);
      }
      soft_stages::write_back(set, bodies, w, tag, world.params.dt);
      tags[worker] = tag;
    };
    std::vector<std::thread> threads;
    for (std::uint64_t k = 1; k < workers; ++k) threads.emplace_back(run, k);
    run(0);
    for (std::thread& t : threads) t.join();
    for (const std::uint64_t t : tags) EXPECT_EQ(t, tags[0]) << "every worker opened the same stages";
    return tags[0];
  }
};

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(SoftStages, one_and_four_workers_solve_the_same_island_bit_for_bit) {
  for (const SoftElementModel model : {SoftElementModel::Volume, SoftElementModel::Linear, SoftElementModel::NeoHookean}) {
    SoftIsland one(model);
    SoftIsland four(model);
    ASSERT_GT(one.set.element_batches.size(), 1u) << "the jelly's elements fill several colours";
    const std::uint64_t stages = one.solve(1);
    EXPECT_EQ(four.solve(4), stages);
    EXPECT_TRUE(same_bits(one.bodies.velocities, four.bodies.velocities));
    EXPECT_TRUE(same_bits(one.bodies.poses, four.bodies.poses));
    const SoftBody& a = *one.set.batches[0].body;
    const SoftBody& b = *four.set.batches[0].body;
    ASSERT_EQ(a.particles.size(), b.particles.size());
    EXPECT_EQ(std::memcmp(a.particles.data(), b.particles.data(), a.particles.size() * sizeof(SoftParticle)), 0);
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
      EXPECT_EQ(std::memcmp(a.cells[i].strain_impulses.data(), b.cells[i].strain_impulses.data(), 6 * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(&a.cells[i].rotation, &b.cells[i].rotation, sizeof(Quat)), 0);
    }
    for (std::size_t i = 0; i < a.edges.size(); ++i) EXPECT_EQ(std::memcmp(&a.edges[i].impulse, &b.edges[i].impulse, 4), 0);
  }
}

// The same with contacts: the soft pile on the ground box, whose contact
// groups (one per body pair) the batches share out among the workers.
TEST(SoftStages, one_and_four_workers_solve_an_island_with_contacts_bit_for_bit) {
  SoftIsland one(SoftElementModel::Linear, true);
  SoftIsland four(SoftElementModel::Linear, true);
  ASSERT_FALSE(one.set.contact_batches.empty()) << "the contacts are solved in batches, not only serially";
  const std::uint64_t stages = one.solve(1);
  EXPECT_EQ(four.solve(4), stages);
  EXPECT_TRUE(same_bits(one.bodies.velocities, four.bodies.velocities));
  EXPECT_TRUE(same_bits(one.bodies.poses, four.bodies.poses));
  ASSERT_EQ(one.set.contact_constraints.size(), four.set.contact_constraints.size());
  for (std::size_t i = 0; i < one.set.contact_constraints.size(); ++i) {
    const SoftContactConstraint& x = one.set.contact_constraints[i];
    const SoftContactConstraint& y = four.set.contact_constraints[i];
    EXPECT_EQ(std::memcmp(&x.normal_impulse, &y.normal_impulse, sizeof(float)), 0) << i;
    EXPECT_EQ(std::memcmp(&x.tangent1_impulse, &y.tangent1_impulse, sizeof(float)), 0) << i;
    EXPECT_EQ(std::memcmp(&x.tangent2_impulse, &y.tangent2_impulse, sizeof(float)), 0) << i;
  }
}

TEST(SoftStages, iterations_without_soft_work_open_no_stage) {
  SoftIsland island(SoftElementModel::Linear);
  StageSync board;
  const SoftStageWorker w{&board, 0};
  std::uint64_t tag = 0;
  // A relaxation iteration skips every soft stage.
  const SoftPass relaxation{true, true, false, 0.f, 0.75f};
  soft_stages::overlap_warmstart(island.set, 0, island.bodies, w, tag, relaxation);
  soft_stages::batch_preparation(island.set, 0, island.bodies, w, tag, relaxation);
  soft_stages::element_colours(island.set, 0, island.bodies, w, tag, relaxation);
  soft_stages::shape_matching(island.set, 0, island.bodies, w, tag, relaxation);
  soft_stages::serial_constraints(island.set, 0, island.bodies, w, tag, relaxation);
  soft_stages::resweep(island.set, 0, island.bodies, w, tag, relaxation);
  EXPECT_FALSE(soft_stages::has_attachments(island.set, 0, relaxation));
  EXPECT_EQ(tag, 0u);
  // With the resweep off (largest f32) no resweep stage opens; the
  // element colours each open one, even in a later iteration.
  const SoftPass later{false, false, false, 0.f, SOFT_F32_MAX};
  soft_stages::element_colours(island.set, 0, island.bodies, w, tag, later);
  EXPECT_EQ(tag, island.set.element_batches.size());
  soft_stages::resweep(island.set, 0, island.bodies, w, tag, later);
  EXPECT_EQ(tag, island.set.element_batches.size());
  // An empty set opens nothing at all, also for the write-back.
  SoftConstraintsSet empty;
  std::uint64_t t2 = 0;
  soft_stages::write_back(empty, island.bodies, w, t2, 1.f / 60.f);
  EXPECT_EQ(t2, 0u);
}

}  // namespace
}  // namespace kelvo::physics
