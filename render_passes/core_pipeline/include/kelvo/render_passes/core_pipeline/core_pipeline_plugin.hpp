#pragma once
// CorePipelinePlugin: the one plugin through which the core passes reach an
// application. Its build, in order:
//   1-4. puts "fullscreen_vertex_shader.wesl" and "tonemapping.wesl" into
//        the embedded source under "volmar_core_pipeline/" and loads each
//        once, keeping the handles for the program's life, so importers
//        resolve them even when no pipeline holds them;
//   5-6. adds the nine feature plugins in their fixed order:
//        Core2dPlugin, Core3dPlugin, CopyDeferredLightingIdPlugin, then
//        BlitPlugin, TonemappingPlugin, UpscalingPlugin,
//        OrderIndependentTransparencyPlugin, MipGenerationPlugin and
//        BackgroundMotionVectorsPlugin last;
//   7-9. with a render sub-application, initialises FullscreenShader in the
//        render world (an existing one stays) and puts the camera driver
//        into RenderGraph's Render set and the frame's submission, then the
//        clear of windows no camera drew into, into its Submit set; the
//        global clear colour is extracted unless another plugin does it.
//
// Failures are the framework's: a missing embedded-asset registry, plugins
// added late, or one of its plugins added before it (duplicate plugin).

#include "fw/app/app.hpp"

namespace kelvo::render_passes {

class CorePipelinePlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::CorePipelinePlugin"; }
};

}  // namespace kelvo::render_passes
