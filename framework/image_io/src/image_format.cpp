/*
 * Maps file extensions to image formats and formats to short names, with no shared state.
 */
#include "fw/image_io/image_format.hpp"

#include <cctype>
#include <string>

namespace fw {

std::optional<ImageFormat> image_format_from_extension(std::string_view extension) noexcept {
  std::string e;
  // tolower needs a value in unsigned char range; a plain char above 127 may be negative.
  for (char c : extension) e.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (e == "png") return ImageFormat::Png;
  if (e == "jpg" || e == "jpeg") return ImageFormat::Jpeg;
  if (e == "ktx2") return ImageFormat::Ktx2;
  return std::nullopt;
}

std::string_view to_string(ImageFormat f) noexcept {
  switch (f) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Ktx2: return "ktx2";
  }
  return "?";
}

}  // namespace fw
