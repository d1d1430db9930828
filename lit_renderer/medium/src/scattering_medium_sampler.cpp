/*
 * Describes the tables' linear sampler and creates it from that description at render start-up.
 */
#include "kelvo/lit_renderer/medium/scattering_medium_sampler.hpp"

namespace kelvo::lit_renderer {

gpu_api::SamplerDescriptor scattering_medium_sampler_descriptor() {
  gpu_api::SamplerDescriptor d;
  d.label = "scattering_medium_sampler";
  d.mag_filter = gpu_core::FilterMode::Linear;
  d.min_filter = gpu_core::FilterMode::Linear;
  return d;
}

void init_scattering_medium_sampler(fw::Res<render::RenderDevice> device, fw::Commands commands) {
  // The resource goes through the command queue, so it exists once the commands are applied, not
  // while this system runs.
  commands.insert_resource(ScatteringMediumLutSampler{device->create_sampler(scattering_medium_sampler_descriptor())});
}

}  // namespace kelvo::lit_renderer
