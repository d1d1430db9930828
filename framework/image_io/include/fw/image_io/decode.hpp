#pragma once
// Decoding whole files held in memory. Pure functions: no app, no asset
// server; the loader and anyone with bytes built into the program (lookup
// tables) call them alike.
//
// Cost: one pass over the file plus one allocation of the decoded size;
// PNG and JPEG rows go straight into that allocation.
// Failure: an ImageLoadError; never a crash and never an allocation beyond
// ImageLoaderSettings::max_decoded_bytes (plus the decoders' own working
// memory, which libjpeg is told to keep under the same bound).

#include <cstdint>
#include <span>

#include "fw/core/expected.hpp"
#include "fw/image_io/image_load_error.hpp"
#include "fw/image_io/image_loader_settings.hpp"
#include "fw/scene/image.hpp"

namespace fw {

// RGBA8 (sRGB or linear by settings), every bit depth, palette, grey, alpha
// and interlace expanded; 16-bit channels are scaled to 8 bits.
Expected<Image, ImageLoadError> decode_png(std::span<const std::uint8_t> bytes, const ImageLoaderSettings& settings);
// RGBA8 (alpha 255), baseline and progressive, YCbCr and greyscale; EXIF
// orientation is not applied (texels stay in stored order). Any corruption
// warning of the decoder, premature end included, refuses the file.
Expected<Image, ImageLoadError> decode_jpeg(std::span<const std::uint8_t> bytes, const ImageLoaderSettings& settings);
// The container's format, mips, layers and faces (MipMajor order), with no
// transcoding; supercompression none or Zstandard.
Expected<Image, ImageLoadError> decode_ktx2(std::span<const std::uint8_t> bytes, const ImageLoaderSettings& settings);

// Dispatches on `format`, then applies the sampler and asset usage of
// `settings` to the result.
Expected<Image, ImageLoadError> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                             const ImageLoaderSettings& settings);

}  // namespace fw
