#pragma once
// A character's hair choice as the haircut systems read it, and the values
// they actually use: every number is clamped to its working range and a
// value that is not finite falls back to a fixed default, so a bad setting
// from the game never reaches the groom or the material.

#include <array>
#include <string>

namespace kelvo::digitaltwin::hair {

struct WardrobeHair {
  // A catalogue identifier (see `wardrobe_hair::haircut_style`).
  std::string haircut = "textured-crop";
  // Scale of the catalogue length.
  float length = 1.0f;
  // sRGB r, g, b.
  std::array<float, 3> color{0.19f, 0.12f, 0.092f};
  float sheen = 0.55f;
  // Selects the female scalp chart when set.
  bool female = false;

  // Length scale clamped to 0.65..1.45; 1.0 when not finite.
  float used_length() const noexcept;
  // Each channel clamped to 0.015..1; 0.2 when not finite.
  std::array<float, 3> used_color() const noexcept;
  // Clamped to 0..1; 0.55 when not finite.
  float used_sheen() const noexcept;
};

}  // namespace kelvo::digitaltwin::hair
