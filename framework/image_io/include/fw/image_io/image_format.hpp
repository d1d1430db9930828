#pragma once
// The file formats the image loaders read, and the compressed GPU format
// families a device can sample (what a KTX2 file may be handed over in).

#include <cstdint>
#include <optional>
#include <string_view>

#include "fw/gpu_types/flags.hpp"

namespace fw {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Ktx2 };

// "png", "jpg"/"jpeg", "ktx2", ASCII case-insensitive; none for others.
std::optional<ImageFormat> image_format_from_extension(std::string_view extension) noexcept;
std::string_view to_string(ImageFormat f) noexcept;

struct CompressedImageFormatsTag {};
using CompressedImageFormats = Flags<CompressedImageFormatsTag>;
namespace compressed_image_formats {
inline constexpr CompressedImageFormats NONE{0};
inline constexpr CompressedImageFormats ASTC_LDR{1u << 0};
inline constexpr CompressedImageFormats ASTC_HDR{1u << 1};
inline constexpr CompressedImageFormats BC{1u << 2};
inline constexpr CompressedImageFormats ETC2{1u << 3};
}  // namespace compressed_image_formats

}  // namespace fw
