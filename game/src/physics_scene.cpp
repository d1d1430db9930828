#include "physics_scene.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fw/app/main_schedule.hpp"
#include "kelvo/engine/physics/physics_plugin.hpp"
#include "kelvo/game/scene_look/street_fixtures.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/world_build.hpp"
#include "kelvo/physics/bridge/bridge.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::game {

namespace {

namespace bridge = physics::bridge;

physics::scenes::BoxMaterial sleeping_boxes() {
  physics::scenes::BoxMaterial m;
  m.can_sleep = true;
  return m;
}

// The scenes KELVO_PHYSICS_SCENE may name, one row each.
struct PhysicsScene {
  std::string_view name;
  void (*build)(physics::PhysicsWorld& world);
};
const PhysicsScene PHYSICS_SCENES[] = {
    {"pyramid", [](physics::PhysicsWorld& w) { physics::scenes::pyramid(w, 30, 0.05f, sleeping_boxes()); }},
    {"pile", [](physics::PhysicsWorld& w) { physics::scenes::pile(w, 10, 1.1f, 12.f, sleeping_boxes()); }},
    {"stack", [](physics::PhysicsWorld& w) { physics::scenes::stack(w, 10, sleeping_boxes()); }},
    {"chain", [](physics::PhysicsWorld& w) { physics::scenes::chain(w); }},
    {"ragdolls", [](physics::PhysicsWorld& w) { physics::scenes::ragdolls(w); }},
    {"jelly", [](physics::PhysicsWorld& w) { physics::scenes::jelly(w); }},
};

struct PhysicsStepClock {
  std::chrono::steady_clock::time_point started;
  double seconds = 0.0;
  unsigned long long steps = 0;
};

bridge::PhysicsContext* default_physics(fw::World& w) {
  const fw::Entity e = bridge::default_context(w);
  if (e == fw::Entity{}) return nullptr;
  auto ctx = w.get_mut<bridge::PhysicsContext>(e);
  return ctx ? &ctx->bypass_change_detection() : nullptr;
}

template <class T>
std::size_t count_with(fw::World& w) {
  return bridge::entities_with<T>(w).size();
}

}  // namespace

void load_physics_scene(fw::App& app) {
  app.init_resource<PhysicsStepClock>();
  const fw::Label fixed = fw::label<fw::FixedUpdate>();
  app.add_systems(fixed, fw::SystemConfigs(fw::system("kelvo::physics_step_start", [](fw::ResMut<PhysicsStepClock> c) {
                                               c.write().started = std::chrono::steady_clock::now();
                                             }))
                             .after(bridge::PhysicsSet::SyncBackend)
                             .before(bridge::PhysicsSet::StepSimulation));
  app.add_systems(fixed, fw::SystemConfigs(fw::system("kelvo::physics_step_end", [](fw::ResMut<PhysicsStepClock> c) {
                                               PhysicsStepClock& clock = c.write();
                                               clock.seconds += std::chrono::duration<double>(
                                                                    std::chrono::steady_clock::now() - clock.started)
                                                                    .count();
                                               ++clock.steps;
                                             }))
                             .after(bridge::PhysicsSet::StepSimulation)
                             .before(bridge::PhysicsSet::Writeback));
  const char* env = std::getenv("KELVO_PHYSICS_SCENE");
  if (env == nullptr) return;
  const std::string_view name = env;
  bridge::PhysicsContext* ctx = default_physics(app.world());
  for (const PhysicsScene& scene : PHYSICS_SCENES)
    if (scene.name == name && ctx != nullptr) {
      scene.build(*ctx->world);
      return;
    }
  std::string names;
  for (const PhysicsScene& scene : PHYSICS_SCENES) names += (names.empty() ? "" : ", ") + std::string(scene.name);
  std::printf("kelvo_game: unknown KELVO_PHYSICS_SCENE \"%.*s\" (%s); the world stays empty\n",
              static_cast<int>(name.size()), name.data(), names.c_str());
}

void print_physics_summary(fw::App& app) {
  fw::World& w = app.world();
  const PhysicsStepClock& clock = w.resource<PhysicsStepClock>();
  const bridge::PhysicsContext* ctx = default_physics(w);
  const double ms = clock.steps == 0 ? 0.0 : clock.seconds * 1e3 / static_cast<double>(clock.steps);
  std::printf("kelvo_game: physics: %llu steps, %.3f ms per step, %zu bodies, %zu sleeping, ", clock.steps, ms,
              ctx != nullptr ? ctx->world->bodies.len() : 0, ctx != nullptr ? ctx->world->sleeping_body_count() : 0);
  if (ctx == nullptr || ctx->world->impulse_joints.len() == 0)
    std::printf("joints 0\n");
  else
    std::printf("joints %zu, rows %zu, largest anchor gap %.2f mm\n", ctx->world->impulse_joints.len(),
                ctx->world->pipeline.solver().joint_row_count(),
                static_cast<double>(physics::scenes::largest_anchor_gap(*ctx->world)) * 1e3);
  std::size_t particles = 0, cells = 0, clusters = 0, proxies = 0, deformable = 0;
  if (ctx != nullptr) {
    ctx->world->soft_bodies.bodies.for_each([&](physics::SoftBodyHandle, const physics::SoftBody& b) {
      particles += b.particles.size();
      cells += b.cells.size();
      for (const physics::SoftCluster& c : b.clusters) {
        ++clusters;
        proxies += c.present() ? 1 : 0;
      }
    });
    ctx->world->colliders.for_each(
        [&](physics::ColliderHandle, const physics::Collider& c) { deformable += c.is_deformable(); });
  }
  std::printf("kelvo_game: physics: soft bodies %zu, particles %zu, cells %zu, clusters %zu, proxies %zu, deformable "
              "colliders %zu\n",
              ctx != nullptr ? ctx->world->soft_bodies.len() : 0, particles, cells, clusters, proxies, deformable);
  const physics::SoftStepTotals soft = ctx != nullptr ? ctx->world->pipeline.soft_totals : physics::SoftStepTotals{};
  std::printf("kelvo_game: physics: soft step: bodies synced %llu, colliders refreshed %llu, non-finite %llu\n",
              static_cast<unsigned long long>(soft.bodies_synced), static_cast<unsigned long long>(soft.colliders_refreshed),
              static_cast<unsigned long long>(soft.non_finite));
  std::size_t statics = 0, parts = 0;
  for (fw::Entity e : bridge::entities_with<world::StaticCityCollider>(w)) {
    ++statics;
    parts += w.get<world::StaticCityCollider>(e)->parts;
  }
  const auto* street = w.get_resource<street_lights::StreetFixtureColliders>();
  std::size_t districts = 0;
  if (const auto* ground = w.get_resource<world::CityGround>())
    for (const auto& [key, cell] : ground->districts) districts += cell.collider_entity.has_value();
  const auto* seams = w.get_resource<engine::StaticSeamTopology>();
  std::printf(
      "kelvo_game: physics: colliders static %zu (%zu parts), street cells %zu, districts %zu; registered %zu, backend "
      "ready %zu; seam boxes %zu\n",
      statics, parts, street != nullptr ? street->spawned.size() : 0, districts, count_with<engine::PhysicsRegistered>(w),
      count_with<engine::BackendReady>(w), seams != nullptr ? seams->boxes.size() : 0);
}

}  // namespace kelvo::game
