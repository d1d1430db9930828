#pragma once
// BlitPlugin: puts "blit.wesl" into the embedded asset source and, with a
// render sub-application, makes BlitPipeline at "RenderStartup" (the render
// world needs FullscreenShader by then).

#include "fw/app/app.hpp"

namespace kelvo::render_passes {

class BlitPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::blit::BlitPlugin"; }
};

}  // namespace kelvo::render_passes
