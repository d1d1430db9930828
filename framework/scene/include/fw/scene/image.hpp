#pragma once
// Images: one buffer for all mips and layers, a texture descriptor that says
// how to read it, and sampler settings. An asset; handles come with the
// asset module.
//
// Data layout: LayerMajor is layer 0 mip 0, layer 0 mip 1, ..., layer 1 mip
// 0...; MipMajor is mip 0 of every layer, then mip 1 of every layer. Compressed
// formats store whole blocks, so sizes round up to the block size per mip.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/core/expected.hpp"
#include "fw/gpu_types/descriptors.hpp"
#include "fw/gpu_types/render_asset_usages.hpp"

namespace fw {

enum class TextureDataOrder : std::uint8_t { LayerMajor, MipMajor };

// Sampler settings of an image: the app's default, or its own.
struct ImageSampler {
  std::variant<std::monostate, SamplerDescriptor> value;  // monostate: Default
  static ImageSampler default_sampler() { return {}; }
  static ImageSampler descriptor(SamplerDescriptor d) { return {std::move(d)}; }
  static ImageSampler linear();
  static ImageSampler nearest();
  bool is_default() const noexcept { return std::holds_alternative<std::monostate>(value); }
  friend bool operator==(const ImageSampler&, const ImageSampler&) = default;
};

enum class TextureAccessErrorKind : std::uint8_t { OutOfBounds, UnsupportedTextureFormat, WrongDimension, NoData };
struct TextureAccessError {
  TextureAccessErrorKind kind;
  friend bool operator==(const TextureAccessError&, const TextureAccessError&) = default;
};

enum class TextureReinterpretationError : std::uint8_t {
  WrongSize,    // not 2D, or not one layer
  InvalidLayerCount,  // height not a multiple of the layer count
};

enum class ImageExtractionError : std::uint8_t { AlreadyTaken };

struct Image {
  static constexpr std::string_view EXTRACTED_TEXT =
      "Image has been extracted to RenderWorld. To access the data, the image `asset_usage` must include "
      "`MAIN_WORLD`";

  std::optional<std::vector<std::uint8_t>> data;
  TextureDataOrder data_order = TextureDataOrder::LayerMajor;
  TextureDescriptor texture_descriptor{};
  ImageSampler sampler{};
  std::optional<TextureViewDescriptor> texture_view_descriptor;
  RenderAssetUsages asset_usage{};
  // Keep the old contents (top-left) when a render-target image is resized.
  bool copy_on_resize = false;

  Image();
  // Fatal "Pixel data, size and format have to match" when data.size() is
  // not the size of every mip level and layer the descriptor implies.
  static Image create(Extent3d size, TextureDimension dimension, std::vector<std::uint8_t> data,
                      TextureFormat format, RenderAssetUsages usage, std::uint32_t mip_level_count = 1);
  // Every texel of mip 0 set to `pixel` (which must be one texel of the
  // format: fatal "Fill data must be a whole texel of the format").
  static Image new_fill(Extent3d size, TextureDimension dimension, std::span<const std::uint8_t> pixel,
                        TextureFormat format, RenderAssetUsages usage);
  // A texture with no data yet (render targets), usages for drawing into it.
  static Image new_target_texture(std::uint32_t width, std::uint32_t height, TextureFormat format);

  std::uint32_t width() const noexcept { return texture_descriptor.size.width; }
  std::uint32_t height() const noexcept { return texture_descriptor.size.height; }
  Extent3d size() const noexcept { return texture_descriptor.size; }
  float aspect_ratio() const noexcept { return float(width()) / float(height()); }
  bool is_compressed() const noexcept { return fw::is_compressed(texture_descriptor.format); }

  // Bytes of every mip level and layer the descriptor implies.
  std::uint64_t expected_data_size() const;
  // Byte offset of (mip, layer) in `data` under data_order.
  std::uint64_t mip_layer_offset(std::uint32_t mip, std::uint32_t layer) const;

  // The bytes of texel (x, y, z) of mip 0, layer z for 2D arrays.
  std::optional<std::span<const std::uint8_t>> pixel_bytes(std::uint32_t x, std::uint32_t y, std::uint32_t z = 0) const;
  std::optional<std::span<std::uint8_t>> pixel_bytes_mut(std::uint32_t x, std::uint32_t y, std::uint32_t z = 0);
  // Reads RGBA8 (linear or sRGB), BGRA8, R8, Rg8, R16/Rgba16 unorm and
  // R32/Rgba32 float texels.
  Expected<Color, TextureAccessError> get_color_at(std::uint32_t x, std::uint32_t y) const;
  Expected<void, TextureAccessError> set_color_at(std::uint32_t x, std::uint32_t y, Color color);

  // New size for mip 0; keeps the top-left contents when copy_on_resize,
  // else zero-fills. Mips beyond 0 are dropped (mip_level_count becomes 1).
  void resize(Extent3d size);
  // A 2D image of `layers` stacked equal squares becomes a 2D array.
  Expected<void, TextureReinterpretationError> reinterpret_stacked_2d_as_array(std::uint32_t layers);
  // Converts between Rgba8Unorm / Rgba8UnormSrgb / Bgra8* / R8Unorm /
  // Rgba32Float; none for other pairs.
  std::optional<Image> convert(TextureFormat new_format) const;

  // Moves the data out, keeping the descriptors; later data access is fatal.
  Expected<Image, ImageExtractionError> take_gpu_data();
  bool data_taken() const noexcept { return taken_; }

private:
  void check_data() const;
  bool taken_ = false;
};

// The sampler images with ImageSampler::Default use (a resource).
struct DefaultImageSampler {
  SamplerDescriptor descriptor;
};

}  // namespace fw
