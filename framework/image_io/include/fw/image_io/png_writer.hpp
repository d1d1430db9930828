#pragma once
// PNG output of 8-bit four-channel images: test pictures, screenshots and
// tool previews. Only mip 0 of a single-layer 2D image is written.
//
// Formats: Rgba8Unorm, Rgba8UnormSrgb, Bgra8Unorm, Bgra8UnormSrgb. The sRGB
// twins carry the sRGB chunk (perceptual intent) so viewers do not apply a
// second transfer curve; unorm images carry no colour chunk. BGRA texels are
// swapped to RGBA by libpng while rows are written, so the image is never
// copied. Any other format is refused with its name in the message.
//
// Cost: one deflate pass (zlib level 6 by default) over the texels.
// Failure: a PngWriteError; the file form writes through the platform's
// atomic write, so a failed write leaves no partial file at the path.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/scene/image.hpp"

namespace fw {

enum class PngWriteErrorKind : std::uint8_t {
  NoData,             // the image has no data (taken, or a render target)
  UnsupportedFormat,  // not one of the four 8-bit RGBA/BGRA formats
  UnsupportedShape,   // not 2D, more than one layer, or zero-sized
  EncodeFailed,       // libpng stopped
  WriteFailed,        // the file could not be written
};

struct PngWriteError {
  PngWriteErrorKind kind;
  std::string message;
};

struct PngWriteOptions {
  // zlib level, 0 (store) to 9 (smallest).
  int compression_level = 6;
};

// The whole PNG file in memory.
Expected<std::vector<std::uint8_t>, PngWriteError> encode_png(const Image& image, const PngWriteOptions& options = {});

// encode_png, then an atomic write to `path` (parent folders created).
Expected<void, PngWriteError> write_png(const Image& image, const std::filesystem::path& path,
                                        const PngWriteOptions& options = {});

}  // namespace fw
