// The texels a clear writes: each format's encoding of a clear colour, depth
// or stencil value, and the byte mask of the aspects a clear touches. Pure
// functions, any thread.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

#include "fw/core/fatal.hpp"
#include "global_state.hpp"

namespace kelvo::gpu_core {

namespace {

std::uint16_t to_half(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint32_t sign = (x >> 16) & 0x8000;
  const int exp = static_cast<int>((x >> 23) & 0xFF) - 127 + 15;
  std::uint32_t mant = x & 0x7FFFFF;
  if (std::isnan(f)) return static_cast<std::uint16_t>(sign | 0x7E00);
  if (exp <= 0) return static_cast<std::uint16_t>(sign);
  if (exp >= 31) return static_cast<std::uint16_t>(sign | 0x7C00);
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exp) << 10) | (mant >> 13));
}

double linear_to_srgb(double c) {
  c = std::clamp(c, 0.0, 1.0);
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// `size` bytes of `value`.
TexelBytes filled_texel(std::size_t size, std::byte value) {
  if (size > TexelBytes::MAX) fw::fatal("A texel block is longer than 16 bytes");
  TexelBytes out;
  std::fill_n(out.bytes.begin(), size, value);
  out.size = size;
  return out;
}

template <class T>
void append(TexelBytes& out, T v) {
  static_assert(sizeof(T) <= TexelBytes::MAX);
  if (out.size + sizeof(T) > TexelBytes::MAX) fw::fatal("A clear texel is longer than 16 bytes");
  std::memcpy(out.bytes.data() + out.size, &v, sizeof(T));
  out.size += sizeof(T);
}

// Clear values reach integer texels by one defined rule: NaN is 0, values
// beyond the type's range saturate to its ends, values inside truncate toward
// zero. A plain conversion of NaN or an out-of-range value is undefined.
template <class T>
T saturate_to(double v) {
  constexpr auto lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr auto hi = static_cast<double>(std::numeric_limits<T>::max());
  if (std::isnan(v)) return T{0};
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// A normalised value in 0..1 scaled to 0..max and rounded; NaN is 0.
std::uint32_t unorm(double v, double max) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * max));
}

}  // namespace

TexelBytes encode_clear_texel(TextureFormat format, const Color& color, bool depth, float depth_value, std::uint32_t stencil) {
  TexelBytes out;
  const double c[4] = {color.r, color.g, color.b, color.a};
  auto unorm8 = [](double v) { return static_cast<std::uint8_t>(unorm(v, 255.0)); };
  using F = TextureFormat;
  switch (format) {
    case F::R8Unorm: append(out, unorm8(c[0])); break;
    case F::Rg8Unorm: append(out, unorm8(c[0])); append(out, unorm8(c[1])); break;
    case F::Rgba8Unorm: for (double v : c) append(out, unorm8(v)); break;
    case F::Rgba8UnormSrgb:
      for (int i = 0; i < 3; ++i) append(out, unorm8(linear_to_srgb(c[i])));
      append(out, unorm8(c[3]));
      break;
    case F::Bgra8Unorm: for (int i : {2, 1, 0, 3}) append(out, unorm8(c[i])); break;
    case F::Bgra8UnormSrgb:
      for (int i : {2, 1, 0}) append(out, unorm8(linear_to_srgb(c[i])));
      append(out, unorm8(c[3]));
      break;
    case F::R8Uint: append(out, saturate_to<std::uint8_t>(c[0])); break;
    case F::Rgba8Uint: for (double v : c) append(out, saturate_to<std::uint8_t>(v)); break;
    case F::R16Float: append(out, to_half(static_cast<float>(c[0]))); break;
    case F::Rg16Float: for (int i = 0; i < 2; ++i) append(out, to_half(static_cast<float>(c[i]))); break;
    case F::Rgba16Float: for (double v : c) append(out, to_half(static_cast<float>(v))); break;
    // One packed word: red in bits 0-9, green 10-19, blue 20-29, alpha 30-31.
    case F::Rgb10a2Unorm:
      append(out, static_cast<std::uint32_t>(unorm(c[0], 1023.0) | (unorm(c[1], 1023.0) << 10) |
                                             (unorm(c[2], 1023.0) << 20) | (unorm(c[3], 3.0) << 30)));
      break;
    case F::Rgb10a2Uint: {
      // Each field saturates to its own width.
      auto field = [](double v, std::uint32_t max) { return std::min(saturate_to<std::uint32_t>(v), max); };
      append(out, static_cast<std::uint32_t>(field(c[0], 1023u) | (field(c[1], 1023u) << 10) | (field(c[2], 1023u) << 20) |
                                             (field(c[3], 3u) << 30)));
      break;
    }
    case F::R32Float: append(out, static_cast<float>(c[0])); break;
    case F::Rg32Float: for (int i = 0; i < 2; ++i) append(out, static_cast<float>(c[i])); break;
    case F::Rgba32Float: for (double v : c) append(out, static_cast<float>(v)); break;
    case F::R32Uint: append(out, saturate_to<std::uint32_t>(c[0])); break;
    case F::R32Sint: append(out, saturate_to<std::int32_t>(c[0])); break;
    case F::Rg32Uint: for (int i = 0; i < 2; ++i) append(out, saturate_to<std::uint32_t>(c[i])); break;
    case F::Rgba32Uint: for (double v : c) append(out, saturate_to<std::uint32_t>(v)); break;
    case F::Depth32Float:
    case F::Depth24Plus: append(out, depth ? depth_value : 0.0f); break;
    case F::Depth16Unorm: append(out, static_cast<std::uint16_t>(unorm(depth_value, 65535.0))); break;
    case F::Stencil8: append(out, static_cast<std::uint8_t>(stencil)); break;
    case F::Depth24PlusStencil8: {
      const std::uint32_t d = unorm(depth_value, 16777215.0);
      append(out, static_cast<std::uint32_t>(d | (stencil << 24)));
      break;
    }
    case F::Depth32FloatStencil8:
      append(out, depth_value);
      append(out, static_cast<std::uint32_t>(stencil & 0xFF));
      break;
    default: {
      // Formats the software back end does not encode clear to zero.
      out = filled_texel(format_facts(format).block_bytes, std::byte{0});
    }
  }
  return out;
}

TexelBytes clear_write_mask(TextureFormat format, bool depth, bool stencil) {
  const FormatFacts f = format_facts(format);
  TexelBytes mask = filled_texel(f.block_bytes, std::byte{0xFF});
  if (!(f.has_depth && f.has_stencil)) return mask;
  // Combined texels: depth in the low 24 bits and stencil in the top byte
  // (Depth24PlusStencil8), or a 32-bit float then a 32-bit word whose low
  // byte is the stencil (Depth32FloatStencil8).
  const std::size_t depth_bytes = format == TextureFormat::Depth24PlusStencil8 ? 3 : 4;
  const std::size_t stencil_byte = format == TextureFormat::Depth24PlusStencil8 ? 3 : 4;
  std::fill(mask.bytes.begin(), mask.bytes.end(), std::byte{0});
  if (depth) std::fill_n(mask.bytes.begin(), depth_bytes, std::byte{0xFF});
  if (stencil) mask.bytes[stencil_byte] = std::byte{0xFF};
  return mask;
}

}  // namespace kelvo::gpu_core
