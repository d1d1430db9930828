/*
 * Computes on the CPU what a tone mapping pass does to one pixel. tonemapping_fragment calls
 * tone_mapping, which grades the colour, hands it to the operator chosen by the variant and
 * adjusts saturation last; dithering follows if the variant asks for it. The operators are either
 * closed formulas or functions that turn a colour into a 3D table coordinate for the caller's
 * sampler. Functions here keep no state, so results depend on the arguments alone, and alpha
 * passes through unchanged.
 */
#include "kelvo/render_passes/reference/tonemapping_model.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/render/shader_reference/functions.hpp"

namespace kelvo::render_passes::reference {
namespace {

namespace sr = render::shader_reference;

// Two pi, a full turn in radians, not half of pi.
constexpr float PI_2 = 6.283185307179586f;

Vec3 splat(float v) { return {v, v, v}; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Vec3 div(Vec3 a, Vec3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
Vec3 scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(Vec3 a) { return std::sqrt(dot(a, a)); }
Vec3 max3(Vec3 a, float m) { return {std::max(a.x, m), std::max(a.y, m), std::max(a.z, m)}; }
Vec3 clamp3(Vec3 a, float lo, float hi) {
  return {std::clamp(a.x, lo, hi), std::clamp(a.y, lo, hi), std::clamp(a.z, lo, hi)};
}
float mixf(float a, float b, float t) { return a * (1.0f - t) + b * t; }
Vec3 mix(Vec3 a, Vec3 b, float t) { return {mixf(a.x, b.x, t), mixf(a.y, b.y, t), mixf(a.z, b.z, t)}; }
template <class F>
Vec3 each(Vec3 v, F f) {
  return {f(v.x), f(v.y), f(v.z)};
}
// Matrix (columns) times column vector, as WGSL's m * v.
Vec3 mat_mul(const Mat3& m, Vec3 v) {
  return add(add(scale(m.c[0], v.x), scale(m.c[1], v.y)), scale(m.c[2], v.z));
}
// Floor rather than truncation keeps negative input in range: -0.25 gives 0.75.
float fract(float x) { return x - std::floor(x); }

}  // namespace

float tonemapping_luminance(Vec3 v) { return dot(v, {0.2126f, 0.7152f, 0.0722f}); }

Vec3 tonemapping_change_luminance(Vec3 c_in, float l_out) {
  const float l_in = tonemapping_luminance(c_in);
  // Black has no ratio to scale by; the division would be 0/0.
  if (l_in == 0.0f) return splat(0.0f);
  return scale(c_in, l_out / l_in);
}

// An amount of 0 gives grey, 1 leaves the colour as it is, and more than 1 pushes it away from
// grey.
Vec3 saturation(Vec3 color, float amount) { return mix(splat(tonemapping_luminance(color)), color, amount); }

Vec3 tonemapping_reinhard(Vec3 color) { return div(color, add(splat(1.0f), color)); }

// One factor for all channels keeps their ratios, so a channel can still exceed 1: red 10 has
// luminance 2.126, which maps to 0.680, and the red channel ends near 3.2.
Vec3 tonemapping_reinhard_luminance(Vec3 color) {
  const float l_old = tonemapping_luminance(color);
  const float l_new = l_old / (1.0f + l_old);
  return tonemapping_change_luminance(color, l_new);
}

Vec3 rrt_and_odt_fit(Vec3 v) {
  const Vec3 a = sub(mul(v, add(v, splat(0.0245786f))), splat(0.000090537f));
  const Vec3 b = add(mul(v, add(scale(v, 0.983729f), splat(0.4329510f))), splat(0.238081f));
  return div(a, b);
}

Vec3 aces_fitted(Vec3 color) {
  Vec3 c{dot({0.59719f, 0.35458f, 0.04823f}, color), dot({0.07600f, 0.90834f, 0.01566f}, color),
         dot({0.02840f, 0.13383f, 0.83777f}, color)};
  c = rrt_and_odt_fit(c);
  c = {dot({1.60475f, -0.53108f, -0.07367f}, c), dot({-0.10208f, 1.10813f, -0.00605f}, c),
       dot({-0.00327f, -0.07276f, 1.07602f}, c)};
  // The fit is slightly negative at black (-0.000090537 / 0.238081) and levels off just above 1
  // for large input, so both bounds matter.
  return clamp3(c, 0.0f, 1.0f);
}

// Returns luma in x and the two chroma values in y and z. Each chroma row sums to 0, so a grey has
// no chroma.
Vec3 rgb_to_ycbcr(Vec3 c) {
  return {dot({0.2126f, 0.7152f, 0.0722f}, c), dot({-0.1146f, -0.3854f, 0.5f}, c), dot({0.5f, -0.4542f, -0.0458f}, c)};
}

float tonemap_curve(float v) { return 1.0f - std::exp(-v); }
Vec3 tonemap_curve3(Vec3 v) { return each(v, tonemap_curve); }

// Mixes two curves by chroma strength: tm0 scales the whole colour by its luma, tm1 compresses
// each channel on its own. Greys have bt 0 and take tm0 alone; strong colours lean towards tm1.
Vec3 somewhat_boring_display_transform(Vec3 color) {
  const Vec3 ycbcr = rgb_to_ycbcr(color);
  const float bt = tonemap_curve(std::sqrt(ycbcr.y * ycbcr.y + ycbcr.z * ycbcr.z) * 2.4f);
  // Desaturation starts only once bt passes 0.7 and, after squaring, stays within 0.24 × 0.24 =
  // 0.0576.
  float desat = std::max((bt - 0.7f) * 0.8f, 0.0f);
  desat = desat * desat;
  const Vec3 desat_col = mix(color, splat(ycbcr.x), desat);
  const float tm_luma = tonemap_curve(ycbcr.x);
  // The floor on the divisor keeps black from dividing by zero.
  const Vec3 tm0 = scale(color, std::max(0.0f, tm_luma / std::max(0.00001f, tonemapping_luminance(color))));
  const Vec3 tm1 = tonemap_curve3(desat_col);
  return scale(mix(tm0, tm1, bt * bt), 0.97f);
}

Vec3 tonemapping_pbr_neutral(Vec3 color) {
  const float starting_compression = 0.8f - 0.04f;
  const float desaturation = 0.15f;
  const float x = std::min(color.x, std::min(color.y, color.z));
  // Both branches meet at 0.08, where 0.08 - 6.25 × 0.0064 = 0.04, so the offset has no jump.
  const float offset = x < 0.08f ? x - 6.25f * x * x : 0.04f;
  Vec3 result = sub(color, splat(offset));
  const float peak = std::max(result.x, std::max(result.y, result.z));
  if (peak < starting_compression) return result;
  const float d = 1.0f - starting_compression;
  // Continuous with the early return: a peak of 0.76 maps to itself, a peak of 1 to 0.88, and
  // larger peaks approach 1.
  const float new_peak = 1.0f - d * d / (peak + d - starting_compression);
  result = scale(result, new_peak / peak);
  // The more the peak was compressed, the further the colour moves towards white.
  const float g = 1.0f - 1.0f / (desaturation * (peak - new_peak) + 1.0f);
  return mix(result, splat(new_peak), g);
}

Vec3 convert_open_domain_to_normalized_log2(Vec3 color, float minimum_ev, float maximum_ev) {
  const float in_midgray = 0.18f;
  Vec3 c = max3(color, 0.0f);
  // Lifts tiny values off zero before the logarithm. Black then lands near -13.5 stops, which the
  // clamp raises to minimum_ev and the last step maps to 0.
  c = each(c, [](float v) { return v < 0.00003051757f ? v + 0.00001525878f : v; });
  c = each(c, [&](float v) { return std::clamp(std::log2(v / in_midgray), minimum_ev, maximum_ev); });
  const float total_exposure = maximum_ev - minimum_ev;
  // Mid grey 0.18 is 0 stops, so a range of -10 to 6.5 puts it at 10 / 16.5, about 0.606.
  return each(c, [&](float v) { return (v - minimum_ev) / total_exposure; });
}

Vec3 apply_agx_log(Vec3 color) {
  Vec3 p = max3(color, 0.0f);
  p = {dot(p, {0.84247906f, 0.0784336f, 0.07922375f}), dot(p, {0.04232824f, 0.87846864f, 0.07916613f}),
       dot(p, {0.04237565f, 0.0784336f, 0.87914297f})};
  p = convert_open_domain_to_normalized_log2(p, -10.0f, 6.5f);
  return clamp3(p, 0.0f, 1.0f);
}

// Maps 0 and 1 to the centres of the first and last texels instead of the table's outer edges:
// with 32 texels, to 1/64 and 63/64.
Vec3 lut3d_coordinate(Vec3 image, float block_size) {
  return add(scale(image, (block_size - 1.0f) / block_size), splat(0.5f / block_size));
}

Vec3 agx_lut_coordinate(Vec3 color) { return lut3d_coordinate(apply_agx_log(color), 32.0f); }

Vec3 blender_filmic_lut_coordinate(Vec3 color) {
  const Vec3 normalized = clamp3(convert_open_domain_to_normalized_log2(color, -11.0f, 12.0f), 0.0f, 1.0f);
  return lut3d_coordinate(normalized, 64.0f);
}

Vec3 tony_mc_mapface_lut_coordinate(Vec3 color) {
  const float dims = TONY_MC_MAPFACE_LUT_DIMS;
  // color / (color + 1) squeezes the open range from 0 up into 0 to 1 before the half-texel inset.
  const Vec3 uv = add(scale(div(color, add(color, splat(1.0f))), (dims - 1.0f) / dims), splat(0.5f / dims));
  return clamp3(uv, 0.0f, 1.0f);
}

Vec3 apply_operator(Method method, Vec3 color, const LutSampler& lut) {
  // Without a sampler the table operators return magenta.
  auto sample = [&](Vec3 p) { return lut ? lut(p) : Vec3{1.0f, 0.0f, 1.0f}; };
  switch (method) {
    case Method::None:
    case Method::Linear: return color;
    case Method::Reinhard: return tonemapping_reinhard(color);
    case Method::ReinhardLuminance: return tonemapping_reinhard_luminance(color);
    case Method::AcesFitted: return aces_fitted(color);
    case Method::AgX: return sample(agx_lut_coordinate(color));
    case Method::SomewhatBoringDisplayTransform: return somewhat_boring_display_transform(color);
    case Method::TonyMcMapface: return sample(tony_mc_mapface_lut_coordinate(color));
    case Method::BlenderFilmic: return sample(blender_filmic_lut_coordinate(color));
    case Method::PbrNeutral: return tonemapping_pbr_neutral(color);
  }
  return color;
}

// Weights for shadows, midtones and highlights, adding up to 1. Around each range limit they cross
// over linearly, and exactly at range.x shadows and midtones get 0.5 each. The checks run from
// dark to bright, so if the two bands overlap the lower one wins.
Vec3 section_weights(float level, Vec2 range) {
  if (level < range.x - LEVEL_MARGIN) return {1.0f, 0.0f, 0.0f};
  if (level < range.x + LEVEL_MARGIN) {
    const float midtones = (level - range.x) * LEVEL_MARGIN_DIV + 0.5f;
    return {1.0f - midtones, midtones, 0.0f};
  }
  if (level < range.y - LEVEL_MARGIN) return {0.0f, 1.0f, 0.0f};
  if (level < range.y + LEVEL_MARGIN) {
    const float highlights = (level - range.y) * LEVEL_MARGIN_DIV + 0.5f;
    return {0.0f, 1.0f - highlights, highlights};
  }
  return {0.0f, 0.0f, 1.0f};
}

Vec3 sectional_color_grading(Vec3 in, const GpuColorGrading& g) {
  Vec3 color = in;
  // The section is picked by the plain channel mean, while saturation below pivots on the weighted
  // luminance.
  const float level = (color.x + color.y + color.z) / 3.0f;
  const Vec3 w = section_weights(level, g.midtone_range);
  const float sat = dot(w, g.saturation);
  const float contrast = dot(w, g.contrast);
  const float gamma = dot(w, g.gamma);
  const float gain = dot(w, g.gain);
  const float lift = dot(w, g.lift);
  const float luma = tonemapping_luminance(color);
  color = add(splat(luma), scale(sub(color, splat(luma)), sat));
  // Contrast pivots on 0.5, which stays fixed for any factor.
  color = add(splat(0.5f), scale(sub(color, splat(0.5f)), contrast));
  color = powsafe(add(scale(color, gain), splat(lift)), 1.0f / gamma);
  color = scale(color, std::exp2(g.exposure));
  return max3(color, 0.0f);
}

Vec3 rotate_hue(Vec3 color, float hue) {
  const Vec3 hsv = sr::rgb_to_hsv(color);
  if (hsv.y == 0.0f) return color;  // a grey: its hue is 0/0
  // fmod keeps the sign of its input, hence the next step: hue 1 turned by -2 gives -1, then about
  // 5.283.
  float h = std::fmod(hsv.x + hue, PI_2);
  if (h < 0.0f) h = h + PI_2;
  return sr::hsv_to_rgb({h, hsv.y, hsv.z});
}

Vec4 tone_mapping(Vec4 in, const GpuColorGrading& g, const Variant& variant, const LutSampler& lut) {
  Vec3 color = max3({in.x, in.y, in.z}, 0.0f);
  if (variant.hue_rotate) color = rotate_hue(color, g.hue);
  // The matrix can produce negative channels, so the colour is clamped again.
  if (variant.white_balance) color = max3(mat_mul(g.balance, color), 0.0f);
  // Sectional grading applies the exposure itself; the other branch does it here, so it takes
  // effect once either way. Exposure is in stops, and +1 doubles the colour.
  if (variant.sectional_color_grading) color = sectional_color_grading(color, g);
  else color = scale(color, std::exp2(g.exposure));
  color = apply_operator(variant.method, color, lut);
  color = saturation(color, g.post_saturation);
  return {color.x, color.y, color.z, in.w};
}

// Gives each channel an offset of at most half an 8-bit step either way. The differing divisors
// make the three patterns differ: at (0.5, 0.5) d is 201, and red gets (0.951 - 0.5) / 255.
Vec3 screen_space_dither(Vec2 frag_coord) {
  const float d = 171.0f * frag_coord.x + 231.0f * frag_coord.y;
  const Vec3 dither{fract(d / 103.0f), fract(d / 71.0f), fract(d / 97.0f)};
  return scale(sub(dither, splat(0.5f)), 1.0f / 255.0f);
}

// Runs the forward mapping and scales the input by how much its length shrank. A length of 2
// mapped to 0.8 gives ratio 2.5 and a result of length 5; this estimates the inverse rather than
// solving for it.
Vec4 approximate_inverse_tone_mapping(Vec4 in, const GpuColorGrading& g, const Variant& variant,
                                      const LutSampler& lut) {
  const Vec4 out = tone_mapping(in, g, variant, lut);
  const float out_length = length({out.x, out.y, out.z});
  // A result of zero length has no ratio, so the input comes back unchanged.
  if (out_length == 0.0f) return in;
  const float ratio = length({in.x, in.y, in.z}) / out_length;
  return {in.x * ratio, in.y * ratio, in.z * ratio, in.w};
}

Vec4 tonemapping_fragment(Vec4 hdr, Vec2 frag_coord, const GpuColorGrading& g, const Variant& variant,
                          const LutSampler& lut) {
  const Vec4 mapped = tone_mapping(hdr, g, variant, lut);
  Vec3 rgb{mapped.x, mapped.y, mapped.z};
  if (variant.deband_dither) {
    // The dither is sized for display steps, so it is added in a gamma 2.2 encoding and the result
    // is then taken back to linear.
    rgb = powsafe(rgb, 1.0f / 2.2f);
    rgb = add(rgb, screen_space_dither(frag_coord));
    rgb = powsafe(rgb, 2.2f);
  }
  return {rgb.x, rgb.y, rgb.z, hdr.w};
}

// Any conversion other than the two tested leaves the colour as it is.
Vec4 blit_convert(Vec4 color, BlitConversion conversion) {
  Vec3 rgb{color.x, color.y, color.z};
  if (conversion == BlitConversion::SrgbToLinear) rgb = sr::srgb_to_linear_rgb(rgb);
  if (conversion == BlitConversion::OklabToLinear) rgb = sr::oklab_to_linear_rgb(rgb);
  return {rgb.x, rgb.y, rgb.z, color.w};
}

}  // namespace kelvo::render_passes::reference
