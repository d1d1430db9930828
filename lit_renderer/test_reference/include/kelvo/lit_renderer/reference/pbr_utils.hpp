#pragma once
// C++ f32 port of the lit shader library's utilities (render/utils.wesl), in
// the shader's order of operations: random numbers, noise, hemisphere, disk
// and cube sampling, compositing. u32 arithmetic wraps as in WGSL.

#include <cstdint>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

struct CubeUV {
  Vec2 uv;
  std::uint32_t face = 0;
};

inline constexpr Vec2 SPIRAL_OFFSETS[8] = {{-0.7071f, 0.7071f}, {-0.0000f, -0.8750f}, {0.5303f, 0.5303f},
                                           {-0.6250f, -0.0000f}, {0.3536f, -0.3536f}, {-0.0000f, 0.3750f},
                                           {-0.1768f, -0.1768f}, {0.1250f, 0.0000f}};

std::uint32_t rand_u(std::uint32_t& state);
float rand_f(std::uint32_t& state);
Vec2 rand_vec2f(std::uint32_t& state);
std::uint32_t rand_range_u(std::uint32_t n, std::uint32_t& state);
Vec2 coords_to_viewport_uv(Vec2 position, Vec4 viewport);
float interleaved_gradient_noise(Vec2 pixel_coordinates, std::uint32_t frame);
Vec2 hammersley_2d(std::uint32_t i, std::uint32_t n);
Vec3 sample_cosine_hemisphere(Vec3 normal, std::uint32_t& state);
Vec3 sample_uniform_hemisphere(Vec3 normal, std::uint32_t& state);
float uniform_hemisphere_inverse_pdf();
Vec2 square_to_disk(Vec2 square, float disk_radius);
Vec2 sample_disk(float disk_radius, std::uint32_t& state);
Vec3 sample_cube_dir(Vec2 uv, std::uint32_t face);
CubeUV dir_to_cube_uv(Vec3 dir);
Vec4 porter_duff_over(Vec4 bg, Vec4 fg);

}  // namespace kelvo::lit_renderer::reference
