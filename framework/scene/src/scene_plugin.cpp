/*
 * Assembles the scene features by adding the visibility, image, mesh and light plugins, then the
 * default resources. An AssetServer must already be in the world when this builds, or scene
 * spawning is left out.
 */
#include "fw/scene/scene_plugin.hpp"

#include "fw/scene/light.hpp"
#include "fw/scene/light_systems.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/scene_spawner.hpp"
#include "fw/asset/asset_server.hpp"

namespace fw {

void ImagePlugin::build(App& app) { app.insert_resource(DefaultImageSampler{default_sampler}); }

void ScenePlugin::build(App& app) {
  // Each check lets an application add its own configured plugin first and keep it.
  if (!app.is_plugin_added<VisibilityPlugin>()) app.add_plugins(VisibilityPlugin{});
  if (!app.is_plugin_added<ImagePlugin>()) app.add_plugins(ImagePlugin{});
  if (!app.is_plugin_added<MeshPlugin>()) app.add_plugins(MeshPlugin{});
  if (!app.is_plugin_added<LightPlugin>()) app.add_plugins(LightPlugin{});
  // Scenes are assets: spawning them needs the asset server.
  if (app.world().get_resource<AssetServer>() && !app.is_plugin_added<SceneSpawnerPlugin>())
    app.add_plugins(SceneSpawnerPlugin{});
  app.init_resource<ClearColor>().init_resource<AmbientLight>();
}

}  // namespace fw
