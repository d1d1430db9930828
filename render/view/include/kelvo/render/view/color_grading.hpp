#pragma once
// Per-camera colour grading: whole-image settings and three tonal sections
// (shadows, midtones, highlights) blended by the average channel level. The
// defaults change nothing. The view uniform carries it to the shader as the
// 160-byte GPU record (white balance already turned into a matrix).

#include <cstdint>

#include "fw/reflect/reflect.hpp"

namespace kelvo::render {

// A half-open range of f32, reflected as one value: applying anything but
// another range to it is a type mismatch.
struct F32Range {
  float start = 0.0f;
  float end = 0.0f;
  friend bool operator==(const F32Range&, const F32Range&) = default;
};
FW_REFLECT_OPAQUE(F32Range, "core::ops::Range<f32>");

struct ColorGradingGlobal {
  float exposure = 0.0f;     // stops, added before the curve
  float temperature = 0.0f;  // subtracted from the white point's x chromaticity
  float tint = 0.0f;         // added to the white point's y chromaticity
  float hue = 0.0f;          // radians
  float post_saturation = 1.0f;
  F32Range midtones_range{0.2f, 0.7f};  // average-channel levels
};
FW_REFLECT_STRUCT(ColorGradingGlobal, "volmar_render::view::ColorGradingGlobal", exposure, temperature, tint, hue,
                  post_saturation, midtones_range);

struct ColorGradingSection {
  float saturation = 1.0f;
  float contrast = 1.0f;
  float gamma = 1.0f;
  float gain = 1.0f;
  float lift = 0.0f;
};
FW_REFLECT_STRUCT(ColorGradingSection, "volmar_render::view::ColorGradingSection", saturation, contrast, gamma, gain,
                  lift);
// Built from a reflected value only when all five fields are there.
FW_REFLECT_COMPLETE(ColorGradingSection);

struct ColorGrading {
  ColorGradingGlobal global;
  ColorGradingSection shadows;
  ColorGradingSection midtones;
  ColorGradingSection highlights;
};
FW_REFLECT_STRUCT(ColorGrading, "volmar_render::view::ColorGrading", global, shadows, midtones, highlights);

// Every one of the 22 values equals the default (exact comparison, so a NaN
// anywhere makes it non-default).
bool is_default(const ColorGrading& grading) noexcept;
// Saturation, contrast, gamma and gain 1, lift 0 (NaN counts as different).
bool is_neutral(const ColorGradingSection& section) noexcept;

}  // namespace kelvo::render
