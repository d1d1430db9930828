#pragma once
// The atmosphere's wiring. Build (main application): the atmosphere shader
// sources (the four library modules loaded and kept, the table and sky
// entries registered), the extraction of `AtmosphereEnvironmentMap`, render-entity
// sync of cameras with `AtmosphereSettings`, the per-view uniform blocks of
// `GpuAtmosphere` and `GpuAtmosphereSettings`, the sky-probe observers and
// `extract_view_atmospheres`.
//
// Finish (render sub-application): the device is checked for compute
// shaders, Rgba16Float storage textures and storage textures per stage, in
// that order; the first that is missing logs its one warning and the
// atmosphere stays inert for the run (no render-world resource, no system).
// Otherwise: the table layouts, the render start-up systems (table sampler,
// table pipelines, transforms buffer, sky layouts and their pipeline cache,
// the sky probe's layout then pipeline), the per-frame preparation in its
// render sets (sky pipelines in Queue, tables then probe textures in
// PrepareResources, view and probe bind groups in PrepareBindGroups) and
// the per-view passes: the "atmosphere_luts" tables and then the probes'
// "environment_pass" after the prepasses, the "render_sky" pass between the
// opaque and the transparent main passes. `AtmospherePluginReport` (main
// world) holds the refusal, if any, and the steps this build lacks (none).
//
// Threads: build and finish on the main thread during set-up.

#include <string>
#include <string_view>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

class AtmospherePlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::atmosphere::AtmospherePlugin"; }
};

// Main-world resource written by the plugin: the refusal, when the device
// refused, and the steps not built yet (they are skipped, not faked).
struct AtmospherePluginReport {
  std::string refusal;
  std::vector<std::string> absent;
};

// Render-world resource: the one unlabelled filtering sampler of the four
// tables, bound as `atmosphere_lut_sampler`.
struct AtmosphereLutSampler {
  render::Sampler sampler;
};
// Clamped to the edge, linear in every filter, levels 0 to 32.
gpu_api::SamplerDescriptor atmosphere_lut_sampler_descriptor();

// Render start-up systems of the plugin.
void init_atmosphere_lut_sampler(fw::Res<render::RenderDevice> device, fw::Commands commands);
void init_atmosphere_transforms_buffer(fw::Commands commands);

}  // namespace kelvo::lit_renderer
