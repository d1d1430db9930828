/*
 * Serialises the light records into the byte layout that shaders read, field by field at explicit
 * offsets instead of by copying the C++ structs. Each writer works relative to the start of its
 * own record; the enclosing writer hands it a sub-range, so view lights nest directional lights,
 * which nest cascades. A change to an offset or record size has to be matched in the shader's
 * declaration. The two default grids supply constant values for the ground grids.
 */
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"

#include <algorithm>

namespace kelvo::lit_renderer {

// A region and samples of ones throughout, unlike the irradiance default, whose first three
// components are zero and only the fourth is one.
GpuGroundGrid default_primary_transmission() noexcept {
  GpuGroundGrid grid;
  grid.region = {1.0f, 1.0f, 1.0f, 1.0f};
  grid.samples.fill({1.0f, 1.0f, 1.0f, 1.0f});
  return grid;
}

GpuGroundGrid default_diffuse_irradiance() noexcept {
  GpuGroundGrid grid;
  grid.region = {0.0f, 0.0f, 0.0f, 1.0f};
  grid.samples.fill({0.0f, 0.0f, 0.0f, 1.0f});
  return grid;
}

// Three vec4s fill bytes 0 to 47 and eight 4-byte scalars follow, the last at 76, so the fields
// end at byte 80 without gaps.
void write_clustered_light(const GpuClusteredLight& light, RecordWriter out) {
  out.put_vec4(0, light.light_custom_data);
  out.put_vec4(16, light.color_inverse_square_range);
  out.put_vec4(32, light.position_radius);
  out.put_u32(48, light.flags);
  out.put_f32(52, light.shadow_depth_bias);
  out.put_f32(56, light.shadow_normal_bias);
  out.put_f32(60, light.spot_light_tan_angle);
  out.put_f32(64, light.soft_shadow_size);
  out.put_f32(68, light.shadow_map_near_z);
  out.put_u32(72, light.decal_index);
  out.put_f32(76, light.range);
}

// The matrix takes 64 bytes and the two floats end at 72. The distance between array elements is
// set by the caller through DIRECTIONAL_CASCADE_SIZE.
void write_directional_cascade(const GpuDirectionalCascade& cascade, RecordWriter out) {
  out.put_mat4(0, cascade.clip_from_world);
  out.put_f32(64, cascade.texel_size);
  out.put_f32(68, cascade.far_bound);
}

void write_directional_light(const GpuDirectionalLight& light, RecordWriter out) {
  // Writes every cascade slot, whatever num_cascades says. The slots must end by byte 320, where
  // the light's own fields begin.
  for (std::size_t c = 0; c < light.cascades.size(); ++c) {
    write_directional_cascade(light.cascades[c],
                              out.sub(c * gpu_layout::DIRECTIONAL_CASCADE_SIZE, gpu_layout::DIRECTIONAL_CASCADE_SIZE));
  }
  out.put_vec4(320, light.color);
  // A vec3 needs 16-byte alignment but fills only 12 bytes, so the flags at 348 use the space left
  // after 336 + 12.
  out.put_vec3(336, light.direction_to_light);
  out.put_u32(348, light.flags);
  out.put_f32(352, light.soft_shadow_size);
  out.put_f32(356, light.shadow_depth_bias);
  out.put_f32(360, light.shadow_normal_bias);
  out.put_u32(364, light.num_cascades);
  out.put_f32(368, light.cascades_overlap_proportion);
  out.put_u32(372, light.depth_texture_base_index);
  out.put_u32(376, light.decal_index);
  out.put_f32(380, light.sun_disk_angular_size);
  out.put_f32(384, light.sun_disk_intensity);
}

// Each vec3 is followed by a scalar in its fourth component: position at 16 with width at 28,
// right at 32 with height at 44, up at 48 with range at 60.
void write_rect_light(const GpuRectLight& light, RecordWriter out) {
  out.put_vec4(0, light.color);
  out.put_vec3(16, light.position);
  out.put_f32(28, light.width);
  out.put_vec3(32, light.right);
  out.put_f32(44, light.height);
  out.put_vec3(48, light.up);
  out.put_f32(60, light.range);
}

void write_ground_grid(const GpuGroundGrid& grid, RecordWriter out) {
  out.put_vec4(0, grid.region);
  // The region occupies the first 16 bytes, so sample 3 starts at 16 + 48 = 64.
  for (std::size_t i = 0; i < grid.samples.size(); ++i) out.put_vec4(16 + 16 * i, grid.samples[i]);
}

void write_view_lights(const ViewLightsUniform& lights, RecordWriter out) {
  namespace L = gpu_layout::lights;
  // All array slots are written, including those past n_directional_lights; the shader learns from
  // the count how many to use. The rect light array below works the same way.
  for (std::size_t i = 0; i < lights.directional_lights.size(); ++i) {
    write_directional_light(lights.directional_lights[i],
                            out.sub(L::DIRECTIONAL_LIGHTS + i * gpu_layout::DIRECTIONAL_LIGHT_SIZE,
                                    gpu_layout::DIRECTIONAL_LIGHT_SIZE));
  }
  out.put_vec4(L::AMBIENT_COLOR, lights.ambient_color);
  out.put_uvec4(L::CLUSTER_DIMENSIONS, lights.cluster_dimensions);
  out.put_vec4(L::CLUSTER_FACTORS, lights.cluster_factors);
  out.put_u32(L::N_DIRECTIONAL_LIGHTS, lights.n_directional_lights);
  out.put_i32(L::SPOT_LIGHT_SHADOWMAP_OFFSET, lights.spot_light_shadowmap_offset);
  out.put_u32(L::AMBIENT_LIGHT_FLAGS, lights.ambient_light_flags);
  out.put_u32(L::N_RECT_LIGHTS, lights.n_rect_lights);
  for (std::size_t i = 0; i < lights.rect_lights.size(); ++i) {
    write_rect_light(lights.rect_lights[i],
                     out.sub(L::RECT_LIGHTS + i * gpu_layout::RECT_LIGHT_SIZE, gpu_layout::RECT_LIGHT_SIZE));
  }
  write_ground_grid(lights.primary_transmission, out.sub(L::PRIMARY_TRANSMISSION, gpu_layout::GROUND_GRID_SIZE));
  write_ground_grid(lights.diffuse_irradiance, out.sub(L::DIFFUSE_IRRADIANCE, gpu_layout::GROUND_GRID_SIZE));
}

void write_clustered_lights(std::span<const GpuClusteredLight> lights, std::span<std::byte> out) {
  // The buffer must match the record count exactly, so a mismatch in either direction is fatal,
  // and no lights needs an empty span.
  if (out.size() != lights.size() * gpu_layout::CLUSTERED_LIGHT_SIZE) {
    fw::fatal("clustered light buffer size does not match its records");
  }
  // Clears the whole range before the fields are put, so bytes that no field covers have a defined
  // value.
  std::fill(out.begin(), out.end(), std::byte{0});
  RecordWriter writer(out);
  for (std::size_t i = 0; i < lights.size(); ++i) {
    write_clustered_light(lights[i],
                          writer.sub(i * gpu_layout::CLUSTERED_LIGHT_SIZE, gpu_layout::CLUSTERED_LIGHT_SIZE));
  }
}

std::array<std::byte, gpu_layout::LIGHTS_SIZE> view_lights_bytes(const ViewLightsUniform& lights) {
  // Zero-initialised for the same reason: padding between and after the records is never written
  // by the put calls.
  std::array<std::byte, gpu_layout::LIGHTS_SIZE> bytes{};
  write_view_lights(lights, RecordWriter(bytes));
  return bytes;
}

}  // namespace kelvo::lit_renderer
