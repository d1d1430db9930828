/*
 * Steps one physics world on the fixed-update schedule and reports its cost and contents after the
 * run. add_game_physics puts the world into the app as a resource and may fill it with a scene
 * named by an environment variable. The registered system then advances it and accumulates
 * counters in the same resource, which print_physics_summary reads, so the setup has to come
 * first.
 */
#include "game_physics.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fw/time/time.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::game {

namespace {

struct GamePhysics {
  physics::PhysicsWorld world;
  double step_seconds = 0.0;
  unsigned long long steps = 0;
  // Steps for which world.step() returned false; these are also counted in `steps` and timed in
  // `step_seconds`.
  unsigned long long refused = 0;
};

// An unknown name, the empty string included, only prints a message and adds no bodies.
void load_scene(physics::PhysicsWorld& world, std::string_view name) {
  physics::scenes::BoxMaterial m;
  m.can_sleep = true;
  if (name == "pyramid")
    physics::scenes::pyramid(world, 30, 0.05f, m);
  else if (name == "pile")
    physics::scenes::pile(world, 10, 1.1f, 12.f, m);
  else if (name == "stack")
    physics::scenes::stack(world, 10, m);
  else if (name == "jelly")
    physics::scenes::jelly(world);
  else
    std::printf("kelvo_game: unknown KELVO_PHYSICS_SCENE \"%.*s\" (pyramid, pile, stack or jelly); the world stays empty\n",
                static_cast<int>(name.size()), name.data());
}

}  // namespace

void add_game_physics(fw::App& app) {
  app.init_resource<GamePhysics>();
  if (const char* scene = std::getenv("KELVO_PHYSICS_SCENE"))
    load_scene(app.world().resource_mut<GamePhysics>().write().world, scene);
  app.add_systems(fw::FixedUpdate{},
                  fw::system("kelvo::step_physics", [](fw::Res<fw::Time<fw::Fixed>> clock, fw::ResMut<GamePhysics> p) {
                    GamePhysics& g = p.write();
                    // Step length and gravity are written anew before each step, so a value set
                    // elsewhere does not last into it.
                    g.world.params.dt = clock->delta_secs();
                    g.world.gravity = {0.f, -9.81f, 0.f};
                    const auto t0 = std::chrono::steady_clock::now();
                    if (!g.world.step()) ++g.refused;
                    g.step_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    ++g.steps;
                  }));
}

void print_physics_summary(fw::App& app) {
  const GamePhysics& g = app.world().resource<GamePhysics>();
  // The zero check covers a run that ended before the first fixed step. For example, 0.6 s over
  // 300 steps gives 2.0 ms.
  const double ms = g.steps == 0 ? 0.0 : g.step_seconds * 1e3 / static_cast<double>(g.steps);
  std::printf("kelvo_game: physics: %llu steps, %.3f ms per step, %zu bodies, %zu sleeping, %llu refused\n", g.steps, ms,
              g.world.bodies.len(), g.world.sleeping_body_count(), g.refused);
  std::size_t particles = 0, cells = 0, clusters = 0, proxies = 0, deformable = 0;
  g.world.soft_bodies.bodies.for_each([&](physics::SoftBodyHandle, const physics::SoftBody& b) {
    particles += b.particles.size();
    cells += b.cells.size();
    for (const physics::SoftCluster& c : b.clusters) {
      ++clusters;
      // Proxies are the clusters that are present, so this count never exceeds `clusters`.
      proxies += c.present() ? 1 : 0;
    }
  });
  g.world.colliders.for_each([&](physics::ColliderHandle, const physics::Collider& c) { deformable += c.is_deformable(); });
  std::printf("kelvo_game: physics: soft bodies %zu, particles %zu, cells %zu, clusters %zu, proxies %zu, deformable "
              "colliders %zu\n",
              g.world.soft_bodies.len(), particles, cells, clusters, proxies, deformable);
}

}  // namespace kelvo::game
