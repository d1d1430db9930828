#pragma once
// C++ f32 ports of the arithmetic of "transmission.wesl": the roughness
// correction for the index of refraction, the refracted direction (k held at
// 0 below ior 1), the blur taps and the firefly clamp.

#include <cstdint>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Vec2;
using render::shader_reference::Vec3;

float ior_corrected_roughness(float roughness, float ior);
Vec3 transmission_refract(Vec3 N, Vec3 V, float ior);
// Tap i of `spirals` spirals (ceil(taps / 8)), before the blur radius.
Vec2 transmission_tap_offset(std::uint32_t i, std::uint32_t spirals, float angle0, float aspect);
Vec3 transmission_firefly_clamp(Vec3 rgb, float blur_intensity);

}  // namespace kelvo::lit_renderer::reference
