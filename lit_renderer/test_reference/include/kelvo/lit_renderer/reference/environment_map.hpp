#pragma once
// C++ f32 ports of the light-probe modules "light_probe/environment_map.wesl"
// (lookup directions, parallax correction, multiscatter, probe blending
// with the view-map fallback, clearcoat) and
// "light_probe/irradiance_volume.wesl" (the ambient-cube atlas lookup and
// the blending of volumes). Texture reads go through callbacks, so the
// blending can be checked without a GPU: a cube sample takes the binding
// index, the direction and the level; a volume sample the index and uvw.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/lit_renderer/reference/lightmap_probes.hpp"
#include "kelvo/render/shader_reference/cases.hpp"
#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

inline constexpr float FLOAT_MAX = 3.40282347e+38f;

Vec3 radiance_sample_direction(Vec3 N, Vec3 R, float roughness);
Vec3 compute_cubemap_sample_dir(Vec3 ray_origin, Vec3 ray_direction, const Mat4& light_from_world, Vec3 bounds,
                                bool parallax_correct, Vec4 view_rotation);

struct MultiscatterResult {
  Vec3 FssEss, FmsEms, Edss;
};
MultiscatterResult compute_multiscatter(Vec3 F0, Vec2 F_ab, float Ems, float specular_occlusion);

// The view members of the light-probe uniform the modules read.
struct EnvironmentMapView {
  std::int32_t view_cubemap_index = -1;
  std::uint32_t smallest_specular_mip_level_for_view = 0;
  Vec4 view_rotation{0, 0, 0, 1};
  float intensity_for_view = 1.0f;
  bool affects_lightmapped_mesh_diffuse = true;
};

struct CubeMaps {
  // (binding index, direction, level) -> colour.
  std::function<Vec3(std::int32_t, Vec3, float)> diffuse;
  std::function<Vec3(std::int32_t, Vec3, float)> specular;
  // Mip levels of the specular map at a binding index.
  std::function<std::uint32_t(std::int32_t)> specular_levels;
};

struct LayerInput {
  Vec3 N, R;
  float NdotV = 0, perceptual_roughness = 0, roughness = 0;
};

struct EnvironmentMapRadiances {
  Vec3 irradiance, radiance;
};

// `probes` are the iterator's results at the point, in order (see
// light_probes_at). Binding arrays: the probes blend and the view's map
// fills a summed weight below 0.9999; single textures: the view's map only.
EnvironmentMapRadiances compute_radiances(const LayerInput& input, std::span<const LightProbeQueryResult> probes,
                                          const EnvironmentMapView& view, const CubeMaps& maps, Vec3 world_position,
                                          bool found_diffuse_indirect, bool binding_arrays, bool lightmap);

struct EnvironmentLightingInput {
  LayerInput base;
  std::optional<LayerInput> clearcoat;  // with the clearcoat layer
  float clearcoat_strength = 0;
  Vec3 P;
  Vec3 diffuse_color;
  float metallic = 0;
  Vec3 F0_dielectric, F0_metallic;
  Vec2 F_ab;
};

struct EnvironmentMapLight {
  Vec3 diffuse, specular;
};

EnvironmentMapLight environment_map_light(const EnvironmentLightingInput& input,
                                          std::span<const LightProbeQueryResult> probes,
                                          const EnvironmentMapView& view, const CubeMaps& maps,
                                          bool found_diffuse_indirect, bool binding_arrays, bool lightmap);

// An irradiance volume's atlas: its size in texels and a sampler at uvw.
struct VolumeAtlas {
  std::function<Vec3(std::int32_t, Vec3)> sample;
  std::function<Vec3(std::int32_t)> size;  // texels, as floats
};

// The texture coordinate of the point's cell in an atlas of `atlas` texels,
// before the per-axis row and depth offsets.
Vec3 irradiance_volume_uvw(Vec3 probe_space_position, Vec3 atlas);

Vec3 irradiance_volume_light(Vec3 world_position, Vec3 N, std::span<const LightProbeQueryResult> volumes,
                             const VolumeAtlas& atlas, bool lightmap);

// The texture-free functions' cases for the shader check, appended to the
// lit library's cases.
void add_light_probe_cases(std::vector<render::shader_reference::ReferenceCase>& cases);

}  // namespace kelvo::lit_renderer::reference
