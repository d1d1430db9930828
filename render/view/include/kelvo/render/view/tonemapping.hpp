#pragma once
// Per-camera tonemapping settings: the curve that turns the camera's
// high-dynamic-range image into display values, and whether the result is
// dithered against banding. Both are read per view by the tonemapping pass
// and by meshes that tonemap in their own shaders.

#include <cstdint>

#include "fw/reflect/reflect.hpp"

namespace kelvo::render {

// Stored as the variant's index (the shader key packs it).
enum class Tonemapping : std::uint8_t {
  None,                            // no pass at all: no grading, no dither
  Linear,                          // the pass runs with the identity curve
  Reinhard,                        // per channel c / (1 + c); shifts hues
  ReinhardLuminance,               // Reinhard on luminance
  AcesFitted,                      // fitted filmic curve, strong contrast
  AgX,                             // log encoding, then the 32³ table
  SomewhatBoringDisplayTransform,  // analytic, desaturates bright colours
  TonyMcMapface,                   // the 48³ table; the default
  BlenderFilmic,                   // log encoding, then the 64³ table
  KhronosPbrNeutral,               // keeps base colours up to 0.76
};
FW_REFLECT_ENUM(Tonemapping, "volmar_render::view::Tonemapping", None, Linear, Reinhard, ReinhardLuminance, AcesFitted,
                AgX, SomewhatBoringDisplayTransform, TonyMcMapface, BlenderFilmic, KhronosPbrNeutral);

inline constexpr Tonemapping DEFAULT_TONEMAPPING = Tonemapping::TonyMcMapface;

// Whether the method samples a lookup table (the others never bind one in
// their shader code).
constexpr bool uses_lookup_table(Tonemapping t) noexcept {
  return t == Tonemapping::AgX || t == Tonemapping::TonyMcMapface || t == Tonemapping::BlenderFilmic;
}

enum class DebandDither : std::uint8_t { Disabled, Enabled };
FW_REFLECT_ENUM(DebandDither, "volmar_render::view::DebandDither", Disabled, Enabled);

}  // namespace kelvo::render
