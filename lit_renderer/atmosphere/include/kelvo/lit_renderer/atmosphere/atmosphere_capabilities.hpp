#pragma once
// Whether the device can run the atmosphere: compute shaders, Rgba16Float
// storage textures (the four tables are written as such) and at least one
// storage texture per shader stage, checked in that order. The first that
// fails gives the one warning the plugin logs before it stays inert.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvo/gpu_api/gpu_api.hpp"

namespace kelvo::lit_renderer {

struct AtmosphereCapabilities {
  bool compute_shaders = false;
  bool rgba16float_storage = false;
  std::uint32_t max_storage_textures_per_shader_stage = 0;
};

inline constexpr std::string_view ATMOSPHERE_NO_COMPUTE =
    "AtmospherePlugin not loaded. GPU lacks support for compute shaders.";
inline constexpr std::string_view ATMOSPHERE_NO_RGBA16FLOAT_STORAGE =
    "AtmospherePlugin not loaded. GPU lacks support: TextureFormat::Rgba16Float does not support "
    "TextureUsages::STORAGE_BINDING.";
inline constexpr std::string_view ATMOSPHERE_NO_STORAGE_TEXTURES =
    "AtmospherePlugin not loaded. GPU lacks support: `max_storage_textures_per_shader_stage` is 0";

// None when the atmosphere can run; otherwise the message of the first
// missing capability.
std::optional<std::string_view> atmosphere_refusal(const AtmosphereCapabilities& caps);

AtmosphereCapabilities atmosphere_capabilities(const gpu_api::Adapter& adapter, const gpu_api::Device& device);

}  // namespace kelvo::lit_renderer
