/*
 * Translates the engine's texture formats into Vulkan's terms: the format itself, and the aspects
 * that views and barriers of such an image have to name. Both functions are pure lookups without
 * shared state, so they can be called in any order. They work independently: the first is a fixed
 * table, while the second derives its answer from the format's facts and never consults the table.
 */
#include "formats.hpp"

namespace kelvo::gpu_core::vulkan {

// The mapping cannot be inverted, since Depth24Plus and Depth32Float give the same Vulkan format.
// Callers that need the engine's format must keep it themselves.
VkFormat vk_format(TextureFormat format) {
  using F = TextureFormat;
  switch (format) {
    case F::R8Unorm: return VK_FORMAT_R8_UNORM;
    case F::R8Snorm: return VK_FORMAT_R8_SNORM;
    case F::R8Uint: return VK_FORMAT_R8_UINT;
    case F::R8Sint: return VK_FORMAT_R8_SINT;
    case F::R16Uint: return VK_FORMAT_R16_UINT;
    case F::R16Sint: return VK_FORMAT_R16_SINT;
    case F::R16Unorm: return VK_FORMAT_R16_UNORM;
    case F::R16Snorm: return VK_FORMAT_R16_SNORM;
    case F::R16Float: return VK_FORMAT_R16_SFLOAT;
    case F::Rg8Unorm: return VK_FORMAT_R8G8_UNORM;
    case F::Rg8Snorm: return VK_FORMAT_R8G8_SNORM;
    case F::Rg8Uint: return VK_FORMAT_R8G8_UINT;
    case F::Rg8Sint: return VK_FORMAT_R8G8_SINT;
    case F::R32Uint: return VK_FORMAT_R32_UINT;
    case F::R32Sint: return VK_FORMAT_R32_SINT;
    case F::R32Float: return VK_FORMAT_R32_SFLOAT;
    case F::Rg16Uint: return VK_FORMAT_R16G16_UINT;
    case F::Rg16Sint: return VK_FORMAT_R16G16_SINT;
    case F::Rg16Unorm: return VK_FORMAT_R16G16_UNORM;
    case F::Rg16Snorm: return VK_FORMAT_R16G16_SNORM;
    case F::Rg16Float: return VK_FORMAT_R16G16_SFLOAT;
    case F::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case F::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case F::Rgba8Snorm: return VK_FORMAT_R8G8B8A8_SNORM;
    case F::Rgba8Uint: return VK_FORMAT_R8G8B8A8_UINT;
    case F::Rgba8Sint: return VK_FORMAT_R8G8B8A8_SINT;
    case F::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case F::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    // Vulkan names packed formats from the highest bit down, so the letters look reversed: in the
    // A2B10G10R10 case below red takes the lowest 10 bits and alpha the top 2, which is the order
    // Rgb10a2 lists from the low end.
    case F::Rgb9e5Ufloat: return VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
    case F::Rgb10a2Uint: return VK_FORMAT_A2B10G10R10_UINT_PACK32;
    case F::Rgb10a2Unorm: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case F::Rg11b10Ufloat: return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case F::R64Uint: return VK_FORMAT_R64_UINT;
    case F::Rg32Uint: return VK_FORMAT_R32G32_UINT;
    case F::Rg32Sint: return VK_FORMAT_R32G32_SINT;
    case F::Rg32Float: return VK_FORMAT_R32G32_SFLOAT;
    case F::Rgba16Uint: return VK_FORMAT_R16G16B16A16_UINT;
    case F::Rgba16Sint: return VK_FORMAT_R16G16B16A16_SINT;
    case F::Rgba16Unorm: return VK_FORMAT_R16G16B16A16_UNORM;
    case F::Rgba16Snorm: return VK_FORMAT_R16G16B16A16_SNORM;
    case F::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case F::Rgba32Uint: return VK_FORMAT_R32G32B32A32_UINT;
    case F::Rgba32Sint: return VK_FORMAT_R32G32B32A32_SINT;
    case F::Rgba32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case F::Stencil8: return VK_FORMAT_S8_UINT;
    case F::Depth16Unorm: return VK_FORMAT_D16_UNORM;
    // The host layout keeps these as a 32-bit float, as D32 holds them.
    case F::Depth24Plus: return VK_FORMAT_D32_SFLOAT;
    case F::Depth24PlusStencil8: return VK_FORMAT_D24_UNORM_S8_UINT;
    case F::Depth32Float: return VK_FORMAT_D32_SFLOAT;
    case F::Depth32FloatStencil8: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    // The RGBA variant keeps BC1's one-bit alpha; Vulkan's RGB variant would read the transparent
    // texels as opaque.
    case F::Bc1RgbaUnorm: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case F::Bc1RgbaUnormSrgb: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case F::Bc2RgbaUnorm: return VK_FORMAT_BC2_UNORM_BLOCK;
    case F::Bc2RgbaUnormSrgb: return VK_FORMAT_BC2_SRGB_BLOCK;
    case F::Bc3RgbaUnorm: return VK_FORMAT_BC3_UNORM_BLOCK;
    case F::Bc3RgbaUnormSrgb: return VK_FORMAT_BC3_SRGB_BLOCK;
    case F::Bc4RUnorm: return VK_FORMAT_BC4_UNORM_BLOCK;
    case F::Bc4RSnorm: return VK_FORMAT_BC4_SNORM_BLOCK;
    case F::Bc5RgUnorm: return VK_FORMAT_BC5_UNORM_BLOCK;
    case F::Bc5RgSnorm: return VK_FORMAT_BC5_SNORM_BLOCK;
    case F::Bc6hRgbUfloat: return VK_FORMAT_BC6H_UFLOAT_BLOCK;
    case F::Bc6hRgbFloat: return VK_FORMAT_BC6H_SFLOAT_BLOCK;
    case F::Bc7RgbaUnorm: return VK_FORMAT_BC7_UNORM_BLOCK;
    case F::Bc7RgbaUnormSrgb: return VK_FORMAT_BC7_SRGB_BLOCK;
    case F::Etc2Rgb8Unorm: return VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK;
    case F::Etc2Rgb8UnormSrgb: return VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK;
    case F::Etc2Rgb8A1Unorm: return VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK;
    case F::Etc2Rgb8A1UnormSrgb: return VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK;
    case F::Etc2Rgba8Unorm: return VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK;
    case F::Etc2Rgba8UnormSrgb: return VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK;
    case F::EacR11Unorm: return VK_FORMAT_EAC_R11_UNORM_BLOCK;
    case F::EacR11Snorm: return VK_FORMAT_EAC_R11_SNORM_BLOCK;
    case F::EacRg11Unorm: return VK_FORMAT_EAC_R11G11_UNORM_BLOCK;
    case F::EacRg11Snorm: return VK_FORMAT_EAC_R11G11_SNORM_BLOCK;
    case F::Astc4x4Unorm: return VK_FORMAT_ASTC_4x4_UNORM_BLOCK;
    case F::Astc4x4UnormSrgb: return VK_FORMAT_ASTC_4x4_SRGB_BLOCK;
    // Any format without a case above ends here. VK_FORMAT_UNDEFINED is the only sign of it, so a
    // caller has to test for that value before creating an image or a view. A new format needs its
    // own case, as the default keeps the compiler from warning about a missing one.
    default: return VK_FORMAT_UNDEFINED;
  }
}

// Builds the mask from the format's facts: depth is 0x2 and stencil 0x4, so a format with both
// gives 0x6. A stencil-only format gives 0x4 alone.
VkImageAspectFlags vk_aspects(TextureFormat format) {
  const FormatFacts f = format_facts(format);
  VkImageAspectFlags a = 0;
  if (f.has_depth) a |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (f.has_stencil) a |= VK_IMAGE_ASPECT_STENCIL_BIT;
  // Colour is the fallback and is never combined with depth or stencil, so the mask is never
  // empty. The result says nothing about whether vk_format knows the format.
  if (a == 0) a = VK_IMAGE_ASPECT_COLOR_BIT;
  return a;
}

}  // namespace kelvo::gpu_core::vulkan
