/*
 * Packs the material properties that select a pipeline variant into one integer: feature bits
 * below, the depth bias as a 32-bit field from DEPTH_BIAS_SHIFT up. Materials with equal keys are
 * specialised alike.
 */
#include "kelvo/lit_renderer/material/standard_material_key.hpp"

#include <cmath>

namespace kelvo::lit_renderer {

std::int32_t depth_bias_to_key_int(float depth_bias) noexcept {
  // Converting a NaN or an out-of-range float to an integer is undefined in C++, so those cases
  // are settled before the cast. The cast truncates towards zero: 1.9 gives 1 and -1.9 gives -1.
  if (std::isnan(depth_bias)) return 0;
  // 2^31 is exact in f32; anything at or above it saturates, as does anything below -2^31.
  if (depth_bias >= 2147483648.0f) return 2147483647;
  if (depth_bias < -2147483648.0f) return static_cast<std::int32_t>(-2147483647 - 1);
  return static_cast<std::int32_t>(depth_bias);
}

StandardMaterialKey standard_material_key(const StandardMaterial& m) noexcept {
  namespace b = standard_material_key_bits;
  StandardMaterialKey key = 0;
  if (m.cull_mode == Face::Front) key |= b::CULL_FRONT;
  if (m.cull_mode == Face::Back) key |= b::CULL_BACK;
  if (m.normal_map_texture) key |= b::NORMAL_MAP;
  if (m.parallax_mapping_method.kind == ParallaxMappingMethod::Kind::Relief) key |= b::RELIEF_MAPPING;
  // A NaN compares false, so it leaves this bit and the similar ones below clear.
  if (m.diffuse_transmission > 0.0f) key |= b::DIFFUSE_TRANSMISSION;
  if (m.specular_transmission > 0.0f) key |= b::SPECULAR_TRANSMISSION;
  if (m.clearcoat > 0.0f) key |= b::CLEARCOAT;
  if (m.anisotropy_strength > 0.0f) key |= b::ANISOTROPY;
  if (m.base_color_channel != UvChannel::Uv0) key |= b::BASE_COLOR_UV;
  if (m.emissive_channel != UvChannel::Uv0) key |= b::EMISSIVE_UV;
  if (m.metallic_roughness_channel != UvChannel::Uv0) key |= b::METALLIC_ROUGHNESS_UV;
  if (m.occlusion_channel != UvChannel::Uv0) key |= b::OCCLUSION_UV;
  key |= static_cast<StandardMaterialKey>(m.normal_map_channel == UvChannel::Uv1 ? 1u : 0u) << 16;
  // Going through 32 unsigned bits keeps a negative bias within its field: -1 becomes 0xFFFFFFFF
  // before the shift.
  const auto bias = static_cast<std::uint32_t>(depth_bias_to_key_int(m.depth_bias));
  key |= static_cast<StandardMaterialKey>(bias) << b::DEPTH_BIAS_SHIFT;
  return key;
}

}  // namespace kelvo::lit_renderer
