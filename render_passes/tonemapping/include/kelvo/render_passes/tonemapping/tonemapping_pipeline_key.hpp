#pragma once
// The per-view tonemapping pipeline key and what it turns into: the method
// vocabulary (one TONEMAP_METHOD_* definition per method), the grading flags
// read off the view's colour grading, the shader definitions of a key, and
// the sampler the pass reads its source with. Every pipeline that tonemaps
// in its own shader uses the same definitions.

#include <cstdint>
#include <functional>
#include <string_view>

#include "fw/gpu_types/descriptors.hpp"
#include "fw/gpu_types/texture_format.hpp"
#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "kelvo/render/view/color_grading.hpp"
#include "kelvo/render/view/tonemapping.hpp"

namespace kelvo::render_passes {

namespace tonemapping_key_flags {
inline constexpr std::uint8_t HUE_ROTATE = 1;
inline constexpr std::uint8_t WHITE_BALANCE = 2;
inline constexpr std::uint8_t SECTIONAL_COLOR_GRADING = 4;
}  // namespace tonemapping_key_flags

// Where the pass's layout holds the table and its sampler; handed to the
// shader as TONEMAPPING_LUT_TEXTURE_BINDING_INDEX and _SAMPLER_.
inline constexpr std::uint32_t TONEMAPPING_LUT_TEXTURE_BINDING = 3;
inline constexpr std::uint32_t TONEMAPPING_LUT_SAMPLER_BINDING = 4;

// The definition compiled for a method; None and Linear both compile
// "TONEMAP_METHOD_LINEAR".
std::string_view tonemapping_method_define(render::Tonemapping method) noexcept;

// Flags by inequality, so a NaN sets its flag and -0.0 does not: hue ≠ 0;
// temperature or tint ≠ 0; any section not neutral. Exposure,
// post-saturation and the midtones range never set one (the shader applies
// them always).
std::uint8_t tonemapping_flags(const render::ColorGrading& grading) noexcept;

struct TonemappingPipelineKey {
  fw::TextureFormat texture_format = fw::TextureFormat::Rgba8UnormSrgb;
  render::DebandDither deband_dither = render::DebandDither::Disabled;
  render::Tonemapping tonemapping = render::Tonemapping::None;  // a view without the component
  std::uint8_t flags = 0;
  friend bool operator==(const TonemappingPipelineKey&, const TonemappingPipelineKey&) = default;
};

struct TonemappingPipelineKeyHash {
  std::size_t operator()(const TonemappingPipelineKey& k) const noexcept;
};

// The key of one view: its main texture format, its settings (or Disabled
// and None without them) and the flags of the grading it carries.
TonemappingPipelineKey tonemapping_pipeline_key(fw::TextureFormat main_texture_format,
                                                const render::Tonemapping* tonemapping,
                                                const render::DebandDither* dither,
                                                const render::ColorGrading& grading) noexcept;

// In order: the two table slots (unsigned 3 and 4), DEBAND_DITHER when on,
// HUE_ROTATE, WHITE_BALANCE and SECTIONAL_COLOR_GRADING per flag, then the
// method's definition.
gpu_core::shader::ShaderDefs tonemapping_shader_defs(const TonemappingPipelineKey& key);

// The source image's sampler: the device defaults (clamp-to-edge, nearest
// filters, no label).
fw::SamplerDescriptor tonemapping_source_sampler();

}  // namespace kelvo::render_passes
