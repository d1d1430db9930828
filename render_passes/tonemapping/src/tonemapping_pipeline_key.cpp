/*
 * Reduces a view's settings to a small comparable key and expands that key into shader
 * definitions. Grading values are boiled down to three bits, so moving a slider from one nonzero
 * value to another keeps the key and its pipeline. Equality and hash serve the map from keys to
 * pipelines, and the definitions follow from the key alone.
 */
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline_key.hpp"

namespace kelvo::render_passes {

std::string_view tonemapping_method_define(render::Tonemapping method) noexcept {
  using T = render::Tonemapping;
  switch (method) {
    case T::Reinhard: return "TONEMAP_METHOD_REINHARD";
    case T::ReinhardLuminance: return "TONEMAP_METHOD_REINHARD_LUMINANCE";
    case T::AcesFitted: return "TONEMAP_METHOD_ACES_FITTED";
    case T::AgX: return "TONEMAP_METHOD_AGX";
    case T::SomewhatBoringDisplayTransform: return "TONEMAP_METHOD_SOMEWHAT_BORING_DISPLAY_TRANSFORM";
    case T::TonyMcMapface: return "TONEMAP_METHOD_TONY_MC_MAPFACE";
    case T::BlenderFilmic: return "TONEMAP_METHOD_BLENDER_FILMIC";
    case T::KhronosPbrNeutral: return "TONEMAP_METHOD_PBR_NEUTRAL";
    // None and Linear compile the same code but remain different keys, so each gets a pipeline of
    // its own.
    case T::None:
    case T::Linear: break;
  }
  return "TONEMAP_METHOD_LINEAR";
}

// Example: hue 0.2 with everything else neutral gives 1; hue 0, tint 0.1 and shadows that are not
// neutral give 2 | 4 = 6.
std::uint8_t tonemapping_flags(const render::ColorGrading& g) noexcept {
  std::uint8_t flags = 0;
  // `!(x == 0)` rather than `x != 0`: the same for IEEE floats, spelled so
  // that a NaN visibly counts as set.
  if (!(g.global.hue == 0.0f)) flags |= tonemapping_key_flags::HUE_ROTATE;
  if (!(g.global.temperature == 0.0f) || !(g.global.tint == 0.0f)) flags |= tonemapping_key_flags::WHITE_BALANCE;
  if (!render::is_neutral(g.shadows) || !render::is_neutral(g.midtones) || !render::is_neutral(g.highlights))
    flags |= tonemapping_key_flags::SECTIONAL_COLOR_GRADING;
  return flags;
}

// Multiplication binds tighter than xor, so each step scales the running hash and then mixes in
// one field: 2 followed by a field of 1 gives 2000006 ^ 1 = 2000007. Overflow wraps harmlessly in
// the unsigned type. Collisions cost only time, since equality compares the full key.
std::size_t TonemappingPipelineKeyHash::operator()(const TonemappingPipelineKey& k) const noexcept {
  std::size_t h = std::hash<std::uint32_t>{}(static_cast<std::uint32_t>(k.texture_format));
  for (std::size_t v : {static_cast<std::size_t>(k.deband_dither), static_cast<std::size_t>(k.tonemapping),
                        static_cast<std::size_t>(k.flags)})
    h = h * 1000003u ^ v;
  return h;
}

TonemappingPipelineKey tonemapping_pipeline_key(fw::TextureFormat main_texture_format,
                                                const render::Tonemapping* tonemapping,
                                                const render::DebandDither* dither,
                                                const render::ColorGrading& grading) noexcept {
  // Null pointers stand for absent components and become Disabled and None.
  return TonemappingPipelineKey{main_texture_format, dither ? *dither : render::DebandDither::Disabled,
                                tonemapping ? *tonemapping : render::Tonemapping::None, tonemapping_flags(grading)};
}

gpu_core::shader::ShaderDefs tonemapping_shader_defs(const TonemappingPipelineKey& key) {
  using gpu_core::shader::ShaderDef;
  using gpu_core::shader::ShaderDefValue;
  gpu_core::shader::ShaderDefs defs = {
      {"TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", ShaderDefValue::uint32(TONEMAPPING_LUT_TEXTURE_BINDING)},
      {"TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", ShaderDefValue::uint32(TONEMAPPING_LUT_SAMPLER_BINDING)},
  };
  // Adds a definition with the value true; a feature that is off gets no definition at all rather
  // than a false one.
  auto on = [&](std::string_view name) { defs.push_back(ShaderDef{std::string(name), ShaderDefValue::boolean(true)}); };
  if (key.deband_dither == render::DebandDither::Enabled) on("DEBAND_DITHER");
  if (key.flags & tonemapping_key_flags::HUE_ROTATE) on("HUE_ROTATE");
  if (key.flags & tonemapping_key_flags::WHITE_BALANCE) on("WHITE_BALANCE");
  if (key.flags & tonemapping_key_flags::SECTIONAL_COLOR_GRADING) on("SECTIONAL_COLOR_GRADING");
  // Exactly one method definition is added per key. Example: AgX with flags 5 and no dither gives
  // the two slots, HUE_ROTATE, SECTIONAL_COLOR_GRADING and TONEMAP_METHOD_AGX.
  on(tonemapping_method_define(key.tonemapping));
  return defs;
}

fw::SamplerDescriptor tonemapping_source_sampler() { return fw::SamplerDescriptor{}; }

}  // namespace kelvo::render_passes
