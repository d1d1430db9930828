#pragma once
// Colours in four spaces and the conversions between them. Srgba is what
// artists type (gamma-encoded, IEC 61966-2-1); LinearRgba is what shading
// adds and multiplies; Hsla is for pickers; Oklaba is perceptual and mixes
// without the muddy midpoints of sRGB. Alpha is never gamma-encoded.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fw/core/expected.hpp"
#include "fw/math/vec4.hpp"

namespace fw {

// IEC 61966-2-1 transfer functions on one channel. Negative inputs are
// mirrored so that out-of-gamut values survive a round trip.
float srgb_to_linear(float encoded) noexcept;
float linear_to_srgb(float linear) noexcept;

struct HexColorError {
  enum class Kind : std::uint8_t { Length, Char } kind = Kind::Length;
  char bad = 0;  // for Char
  friend bool operator==(const HexColorError&, const HexColorError&) = default;
};
std::string to_string(const HexColorError& e);

struct LinearRgba;
struct Hsla;
struct Oklaba;

struct Srgba {
  float red = 0.0f, green = 0.0f, blue = 0.0f, alpha = 1.0f;

  static constexpr Srgba rgb(float r, float g, float b) noexcept { return {r, g, b, 1.0f}; }
  static constexpr Srgba rgb_u8(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
    return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f};
  }
  static constexpr Srgba rgba_u8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
  }
  // "RGB", "RGBA", "RRGGBB" or "RRGGBBAA", with or without a leading '#'.
  static Expected<Srgba, HexColorError> hex(std::string_view text);
  // "#RRGGBB" when opaque, else "#RRGGBBAA"; channels clamped to 0..1 and
  // rounded to the nearest step.
  std::string to_hex() const;

  LinearRgba to_linear() const noexcept;
  Hsla to_hsla() const noexcept;
  Oklaba to_oklaba() const noexcept;

  static const Srgba WHITE, BLACK, NONE;
  friend constexpr bool operator==(const Srgba&, const Srgba&) = default;
};

struct LinearRgba {
  float red = 0.0f, green = 0.0f, blue = 0.0f, alpha = 1.0f;

  static constexpr LinearRgba rgb(float r, float g, float b) noexcept { return {r, g, b, 1.0f}; }
  Srgba to_srgba() const noexcept;
  Oklaba to_oklaba() const noexcept;
  constexpr Vec4 to_vec4() const noexcept { return {red, green, blue, alpha}; }
  // Relative luminance (Rec. 709 weights).
  constexpr float luminance() const noexcept { return red * 0.2126f + green * 0.7152f + blue * 0.0722f; }

  static const LinearRgba WHITE, BLACK, NONE;
  friend constexpr bool operator==(const LinearRgba&, const LinearRgba&) = default;
};

struct Hsla {
  float hue = 0.0f;  // degrees, 0..360
  float saturation = 0.0f, lightness = 0.0f, alpha = 1.0f;
  Srgba to_srgba() const noexcept;
  friend constexpr bool operator==(const Hsla&, const Hsla&) = default;
};

struct Oklaba {
  float lightness = 0.0f, a = 0.0f, b = 0.0f, alpha = 1.0f;
  LinearRgba to_linear() const noexcept;
  friend constexpr bool operator==(const Oklaba&, const Oklaba&) = default;
};

inline constexpr Srgba Srgba::WHITE{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Srgba Srgba::BLACK{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Srgba Srgba::NONE{0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr LinearRgba LinearRgba::WHITE{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr LinearRgba LinearRgba::BLACK{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr LinearRgba LinearRgba::NONE{0.0f, 0.0f, 0.0f, 0.0f};

// A colour in whichever space it was given; converted on use.
class Color {
public:
  constexpr Color() noexcept : value_(LinearRgba::WHITE) {}
  constexpr Color(Srgba c) noexcept : value_(c) {}
  constexpr Color(LinearRgba c) noexcept : value_(c) {}
  constexpr Color(Hsla c) noexcept : value_(c) {}
  constexpr Color(Oklaba c) noexcept : value_(c) {}

  static constexpr Color srgb(float r, float g, float b) noexcept { return Srgba{r, g, b, 1.0f}; }
  static constexpr Color srgba(float r, float g, float b, float a) noexcept { return Srgba{r, g, b, a}; }
  static constexpr Color srgb_u8(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
    return Srgba::rgb_u8(r, g, b);
  }
  static constexpr Color linear_rgb(float r, float g, float b) noexcept { return LinearRgba{r, g, b, 1.0f}; }
  static constexpr Color linear_rgba(float r, float g, float b, float a) noexcept { return LinearRgba{r, g, b, a}; }
  static constexpr Color hsl(float h, float s, float l) noexcept { return Hsla{h, s, l, 1.0f}; }
  static constexpr Color oklab(float l, float a, float b) noexcept { return Oklaba{l, a, b, 1.0f}; }

  LinearRgba to_linear() const noexcept;
  Srgba to_srgba() const noexcept;
  float alpha() const noexcept;
  Color with_alpha(float a) const noexcept;

  const std::variant<Srgba, LinearRgba, Hsla, Oklaba>& value() const noexcept { return value_; }
  friend constexpr bool operator==(const Color&, const Color&) = default;

  static const Color WHITE, BLACK, NONE;

private:
  std::variant<Srgba, LinearRgba, Hsla, Oklaba> value_;
};

inline constexpr Color Color::WHITE{Srgba::WHITE};
inline constexpr Color Color::BLACK{Srgba::BLACK};
inline constexpr Color Color::NONE{Srgba::NONE};

}  // namespace fw
