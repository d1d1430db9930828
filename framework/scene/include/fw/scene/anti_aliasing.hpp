#pragma once
// Post-process anti-aliasing settings of a camera, as plain data. Rendering
// them is the work of a platform package; these records only say what a
// camera asks for.

#include <cstdint>

namespace fw {

enum class Sensitivity : std::uint8_t { Low, Medium, High, Ultra, Extreme };

// Fast approximate anti-aliasing.
struct Fxaa {
  bool enabled = true;
  Sensitivity edge_threshold = Sensitivity::High;
  Sensitivity edge_threshold_min = Sensitivity::High;
  bool operator==(const Fxaa&) const = default;
};

enum class SmaaPreset : std::uint8_t { Low, Medium, High, Ultra };

// Subpixel morphological anti-aliasing.
struct Smaa {
  SmaaPreset preset = SmaaPreset::High;
  bool operator==(const Smaa&) const = default;
};

// Temporal anti-aliasing; `reset` drops the history on the next frame.
struct TemporalAntiAliasing {
  bool reset = true;
  bool operator==(const TemporalAntiAliasing&) const = default;
};

}  // namespace fw
