/*
 * Decides whether a device can use texture binding arrays; the device overload passes its features
 * and limits to the other.
 */
#include "kelvo/lit_renderer/lightmap/binding_arrays.hpp"

namespace kelvo::lit_renderer {

bool texture_binding_arrays_supported(const gpu_core::Features& features, const gpu_core::Limits& limits) {
  constexpr std::uint64_t NEEDED = gpu_core::feature::TEXTURE_BINDING_ARRAY |
                                   gpu_core::feature::SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING;
  // Both bits must be set; testing for non-zero would accept either one alone.
  return (features.native & NEEDED) == NEEDED &&
         limits.max_binding_array_elements_per_shader_stage >= MIN_BINDING_ARRAY_ELEMENTS;
}

bool texture_binding_arrays_supported(const render::RenderDevice& device) {
  return texture_binding_arrays_supported(device.device.features(), device.device.limits());
}

}  // namespace kelvo::lit_renderer
