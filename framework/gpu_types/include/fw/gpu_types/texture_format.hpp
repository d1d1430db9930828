#pragma once
// Texture formats and what the rest of the engine needs to know about them:
// block size, bytes per block, channels, colour space and how shaders sample
// them. Plain values, no device. This is the one definition: the GPU core and
// the front end name the same enum, so nothing converts formats.
// Enumerator numbers follow the order below from R8Unorm = 0; sRGB twins
// directly follow their linear format.
//
// Depth24Plus, the combined depth-stencil formats, NV12 and P010 have no single
// copy size: their layout is the driver's. block_copy_size reports none for
// them unless one aspect with a defined layout is asked for.

#include <cstdint>
#include <optional>
#include <string_view>

namespace fw {

enum class TextureFormat : std::uint16_t {
  R8Unorm,
  R8Snorm,
  R8Uint,
  R8Sint,
  R16Uint,
  R16Sint,
  R16Unorm,
  R16Snorm,
  R16Float,
  Rg8Unorm,
  Rg8Snorm,
  Rg8Uint,
  Rg8Sint,
  R32Uint,
  R32Sint,
  R32Float,
  Rg16Uint,
  Rg16Sint,
  Rg16Unorm,
  Rg16Snorm,
  Rg16Float,
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Rgba8Snorm,
  Rgba8Uint,
  Rgba8Sint,
  Bgra8Unorm,
  Bgra8UnormSrgb,
  Rgb9e5Ufloat,
  Rgb10a2Uint,
  Rgb10a2Unorm,
  Rg11b10Ufloat,
  R64Uint,
  Rg32Uint,
  Rg32Sint,
  Rg32Float,
  Rgba16Uint,
  Rgba16Sint,
  Rgba16Unorm,
  Rgba16Snorm,
  Rgba16Float,
  Rgba32Uint,
  Rgba32Sint,
  Rgba32Float,
  Stencil8,
  Depth16Unorm,
  Depth24Plus,
  Depth24PlusStencil8,
  Depth32Float,
  Depth32FloatStencil8,
  NV12,
  P010,
  Bc1RgbaUnorm,
  Bc1RgbaUnormSrgb,
  Bc2RgbaUnorm,
  Bc2RgbaUnormSrgb,
  Bc3RgbaUnorm,
  Bc3RgbaUnormSrgb,
  Bc4RUnorm,
  Bc4RSnorm,
  Bc5RgUnorm,
  Bc5RgSnorm,
  Bc6hRgbUfloat,
  Bc6hRgbFloat,
  Bc7RgbaUnorm,
  Bc7RgbaUnormSrgb,
  Etc2Rgb8Unorm,
  Etc2Rgb8UnormSrgb,
  Etc2Rgb8A1Unorm,
  Etc2Rgb8A1UnormSrgb,
  Etc2Rgba8Unorm,
  Etc2Rgba8UnormSrgb,
  EacR11Unorm,
  EacR11Snorm,
  EacRg11Unorm,
  EacRg11Snorm,
  Astc4x4Unorm,
  Astc4x4UnormSrgb,
  Astc4x4Hdr,
  Astc5x4Unorm,
  Astc5x4UnormSrgb,
  Astc5x4Hdr,
  Astc5x5Unorm,
  Astc5x5UnormSrgb,
  Astc5x5Hdr,
  Astc6x5Unorm,
  Astc6x5UnormSrgb,
  Astc6x5Hdr,
  Astc6x6Unorm,
  Astc6x6UnormSrgb,
  Astc6x6Hdr,
  Astc8x5Unorm,
  Astc8x5UnormSrgb,
  Astc8x5Hdr,
  Astc8x6Unorm,
  Astc8x6UnormSrgb,
  Astc8x6Hdr,
  Astc8x8Unorm,
  Astc8x8UnormSrgb,
  Astc8x8Hdr,
  Astc10x5Unorm,
  Astc10x5UnormSrgb,
  Astc10x5Hdr,
  Astc10x6Unorm,
  Astc10x6UnormSrgb,
  Astc10x6Hdr,
  Astc10x8Unorm,
  Astc10x8UnormSrgb,
  Astc10x8Hdr,
  Astc10x10Unorm,
  Astc10x10UnormSrgb,
  Astc10x10Hdr,
  Astc12x10Unorm,
  Astc12x10UnormSrgb,
  Astc12x10Hdr,
  Astc12x12Unorm,
  Astc12x12UnormSrgb,
  Astc12x12Hdr,
};

enum class TextureAspect : std::uint8_t { All, StencilOnly, DepthOnly, Plane0, Plane1, Plane2 };

enum class TextureSampleKind : std::uint8_t { Float, Depth, Sint, Uint };

struct TextureSampleType {
  TextureSampleKind kind = TextureSampleKind::Float;
  bool filterable = true;  // Float only
  friend constexpr bool operator==(TextureSampleType, TextureSampleType) = default;
};

// Device features that change what a format can do.
struct TextureFormatFeatures {
  // 32-bit float formats become filterable.
  bool float32_filterable = false;
};

namespace detail {
enum class FormatClass : std::uint8_t { Float, UnfilterableFloat32, Uint, Sint, Depth, DepthStencil, Stencil, Planar };
struct TextureFormatInfo {
  std::string_view name;
  std::uint8_t block_width, block_height;
  std::uint8_t block_copy_size;  // 0: none for the whole texture
  std::uint8_t components;
  bool srgb;
  FormatClass cls;
};
const TextureFormatInfo& texture_format_info(TextureFormat f) noexcept;
}  // namespace detail

std::string_view to_string(TextureFormat f) noexcept;

// Texel block size in texels: (1, 1) for uncompressed formats.
struct BlockDimensions {
  std::uint32_t width = 1, height = 1;
  friend constexpr bool operator==(BlockDimensions, BlockDimensions) = default;
};
BlockDimensions block_dimensions(TextureFormat f) noexcept;
// Bytes per block for copies of the given aspect; none where the layout is
// not defined (see above) or the aspect does not exist in the format.
std::optional<std::uint32_t> block_copy_size(TextureFormat f, TextureAspect aspect = TextureAspect::All) noexcept;
// Bytes per texel of an uncompressed format with a defined layout.
std::optional<std::uint32_t> pixel_size(TextureFormat f) noexcept;
// Channels of the aspect (depth and stencil count one each).
std::uint8_t components(TextureFormat f, TextureAspect aspect = TextureAspect::All) noexcept;
bool is_srgb(TextureFormat f) noexcept;
bool is_compressed(TextureFormat f) noexcept;
bool is_depth_stencil_format(TextureFormat f) noexcept;
bool has_depth_aspect(TextureFormat f) noexcept;
bool has_stencil_aspect(TextureFormat f) noexcept;
// How a shader samples the aspect; none when it cannot be sampled (All of a
// combined depth-stencil format, planar formats without a plane).
std::optional<TextureSampleType> sample_type(TextureFormat f, std::optional<TextureAspect> aspect = std::nullopt,
                                             TextureFormatFeatures features = {}) noexcept;
// The sRGB twin of a format and back; the format itself when it has none.
TextureFormat add_srgb_suffix(TextureFormat f) noexcept;
TextureFormat remove_srgb_suffix(TextureFormat f) noexcept;

}  // namespace fw
