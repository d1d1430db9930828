#include "kelvo/lit_renderer/reference/volumetric_fog.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/lit_renderer/reference/pbr_lighting.hpp"
#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference {

namespace {

using namespace lighting;

constexpr float MIN_TRANSMITTANCE = 0.001f;
constexpr float NO_EXIT = 3.402823e+38f;

Vec4 mul4(const Mat4& m, Vec4 v) {
  return {m.c[0].x * v.x + m.c[1].x * v.y + m.c[2].x * v.z + m.c[3].x * v.w,
          m.c[0].y * v.x + m.c[1].y * v.y + m.c[2].y * v.z + m.c[3].y * v.w,
          m.c[0].z * v.x + m.c[1].z * v.y + m.c[2].z * v.z + m.c[3].z * v.w,
          m.c[0].w * v.x + m.c[1].w * v.y + m.c[2].w * v.z + m.c[3].w * v.w};
}
Vec3 ndc_to_view(const Mat4& view_from_clip, Vec3 ndc) {
  const Vec4 v = mul4(view_from_clip, {ndc.x, ndc.y, ndc.z, 1.0f});
  return {v.x / v.w, v.y / v.w, v.z / v.w};
}

float density_at(const FogVolumeRecord& fog, const FogMarchInputs& in, Vec3 uvw_start, Vec3 uvw_step, std::uint32_t k) {
  float density = fog.density_factor;
  if (in.density_texture) {
    const Vec3 uvw = uvw_start + uvw_step * static_cast<float>(k);
    const bool inside = uvw.x >= 0.0f && uvw.y >= 0.0f && uvw.z >= 0.0f && uvw.x <= 1.0f && uvw.y <= 1.0f && uvw.z <= 1.0f;
    density = inside ? density * in.density_texture(uvw + fog.density_texture_offset) : 0.0f;
  }
  return density;
}

}  // namespace

float henyey_greenstein(float cosine, float g) {
  const float d = 1.0f + g * g - 2.0f * g * cosine;
  return FOG_FRAC_4_PI * (1.0f - g * g) / (d * std::sqrt(d));
}

Vec2 clip_ray_to_planes(const std::array<Vec4, 6>& planes, Vec3 origin, Vec3 direction) {
  float t_enter = 0.0f, t_exit = NO_EXIT;
  for (const Vec4& plane : planes) {
    const Vec3 n = xyz(plane);
    const float dist = dot(n, origin) + plane.w;
    const float den = dot(n, direction);
    if (std::abs(den) < 1e-9f) {
      if (dist < 0.0f) return {0.0f, 0.0f};
      continue;
    }
    const float t = -dist / den;
    if (den > 0.0f) {
      t_enter = std::max(t_enter, t);
    } else {
      t_exit = std::min(t_exit, t);
    }
  }
  return {t_enter, t_exit};
}

