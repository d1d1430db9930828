#pragma once
// FrameworkPlugins: the framework's default plugin group for an application
// with a window, in this order: TaskPoolPlugin, TimePlugin, TransformPlugin,
// InputPlugin, GamepadPlugin, WindowPlugin, AssetPlugin, ImagePlugin,
// MeshPlugin, LightPlugin, VisibilityPlugin, ScenePlugin, GltfPlugin and
// WindowLoopPlugin (the window event loop as the runner).
//
// ScenePlugin adds the image, mesh, light and visibility plugins itself when
// they are missing; they come before it here so that the group never adds
// one twice (a duplicate stops the program). Callers replace members with
// `set` (the window plugin with their primary window, the asset plugin with
// their root) before adding the group.

#include "fw/app/plugin_group.hpp"

namespace fw {

struct FrameworkPlugins : PluginGroup {
  PluginGroupBuilder build() override;
};

}  // namespace fw
