/*
 * Builds the table of reference cases by pairing case names with C++ models, fixed input rows and
 * a seeded generator of further inputs. Cases exchange plain Vec4 values, so small lambdas unpack
 * the input lanes into a model's arguments and pack its result back, filling unused lanes with 0.
 * Single operators go through operator_case, while the graded cases take their settings from
 * check_grading and so change together with that record. The packing order chosen here has to
 * match what the shader side reads and writes for the same case.
 */
#include "kelvo/render_passes/reference/cases.hpp"

#include <cmath>
#include <string>

#include "kelvo/render/shader_reference/functions.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"

namespace kelvo::render_passes::reference {
namespace {

namespace sr = render::shader_reference;
using sr::ReferenceRandom;

Vec4 v4(Vec3 v, float w = 0) { return {v.x, v.y, v.z, w}; }
Vec3 xyz(Vec4 v) { return {v.x, v.y, v.z}; }

// High-dynamic-range colours: each channel 2^-12 to 2^10, sometimes 0.
Vec3 hdr(ReferenceRandom& r) {
  // The exponent is drawn rather than the value, so inputs spread over the powers of two: -3 gives
  // 0.125 and 10 gives 1024. Exact 0 needs its own branch because exp2 cannot produce it in this
  // range.
  auto channel = [&] { return r.unit() < 0.05f ? 0.0f : std::exp2(r.in(-12.0f, 10.0f)); };
  // Separate initialisers fix the order of the draws as red, green, blue. Calls in an ordinary
  // argument list could run in another order and change the inputs that a seed yields.
  const float red = channel(), green = channel();
  return {red, green, channel()};
}

// Operators see no negative channel (tone_mapping clamps first); the whole
// chain gets one.
const std::vector<Vec4> HDR_ROWS = {{0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0}, {0.18f, 0.18f, 0.18f, 0},
                                    {1, 0, 0, 0}, {4, 2, 1, 0},          {1000, 10, 0.1f, 0}};
// Here w is alpha, and the differing values 0.25, 0.5 and 1 show whether it is carried through
// unchanged.
const std::vector<Vec4> CHAIN_ROWS = {{0, 0, 0, 0.5f}, {0.5f, 0.5f, 0.5f, 1}, {0.18f, 0.18f, 0.18f, 1}, {1, 0, 0, 1},
                                      {4, 2, 1, 1},      {1000, 10, 0.1f, 1},   {-1, 0.5f, 2, 0.25f}};

using Unary = Vec3 (*)(Vec3);

// Adapts a Vec3 to Vec3 function to the Vec4 interface: w is ignored on input and 0 on output. The
// table methods' coordinate functions fit this shape too, so their encodings are covered without a
// table.
sr::ReferenceCase operator_case(std::string name, std::uint32_t seed, Unary f) {
  return sr::make_reference_case(
      std::move(name), 2e-5f, HDR_ROWS, seed, [](ReferenceRandom& r) { return v4(hdr(r)); },
      [f](Vec4 v) { return v4(f(xyz(v))); });
}

// Methods that need no table, since the chain cases pass no sampler. None is absent because it
// compiles the same identity as Linear. The strings become part of the case names, and a row's
// position decides its seed, so a row inserted in the middle shifts the seeds after it.
constexpr std::pair<Method, const char*> ANALYTIC_METHODS[] = {
    {Method::Linear, "LINEAR"},
    {Method::Reinhard, "REINHARD"},
    {Method::ReinhardLuminance, "REINHARD_LUMINANCE"},
    {Method::AcesFitted, "ACES_FITTED"},
    {Method::SomewhatBoringDisplayTransform, "SOMEWHAT_BORING_DISPLAY_TRANSFORM"},
    {Method::PbrNeutral, "PBR_NEUTRAL"},
};

}  // namespace

GpuColorGrading check_grading() {
  GpuColorGrading g;
  // The off-diagonal entries are not symmetric (0.02 against 0.01, 0.03 against 0.02), so applying
  // the matrix transposed gives a different colour.
  g.balance = Mat3{{{1.05f, 0.02f, 0.0f}, {0.01f, 0.98f, 0.03f}, {0.0f, 0.02f, 0.93f}}};
  g.saturation = {1.1f, 0.9f, 1.2f};
  g.contrast = {1.05f, 1.1f, 0.95f};
  g.gamma = {0.9f, 1.1f, 1.05f};
  g.gain = {1.1f, 0.95f, 1.0f};
  g.lift = {0.01f, -0.02f, 0.0f};
  g.midtone_range = {0.2f, 0.7f};
  g.exposure = 0.5f;
  g.hue = 0.7f;
  g.post_saturation = 1.1f;
  return g;
}

std::vector<sr::ReferenceCase> core_pipeline_cases() {
  std::vector<sr::ReferenceCase> cases;
  cases.push_back(operator_case("tonemapping_reinhard", 101, tonemapping_reinhard));
  cases.push_back(operator_case("tonemapping_reinhard_luminance", 102, tonemapping_reinhard_luminance));
  cases.push_back(operator_case("ACESFitted", 103, aces_fitted));
  cases.push_back(operator_case("somewhat_boring_display_transform", 104, somewhat_boring_display_transform));
  cases.push_back(operator_case("tonemapping_pbr_neutral", 105, tonemapping_pbr_neutral));
  cases.push_back(operator_case("agx_lut_coordinate", 106, agx_lut_coordinate));
  cases.push_back(operator_case("blender_filmic_lut_coordinate", 107, blender_filmic_lut_coordinate));
  cases.push_back(operator_case("tony_mc_mapface_lut_coordinate", 108, tony_mc_mapface_lut_coordinate));

  // One case covers two functions, with w serving as both the target luminance and the saturation
  // amount. The first row is black with target 0.5 and so takes the luminance 0 path.
  cases.push_back(sr::make_reference_case(
      "tonemapping_change_luminance and saturation", 2e-5f, {{0, 0, 0, 0.5f}, {0.2f, 0.4f, 0.1f, 0}}, 109,
      [](ReferenceRandom& r) { return v4(hdr(r), r.in(0.0f, 2.0f)); },
      [](Vec4 v) {
        const Vec3 c = tonemapping_change_luminance(xyz(v), v.w);
        return Vec4{c.x, c.z, saturation(xyz(v), v.w).y, 0.0f};
      }));
  // Lanes are the level, then the lower and upper end of the midtone range. With LEVEL_MARGIN 0.1
  // the rows hit the blend edges: 0.1 and 0.3 lie one margin either side of 0.2, and 0.8 one above
  // 0.7. In the last row the range 0.4 to 0.5 is so narrow that the two blend bands overlap.
  cases.push_back(sr::make_reference_case(
      "section_weights", 1e-5f,
      {{0.05f, 0.2f, 0.7f, 0}, {0.1f, 0.2f, 0.7f, 0}, {0.2f, 0.2f, 0.7f, 0}, {0.3f, 0.2f, 0.7f, 0},
       {0.7f, 0.2f, 0.7f, 0}, {0.8f, 0.2f, 0.7f, 0}, {0.45f, 0.4f, 0.5f, 0}},
      110,
      [](ReferenceRandom& r) {
        const float a = r.unit(), b = r.unit();
        // Sorting the two draws keeps the lower end of the range from exceeding the upper.
        return Vec4{r.in(-0.2f, 1.2f), std::min(a, b), std::max(a, b), 0};
      },
      [](Vec4 v) { return v4(section_weights(v.x, {v.y, v.z})); }));
  cases.push_back(sr::make_reference_case(
      "sectional_color_grading", 5e-5f, {{0, 0, 0, 0}, {0.05f, 0.05f, 0.05f, 0}, {0.5f, 0.3f, 0.2f, 0}}, 111,
      [](ReferenceRandom& r) { return Vec4{r.in(0.0f, 1.5f), r.in(0.0f, 1.5f), r.in(0.0f, 1.5f), 0}; },
      [](Vec4 v) { return v4(sectional_color_grading(xyz(v), check_grading())); }));
  // The w lane is the hue shift. Red has hue 0, so -3 makes the sum negative and forces the wrap;
  // -6.5 is more than a full turn below zero.
  cases.push_back(sr::make_reference_case(
      "rotate_hue", 5e-5f, {{0.8f, 0.1f, 0.1f, -3.0f}, {0.8f, 0.1f, 0.1f, 3.0f}, {0.2f, 0.5f, 0.9f, -6.5f}}, 112,
      [](ReferenceRandom& r) { return Vec4{r.in(0.01f, 2.0f), r.in(0.01f, 2.0f), r.in(0.01f, 2.0f), r.in(-7.0f, 7.0f)}; },
      [](Vec4 v) { return v4(rotate_hue(xyz(v), v.w)); }));
  // The six methods take seeds 120 to 125. The next fixed seed is 130, so the table can grow to
  // ten rows before two cases share one.
  std::uint32_t seed = 120;
  for (const auto& [method, define] : ANALYTIC_METHODS) {
    const Method m = method;
    cases.push_back(sr::make_reference_case(
        std::string("tone_mapping ") + define, 1e-4f, CHAIN_ROWS, seed++,
        [](ReferenceRandom& r) { return v4(hdr(r), r.unit()); },
        [m](Vec4 v) {
          return tone_mapping(v, check_grading(),
                              Variant{.method = m, .hue_rotate = true, .white_balance = true,
                                      .sectional_color_grading = true});
        }));
  }
  // The full grading record is passed with its optional stages switched off, so a stage that runs
  // regardless of its flag shows up as a difference.
  cases.push_back(sr::make_reference_case(
      "tone_mapping plain LINEAR", 1e-5f, CHAIN_ROWS, 130, [](ReferenceRandom& r) { return v4(hdr(r), r.unit()); },
      [](Vec4 v) { return tone_mapping(v, check_grading(), Variant{.method = Method::Linear}); }));
  cases.push_back(sr::make_reference_case(
      "approximate_inverse_tone_mapping REINHARD", 1e-4f, CHAIN_ROWS, 131,
      [](ReferenceRandom& r) { return v4(hdr(r), r.unit()); },
      [](Vec4 v) {
        return approximate_inverse_tone_mapping(
            v, check_grading(),
            Variant{.method = Method::Reinhard, .hue_rotate = true, .white_balance = true, .sectional_color_grading = true});
      }));
  cases.push_back(sr::make_reference_case(
      "screen_space_dither", 1e-6f, {{0.5f, 0.5f, 0, 0}, {0, 0, 0, 0}, {1919.5f, 1079.5f, 0, 0}}, 132,
      [](ReferenceRandom& r) {
        // Fragment coordinates lie at pixel centres, so a draw of 1919.7 becomes 1919.5.
        return Vec4{std::floor(r.in(0.0f, 3840.0f)) + 0.5f, std::floor(r.in(0.0f, 2160.0f)) + 0.5f, 0, 0};
      },
      [](Vec4 v) { return v4(screen_space_dither({v.x, v.y})); }));
  // The value 0.04045 is where the sRGB decoding curve changes from its linear piece to its power
  // piece. Negative inputs and inputs above 1 are included as well.
  cases.push_back(sr::make_reference_case(
      "blit SRGB_TO_LINEAR", 1e-5f, {{0.04045f, 0, -0.5f, 0.25f}, {1, 0.5f, 0.0031308f, 1}}, 133,
      [](ReferenceRandom& r) { return Vec4{r.in(-0.1f, 1.1f), r.in(-0.1f, 1.1f), r.in(-0.1f, 1.1f), r.unit()}; },
      [](Vec4 v) { return blit_convert(v, BlitConversion::SrgbToLinear); }));
  cases.push_back(sr::make_reference_case(
      "blit OKLAB_TO_LINEAR", 1e-5f, {{1, 0, 0, 1}, {0.5f, 0.1f, -0.1f, 0.5f}}, 134,
      [](ReferenceRandom& r) { return Vec4{r.in(0.0f, 1.0f), r.in(-0.3f, 0.3f), r.in(-0.3f, 0.3f), r.unit()}; },
      [](Vec4 v) { return blit_convert(v, BlitConversion::OklabToLinear); }));
  // The vertex index travels as a float in x, and the output packs the position's x and y with the
  // uv. The fixed rows already cover the three corners of the triangle.
  cases.push_back(sr::make_reference_case(
      "fullscreen_vertex_shader", 0.0f, {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}}, 135,
      [](ReferenceRandom& r) { return Vec4{std::floor(r.in(0.0f, 3.0f)), 0, 0, 0}; },
      [](Vec4 v) {
        const auto out = fullscreen_vertex(static_cast<std::uint32_t>(v.x));
        return Vec4{out.position[0], out.position[1], out.uv[0], out.uv[1]};
      }));
  return cases;
}

}  // namespace kelvo::render_passes::reference