FogMarch march_volumetric_fog(const FogVolumeRecord& fog, const FogMarchInputs& in) {
  FogMarch out;
  const Vec3 opaque_view = ndc_to_view(in.view_from_clip, {in.ndc.x, in.ndc.y, in.depth});
  const float opaque_distance = -opaque_view.z;
  const Vec3 origin = ndc_to_view(in.view_from_clip, {in.ndc.x, in.ndc.y, 1.0f});
  const Vec3 direction = normalize(ndc_to_view(in.view_from_clip, {in.ndc.x, in.ndc.y, 0.5f}) - origin);

  const Vec2 t = clip_ray_to_planes(fog.far_planes, origin, direction);
  if (t.y <= t.x) return out;
  const Vec3 start = origin + direction * t.x;
  const float start_depth = -start.z;
  const float end_depth = std::min(-(origin + direction * t.y).z, opaque_distance);
  const float ray_length = std::max(0.0f, end_depth - start_depth);
  if (ray_length == 0.0f) return out;
  out.hit = true;
  out.ray_length = ray_length;

  const std::uint32_t step_count = fog.step_count;
  const float step_size = ray_length * (1.0f / static_cast<float>(step_count));
  const float extinction = fog.absorption + fog.scattering;

  const Vec4 ws = mul4(in.world_from_view, {start.x, start.y, start.z, 1.0f});
  const Vec4 wd = mul4(in.world_from_view, {direction.x, direction.y, direction.z, 0.0f});
  const Vec3 world_direction = normalize(xyz(wd));
  const Vec3 world_start = xyz(ws) + world_direction * in.noise * fog.jitter_strength;

  Vec3 accumulated = std::exp(-ray_length * extinction) * fog.ambient_color * fog.ambient_intensity;

  Vec3 uvw_start, uvw_step;
  if (in.density_texture) {
    uvw_start = xyz(mul4(fog.uvw_from_world, {world_start.x, world_start.y, world_start.z, 1.0f}));
    const Vec3 s = world_direction * step_size;
    uvw_step = xyz(fog.uvw_from_world.c[0]) * s.x + xyz(fog.uvw_from_world.c[1]) * s.y + xyz(fog.uvw_from_world.c[2]) * s.z;
  }
  const Vec3 light_scale =
      fog.fog_color * fog.light_tint * fog.scattering * step_size * fog.light_intensity * in.exposure;

  for (std::uint32_t light_id = 0; light_id < in.directional_lights.size(); ++light_id) {
    const VolumetricFogDirectionalLight& light = in.directional_lights[light_id];
    if (!light.volumetric) break;
    const Vec3 bias = light.shadow_depth_bias * light.direction_to_light;
    const float phase = henyey_greenstein(dot(normalize(light.direction_to_light), world_direction), fog.scattering_asymmetry);
    float transmittance = 1.0f;
    for (std::uint32_t k = 0; k < step_count; ++k) {
      if (transmittance < MIN_TRANSMITTANCE) break;
      const Vec3 world_position = world_start + world_direction * static_cast<float>(k) * step_size;
      const Vec3 view_position = start + direction * static_cast<float>(k) * step_size;
      const float density = density_at(fog, in, uvw_start, uvw_step, k);
      transmittance = transmittance * std::exp(-step_size * density * extinction);
      const float lit = in.directional_shadow ? in.directional_shadow(light_id, world_position + bias, view_position.z) : 1.0f;
      if (lit != 0.0f) {
        const Vec3 f = light_scale * std::exp(-density * fog.bounding_radius * extinction) * density;
        accumulated = accumulated + light.color * phase * f * lit * transmittance;
      }
    }
  }

  float transmittance = 1.0f;
  for (std::uint32_t k = 0; k < step_count; ++k) {
    if (transmittance < MIN_TRANSMITTANCE) break;
    const Vec3 world_position = world_start + world_direction * static_cast<float>(k) * step_size;
    const float density = density_at(fog, in, uvw_start, uvw_step, k);
    Vec3 gathered;
    for (std::uint32_t i = 0; i < in.clustered_lights.size(); ++i) {
      const FogClusteredLight& light = in.clustered_lights[i];
      if (!light.volumetric) continue;
      const Vec3 to_light = light.position - world_position;
      float attenuation = getDistanceAttenuation(dot(to_light, to_light), light.inverse_square_range);
      const float shadow = light.shadows && in.clustered_shadow ? in.clustered_shadow(i, world_position) : 1.0f;
      if (light.spot) {
        const float cd = -dot(light.spot_direction, normalize(to_light));
        const float cone = saturate(cd * light.spot_scale + light.spot_offset);
        attenuation = attenuation * cone * cone * shadow;
      } else {
        attenuation = attenuation * shadow;
      }
      gathered = gathered + light.color * light_scale * std::exp(-density * fog.bounding_radius * extinction) * density *
                                attenuation;
    }
    transmittance = transmittance * std::exp(-step_size * density * extinction);
    accumulated = accumulated + gathered * transmittance;
  }
  out.light = accumulated;
  out.coverage = 1.0f - transmittance;
  return out;
}

Vec4 fog_blend_output(const FogMarch& m) {
  if (m.coverage <= 0.0f) return {};
  return {m.light.x / m.coverage, m.light.y / m.coverage, m.light.z / m.coverage, m.coverage};
}

}  // namespace kelvo::lit_renderer::reference
