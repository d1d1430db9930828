#pragma once
// Bloom and depth of field as cameras carry them. Plain reflected records:
// the passes that draw them come later, so today a camera with either
// looks the same as one without.

#include <cstdint>

#include "fw/math/vec2.hpp"
#include "fw/reflect/math_types.hpp"
#include "fw/reflect/reflect.hpp"

namespace kelvo::lit_renderer {

// How the blurred mips are added back: energy-conserving mixes them in
// (the image keeps its total brightness), additive adds them on top.
enum class BloomCompositeMode : std::uint8_t { EnergyConserving, Additive };
FW_REFLECT_ENUM(BloomCompositeMode, "volmar_post_process::bloom::BloomCompositeMode", EnergyConserving, Additive);

struct Bloom {
  float intensity = 0.15f;
  float low_frequency_boost = 0.7f;
  float low_frequency_boost_curvature = 0.95f;
  float high_pass_frequency = 1.0f;
  float threshold = 0.0f;            // prefilter: brightness below it is not bloomed
  float threshold_softness = 0.0f;   // 0 hard knee .. 1 soft
  BloomCompositeMode composite_mode = BloomCompositeMode::EnergyConserving;
  std::uint32_t max_mip_dimension = 512;
  fw::Vec2 scale{1.0f, 1.0f};
  friend bool operator==(const Bloom&, const Bloom&) = default;
};
FW_REFLECT_STRUCT(Bloom, "volmar_post_process::bloom::Bloom", intensity, low_frequency_boost,
                  low_frequency_boost_curvature, high_pass_frequency, threshold, threshold_softness, composite_mode,
                  max_mip_dimension, scale);

enum class DepthOfFieldMode : std::uint8_t { Bokeh, Gaussian };
FW_REFLECT_ENUM(DepthOfFieldMode, "volmar_post_process::dof::DepthOfFieldMode", Bokeh, Gaussian);

struct DepthOfField {
  DepthOfFieldMode mode = DepthOfFieldMode::Gaussian;
  float focal_distance = 10.0f;                   // world units from the camera
  float sensor_height = 0.01866f;                 // metres
  float aperture_f_stops = 1.0f;
  float max_circle_of_confusion_diameter = 64.0f; // pixels
  float max_depth = 3.4028235e38f;                // beyond it nothing blurs more
  friend bool operator==(const DepthOfField&, const DepthOfField&) = default;
};
FW_REFLECT_STRUCT(DepthOfField, "volmar_post_process::dof::DepthOfField", mode, focal_distance, sensor_height,
                  aperture_f_stops, max_circle_of_confusion_diameter, max_depth);

}  // namespace kelvo::lit_renderer
