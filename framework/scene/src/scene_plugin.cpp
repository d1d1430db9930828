#include "fw/scene/scene_plugin.hpp"

#include "fw/scene/light.hpp"

namespace fw {

void ImagePlugin::build(App& app) { app.insert_resource(DefaultImageSampler{default_sampler}); }

void ScenePlugin::build(App& app) {
  if (!app.is_plugin_added<VisibilityPlugin>()) app.add_plugins(VisibilityPlugin{});
  if (!app.is_plugin_added<ImagePlugin>()) app.add_plugins(ImagePlugin{});
  app.init_resource<ClearColor>().init_resource<AmbientLight>();
}

}  // namespace fw
