#pragma once
// The one sampler every consumer of a scattering medium's tables reads them
// with ("scattering_medium_sampler": linear magnification and minification,
// otherwise the defaults), made once at render start-up.
//
// Threads: render start-up system.

#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"

namespace kelvo::lit_renderer {

// Render-world resource: the sampler of the scattering medium's tables.
struct ScatteringMediumLutSampler {
  render::Sampler sampler;
};

gpu_api::SamplerDescriptor scattering_medium_sampler_descriptor();

// Once, at render start-up: makes the sampler and queues its resource.
void init_scattering_medium_sampler(fw::Res<render::RenderDevice> device, fw::Commands commands);

}  // namespace kelvo::lit_renderer
