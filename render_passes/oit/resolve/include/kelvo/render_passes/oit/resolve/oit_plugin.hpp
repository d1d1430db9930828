#pragma once
// OrderIndependentTransparencyPlugin (added once, after UpscalingPlugin, by
// CorePipelinePlugin). Its build:
//   0. loads "volmar_core_pipeline/oit/draw.wesl" (oit_draw, which the lit
//      fragment shader imports) from the embedded source and keeps it;
//   1. OitResolvePlugin, and extraction of OrderIndependentTransparencySettings for every camera
//      (its extracted copy keeps the sorted count at least 1);
//   2. main world, Update: check_msaa_with_oit;
//   3. without a render sub-application, nothing more; else RenderStartup:
//      init_oit_buffers; Render: add_depth_texture_binding_usage for OIT
//      cameras in PrepareViews (free of ambiguity reports in that set) and
//      prepare_oit_buffers in PrepareResources; Core3d, MainPass:
//      run_oit_resolve_pass after main_transparent_pass_3d.

#include <string>

#include "fw/app/app.hpp"
#include "kelvo/render_passes/oit/oit_settings.hpp"

namespace kelvo::render_passes {

class OrderIndependentTransparencyPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::oit::OrderIndependentTransparencyPlugin"; }
};

}  // namespace kelvo::render_passes
