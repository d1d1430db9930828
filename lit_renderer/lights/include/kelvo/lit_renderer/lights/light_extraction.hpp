#pragma once
// Conversions from the main world's light components to the render world's
// records: photometric units (lumens to candela or luminance), shadow normal
// biases scaled to one shadow-map texel, spot cones clamped below pi/2.
//
// Pure functions; the extraction system that walks the main world's changed
// lights and queues the render-world inserts calls them. Cascades and
// cascade frusta of a directional light are keyed by camera render entities,
// which only that system can resolve; the conversion leaves them empty.

#include <atomic>
#include <cstdint>
#include <optional>

#include "fw/scene/light.hpp"
#include "kelvo/lit_renderer/lights/extracted_lights.hpp"

namespace kelvo::lit_renderer {

// 4 pi and pi as the extraction divides by them (f32).
inline constexpr float FOUR_PI_F32 = 12.566371f;
inline constexpr float PI_F32 = 3.1415927f;
inline constexpr float SQRT_2_F32 = 1.4142135f;
// Spot cones at or beyond pi/2 make tan(outer) blow up in the shadow
// projection; such angles become this (pi/2 - 0.0001 in f32).
inline constexpr float MAX_SPOT_OUTER_ANGLE = 1.5706964f;
inline constexpr float HALF_PI_F32 = 1.5707964f;

// The once-per-process flag of the spot-angle warning. Tests pass their own.
std::atomic<bool>& spot_angle_warning_flag() noexcept;

// Outer angle at or above pi/2 becomes MAX_SPOT_OUTER_ANGLE; the first time
// `warned` is still false a warning names the unclamped angle (the flag is
// used up even when warnings are filtered). NaN passes through unchanged.
float clamp_spot_outer_angle(float outer_angle, std::atomic<bool>& warned);

ExtractedPointLight extract_point_light(const fw::PointLight& light, const fw::Affine3A& transform, bool volumetric,
                                        std::uint32_t point_shadow_map_size);
// The spot light's texel factor uses the directional shadow-map size: spot
// shadows live in the directional shadow texture.
ExtractedPointLight extract_spot_light(const fw::SpotLight& light, const fw::Affine3A& transform, bool volumetric,
                                       std::uint32_t directional_shadow_map_size, std::atomic<bool>& warned);
ExtractedPointLight extract_spot_light(const fw::SpotLight& light, const fw::Affine3A& transform, bool volumetric,
                                       std::uint32_t directional_shadow_map_size);
// Without a sun disk the defaults of fw::SunDisk apply.
ExtractedDirectionalLight extract_directional_light(const fw::DirectionalLight& light, const fw::Affine3A& transform,
                                                    const fw::CascadeShadowConfig& cascade_config, bool volumetric,
                                                    const std::optional<fw::SunDisk>& sun_disk,
                                                    bool occlusion_culling);
// Size along the transform's scaled X and Y axes; luminance = power / (pi w h).
ExtractedRectLight extract_rect_light(const fw::RectLight& light, const fw::Affine3A& transform);

}  // namespace kelvo::lit_renderer
