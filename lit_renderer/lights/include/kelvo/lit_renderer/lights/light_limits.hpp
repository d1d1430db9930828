#pragma once
// How many lights of each kind the per-view light block and the uniform-mode
// cluster buffers hold. The shaders read the same numbers as shader
// definitions of the mesh view types module; change both sides together.

#include <cstdint>

namespace kelvo::lit_renderer {

inline constexpr std::uint32_t MAX_DIRECTIONAL_LIGHTS = 10;
inline constexpr std::uint32_t MAX_CASCADES_PER_LIGHT = 4;
inline constexpr std::uint32_t MAX_RECT_LIGHTS = 8;
// Length of the uniform-mode clustered light array: 204 records of 80 bytes
// keep the block under the 16 KiB uniform limit.
inline constexpr std::uint32_t MAX_UNIFORM_CLUSTERED_LIGHTS = 204;
// Uniform-mode cluster buffers: 1024 vec4<u32> each (16 KiB): 16384 8-bit
// object indices and 4096 packed cluster words.
inline constexpr std::uint32_t UNIFORM_CLUSTER_VECTORS = 1024;
inline constexpr std::uint32_t MAX_UNIFORM_CLUSTER_INDICES = 16384;
inline constexpr std::uint32_t MAX_UNIFORM_CLUSTERS = 4096;

// One shader definition the light limits hand to the mesh view types module.
struct LightShaderLimit {
  const char* name;
  std::uint32_t value;
};
// The module's whole definition list, in this order; anything set before is
// replaced by it.
inline constexpr LightShaderLimit LIGHT_SHADER_LIMITS[] = {
    {.name = "MAX_DIRECTIONAL_LIGHTS", .value = MAX_DIRECTIONAL_LIGHTS},
    {.name = "MAX_CASCADES_PER_LIGHT", .value = MAX_CASCADES_PER_LIGHT},
    {.name = "MAX_RECT_LIGHTS", .value = MAX_RECT_LIGHTS},
};

}  // namespace kelvo::lit_renderer
