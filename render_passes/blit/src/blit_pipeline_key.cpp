/*
 * Hashes blit keys for the pipeline cache and maps a key's compositing space to shader
 * definitions.
 */
#include "kelvo/render_passes/blit/blit_pipeline_key.hpp"

#include <functional>

namespace kelvo::render_passes {

std::size_t BlitPipelineKeyHash::operator()(const BlitPipelineKey& k) const noexcept {
  std::size_t h = static_cast<std::size_t>(k.texture_format);
  // Multiplying before the XOR makes the result depend on the order of the fields, so equal
  // numbers in different fields seldom cancel out.
  auto mix = [&](std::size_t v) { h = h * 1000003u ^ v; };
  mix(k.blend_state.has_value());
  if (k.blend_state) {
    for (const fw::BlendComponent& c : {k.blend_state->color, k.blend_state->alpha}) {
      mix(static_cast<std::size_t>(c.src_factor));
      mix(static_cast<std::size_t>(c.dst_factor));
      mix(static_cast<std::size_t>(c.operation));
    }
  }
  mix(k.samples);
  // Absent mixes in 0 and a present space its value plus 1, so an enumerator of value 0 still
  // differs from absent.
  mix(k.compositing_space ? 1 + static_cast<std::size_t>(*k.compositing_space) : 0);
  return h;
}

gpu_core::shader::ShaderDefs blit_shader_defs(const BlitPipelineKey& key) {
  using gpu_core::shader::ShaderDefValue;
  // An empty optional compares unequal to a value, so absent falls through to the empty list.
  if (key.compositing_space == fw::CompositingSpace::Srgb) return {{"SRGB_TO_LINEAR", ShaderDefValue::boolean(true)}};
  if (key.compositing_space == fw::CompositingSpace::Oklab) return {{"OKLAB_TO_LINEAR", ShaderDefValue::boolean(true)}};
  return {};
}

fw::SamplerDescriptor blit_sampler() { return fw::SamplerDescriptor{}; }

}  // namespace kelvo::render_passes
