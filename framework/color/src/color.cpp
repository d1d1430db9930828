/*
 * Converts colours between gamma-encoded sRGB, linear RGB, HSL and Oklab, and reads and writes hex
 * strings. sRGB sits between HSL and linear RGB, and linear RGB between sRGB and Oklab, so longer
 * conversions chain the short ones. Color picks its chain from the alternative it holds.
 * Conversions copy alpha through unchanged and do not clamp channels.
 */
#include "fw/color/color.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace fw {

float srgb_to_linear(float c) noexcept {
  // Mirrors the curve for negative input. Without this, negatives would fall into the linear
  // branch below, and -0.5 would give about -0.039 instead of -0.214.
  if (c < 0.0f) return -srgb_to_linear(-c);
  if (c <= 0.04045f) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float c) noexcept {
  if (c < 0.0f) return -linear_to_srgb(-c);
  // The same switch point as in the other direction: 0.04045 / 12.92 is about 0.0031308.
  if (c <= 0.0031308f) return c * 12.92f;
  return 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

std::string to_string(const HexColorError& e) {
  if (e.kind == HexColorError::Kind::Length) return "Invalid hex color length";
  return fmt::format("Invalid hex char '{}'", e.bad);
}

namespace {
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Clamping first keeps the rounded result in 0..255, so the narrowing cast cannot wrap; 0.5 scales
// to 127.5 and rounds to 128.
std::uint8_t to_u8(float v) noexcept { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
}  // namespace

Expected<Srgba, HexColorError> Srgba::hex(std::string_view text) {
  // Strips one '#' only: "##fff" passes the length check as four characters, then fails on the
  // second '#'.
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 3 && text.size() != 4 && text.size() != 6 && text.size() != 8) {
    return unexpected(HexColorError{HexColorError::Kind::Length, 0});
  }
  int d[8] = {};
  for (std::size_t i = 0; i < text.size(); ++i) {
    d[i] = hex_digit(text[i]);
    if (d[i] < 0) return unexpected(HexColorError{HexColorError::Kind::Char, text[i]});
  }
  // Alpha starts at 255, so the 3- and 6-digit forms come out opaque.
  std::uint8_t ch[4] = {0, 0, 0, 255};
  if (text.size() <= 4) {
    // Times 17 repeats the digit: 8 becomes 0x88, or 136.
    for (std::size_t i = 0; i < text.size(); ++i) ch[i] = static_cast<std::uint8_t>(d[i] * 17);
  } else {
    for (std::size_t i = 0; i < text.size() / 2; ++i) ch[i] = static_cast<std::uint8_t>(d[2 * i] * 16 + d[2 * i + 1]);
  }
  return Srgba::rgba_u8(ch[0], ch[1], ch[2], ch[3]);
}

std::string Srgba::to_hex() const {
  // Opacity is judged after rounding, so an alpha of 0.999 becomes 255 and prints only six digits.
  const std::uint8_t a = to_u8(alpha);
  if (a == 255) return fmt::format("#{:02X}{:02X}{:02X}", to_u8(red), to_u8(green), to_u8(blue));
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", to_u8(red), to_u8(green), to_u8(blue), a);
}

LinearRgba Srgba::to_linear() const noexcept {
  return {srgb_to_linear(red), srgb_to_linear(green), srgb_to_linear(blue), alpha};
}
Srgba LinearRgba::to_srgba() const noexcept {
  return {linear_to_srgb(red), linear_to_srgb(green), linear_to_srgb(blue), alpha};
}

Hsla Srgba::to_hsla() const noexcept {
  const float mx = std::max({red, green, blue});
  const float mn = std::min({red, green, blue});
  const float l = (mx + mn) * 0.5f;
  const float d = mx - mn;
  // Greys return early because the hue would divide by zero; for black and white the saturation
  // would too.
  if (d == 0.0f) return {0.0f, 0.0f, l, alpha};
  const float s = d / (1.0f - std::abs(2.0f * l - 1.0f));
  float h;
  if (mx == red) {
    h = 60.0f * std::fmod((green - blue) / d, 6.0f);
  } else if (mx == green) {
    h = 60.0f * ((blue - red) / d + 2.0f);
  } else {
    h = 60.0f * ((red - green) / d + 4.0f);
  }
  // Only the red sector can go negative: (1, 0, 0.5) gives -30, which becomes 330.
  if (h < 0.0f) h += 360.0f;
  return {h, s, l, alpha};
}

Srgba Hsla::to_srgba() const noexcept {
  const float c = (1.0f - std::abs(2.0f * lightness - 1.0f)) * saturation;
  // Wraps any finite hue into 0..360 before splitting it into six sectors; -30 becomes 330, so hp
  // is 5.5.
  const float hp = std::fmod(std::fmod(hue, 360.0f) + 360.0f, 360.0f) / 60.0f;
  const float x = c * (1.0f - std::abs(std::fmod(hp, 2.0f) - 1.0f));
  float r = 0, g = 0, b = 0;
  if (hp < 1) { r = c; g = x; }
  else if (hp < 2) { r = x; g = c; }
  else if (hp < 3) { g = c; b = x; }
  else if (hp < 4) { g = x; b = c; }
  else if (hp < 5) { r = x; b = c; }
  else { r = c; b = x; }
  // Shifts the channels so the midpoint of largest and smallest equals lightness. Hue 330,
  // saturation 1, lightness 0.5 gives c = 1, x = 0.5, m = 0, hence (1, 0, 0.5).
  const float m = lightness - c * 0.5f;
  return {r + m, g + m, b + m, alpha};
}

Oklaba LinearRgba::to_oklaba() const noexcept {
  const float l = 0.4122214708f * red + 0.5363325363f * green + 0.0514459929f * blue;
  const float m = 0.2119034982f * red + 0.6806995451f * green + 0.1073969566f * blue;
  const float s = 0.0883024619f * red + 0.2817188376f * green + 0.6299787005f * blue;
  // cbrt accepts negative input, where pow with a fractional exponent would give NaN, so
  // out-of-range linear colours still convert.
  const float l_ = std::cbrt(l), m_ = std::cbrt(m), s_ = std::cbrt(s);
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_, alpha};
}

