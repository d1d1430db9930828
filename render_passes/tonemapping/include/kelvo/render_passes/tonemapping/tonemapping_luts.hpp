#pragma once
// The three built-in lookup tables (KTX2 with Zstandard supercompression,
// compiled into the program) and the images made from them. Their values are
// analytic stand-ins for the three transforms (monotone per channel, in
// [0, 1], black for the smallest encoded input); sizes, formats and input
// encodings are the real ones.

#include <cstdint>
#include <span>
#include <string_view>

#include "fw/asset/handle.hpp"
#include "fw/gpu_types/descriptors.hpp"
#include "fw/image_io/image_format.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/render/view/tonemapping.hpp"

namespace kelvo::render_passes {

// Main-world resource, copied into the render world whenever it changes.
struct TonemappingLuts {
  fw::Handle<fw::Image> blender_filmic;   // 64³ Rgba16Float
  fw::Handle<fw::Image> agx;              // 32³ Rgba16Float
  fw::Handle<fw::Image> tony_mc_mapface;  // 48³ Rgb9e5Ufloat
};

enum class BuiltinLut : std::uint8_t { BlenderFilmic, Agx, TonyMcMapface };

// The embedded KTX2 bytes of one table.
std::span<const std::uint8_t> builtin_lut_bytes(BuiltinLut table) noexcept;

inline constexpr std::string_view TONEMAPPING_LUT_SAMPLER_LABEL = "Tonemapping LUT sampler";

// Linear filtering on every level, clamp-to-edge on all three axes.
fw::SamplerDescriptor tonemapping_lut_sampler();

// Decodes one table: its own format and size, not sRGB, kept in both worlds,
// sampled with tonemapping_lut_sampler. A table that fails to decode stops
// the program (the built-in ones always decode).
fw::Image setup_tonemapping_lut_image(std::span<const std::uint8_t> bytes, fw::ImageFormat image_type);

// The table a method binds: TonyMcMapface and BlenderFilmic their own, every
// other method agx (sampled only by AgX; the others bind it to fill the
// layout).
const fw::Handle<fw::Image>& lut_for_method(const TonemappingLuts& luts, render::Tonemapping method) noexcept;

}  // namespace kelvo::render_passes
