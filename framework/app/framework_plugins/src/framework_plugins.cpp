/*
 * Builds the default plugin group from default-constructed members in a fixed order, leaving
 * settings to callers who replace an entry before the group is added.
 */
#include "fw/app/framework_plugins.hpp"

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/gltf/gltf_loader.hpp"
#include "fw/input/input_plugin.hpp"
#include "fw/scene/light_systems.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/scene_plugin.hpp"
#include "fw/scene/visibility_systems.hpp"
#include "fw/time/time_plugin.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "fw/window/window_plugin.hpp"

namespace fw {

// Each call returns a fresh builder, so a later set or disable affects only that one group.
PluginGroupBuilder FrameworkPlugins::build() {
  PluginGroupBuilder g("FrameworkPlugins");
  g.add(TaskPoolPlugin{})
      .add(TimePlugin{})
      .add(TransformPlugin{})
      .add(InputPlugin{})
      .add(GamepadPlugin{})
      .add(WindowPlugin{})
      .add(AssetPlugin{})
      .add(ImagePlugin{})
      .add(MeshPlugin{})
      .add(LightPlugin{})
      .add(VisibilityPlugin{})
      .add(ScenePlugin{})
      .add(GltfPlugin{})
      .add(WindowLoopPlugin{});
  return g;
}

}  // namespace fw
