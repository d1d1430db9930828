#include "fw/scene/scene_plugin.hpp"

#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"

namespace fw {

void ImagePlugin::build(App& app) { app.insert_resource(DefaultImageSampler{default_sampler}); }

void ScenePlugin::build(App& app) {
  if (!app.is_plugin_added<VisibilityPlugin>()) app.add_plugins(VisibilityPlugin{});
  if (!app.is_plugin_added<ImagePlugin>()) app.add_plugins(ImagePlugin{});
  if (!app.is_plugin_added<MeshPlugin>()) app.add_plugins(MeshPlugin{});
  app.init_resource<ClearColor>().init_resource<AmbientLight>();
}

}  // namespace fw
