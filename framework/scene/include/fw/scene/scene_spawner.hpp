#pragma once
// Scenes: a recipe of entities (an asset) and the component that spawns
// one under an entity.
//
//   commands.spawn(fw::SceneRoot{server.load<fw::Scene>("weapon-3.glb#Scene0")}, fw::Transform{...});
//
// In SpawnScene (after Update), every SceneRoot whose scene is loaded and
// not yet spawned gets the scene's entities as descendants, is marked with
// SceneInstance, and SceneInstanceReady is triggered on it once. A root
// whose scene is not loaded yet is looked at again next frame. Replacing a
// SceneRoot does not respawn: despawn the root's children and remove
// SceneInstance to do that.

#include <functional>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"

namespace fw {

class World;

// An asset: spawns its entities below `root` (as children, grandchildren,
// ...). Loaders build the function; it must only add entities under root.
struct Scene {
  std::function<void(World& world, Entity root)> spawn;
};

struct SceneRoot {
  Handle<Scene> scene;
  using Required = Require<Transform, Visibility>;
};

// The root has been given its scene's entities.
struct SceneInstance {};

// Triggered on the root once its scene's entities exist.
struct SceneInstanceReady {
  Entity entity;
};

// The exclusive system behind ScenePlugin's spawning; public for tests and
// for apps that schedule it themselves.
void spawn_scene_roots(World& world);

// The Scene asset (needs AssetPlugin) and spawn_scene_roots in SpawnScene.
class SceneSpawnerPlugin : public Plugin {
public:
  void build(App& app) override;
};

}  // namespace fw
