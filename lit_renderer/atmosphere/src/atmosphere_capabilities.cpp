/*
 * Reads three compute-related facts from the adapter and device, then turns them into either no
 * value, when the atmosphere can run, or the message for the first requirement that fails.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_capabilities.hpp"

namespace kelvo::lit_renderer {

// The order of the tests decides which message is reported: an adapter with neither compute
// shaders nor the storage format gets the compute one.
std::optional<std::string_view> atmosphere_refusal(const AtmosphereCapabilities& caps) {
  if (!caps.compute_shaders) return ATMOSPHERE_NO_COMPUTE;
  if (!caps.rgba16float_storage) return ATMOSPHERE_NO_RGBA16FLOAT_STORAGE;
  if (caps.max_storage_textures_per_shader_stage == 0) return ATMOSPHERE_NO_STORAGE_TEXTURES;
  return std::nullopt;
}

AtmosphereCapabilities atmosphere_capabilities(const gpu_api::Adapter& adapter, const gpu_api::Device& device) {
  AtmosphereCapabilities caps;
  caps.compute_shaders = (adapter.get_downlevel_capabilities().flags & gpu_core::downlevel::COMPUTE_SHADERS) != 0;
  // First: the usages the format allows.
  caps.rgba16float_storage =
      (adapter.get_texture_format_features(gpu_core::TextureFormat::Rgba16Float).first &
       gpu_core::texture_usage::STORAGE_BINDING) != 0;
  caps.max_storage_textures_per_shader_stage = device.limits().max_storage_textures_per_shader_stage;
  return caps;
}

}  // namespace kelvo::lit_renderer
