/*
 * Computes indirect light from environment cube maps and irradiance volumes. For cube maps, probe
 * results are blended by weight into diffuse irradiance and specular radiance, with the view's own
 * map filling any uncovered weight. A multiple-scattering split then turns these into diffuse and
 * specular light, and a clearcoat layer repeats the lookup and attenuates the base. Volumes follow
 * a separate path that samples three axis-aligned directions from an atlas and normalizes by the
 * weights used. Mesh lightmaps can suppress the diffuse share in both paths.
 */
#include "kelvo/lit_renderer/reference/environment_map.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/render/shader_reference/functions.hpp"
#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference {

namespace {

using namespace lighting;

Vec4 mul(const Mat4& m, Vec4 v) {
  auto col = [](Vec4 c, float s) { return Vec4{c.x * s, c.y * s, c.z * s, c.w * s}; };
  auto add = [](Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; };
  return add(add(add(col(m.c[0], v.x), col(m.c[1], v.y)), col(m.c[2], v.z)), col(m.c[3], v.w));
}

Vec3 div(Vec3 a, Vec3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
Vec3 div(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
// Replacing planes behind the ray with FLOAT_MAX lets a plain minimum find the nearest exit.
float not_behind(float t) { return t >= 0.0f ? t : FLOAT_MAX; }  // NaN fails the test too

Mat4 identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

constexpr std::uint32_t AFFECTS_LIGHTMAPPED_MESH_DIFFUSE = 1;
constexpr std::uint32_t PARALLAX_CORRECT = 2;

// Z is negated after the rotation because cube map lookups use a left-handed frame.
Vec3 turned(Vec4 q, Vec3 d) {
  const Vec3 r = render::shader_reference::quat_rotate(q, d);
  return {r.x, r.y, -r.z};
}

}  // namespace

// Bends the mirror direction toward the normal as roughness grows. Roughness 0 returns R, 1
// returns N, and 0.75 gives 0.25 * (0.5 + 0.75) = 0.3125 of the way to R. The result is not
// normalized.
Vec3 radiance_sample_direction(Vec3 N, Vec3 R, float roughness) {
  const float smoothness = saturate(1.0f - roughness);
  const float factor = smoothness * (std::sqrt(smoothness) + roughness);
  return mix(N, R, factor);
}

Vec3 compute_cubemap_sample_dir(Vec3 ray_origin, Vec3 ray_direction, const Mat4& light_from_world, Vec3 bounds,
                                bool parallax_correct, Vec4 view_rotation) {
  Vec3 dir;
  if (parallax_correct) {
    // W = 1 applies the translation to the origin, while w = 0 below keeps it out of the
    // direction.
    const Vec3 origin = xyz(mul(light_from_world, {ray_origin.x, ray_origin.y, ray_origin.z, 1.0f}));
    const Vec3 direction = xyz(mul(light_from_world, {ray_direction.x, ray_direction.y, ray_direction.z, 0.0f}));
    const Vec3 t0 = div(-bounds - origin, direction);
    const Vec3 t1 = div(bounds - origin, direction);
    // The nearest forward plane is where the ray leaves the box, provided it starts inside. With
    // bounds of 1, origin (0.5, 0, 0) and direction (1, 1, 0), t is 0.5 and the lookup points at
    // (1, 0.5, 0). Zero direction components divide to infinities, which lose the minimum.
    const float t = std::min({not_behind(t0.x), not_behind(t0.y), not_behind(t0.z), not_behind(t1.x),
                              not_behind(t1.y), not_behind(t1.z)});
    dir = origin + direction * t;
  } else {
    dir = xyz(mul(light_from_world, {ray_direction.x, ray_direction.y, ray_direction.z, 0.0f}));
  }
  return turned(view_rotation, dir);
}

// Splits reflected energy into single scattering (FssEss) and repeated bounces (FmsEms); Edss is
// what remains for diffuse. With F0 0.04, F_ab (0.8, 0.1), Ems 0.1 and full occlusion factor 1,
// they come to about 0.132, 0.001 and 0.867.
MultiscatterResult compute_multiscatter(Vec3 F0, Vec2 F_ab, float Ems, float specular_occlusion) {
  MultiscatterResult r;
  r.FssEss = (F0 * F_ab.x + F_ab.y) * specular_occlusion;
  // The average Fresnel reflectance over the hemisphere, as F0 plus 1/21 of the remainder.
  const Vec3 Favg = F0 + div(1.0f - F0, 21.0f);
  const Vec3 denominator = 1.0f - Favg * Ems;
  r.FmsEms = div(r.FssEss * Favg, denominator) * Ems;
  r.Edss = 1.0f - (r.FssEss + r.FmsEms);
  return r;
}

EnvironmentMapRadiances compute_radiances(const LayerInput& input, std::span<const LightProbeQueryResult> probes,
                                          const EnvironmentMapView& view, const CubeMaps& maps, Vec3 world_position,
                                          bool found_diffuse_indirect, bool binding_arrays, bool lightmap) {
  EnvironmentMapRadiances out;
  // Without binding arrays only the view's map can be read, so the probes are ignored, no parallax
  // correction applies and the mip range comes from the view.
  if (!binding_arrays) {
    if (view.view_cubemap_index < 0) return out;
    const float level = input.perceptual_roughness * static_cast<float>(view.smallest_specular_mip_level_for_view);
    const bool diffuse = !found_diffuse_indirect && (!lightmap || view.affects_lightmapped_mesh_diffuse);
    if (diffuse)
      out.irradiance = maps.diffuse(view.view_cubemap_index, turned(view.view_rotation, input.N), 0.0f) *
                       view.intensity_for_view;
    out.radiance = maps.specular(view.view_cubemap_index,
                                 turned(view.view_rotation, radiance_sample_direction(input.N, input.R, input.roughness)),
                                 level) *
                   view.intensity_for_view;
    return out;
  }
  float total_weight = 0.0f;
  // The loop has no bound of its own: indices past the span yield a default result, and a negative
  // texture index left after the fallback ends it.
  for (std::size_t i = 0;; ++i) {
    LightProbeQueryResult q = i < probes.size() ? probes[i] : LightProbeQueryResult{};
    Vec4 rotation{0, 0, 0, 1};
    // The view map takes whatever weight the probes left. Probes summing to 0.7 give it 0.3, after
    // which the threshold stops a second fallback; the margin below 1 absorbs rounding.
    if (q.texture_index < 0 && total_weight < 0.9999f) {
      q.texture_index = view.view_cubemap_index;
      q.intensity = view.intensity_for_view;
      rotation = view.view_rotation;
      // Identity transform and flags without the parallax bit treat the view map as infinitely
      // distant.
      q.light_from_world = identity();
      q.parallax_correction_bounds = {};
      q.flags = view.affects_lightmapped_mesh_diffuse ? AFFECTS_LIGHTMAPPED_MESH_DIFFUSE : 0u;
      q.weight = 1.0f - total_weight;
    }
    if (q.texture_index < 0) break;
    const bool parallax = (q.flags & PARALLAX_CORRECT) != 0;
    const float levels = static_cast<float>(maps.specular_levels(q.texture_index));
    // Roughness spans the whole mip chain: 9 levels and roughness 0.5 select level 4.
    const float level = input.perceptual_roughness * (levels - 1.0f);
    const bool diffuse =
        !found_diffuse_indirect && (!lightmap || (q.flags & AFFECTS_LIGHTMAPPED_MESH_DIFFUSE) != 0);
    if (diffuse) {
      const Vec3 d = compute_cubemap_sample_dir(world_position, input.N, q.light_from_world,
                                                q.parallax_correction_bounds, parallax, rotation);
      out.irradiance = out.irradiance + maps.diffuse(q.texture_index, d, 0.0f) * q.intensity * q.weight;
    }
    const Vec3 r = compute_cubemap_sample_dir(world_position, radiance_sample_direction(input.N, input.R, input.roughness),
                                              q.light_from_world, q.parallax_correction_bounds, parallax, rotation);
    out.radiance = out.radiance + maps.specular(q.texture_index, r, level) * q.intensity * q.weight;
    total_weight += q.weight;
  }
  // Rescales when the weights do not sum to 1, for example when probes cover 0.7 and the view has
  // no map. The test avoids 0 / 0 when nothing was sampled.
  if (total_weight != 0.0f) {
    out.irradiance = div(out.irradiance, total_weight);
    out.radiance = div(out.radiance, total_weight);
  }
  return out;
}

EnvironmentMapLight environment_map_light(const EnvironmentLightingInput& input,
                                          std::span<const LightProbeQueryResult> probes,
                                          const EnvironmentMapView& view, const CubeMaps& maps,
                                          bool found_diffuse_indirect, bool binding_arrays, bool lightmap) {
  EnvironmentMapLight out;
  const EnvironmentMapRadiances r = compute_radiances(input.base, probes, view, maps, input.P, found_diffuse_indirect,
                                                      binding_arrays, lightmap);
  auto zero = [](Vec3 v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; };
  if (zero(r.irradiance) && zero(r.radiance)) return out;
  const Vec3 F0 = mix(input.F0_dielectric, input.F0_metallic, input.metallic);
  // Each channel is scaled by 16.5, so a gray F0 of 0.04 sums to 1.98 and saturates to 1. Specular
  // fades only below roughly 0.02 and vanishes at zero.
  const float specular_occlusion = saturate(dot(F0, Vec3{50.0f * 0.33f, 50.0f * 0.33f, 50.0f * 0.33f}));
  const float Ems = 1.0f - (input.F_ab.x + input.F_ab.y);
  const MultiscatterResult dielectric = compute_multiscatter(input.F0_dielectric, input.F_ab, Ems, specular_occlusion);
  const MultiscatterResult metal = compute_multiscatter(input.F0_metallic, input.F_ab, Ems, specular_occlusion);
  const Vec3 FssEss = mix(dielectric.FssEss, metal.FssEss, input.metallic);
  const Vec3 FmsEms = mix(dielectric.FmsEms, metal.FmsEms, input.metallic);
  // Only the dielectric remainder feeds diffuse, since diffuse_color is expected to carry the
  // metallic reduction already.
  const Vec3 kD = input.diffuse_color * dielectric.Edss;
  // When another source has already supplied indirect diffuse, this term is dropped so that it is
  // not counted twice.
  out.diffuse = found_diffuse_indirect ? Vec3{} : (FmsEms + kD) * r.irradiance;
  out.specular = FssEss * r.radiance;
  if (input.clearcoat) {
    const float NdotV = input.clearcoat->NdotV;
    // Schlick's Fresnel with F0 0.04: facing the surface, NdotV = 1, the coat reflects 4% of its
    // strength.
    const float Fc = (0.04f + (1.0f - 0.04f) * std::pow(1.0f - NdotV, 5.0f)) * input.clearcoat_strength;
    const float inv = 1.0f - Fc;
    const EnvironmentMapRadiances c = compute_radiances(*input.clearcoat, probes, view, maps, input.P,
                                                        found_diffuse_indirect, binding_arrays, lightmap);
    out.diffuse = out.diffuse * inv;
    // Base specular crosses the coat on the way in and out, hence inv twice, and only the radiance
    // of the second lookup is used.
    out.specular = out.specular * inv * inv + c.radiance * Fc;
  }
  return out;
}

Vec3 irradiance_volume_uvw(Vec3 p, Vec3 atlas) {
  // Cells per axis: the atlas holds two rows of cells in y and three depth
  // thirds in z (integer division of the texel counts).
  const Vec3 resolution{std::floor(atlas.x / 1.0f), std::floor(atlas.y / 2.0f), std::floor(atlas.z / 3.0f)};
  // The half-texel margin stops linear filtering from reading neighbouring cells. For an atlas of
  // (8, 16, 24) each axis has 8 cells, so p.x = 0.5 gives 8, is held at 7.5 and becomes u =
  // 0.9375.
  const Vec3 stp{std::clamp((p.x + 0.5f) * resolution.x, 0.5f, resolution.x - 0.5f),
                 std::clamp((p.y + 0.5f) * resolution.y, 0.5f, resolution.y - 0.5f),
                 std::clamp((p.z + 0.5f) * resolution.z, 0.5f, resolution.z - 0.5f)};
  return div(stp, atlas);
}

Vec3 irradiance_volume_light(Vec3 world_position, Vec3 N, std::span<const LightProbeQueryResult> volumes,
                             const VolumeAtlas& atlas, bool lightmap) {
  Vec3 total;
  float total_weight = 0.0f;
  for (const LightProbeQueryResult& q : volumes) {
    // A negative index ends the list, whereas a volume barred by the lightmap rule is merely
    // skipped and adds no weight.
    if (q.texture_index < 0) break;
    if (lightmap && (q.flags & AFFECTS_LIGHTMAPPED_MESH_DIFFUSE) == 0) continue;
    const Vec3 p = xyz(mul(q.light_from_world, {world_position.x, world_position.y, world_position.z, 1.0f}));
    const Vec3 uvw = irradiance_volume_uvw(p, atlas.size(q.texture_index));
    // A negative normal component selects the second half of the atlas in y; the z offsets of 0,
    // 1/3 and 2/3 select the axis.
    const Vec3 offset{N.x < 0.0f ? 0.5f : 0.0f, N.y < 0.0f ? 0.5f : 0.0f, N.z < 0.0f ? 0.5f : 0.0f};
    const Vec3 x = atlas.sample(q.texture_index, uvw + Vec3{0.0f, offset.x, 0.0f});
    const Vec3 y = atlas.sample(q.texture_index, uvw + Vec3{0.0f, offset.y, 1.0f / 3.0f});
    const Vec3 z = atlas.sample(q.texture_index, uvw + Vec3{0.0f, offset.z, 2.0f / 3.0f});
    // The squares of a unit normal sum to 1, so the three directional samples blend without
    // changing overall brightness.
    const Vec3 NN = N * N;
    total = total + (x * NN.x + y * NN.y + z * NN.z) * q.intensity * q.weight;
    total_weight += q.weight;
  }
  if (total_weight != 0.0f) total = div(total, total_weight);
  return total;
}

}  // namespace kelvo::lit_renderer::reference
