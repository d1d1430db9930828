// Vulkan format numbers of the texture formats a KTX2 file may carry. One
// row per format; the table is searched both ways.

#include <array>

#include "fw/image_io/ktx2.hpp"

namespace fw {

namespace {

// One pairing of a Vulkan format number with a texture format. Both lookups below read the same
// rows, so a pair is written once and the two directions cannot drift apart.
struct VkRow {
  // The numeric value of the VkFormat enumerator, written as a plain integer, so this file needs
  // no Vulkan header.
  std::uint32_t vk;
  TextureFormat format;
};

// ASTC HDR formats live in an extension's number range.
constexpr std::uint32_t ASTC_HDR_BASE = 1000066000;

// Each number and each format appears once, which makes the two lookups exact inverses: 37 gives
// Rgba8Unorm and Rgba8Unorm gives 37. Keep it so when adding rows, because a repeated number would
// hide the later row from texture_format_from_vk, and a repeated format would hide it from
// vk_format_of. The rows are in ascending number order for reading only; the searches do not
// depend on it. The array length is deduced, so a new row needs no other edit. The ASTC HDR rows
// list block sizes in the same order as the 157 to 184 range: offset 4 is 6x6, as is 157 + 2 * 4 =
// 165.
constexpr std::array VK_ROWS{
    VkRow{9, TextureFormat::R8Unorm},
    VkRow{10, TextureFormat::R8Snorm},
    VkRow{13, TextureFormat::R8Uint},
    VkRow{14, TextureFormat::R8Sint},
    VkRow{16, TextureFormat::Rg8Unorm},
    VkRow{17, TextureFormat::Rg8Snorm},
    VkRow{20, TextureFormat::Rg8Uint},
    VkRow{21, TextureFormat::Rg8Sint},
    VkRow{37, TextureFormat::Rgba8Unorm},
    VkRow{38, TextureFormat::Rgba8Snorm},
    VkRow{41, TextureFormat::Rgba8Uint},
    VkRow{42, TextureFormat::Rgba8Sint},
    VkRow{43, TextureFormat::Rgba8UnormSrgb},
    VkRow{44, TextureFormat::Bgra8Unorm},
    VkRow{50, TextureFormat::Bgra8UnormSrgb},
    VkRow{64, TextureFormat::Rgb10a2Unorm},
    VkRow{68, TextureFormat::Rgb10a2Uint},
    VkRow{70, TextureFormat::R16Unorm},
    VkRow{71, TextureFormat::R16Snorm},
    VkRow{74, TextureFormat::R16Uint},
    VkRow{75, TextureFormat::R16Sint},
    VkRow{76, TextureFormat::R16Float},
    VkRow{77, TextureFormat::Rg16Unorm},
    VkRow{78, TextureFormat::Rg16Snorm},
    VkRow{81, TextureFormat::Rg16Uint},
    VkRow{82, TextureFormat::Rg16Sint},
    VkRow{83, TextureFormat::Rg16Float},
    VkRow{91, TextureFormat::Rgba16Unorm},
    VkRow{92, TextureFormat::Rgba16Snorm},
    VkRow{95, TextureFormat::Rgba16Uint},
    VkRow{96, TextureFormat::Rgba16Sint},
    VkRow{97, TextureFormat::Rgba16Float},
    VkRow{98, TextureFormat::R32Uint},
    VkRow{99, TextureFormat::R32Sint},
    VkRow{100, TextureFormat::R32Float},
    VkRow{101, TextureFormat::Rg32Uint},
    VkRow{102, TextureFormat::Rg32Sint},
    VkRow{103, TextureFormat::Rg32Float},
    VkRow{107, TextureFormat::Rgba32Uint},
    VkRow{108, TextureFormat::Rgba32Sint},
    VkRow{109, TextureFormat::Rgba32Float},
    VkRow{110, TextureFormat::R64Uint},
    VkRow{122, TextureFormat::Rg11b10Ufloat},
    VkRow{123, TextureFormat::Rgb9e5Ufloat},
    VkRow{124, TextureFormat::Depth16Unorm},
    VkRow{126, TextureFormat::Depth32Float},
    VkRow{127, TextureFormat::Stencil8},
    VkRow{133, TextureFormat::Bc1RgbaUnorm},
    VkRow{134, TextureFormat::Bc1RgbaUnormSrgb},
    VkRow{135, TextureFormat::Bc2RgbaUnorm},
    VkRow{136, TextureFormat::Bc2RgbaUnormSrgb},
    VkRow{137, TextureFormat::Bc3RgbaUnorm},
    VkRow{138, TextureFormat::Bc3RgbaUnormSrgb},
    VkRow{139, TextureFormat::Bc4RUnorm},
    VkRow{140, TextureFormat::Bc4RSnorm},
    VkRow{141, TextureFormat::Bc5RgUnorm},
    VkRow{142, TextureFormat::Bc5RgSnorm},
    VkRow{143, TextureFormat::Bc6hRgbUfloat},
    VkRow{144, TextureFormat::Bc6hRgbFloat},
    VkRow{145, TextureFormat::Bc7RgbaUnorm},
    VkRow{146, TextureFormat::Bc7RgbaUnormSrgb},
    VkRow{147, TextureFormat::Etc2Rgb8Unorm},
    VkRow{148, TextureFormat::Etc2Rgb8UnormSrgb},
    VkRow{149, TextureFormat::Etc2Rgb8A1Unorm},
    VkRow{150, TextureFormat::Etc2Rgb8A1UnormSrgb},
    VkRow{151, TextureFormat::Etc2Rgba8Unorm},
    VkRow{152, TextureFormat::Etc2Rgba8UnormSrgb},
    VkRow{153, TextureFormat::EacR11Unorm},
    VkRow{154, TextureFormat::EacR11Snorm},
    VkRow{155, TextureFormat::EacRg11Unorm},
    VkRow{156, TextureFormat::EacRg11Snorm},
    VkRow{157, TextureFormat::Astc4x4Unorm},
    VkRow{158, TextureFormat::Astc4x4UnormSrgb},
    VkRow{159, TextureFormat::Astc5x4Unorm},
    VkRow{160, TextureFormat::Astc5x4UnormSrgb},
    VkRow{161, TextureFormat::Astc5x5Unorm},
    VkRow{162, TextureFormat::Astc5x5UnormSrgb},
    VkRow{163, TextureFormat::Astc6x5Unorm},
    VkRow{164, TextureFormat::Astc6x5UnormSrgb},
    VkRow{165, TextureFormat::Astc6x6Unorm},
    VkRow{166, TextureFormat::Astc6x6UnormSrgb},
    VkRow{167, TextureFormat::Astc8x5Unorm},
    VkRow{168, TextureFormat::Astc8x5UnormSrgb},
    VkRow{169, TextureFormat::Astc8x6Unorm},
    VkRow{170, TextureFormat::Astc8x6UnormSrgb},
    VkRow{171, TextureFormat::Astc8x8Unorm},
    VkRow{172, TextureFormat::Astc8x8UnormSrgb},
    VkRow{173, TextureFormat::Astc10x5Unorm},
    VkRow{174, TextureFormat::Astc10x5UnormSrgb},
    VkRow{175, TextureFormat::Astc10x6Unorm},
    VkRow{176, TextureFormat::Astc10x6UnormSrgb},
    VkRow{177, TextureFormat::Astc10x8Unorm},
    VkRow{178, TextureFormat::Astc10x8UnormSrgb},
    VkRow{179, TextureFormat::Astc10x10Unorm},
    VkRow{180, TextureFormat::Astc10x10UnormSrgb},
    VkRow{181, TextureFormat::Astc12x10Unorm},
    VkRow{182, TextureFormat::Astc12x10UnormSrgb},
    VkRow{183, TextureFormat::Astc12x12Unorm},
    VkRow{184, TextureFormat::Astc12x12UnormSrgb},
    VkRow{ASTC_HDR_BASE + 0, TextureFormat::Astc4x4Hdr},
    VkRow{ASTC_HDR_BASE + 1, TextureFormat::Astc5x4Hdr},
    VkRow{ASTC_HDR_BASE + 2, TextureFormat::Astc5x5Hdr},
    VkRow{ASTC_HDR_BASE + 3, TextureFormat::Astc6x5Hdr},
    VkRow{ASTC_HDR_BASE + 4, TextureFormat::Astc6x6Hdr},
    VkRow{ASTC_HDR_BASE + 5, TextureFormat::Astc8x5Hdr},
    VkRow{ASTC_HDR_BASE + 6, TextureFormat::Astc8x6Hdr},
    VkRow{ASTC_HDR_BASE + 7, TextureFormat::Astc8x8Hdr},
    VkRow{ASTC_HDR_BASE + 8, TextureFormat::Astc10x5Hdr},
    VkRow{ASTC_HDR_BASE + 9, TextureFormat::Astc10x6Hdr},
    VkRow{ASTC_HDR_BASE + 10, TextureFormat::Astc10x8Hdr},
    VkRow{ASTC_HDR_BASE + 11, TextureFormat::Astc10x10Hdr},
    VkRow{ASTC_HDR_BASE + 12, TextureFormat::Astc12x10Hdr},
    VkRow{ASTC_HDR_BASE + 13, TextureFormat::Astc12x12Hdr},
};

}  // namespace

// Scans the rows from the top and returns the first match. 1000066004 is ASTC_HDR_BASE + 4 and
// gives Astc6x6Hdr. The search allocates nothing and has nothing to throw, in keeping with
// noexcept.
std::optional<TextureFormat> texture_format_from_vk(std::uint32_t vk_format) noexcept {
  // A linear scan is enough for a table of this size; a binary search would turn the row order
  // into a rule that has to be kept.
  for (const VkRow& r : VK_ROWS)
    if (r.vk == vk_format) return r.format;
  // Numbers without a row end here, such as 0 (VK_FORMAT_UNDEFINED) or 11, which falls in a gap
  // between R8Snorm and R8Uint. The caller has to treat an empty result as an unsupported format,
  // not as a default.
  return std::nullopt;
}

// The reverse search over the same rows: Bgra8UnormSrgb gives 50. Linear and sRGB variants have
// separate rows, so the colour encoding survives a round trip through the number.
std::optional<std::uint32_t> vk_format_of(TextureFormat format) noexcept {
  // Compares the format column and returns the number column, the mirror image of the loop above.
  for (const VkRow& r : VK_ROWS)
    if (r.format == format) return r.vk;
  // A texture format with no row has no number to write, so callers must check before using the
  // value.
  return std::nullopt;
}

}  // namespace fw
