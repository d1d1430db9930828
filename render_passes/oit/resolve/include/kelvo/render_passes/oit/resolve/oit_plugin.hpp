#pragma once
// OrderIndependentTransparencyPlugin (added once, after UpscalingPlugin, by
// CorePipelinePlugin). Its build:
//   1. extraction of OrderIndependentTransparencySettings for every camera
//      (its extracted copy keeps the sorted count at least 1);
//   2. main world, Update: check_msaa_with_oit;
//   3. without a render sub-application, nothing more; else in Render,
//      PrepareViews: add_depth_texture_binding_usage for OIT cameras (free of
//      ambiguity reports in that set) and count_oit_cameras.

#include <string>

#include "fw/app/app.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render_passes/oit/oit_settings.hpp"

namespace kelvo::render_passes {

// Render world: raises CorePassCounts' OIT camera count to this frame's
// number of extracted OIT cameras, when the counts exist.
void count_oit_cameras(fw::Query<fw::Entity, fw::With<render::ExtractedCamera>, fw::With<OrderIndependentTransparencySettings>> cameras,
                       fw::Option<fw::Res<render::CorePassCounts>> counts);

class OrderIndependentTransparencyPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::oit::OrderIndependentTransparencyPlugin"; }
};

}  // namespace kelvo::render_passes
