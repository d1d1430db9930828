#pragma once
// LightProbePlugin: the light-probe shader modules, the generation of
// environment maps, and per frame, for every 3D camera, its nearest
// reflection probes and irradiance volumes (RenderViewEnvironmentMaps and
// RenderViewIrradianceVolumes on its render-world view, removed when a kind
// would be empty) and their uniform.
//
// A probe is a candidate of a camera when the camera's visibility list
// holds it under the LightProbe class and its images are prepared on the
// GPU; a probe still loading is left out frame by frame without a message.
// A camera whose render-world view does not exist stops the program with
// "View entity wasn't synced.".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "fw/app/plugin.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {

// The last frame's counts, shared by both worlds for the program's summary
// (the render world may run on its own thread).
struct LightProbeReport {
  std::size_t views = 0;
  std::size_t view_maps = 0;            // views lit by their own environment map
  std::size_t reflection_probes = 0;    // summed over the views
  std::size_t irradiance_volumes = 0;   // summed over the views
  std::size_t generated_maps = 0;       // generated maps given their destination images
  std::uint64_t uploads = 0;
};
struct LightProbeSummary {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<LightProbeReport> report = std::make_shared<LightProbeReport>();
  LightProbeReport read() const {
    std::lock_guard guard(*lock);
    return *report;
  }
};

// "volmar_pbr/light_probe/environment_map.wesl" and
// "volmar_pbr/light_probe/irradiance_volume.wesl", imported as
// package::light_probe::environment_map and ::irradiance_volume.
std::span<const render::EmbeddedShader> light_probe_shader_library();

class LightProbePlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::light_probe::LightProbePlugin"; }
  bool is_unique() const override { return true; }
};

}  // namespace kelvo::lit_renderer
