/*
 * Turns light components and their world transforms into the extracted records used for rendering.
 * Point and spot lights start from one shared record, after which each scales the normal bias by
 * its own shadow texel size; directional and rectangle lights are built directly. Intensities are
 * converted here from total output to the per-direction or per-area value.
 */
#include "kelvo/lit_renderer/lights/light_extraction.hpp"

#include <cmath>
#include <string>

#include "fw/core/log.hpp"

namespace kelvo::lit_renderer {

namespace {
constexpr const char* LOG_TARGET = "volmar_pbr::light";

// Width of one shadow texel at distance 1, where numerator is the width of the whole map there. A
// width of 2 over 1024 texels gives about 0.00195. The size must not be zero.
float texel_factor(std::uint32_t shadow_map_size, float numerator) {
  return numerator / static_cast<float>(shadow_map_size);
}
}  // namespace

// One flag for the whole process, used by the extract_spot_light overload without a flag argument.
// The other overload lets a caller keep its own.
std::atomic<bool>& spot_angle_warning_flag() noexcept {
  static std::atomic<bool> warned{false};
  return warned;
}

float clamp_spot_outer_angle(float outer_angle, std::atomic<bool>& warned) {
  // The negated comparison also lets NaN through unchanged, without a warning; a plain outer_angle
  // < HALF_PI_F32 test would send NaN to the clamp.
  if (!(outer_angle >= HALF_PI_F32)) return outer_angle;
  // exchange returns the previous value, so of several threads arriving together only one logs.
  // Relaxed order is enough because no other data is published through the flag.
  if (!warned.exchange(true, std::memory_order_relaxed)) {
    FW_WARN(LOG_TARGET,
              "A `SpotLight` has `outer_angle` {} >= \xCF\x80/2 (~1.57079), clamping it to just below \xCF\x80/2. "
              "Spot lights require `outer_angle < \xCF\x80/2`",
              outer_angle);
  }
  return MAX_SPOT_OUTER_ANGLE;
}

namespace {
// Fields point and spot lights share; the normal bias is still the
// component's, unscaled.
template <class Light>
ExtractedPointLight punctual_record(const Light& light, const fw::Affine3A& transform, bool volumetric) {
  // Dividing by 4 pi spreads the light's power over the full sphere: 1256.64 becomes about 100.
  // Spot lights use the same divisor, so narrowing the cone does not brighten the beam.
  return ExtractedPointLight{
      .transform = transform,
      .color = light.color.to_linear(),
      .intensity = light.intensity / FOUR_PI_F32,
      .range = light.range,
      .radius = light.radius,
      .shadow_depth_bias = light.shadow_depth_bias,
      .shadow_normal_bias = light.shadow_normal_bias,
      .shadow_map_near_z = light.shadow_map_near_z,
      .spot_light_angles = std::nullopt,
      .shadow_maps_enabled = light.shadows_enabled,
      .contact_shadows_enabled = light.contact_shadows_enabled,
      .volumetric = volumetric,
      .soft_shadows_enabled = false,
      .affects_lightmapped_mesh_diffuse = light.affects_lightmapped_mesh_diffuse,
  };
}
}  // namespace

ExtractedPointLight extract_point_light(const fw::PointLight& light, const fw::Affine3A& transform, bool volumetric,
                                        std::uint32_t point_shadow_map_size) {
  ExtractedPointLight out = punctual_record(light, transform, volumetric);
  // A cube face spans 90 degrees and is therefore 2 wide at distance 1; the square root of 2 goes
  // from a texel's side to its diagonal. A bias of 0.6 with a 1024 map becomes 0.6 * 0.00195 *
  // 1.414, about 0.00166.
  out.shadow_normal_bias = out.shadow_normal_bias * texel_factor(point_shadow_map_size, 2.0f) * SQRT_2_F32;
  return out;
}

ExtractedPointLight extract_spot_light(const fw::SpotLight& light, const fw::Affine3A& transform, bool volumetric,
                                       std::uint32_t directional_shadow_map_size, std::atomic<bool>& warned) {
  // Clamped before anything else uses it: the tangent grows without bound towards pi/2 and turns
  // negative beyond it, which would flip the sign of the bias.
  const float outer = clamp_spot_outer_angle(light.outer_angle, warned);
  ExtractedPointLight out = punctual_record(light, transform, volumetric);
  // At distance 1 the cone is 2 tan(outer) wide. An outer angle of pi/4 gives 2, the same factor
  // as a point light's cube face.
  out.shadow_normal_bias =
      out.shadow_normal_bias * texel_factor(directional_shadow_map_size, 2.0f * std::tan(outer)) * SQRT_2_F32;
  // fmin takes the number when one side is NaN.
  out.spot_light_angles = SpotLightAngles{.inner = std::fmin(light.inner_angle, outer), .outer = outer};
  return out;
}

ExtractedPointLight extract_spot_light(const fw::SpotLight& light, const fw::Affine3A& transform, bool volumetric,
                                       std::uint32_t directional_shadow_map_size) {
  return extract_spot_light(light, transform, volumetric, directional_shadow_map_size, spot_angle_warning_flag());
}

ExtractedDirectionalLight extract_directional_light(const fw::DirectionalLight& light, const fw::Affine3A& transform,
                                                    const fw::CascadeShadowConfig& cascade_config, bool volumetric,
                                                    const std::optional<fw::SunDisk>& sun_disk,
                                                    bool occlusion_culling) {
  // Without a sun disk component the record takes the angular size and intensity of a default
  // SunDisk.
  const fw::SunDisk disk = sun_disk.value_or(fw::SunDisk{});
  // Cascades and frusta stay empty, as they depend on the cameras and are filled by
  // extract_lights. The normal bias gets only the diagonal factor here, since texel size differs
  // between cascades.
  return ExtractedDirectionalLight{
      .cascade_shadow_config = cascade_config,
      .cascades = {},
      .frusta = {},
      .color = light.color.to_linear(),
      .transform = transform,
      .soft_shadow_size = std::nullopt,
      .illuminance = light.illuminance,
      .shadow_depth_bias = light.shadow_depth_bias,
      .shadow_normal_bias = light.shadow_normal_bias * SQRT_2_F32,
      .sun_disk_angular_size = disk.angular_size,
      .sun_disk_intensity = disk.intensity,
      .shadow_maps_enabled = light.shadows_enabled,
      .contact_shadows_enabled = light.contact_shadows_enabled,
      .volumetric = volumetric,
      .affects_lightmapped_mesh_diffuse = light.affects_lightmapped_mesh_diffuse,
      .occlusion_culling = occlusion_culling,
  };
}

ExtractedRectLight extract_rect_light(const fw::RectLight& light, const fw::Affine3A& transform) {
  const fw::Vec3A x = transform.matrix3.x_axis;
  const fw::Vec3A y = transform.matrix3.y_axis;
  // The lengths of the first two matrix columns are the transform's scale along width and height,
  // whatever the rotation. A width of 2 under an x scale of 3 gives w = 6.
  const float x_len = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
  const float y_len = std::sqrt(y.x * y.x + y.y * y.y + y.z * y.z);
  const float w = light.width * x_len;
  const float h = light.height * y_len;
  // Power divided by pi times the scaled area is the radiance of a surface that emits diffusely
  // from one side. With w = 6 and h = 1, an intensity of 600 pi gives 100. Scaling the light up
  // therefore spreads the same power over more area.
  return ExtractedRectLight{
      .transform = transform,
      .color = light.color.to_linear(),
      .intensity = light.intensity / (PI_F32 * w * h),
      .range = light.range,
      .size = fw::Vec2{w, h},
  };
}

}  // namespace kelvo::lit_renderer
