#include "fw/scene/scene_spawner.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

void spawn_scene_roots(World& world) {
  const Assets<Scene>* scenes = world.get_resource<Assets<Scene>>();
  if (!scenes) return;
  // Collected first: spawning changes the tables the query walks.
  std::vector<std::pair<Entity, Handle<Scene>>> pending;
  {
    SystemState<Query<std::tuple<Entity, const SceneRoot&>, Without<SceneInstance>>> state(world);
    auto [roots] = state.get(world);
    roots.for_each([&](Entity e, const SceneRoot& r) { pending.emplace_back(e, r.scene); });
  }
  for (auto& [root, handle] : pending) {
    const Scene* scene = world.resource<Assets<Scene>>().get(handle.id());
    if (!scene || !scene->spawn) continue;
    // The function is copied: spawning may add assets and move the store.
    const auto spawn = scene->spawn;
    spawn(world, root);
    world.entity(root).insert(SceneInstance{});
    world.trigger_targets(SceneInstanceReady{root}, root);
  }
}

void SceneSpawnerPlugin::build(App& app) {
  init_asset<Scene>(app);
  app.add_systems(SpawnScene{}, system("fw::spawn_scene_roots", &spawn_scene_roots));
}

}  // namespace fw