LinearRgba Oklaba::to_linear() const noexcept {
  const float l_ = lightness + 0.3963377774f * a + 0.2158037573f * b;
  const float m_ = lightness - 0.1055613458f * a - 0.0638541728f * b;
  const float s_ = lightness - 0.0894841775f * a - 1.2914855480f * b;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
          -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
          -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s, alpha};
}

Oklaba Srgba::to_oklaba() const noexcept { return to_linear().to_oklaba(); }

LinearRgba Color::to_linear() const noexcept {
  return std::visit(
      [](const auto& c) -> LinearRgba {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, LinearRgba>) {
          return c;
        } else if constexpr (std::is_same_v<C, Srgba>) {
          return c.to_linear();
        } else if constexpr (std::is_same_v<C, Hsla>) {
          return c.to_srgba().to_linear();
        } else {
          // Any other alternative must offer a to_linear() that returns LinearRgba.
          return c.to_linear();
        }
      },
      value_);
}

Srgba Color::to_srgba() const noexcept {
  // A stored Srgba comes back bit for bit, and Hsla converts directly; a detour through linear
  // would add rounding error.
  if (const auto* s = std::get_if<Srgba>(&value_)) return *s;
  if (const auto* h = std::get_if<Hsla>(&value_)) return h->to_srgba();
  return to_linear().to_srgba();
}

float Color::alpha() const noexcept {
  return std::visit([](const auto& c) { return c.alpha; }, value_);
}

// Edits a copy in place, so the result stays in the same colour space.
Color Color::with_alpha(float a) const noexcept {
  Color r = *this;
  std::visit([a](auto& c) { c.alpha = a; }, r.value_);
  return r;
}

}  // namespace fw
