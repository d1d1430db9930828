#include "game_physics.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fw/time/time.hpp"
#include "kelvo/physics/world/scenes.hpp"

namespace kelvo::game {

namespace {

struct GamePhysics {
  physics::PhysicsWorld world;
  double step_seconds = 0.0;
  unsigned long long steps = 0;
  unsigned long long refused = 0;
};

void load_scene(physics::PhysicsWorld& world, std::string_view name) {
  physics::scenes::BoxMaterial m;
  m.can_sleep = true;
  if (name == "pyramid")
    physics::scenes::pyramid(world, 30, 0.05f, m);
  else if (name == "pile")
    physics::scenes::pile(world, 10, 1.1f, 12.f, m);
  else if (name == "stack")
    physics::scenes::stack(world, 10, m);
  else if (name == "chain")
    physics::scenes::chain(world);
  else if (name == "ragdolls")
    physics::scenes::ragdolls(world);
  else
    std::printf("kelvo_game: unknown KELVO_PHYSICS_SCENE \"%.*s\" (pyramid, pile, stack, chain or ragdolls); the world "
                "stays empty\n",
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
  const double ms = g.steps == 0 ? 0.0 : g.step_seconds * 1e3 / static_cast<double>(g.steps);
  std::printf("kelvo_game: physics: %llu steps, %.3f ms per step, %zu bodies, %zu sleeping, %llu refused, ", g.steps, ms,
              g.world.bodies.len(), g.world.sleeping_body_count(), g.refused);
  if (g.world.impulse_joints.len() == 0)
    std::printf("joints 0\n");
  else
    std::printf("joints %zu, rows %zu, largest anchor gap %.2f mm\n", g.world.impulse_joints.len(),
                g.world.pipeline.solver().joint_row_count(),
                static_cast<double>(physics::scenes::largest_anchor_gap(g.world)) * 1e3);
}

}  // namespace kelvo::game
