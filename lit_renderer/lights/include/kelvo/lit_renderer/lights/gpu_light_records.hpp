#pragma once
// The per-frame light records the lit shaders read, as plain C++ values,
// and their byte layout (uniform layout of the shader structs
// `ClusteredLight`, `DirectionalCascade`, `DirectionalLight`, `RectLight`,
// the two ground-plane grids and `Lights`). write_* lay a record out at
// its offsets; every byte not named by a field is zero.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fw/math/int_vec.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/lights/light_limits.hpp"

namespace kelvo::lit_renderer {

using gpu_core::layout::RecordWriter;

// Flags of a clustered light.
namespace point_light_flags {
inline constexpr std::uint32_t SHADOWS_ENABLED = 1u << 0;
inline constexpr std::uint32_t SPOT_LIGHT_Y_NEGATIVE = 1u << 1;
inline constexpr std::uint32_t VOLUMETRIC = 1u << 2;
inline constexpr std::uint32_t AFFECTS_LIGHTMAPPED_MESH_DIFFUSE = 1u << 3;
inline constexpr std::uint32_t CONTACT_SHADOWS_ENABLED = 1u << 4;
inline constexpr std::uint32_t SPOT_LIGHT = 1u << 5;
inline constexpr std::uint32_t RECT_LIGHT = 1u << 6;
}  // namespace point_light_flags

namespace directional_light_flags {
inline constexpr std::uint32_t SHADOWS_ENABLED = 1u << 0;
inline constexpr std::uint32_t VOLUMETRIC = 1u << 1;
inline constexpr std::uint32_t AFFECTS_LIGHTMAPPED_MESH_DIFFUSE = 1u << 2;
inline constexpr std::uint32_t CONTACT_SHADOWS_ENABLED = 1u << 3;
}  // namespace directional_light_flags

inline constexpr std::uint32_t AMBIENT_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESHES = 1u << 0;
inline constexpr std::uint32_t NO_DECAL_INDEX = 0xFFFFFFFFu;

struct GpuClusteredLight {
  // Point: lower-right 2x2 of the cube-face projection (0, -1, near, 0).
  // Spot: (forward.x, forward.z, spot_scale, spot_offset).
  // Rectangle: the transform's rotation quaternion (x, y, z, w).
  fw::Vec4 light_custom_data{};
  fw::Vec4 color_inverse_square_range{};  // rgb x intensity, 1/range^2 (rectangle: height)
  fw::Vec4 position_radius{};             // translation, radius (rectangle: width)
  std::uint32_t flags = 0;
  float shadow_depth_bias = 0.0f;
  float shadow_normal_bias = 0.0f;
  float spot_light_tan_angle = 0.0f;
  float soft_shadow_size = 0.0f;
  float shadow_map_near_z = 0.0f;
  std::uint32_t decal_index = NO_DECAL_INDEX;
  float range = 0.0f;
};

struct GpuDirectionalCascade {
  fw::Mat4 clip_from_world = fw::Mat4::IDENTITY;
  float texel_size = 0.0f;
  float far_bound = 0.0f;
};

struct GpuDirectionalLight {
  std::array<GpuDirectionalCascade, MAX_CASCADES_PER_LIGHT> cascades{};
  fw::Vec4 color{};
  fw::Vec3 direction_to_light{};
  std::uint32_t flags = 0;
  float soft_shadow_size = 0.0f;
  float shadow_depth_bias = 0.0f;
  float shadow_normal_bias = 0.0f;
  std::uint32_t num_cascades = 0;
  float cascades_overlap_proportion = 0.0f;
  std::uint32_t depth_texture_base_index = 0;
  std::uint32_t decal_index = 0;
  float sun_disk_angular_size = 0.0f;
  float sun_disk_intensity = 0.0f;
};

struct GpuRectLight {
  fw::Vec4 color{};
  fw::Vec3 position{};
  float width = 0.0f;
  fw::Vec3 right{};
  float height = 0.0f;
  fw::Vec3 up{};
  float range = 0.0f;
};

// A ground-plane grid: region (x, y origin, z inverse size; z <= 0 turns it
// off) and 64 samples. Used for the primary light's transmission and the
// diffuse irradiance of the ground.
struct GpuGroundGrid {
  fw::Vec4 region{};
  std::array<fw::Vec4, 64> samples{};
};
// Every component 1.0: no transmission loss anywhere.
GpuGroundGrid default_primary_transmission() noexcept;
// Every sample (0, 0, 0, 1): the neutral irradiance sample.
GpuGroundGrid default_diffuse_irradiance() noexcept;

struct ViewLightsUniform {
  std::array<GpuDirectionalLight, MAX_DIRECTIONAL_LIGHTS> directional_lights{};
  fw::Vec4 ambient_color{};
  fw::UVec4 cluster_dimensions{};
  fw::Vec4 cluster_factors{};
  std::uint32_t n_directional_lights = 0;
  std::int32_t spot_light_shadowmap_offset = 0;
  std::uint32_t ambient_light_flags = 0;
  std::uint32_t n_rect_lights = 0;
  std::array<GpuRectLight, MAX_RECT_LIGHTS> rect_lights{};
  GpuGroundGrid primary_transmission{};
  GpuGroundGrid diffuse_irradiance{};
};

// Byte sizes and the offsets the shaders read.
namespace gpu_layout {
inline constexpr std::size_t CLUSTERED_LIGHT_SIZE = 80;
inline constexpr std::size_t DIRECTIONAL_CASCADE_SIZE = 80;
inline constexpr std::size_t DIRECTIONAL_LIGHT_SIZE = 400;
inline constexpr std::size_t RECT_LIGHT_SIZE = 64;
inline constexpr std::size_t GROUND_GRID_SIZE = 1040;
inline constexpr std::size_t LIGHTS_SIZE = 6656;

namespace lights {
inline constexpr std::size_t DIRECTIONAL_LIGHTS = 0;
inline constexpr std::size_t AMBIENT_COLOR = 4000;
inline constexpr std::size_t CLUSTER_DIMENSIONS = 4016;
inline constexpr std::size_t CLUSTER_FACTORS = 4032;
inline constexpr std::size_t N_DIRECTIONAL_LIGHTS = 4048;
inline constexpr std::size_t SPOT_LIGHT_SHADOWMAP_OFFSET = 4052;
inline constexpr std::size_t AMBIENT_LIGHT_FLAGS = 4056;
inline constexpr std::size_t N_RECT_LIGHTS = 4060;
inline constexpr std::size_t RECT_LIGHTS = 4064;
inline constexpr std::size_t PRIMARY_TRANSMISSION = 4576;
inline constexpr std::size_t DIFFUSE_IRRADIANCE = 5616;
}  // namespace lights
}  // namespace gpu_layout

void write_clustered_light(const GpuClusteredLight& light, RecordWriter out);
void write_directional_cascade(const GpuDirectionalCascade& cascade, RecordWriter out);
void write_directional_light(const GpuDirectionalLight& light, RecordWriter out);
void write_rect_light(const GpuRectLight& light, RecordWriter out);
void write_ground_grid(const GpuGroundGrid& grid, RecordWriter out);
void write_view_lights(const ViewLightsUniform& lights, RecordWriter out);

// Whole buffers: `out` must hold exactly records x size bytes; zero-filled first.
void write_clustered_lights(std::span<const GpuClusteredLight> lights, std::span<std::byte> out);
std::array<std::byte, gpu_layout::LIGHTS_SIZE> view_lights_bytes(const ViewLightsUniform& lights);

}  // namespace kelvo::lit_renderer
