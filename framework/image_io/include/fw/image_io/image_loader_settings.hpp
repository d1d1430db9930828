#pragma once
// How an image file becomes an Image: its format (else the extension's),
// colour space, sampler, where it must stay available and the most it may
// decode to.

#include <cstdint>
#include <optional>

#include "fw/gpu_types/render_asset_usages.hpp"
#include "fw/image_io/image_format.hpp"
#include "fw/scene/image.hpp"

namespace fw {

struct ImageLoaderSettings {
  // None: chosen by the file's extension.
  std::optional<ImageFormat> format;
  // PNG and JPEG: Rgba8UnormSrgb when set, Rgba8Unorm when not (data maps,
  // normal maps, lookup tables want linear). KTX2 keeps the container's own
  // format and ignores this: its format already says.
  bool is_srgb = true;
  ImageSampler sampler{};
  RenderAssetUsages asset_usage = RenderAssetUsages::all();
  // Compressed GPU families a KTX2 file may arrive in; a file in another
  // compressed family is refused (Unsupported) instead of handed to a device
  // that cannot sample it. Uncompressed formats are always accepted.
  CompressedImageFormats supported_compressed_formats =
      compressed_image_formats::ASTC_LDR | compressed_image_formats::ASTC_HDR | compressed_image_formats::BC |
      compressed_image_formats::ETC2;
  // Upper bound of the decoded bytes (every mip, layer and face). The
  // decoders check the header against it before allocating, so a 100-byte
  // file claiming 60000 x 60000 texels costs nothing. 1 GiB.
  std::uint64_t max_decoded_bytes = 1ull << 30;
  // Longest side accepted by PNG and JPEG.
  std::uint32_t max_dimension = 16384;
};

}  // namespace fw
