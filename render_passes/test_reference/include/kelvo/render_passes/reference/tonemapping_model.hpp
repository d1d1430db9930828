#pragma once
// The tonemapping library as plain single-precision C++: each function does
// what its shader twin does, in the same order, so the two can be compared
// input for input. Table methods take the table lookup as a callback (the
// coordinate in, the texel value out); the shader samples its 3D texture
// trilinearly at that coordinate.

#include <cstdint>
#include <functional>

#include "kelvo/render/shader_reference/functions.hpp"
#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::render_passes::reference {

using render::shader_reference::Mat3;
using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

inline constexpr float TONY_MC_MAPFACE_LUT_DIMS = 48.0f;
inline constexpr float LEVEL_MARGIN = 0.1f;
inline constexpr float LEVEL_MARGIN_DIV = 0.5f / LEVEL_MARGIN;

// The methods in the order of their shader definitions (the view setting's
// indices; None and Linear both compile the identity).
enum class Method : std::uint8_t {
  None,
  Linear,
  Reinhard,
  ReinhardLuminance,
  AcesFitted,
  AgX,
  SomewhatBoringDisplayTransform,
  TonyMcMapface,
  BlenderFilmic,
  PbrNeutral,
};

// The colour grading record of the view uniform, as the shader reads it.
struct GpuColorGrading {
  Mat3 balance{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  Vec3 saturation{1, 1, 1};
  Vec3 contrast{1, 1, 1};
  Vec3 gamma{1, 1, 1};
  Vec3 gain{1, 1, 1};
  Vec3 lift{0, 0, 0};
  Vec2 midtone_range{0.2f, 0.7f};
  float exposure = 0.0f;
  float hue = 0.0f;
  float post_saturation = 1.0f;
};

// What one compiled variant of the shader contains.
struct Variant {
  Method method = Method::Linear;
  bool hue_rotate = false;
  bool white_balance = false;
  bool sectional_color_grading = false;
  bool deband_dither = false;
};

// Texel value of the bound table at a normalised coordinate.
using LutSampler = std::function<Vec3(Vec3)>;

float tonemapping_luminance(Vec3 v);
// Black (luminance 0) stays black instead of 0/0.
Vec3 tonemapping_change_luminance(Vec3 c_in, float l_out);
Vec3 saturation(Vec3 color, float amount);
// |c|^p with the sign of c, per channel (the shader library's).
using render::shader_reference::powsafe;

Vec3 tonemapping_reinhard(Vec3 color);
Vec3 tonemapping_reinhard_luminance(Vec3 color);
Vec3 rrt_and_odt_fit(Vec3 v);
Vec3 aces_fitted(Vec3 color);
Vec3 rgb_to_ycbcr(Vec3 color);
float tonemap_curve(float v);
Vec3 tonemap_curve3(Vec3 v);
Vec3 somewhat_boring_display_transform(Vec3 color);
Vec3 tonemapping_pbr_neutral(Vec3 color);

// The table methods' input encodings, up to the texture coordinate.
Vec3 convert_open_domain_to_normalized_log2(Vec3 color, float minimum_ev, float maximum_ev);
Vec3 apply_agx_log(Vec3 color);
// The unit cube onto the centres of the first and last texels.
Vec3 lut3d_coordinate(Vec3 image, float block_size);
Vec3 agx_lut_coordinate(Vec3 color);
Vec3 blender_filmic_lut_coordinate(Vec3 color);
Vec3 tony_mc_mapface_lut_coordinate(Vec3 color);

// The compiled operator; table methods call `lut` (magenta without one).
Vec3 apply_operator(Method method, Vec3 color, const LutSampler& lut);

// Weights of shadows, midtones and highlights for an average level.
Vec3 section_weights(float level, Vec2 midtone_range);
Vec3 sectional_color_grading(Vec3 color, const GpuColorGrading& grading);
// Hue rotation in HSV; a negative sum wraps into [0, 2π). Greys (black
// included) have no hue and come back unchanged instead of NaN.
Vec3 rotate_hue(Vec3 color, float hue);

Vec4 tone_mapping(Vec4 in, const GpuColorGrading& grading, const Variant& variant, const LutSampler& lut = {});
Vec3 screen_space_dither(Vec2 frag_coord);
// An input whose tonemapped colour is black is returned unchanged.
Vec4 approximate_inverse_tone_mapping(Vec4 in, const GpuColorGrading& grading, const Variant& variant,
                                      const LutSampler& lut = {});
// The pass's fragment after sampling: tone_mapping, then the dither in a
// gamma-2.2 space when the variant has it; alpha passes through.
Vec4 tonemapping_fragment(Vec4 hdr, Vec2 frag_coord, const GpuColorGrading& grading, const Variant& variant,
                          const LutSampler& lut = {});

// The blit's conversion of a sampled colour; alpha passes through.
enum class BlitConversion : std::uint8_t { None, SrgbToLinear, OklabToLinear };
Vec4 blit_convert(Vec4 color, BlitConversion conversion);

}  // namespace kelvo::render_passes::reference
