/*
 * Answers questions about texture formats from one constant table with a row per enumerator.
 * Queries fetch the row through texture_format_info and derive their result from its block size,
 * component count, sRGB flag or class; formats whose aspects differ in layout get explicit cases
 * on top. The sRGB conversions instead step to the neighbouring row, so they depend on the order
 * of the table as well as on its contents. All data is constant, so the functions share no mutable
 * state and can be called in any order.
 */
#include "fw/gpu_types/texture_format.hpp"

#include <array>

namespace fw {

namespace detail {
namespace {
using FC = FormatClass;
// Columns are name, block width, block height, bytes per block, components, sRGB flag and class.
// The row position is the enum value, so a new format must go in at the same place here and in
// TextureFormat, with an sRGB twin right after its linear row. The class decides how the format is
// sampled and which aspects it has.
constexpr std::array<TextureFormatInfo, 118> FORMATS{{
    {"R8Unorm", 1, 1, 1, 1, false, FC::Float},
    {"R8Snorm", 1, 1, 1, 1, false, FC::Float},
    {"R8Uint", 1, 1, 1, 1, false, FC::Uint},
    {"R8Sint", 1, 1, 1, 1, false, FC::Sint},
    {"R16Uint", 1, 1, 2, 1, false, FC::Uint},
    {"R16Sint", 1, 1, 2, 1, false, FC::Sint},
    {"R16Unorm", 1, 1, 2, 1, false, FC::Float},
    {"R16Snorm", 1, 1, 2, 1, false, FC::Float},
    {"R16Float", 1, 1, 2, 1, false, FC::Float},
    {"Rg8Unorm", 1, 1, 2, 2, false, FC::Float},
    {"Rg8Snorm", 1, 1, 2, 2, false, FC::Float},
    {"Rg8Uint", 1, 1, 2, 2, false, FC::Uint},
    {"Rg8Sint", 1, 1, 2, 2, false, FC::Sint},
    {"R32Uint", 1, 1, 4, 1, false, FC::Uint},
    {"R32Sint", 1, 1, 4, 1, false, FC::Sint},
    {"R32Float", 1, 1, 4, 1, false, FC::UnfilterableFloat32},
    {"Rg16Uint", 1, 1, 4, 2, false, FC::Uint},
    {"Rg16Sint", 1, 1, 4, 2, false, FC::Sint},
    {"Rg16Unorm", 1, 1, 4, 2, false, FC::Float},
    {"Rg16Snorm", 1, 1, 4, 2, false, FC::Float},
    {"Rg16Float", 1, 1, 4, 2, false, FC::Float},
    {"Rgba8Unorm", 1, 1, 4, 4, false, FC::Float},
    {"Rgba8UnormSrgb", 1, 1, 4, 4, true, FC::Float},
    {"Rgba8Snorm", 1, 1, 4, 4, false, FC::Float},
    {"Rgba8Uint", 1, 1, 4, 4, false, FC::Uint},
    {"Rgba8Sint", 1, 1, 4, 4, false, FC::Sint},
    {"Bgra8Unorm", 1, 1, 4, 4, false, FC::Float},
    {"Bgra8UnormSrgb", 1, 1, 4, 4, true, FC::Float},
    {"Rgb9e5Ufloat", 1, 1, 4, 3, false, FC::Float},
    {"Rgb10a2Uint", 1, 1, 4, 4, false, FC::Uint},
    {"Rgb10a2Unorm", 1, 1, 4, 4, false, FC::Float},
    {"Rg11b10Ufloat", 1, 1, 4, 3, false, FC::Float},
    {"R64Uint", 1, 1, 8, 1, false, FC::Uint},
    {"Rg32Uint", 1, 1, 8, 2, false, FC::Uint},
    {"Rg32Sint", 1, 1, 8, 2, false, FC::Sint},
    {"Rg32Float", 1, 1, 8, 2, false, FC::UnfilterableFloat32},
    {"Rgba16Uint", 1, 1, 8, 4, false, FC::Uint},
    {"Rgba16Sint", 1, 1, 8, 4, false, FC::Sint},
    {"Rgba16Unorm", 1, 1, 8, 4, false, FC::Float},
    {"Rgba16Snorm", 1, 1, 8, 4, false, FC::Float},
    {"Rgba16Float", 1, 1, 8, 4, false, FC::Float},
    {"Rgba32Uint", 1, 1, 16, 4, false, FC::Uint},
    {"Rgba32Sint", 1, 1, 16, 4, false, FC::Sint},
    {"Rgba32Float", 1, 1, 16, 4, false, FC::UnfilterableFloat32},
    {"Stencil8", 1, 1, 1, 1, false, FC::Stencil},
    {"Depth16Unorm", 1, 1, 2, 1, false, FC::Depth},
    {"Depth24Plus", 1, 1, 0, 1, false, FC::Depth},
    {"Depth24PlusStencil8", 1, 1, 0, 2, false, FC::DepthStencil},
    {"Depth32Float", 1, 1, 4, 1, false, FC::Depth},
    {"Depth32FloatStencil8", 1, 1, 0, 2, false, FC::DepthStencil},
    {"NV12", 1, 1, 0, 3, false, FC::Planar},
    {"P010", 1, 1, 0, 3, false, FC::Planar},
    {"Bc1RgbaUnorm", 4, 4, 8, 4, false, FC::Float},
    {"Bc1RgbaUnormSrgb", 4, 4, 8, 4, true, FC::Float},
    {"Bc2RgbaUnorm", 4, 4, 16, 4, false, FC::Float},
    {"Bc2RgbaUnormSrgb", 4, 4, 16, 4, true, FC::Float},
    {"Bc3RgbaUnorm", 4, 4, 16, 4, false, FC::Float},
    {"Bc3RgbaUnormSrgb", 4, 4, 16, 4, true, FC::Float},
    {"Bc4RUnorm", 4, 4, 8, 1, false, FC::Float},
    {"Bc4RSnorm", 4, 4, 8, 1, false, FC::Float},
    {"Bc5RgUnorm", 4, 4, 16, 2, false, FC::Float},
    {"Bc5RgSnorm", 4, 4, 16, 2, false, FC::Float},
    {"Bc6hRgbUfloat", 4, 4, 16, 3, false, FC::Float},
    {"Bc6hRgbFloat", 4, 4, 16, 3, false, FC::Float},
    {"Bc7RgbaUnorm", 4, 4, 16, 4, false, FC::Float},
    {"Bc7RgbaUnormSrgb", 4, 4, 16, 4, true, FC::Float},
    {"Etc2Rgb8Unorm", 4, 4, 8, 3, false, FC::Float},
    {"Etc2Rgb8UnormSrgb", 4, 4, 8, 3, true, FC::Float},
    {"Etc2Rgb8A1Unorm", 4, 4, 8, 4, false, FC::Float},
    {"Etc2Rgb8A1UnormSrgb", 4, 4, 8, 4, true, FC::Float},
    {"Etc2Rgba8Unorm", 4, 4, 16, 4, false, FC::Float},
    {"Etc2Rgba8UnormSrgb", 4, 4, 16, 4, true, FC::Float},
    {"EacR11Unorm", 4, 4, 8, 1, false, FC::Float},
    {"EacR11Snorm", 4, 4, 8, 1, false, FC::Float},
    {"EacRg11Unorm", 4, 4, 16, 2, false, FC::Float},
    {"EacRg11Snorm", 4, 4, 16, 2, false, FC::Float},
    {"Astc4x4Unorm", 4, 4, 16, 4, false, FC::Float},
    {"Astc4x4UnormSrgb", 4, 4, 16, 4, true, FC::Float},
    {"Astc4x4Hdr", 4, 4, 16, 4, false, FC::Float},
    {"Astc5x4Unorm", 5, 4, 16, 4, false, FC::Float},
    {"Astc5x4UnormSrgb", 5, 4, 16, 4, true, FC::Float},
    {"Astc5x4Hdr", 5, 4, 16, 4, false, FC::Float},
    {"Astc5x5Unorm", 5, 5, 16, 4, false, FC::Float},
    {"Astc5x5UnormSrgb", 5, 5, 16, 4, true, FC::Float},
    {"Astc5x5Hdr", 5, 5, 16, 4, false, FC::Float},
    {"Astc6x5Unorm", 6, 5, 16, 4, false, FC::Float},
    {"Astc6x5UnormSrgb", 6, 5, 16, 4, true, FC::Float},
    {"Astc6x5Hdr", 6, 5, 16, 4, false, FC::Float},
    {"Astc6x6Unorm", 6, 6, 16, 4, false, FC::Float},
    {"Astc6x6UnormSrgb", 6, 6, 16, 4, true, FC::Float},
    {"Astc6x6Hdr", 6, 6, 16, 4, false, FC::Float},
    {"Astc8x5Unorm", 8, 5, 16, 4, false, FC::Float},
    {"Astc8x5UnormSrgb", 8, 5, 16, 4, true, FC::Float},
    {"Astc8x5Hdr", 8, 5, 16, 4, false, FC::Float},
    {"Astc8x6Unorm", 8, 6, 16, 4, false, FC::Float},
    {"Astc8x6UnormSrgb", 8, 6, 16, 4, true, FC::Float},
    {"Astc8x6Hdr", 8, 6, 16, 4, false, FC::Float},
    {"Astc8x8Unorm", 8, 8, 16, 4, false, FC::Float},
    {"Astc8x8UnormSrgb", 8, 8, 16, 4, true, FC::Float},
    {"Astc8x8Hdr", 8, 8, 16, 4, false, FC::Float},
    {"Astc10x5Unorm", 10, 5, 16, 4, false, FC::Float},
    {"Astc10x5UnormSrgb", 10, 5, 16, 4, true, FC::Float},
    {"Astc10x5Hdr", 10, 5, 16, 4, false, FC::Float},
    {"Astc10x6Unorm", 10, 6, 16, 4, false, FC::Float},
    {"Astc10x6UnormSrgb", 10, 6, 16, 4, true, FC::Float},
    {"Astc10x6Hdr", 10, 6, 16, 4, false, FC::Float},
    {"Astc10x8Unorm", 10, 8, 16, 4, false, FC::Float},
    {"Astc10x8UnormSrgb", 10, 8, 16, 4, true, FC::Float},
    {"Astc10x8Hdr", 10, 8, 16, 4, false, FC::Float},
    {"Astc10x10Unorm", 10, 10, 16, 4, false, FC::Float},
    {"Astc10x10UnormSrgb", 10, 10, 16, 4, true, FC::Float},
    {"Astc10x10Hdr", 10, 10, 16, 4, false, FC::Float},
    {"Astc12x10Unorm", 12, 10, 16, 4, false, FC::Float},
    {"Astc12x10UnormSrgb", 12, 10, 16, 4, true, FC::Float},
    {"Astc12x10Hdr", 12, 10, 16, 4, false, FC::Float},
    {"Astc12x12Unorm", 12, 12, 16, 4, false, FC::Float},
    {"Astc12x12UnormSrgb", 12, 12, 16, 4, true, FC::Float},
    {"Astc12x12Hdr", 12, 12, 16, 4, false, FC::Float},
}};
// Catches a row added or dropped on one side only, as long as Astc12x12Hdr stays the last
// enumerator. It compares counts, not order: two swapped rows would still compile and give both
// formats the wrong data.
static_assert(FORMATS.size() == static_cast<std::size_t>(TextureFormat::Astc12x12Hdr) + 1, "one row per format");
}  // namespace

// The index is not range checked, so f must be a named enumerator and not an arbitrary number cast
// to the enum. The reference points into static data and stays valid for the whole program.
const TextureFormatInfo& texture_format_info(TextureFormat f) noexcept { return FORMATS[static_cast<std::size_t>(f)]; }
}  // namespace detail

using detail::FormatClass;
using detail::texture_format_info;

// The view refers to a string literal in the table, so callers may keep it without copying.
std::string_view to_string(TextureFormat f) noexcept { return texture_format_info(f).name; }

BlockDimensions block_dimensions(TextureFormat f) noexcept {
  const auto& i = texture_format_info(f);
  return {i.block_width, i.block_height};
}

// Formats whose aspects have different sizes are settled in the switch and return from there. The
// rest fall through to the checks below it, which rule out aspects first and then use the size in
// the table.
std::optional<std::uint32_t> block_copy_size(TextureFormat f, TextureAspect aspect) noexcept {
  const auto& i = texture_format_info(f);
  switch (f) {
    case TextureFormat::Depth24PlusStencil8:
      // Only the stencil part has a fixed size, one byte; the depth part is left to the driver and
      // reports none, as does All.
      if (aspect == TextureAspect::StencilOnly) return 1u;
      return std::nullopt;
    case TextureFormat::Depth32FloatStencil8:
      if (aspect == TextureAspect::StencilOnly) return 1u;
      // Depth is a 32-bit float and stencil a single byte, each copied on its own. There is no
      // size that covers both, so All gives none.
      if (aspect == TextureAspect::DepthOnly) return 4u;
      return std::nullopt;
    case TextureFormat::NV12:
      // Plane 0 holds one 8-bit luma sample per texel and plane 1 an interleaved pair of 8-bit
      // chroma samples, hence 1 and 2 bytes.
      if (aspect == TextureAspect::Plane0) return 1u;
      if (aspect == TextureAspect::Plane1) return 2u;
      return std::nullopt;
    case TextureFormat::P010:
      // Same two planes as NV12 but with 16-bit storage per sample, so both sizes double.
      if (aspect == TextureAspect::Plane0) return 2u;
      if (aspect == TextureAspect::Plane1) return 4u;
      return std::nullopt;
    default:
      break;
  }
  // A depth-only format has no stencil to copy. DepthOnly and All continue to the table:
  // Depth16Unorm gives 2 for either.
  if (i.cls == FormatClass::Depth && aspect == TextureAspect::StencilOnly) return std::nullopt;
  if (i.cls == FormatClass::Stencil && aspect == TextureAspect::DepthOnly) return std::nullopt;
  // The planar formats have already returned from the switch, so a plane asked of any format that
  // gets here does not exist.
  if (aspect == TextureAspect::Plane0 || aspect == TextureAspect::Plane1 || aspect == TextureAspect::Plane2) return std::nullopt;
  // Of the rows with size 0, only Depth24Plus gets this far. Without the check a caller would
  // receive 0 as if it were a real byte count.
  if (i.block_copy_size == 0) return std::nullopt;
  return i.block_copy_size;
}

std::optional<std::uint32_t> pixel_size(TextureFormat f) noexcept {
  // A block of a compressed format covers many texels, so its bytes are not a per-texel size:
  // Bc1RgbaUnorm has 8 bytes for 16 texels. For 1x1 blocks the two sizes are equal, and formats
  // without a whole-texture size still give none.
  if (is_compressed(f)) return std::nullopt;
  return block_copy_size(f, TextureAspect::All);
}

std::uint8_t components(TextureFormat f, TextureAspect aspect) noexcept {
  const auto& i = texture_format_info(f);
  // All counts depth and stencil together; a single aspect has one channel.
  if (i.cls == FormatClass::DepthStencil) return aspect == TextureAspect::All ? 2 : 1;
  if (i.cls == FormatClass::Planar) {
    // Luma alone is one channel and the chroma pair two, which add up to the three reported for
    // the whole texture.
    if (aspect == TextureAspect::Plane0) return 1;
    if (aspect == TextureAspect::Plane1) return 2;
    return 3;
  }
  // For the remaining classes the aspect makes no difference to the result.
  return i.components;
}

bool is_srgb(TextureFormat f) noexcept { return texture_format_info(f).srgb; }
bool is_compressed(TextureFormat f) noexcept {
  const auto& i = texture_format_info(f);
  // Either side differing from 1 is enough. Planar formats are listed with 1x1 blocks and so do
  // not count as compressed.
  return i.block_width != 1 || i.block_height != 1;
}
// True when the format has at least one of the two aspects, so Stencil8 counts although it holds
// no depth. Use has_depth_aspect or has_stencil_aspect to tell them apart.
bool is_depth_stencil_format(TextureFormat f) noexcept {
  const auto c = texture_format_info(f).cls;
  return c == FormatClass::Depth || c == FormatClass::DepthStencil || c == FormatClass::Stencil;
}
bool has_depth_aspect(TextureFormat f) noexcept {
  const auto c = texture_format_info(f).cls;
  return c == FormatClass::Depth || c == FormatClass::DepthStencil;
}
bool has_stencil_aspect(TextureFormat f) noexcept {
  const auto c = texture_format_info(f).cls;
  return c == FormatClass::Stencil || c == FormatClass::DepthStencil;
}

// The class picks the answer, and the aspect matters only for depth, stencil and planar formats.
// An unset aspect compares unequal to every named one, so it behaves like All.
std::optional<TextureSampleType> sample_type(TextureFormat f, std::optional<TextureAspect> aspect,
                                             TextureFormatFeatures features) noexcept {
  const auto& i = texture_format_info(f);
  const TextureSampleType depth{TextureSampleKind::Depth, false};
  const TextureSampleType uint{TextureSampleKind::Uint, false};
  switch (i.cls) {
    case FormatClass::Float:
      return TextureSampleType{TextureSampleKind::Float, true};
    case FormatClass::UnfilterableFloat32:
      // 32-bit float formats such as R32Float can be filtered only when the caller passes the
      // device feature; with the default features they are reported as unfilterable. Rgba16Float
      // is in the Float class and does not depend on it.
      return TextureSampleType{TextureSampleKind::Float, features.float32_filterable};
    case FormatClass::Uint:
      return uint;
    case FormatClass::Sint:
      return TextureSampleType{TextureSampleKind::Sint, false};
    case FormatClass::Depth:
      if (aspect == TextureAspect::StencilOnly) return std::nullopt;
      return depth;
    case FormatClass::Stencil:
      if (aspect == TextureAspect::DepthOnly) return std::nullopt;
      // Stencil values are read as unsigned integers, never filtered.
      return uint;
    case FormatClass::DepthStencil:
      if (aspect == TextureAspect::DepthOnly) return depth;
      if (aspect == TextureAspect::StencilOnly) return uint;
      // One view cannot sample depth and stencil together, so the caller has to choose one of
      // them.
      return std::nullopt;
    case FormatClass::Planar:
      // Each plane is sampled as ordinary filterable float data; the texture as a whole has no
      // single sample type.
      if (aspect == TextureAspect::Plane0 || aspect == TextureAspect::Plane1)
        return TextureSampleType{TextureSampleKind::Float, true};
      return std::nullopt;
  }
  // Reached only if the class holds a value outside its enumerators, since each case above
  // returns.
  return std::nullopt;
}

TextureFormat add_srgb_suffix(TextureFormat f) noexcept {
  const auto idx = static_cast<std::size_t>(f);
  const auto& i = texture_format_info(f);
  // A format that is already sRGB is returned as it is. The bound keeps the last row,
  // Astc12x12Hdr, from reading past the table.
  if (i.srgb || idx + 1 >= detail::FORMATS.size()) return f;
  const auto& next = detail::FORMATS[idx + 1];
  // Every sRGB twin directly follows its linear format and has its name + "Srgb".
  if (next.srgb && next.name.substr(0, i.name.size()) == i.name && next.name.size() == i.name.size() + 4)
    return static_cast<TextureFormat>(idx + 1);
  // No twin: R8Unorm, for example, is followed by R8Snorm, which is not sRGB. Rgba8Unorm at index
  // 21 would have matched Rgba8UnormSrgb at 22.
  return f;
}

TextureFormat remove_srgb_suffix(TextureFormat f) noexcept {
  const auto idx = static_cast<std::size_t>(f);
  // Linear formats are returned unchanged. Index 0 has no row before it, and subtracting from it
  // would wrap around.
  if (!texture_format_info(f).srgb || idx == 0) return f;
  // Relies on table order alone, with no name comparison: Bgra8UnormSrgb steps back to Bgra8Unorm.
  // Placing another format between a pair would silently give the wrong result here.
  return static_cast<TextureFormat>(idx - 1);
}

}  // namespace fw
