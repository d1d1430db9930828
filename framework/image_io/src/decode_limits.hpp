#pragma once
// Size checks shared by the decoders: every product of header fields is
// checked for overflow and against the settings' bound before anything of
// that size is allocated.

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "fw/image_io/image_load_error.hpp"
#include "fw/image_io/image_loader_settings.hpp"

namespace fw::detail {

inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// RGBA8 bytes of a width x height image, or why it is refused.
inline std::optional<ImageLoadError> check_rgba8_size(std::uint64_t width, std::uint64_t height,
                                                     const ImageLoaderSettings& s, const char* what) {
  if (width == 0 || height == 0)
    return ImageLoadError{ImageLoadErrorKind::Malformed, fmt::format("{} declares an empty image", what)};
  if (width > s.max_dimension || height > s.max_dimension)
    return ImageLoadError{ImageLoadErrorKind::TooLarge,
                          fmt::format("{} declares {}x{} texels, more than {} a side", what, width, height,
                                      s.max_dimension)};
  const auto bytes = checked_mul(width * height, 4);
  if (!bytes || *bytes > s.max_decoded_bytes)
    return ImageLoadError{ImageLoadErrorKind::TooLarge,
                          fmt::format("{} of {}x{} texels decodes beyond {} bytes", what, width, height,
                                      s.max_decoded_bytes)};
  return std::nullopt;
}

}  // namespace fw::detail
