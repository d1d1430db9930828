/*
 * Marches a uv along the view direction through depth layers until it passes below the depth map's
 * surface, then refines the hit by bisection or by interpolation, counting each depth read.
 */
#include "kelvo/lit_renderer/reference/parallax_mapping.hpp"

#include <cmath>

#include "wgsl_conversions.hpp"

namespace kelvo::lit_renderer::reference {

ParallaxResult parallaxed_uv(float depth_scale, float max_layer_count, std::uint32_t max_steps, Vec2 original_uv,
                             Vec3 Vt, const DepthMap& depth, bool relief) {
  ParallaxResult out{original_uv, 0};
  // Returns the original uv with no samples taken.
  if (max_layer_count < 1.0f) return out;
  auto sample = [&](Vec2 uv) {
    ++out.samples;
    return depth(uv);
  };
  Vec2 uv = original_uv;
  const float steepness = std::fmax(std::fabs(Vt.z), PARALLAX_MIN_STEEPNESS);
  // mix(max_layer_count, 1, steepness)
  const float layer_count = max_layer_count * (1.0f - steepness) + 1.0f * steepness;
  const float layer_depth = 1.0f / layer_count;
  const float k = depth_scale * layer_depth;
  Vec2 delta_uv{k * Vt.x / steepness, k * -Vt.y / steepness};

  float current_depth = 0.0f;
  float texture_depth = sample(uv);
  const std::uint32_t max_layers = wgsl_u32(layer_count);
  std::uint32_t i = 0;
  // The step limit ends the march even if the surface is never reached.
  while (texture_depth > current_depth && i <= max_layers) {
    current_depth += layer_depth;
    uv = {uv.x + delta_uv.x, uv.y + delta_uv.y};
    texture_depth = sample(uv);
    i += 1;
  }

  if (relief) {
    delta_uv = {delta_uv.x * 0.5f, delta_uv.y * 0.5f};
    float delta_depth = 0.5f * layer_depth;
    // Goes back half a layer, so the bisection starts midway between the last two samples.
    uv = {uv.x - delta_uv.x, uv.y - delta_uv.y};
    current_depth -= delta_depth;
    for (std::uint32_t step = 0; step < max_steps; ++step) {
      texture_depth = sample(uv);
      delta_uv = {delta_uv.x * 0.5f, delta_uv.y * 0.5f};
      delta_depth *= 0.5f;
      if (texture_depth > current_depth) {
        uv = {uv.x + delta_uv.x, uv.y + delta_uv.y};
        current_depth += delta_depth;
      } else {
        uv = {uv.x - delta_uv.x, uv.y - delta_uv.y};
        current_depth -= delta_depth;
      }
    }
  } else {
    const Vec2 previous_uv{uv.x - delta_uv.x, uv.y - delta_uv.y};
    const float next = texture_depth - current_depth;
    const float previous = sample(previous_uv) - current_depth + layer_depth;
    // Finds where the depth difference crosses zero: next = -0.02 and previous = 0.03 give 0.4, so
    // 40 percent of the previous uv.
    const float weight = next / (next - previous);
    uv = {uv.x * (1.0f - weight) + previous_uv.x * weight, uv.y * (1.0f - weight) + previous_uv.y * weight};
  }
  out.uv = uv;
  return out;
}

}  // namespace kelvo::lit_renderer::reference
