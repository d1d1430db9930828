#pragma once
// Whether the device can bind the lit renderer's texture binding arrays
// (lightmap slabs of four slots, light-probe arrays, the view's texture
// arrays).

#include <cstdint>

#include "kelvo/gpu_core/types.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::uint32_t MIN_BINDING_ARRAY_ELEMENTS = 24;

// Texture binding arrays are usable: the device has the texture binding
// array and non-uniform indexing features and at least 24 binding-array
// elements per shader stage. (The device reports one element limit for
// textures and samplers alike.)
bool texture_binding_arrays_supported(const gpu_core::Features& features, const gpu_core::Limits& limits);
bool texture_binding_arrays_supported(const render::RenderDevice& device);

}  // namespace kelvo::lit_renderer
