/*
 * Holds an image's pixel bytes beside the descriptor that says how to read them, with texel
 * access, resizing, conversion and hand-over of the bytes. Sizes and offsets derive from one
 * per-level byte count, and colour access, resizing and conversion all reach texels through the
 * same bounds-checked lookup. The descriptor and the bytes must be changed together, as each
 * offset is computed from the descriptor. Bytes may be absent, which is a normal state; once they
 * have been taken, however, the methods that call `check_data` end in a fatal error.
 */
#include "fw/scene/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fw/core/fatal.hpp"

namespace fw {

ImageSampler ImageSampler::linear() {
  SamplerDescriptor d;
  d.mag_filter = d.min_filter = d.mipmap_filter = FilterMode::Linear;
  return descriptor(d);
}
// Sets no filter, so the result depends on the defaults of `SamplerDescriptor`.
ImageSampler ImageSampler::nearest() { return descriptor(SamplerDescriptor{}); }

// One opaque white texel, so a default image is already complete: four bytes for a 1 by 1
// four-channel format. The factories below start from it and replace size, format and data.
Image::Image() {
  texture_descriptor.size = {1, 1, 1};
  texture_descriptor.format = TextureFormat::Rgba8UnormSrgb;
  texture_descriptor.usage = texture_usages::TEXTURE_BINDING | texture_usages::COPY_DST;
  data = std::vector<std::uint8_t>{255, 255, 255, 255};
}

// Tells bytes that were taken from bytes that were absent from the start; the latter, as in a
// target texture, passes.
void Image::check_data() const {
  if (taken_) fatal(std::string(EXTRACTED_TEXT));
}

namespace {
// Bytes of one mip level of one layer, counted in whole blocks so that compressed formats work: a
// 12 by 12 level in 4 by 4 blocks of 8 bytes takes 3 * 3 * 8 = 72. A format without a copy size
// counts as 0.
std::uint64_t level_bytes(const TextureDescriptor& d, std::uint32_t mip) {
  const Extent3d e = d.size.mip_level_size(mip, d.dimension).physical_size(d.format);
  const BlockDimensions b = block_dimensions(d.format);
  const std::uint64_t block = block_copy_size(d.format).value_or(0);
  // The same field means depth in a 3D texture and layers otherwise. `layer_count` handles the
  // other case, so neither is counted twice.
  const std::uint64_t depth = d.dimension == TextureDimension::D3 ? e.depth_or_array_layers : 1;
  return std::uint64_t(e.width / b.width) * (e.height / b.height) * depth * block;
}
std::uint32_t layer_count(const TextureDescriptor& d) {
  return d.dimension == TextureDimension::D3 ? 1 : d.size.depth_or_array_layers;
}
}  // namespace

// A 4 by 4 texture of 4-byte texels with 3 mips and 2 layers needs (64 + 16 + 4) * 2 = 168 bytes.
std::uint64_t Image::expected_data_size() const {
  std::uint64_t per_layer = 0;
  for (std::uint32_t m = 0; m < texture_descriptor.mip_level_count; ++m) per_layer += level_bytes(texture_descriptor, m);
  return per_layer * layer_count(texture_descriptor);
}

// Layer-major data holds all mips of layer 0, then those of layer 1; the other order holds all
// layers of mip 0 first. For that 4 by 4 texture, mip 1 of layer 1 starts at 84 + 64 = 148 in the
// first order and at 64 * 2 + 16 = 144 in the second.
std::uint64_t Image::mip_layer_offset(std::uint32_t mip, std::uint32_t layer) const {
  const auto& d = texture_descriptor;
  const std::uint32_t layers = layer_count(d);
  std::uint64_t off = 0;
  if (data_order == TextureDataOrder::LayerMajor) {
    std::uint64_t per_layer = 0;
    for (std::uint32_t m = 0; m < d.mip_level_count; ++m) per_layer += level_bytes(d, m);
    off = per_layer * layer;
    for (std::uint32_t m = 0; m < mip; ++m) off += level_bytes(d, m);
  } else {
    for (std::uint32_t m = 0; m < mip; ++m) off += level_bytes(d, m) * layers;
    off += level_bytes(d, mip) * layer;
  }
  return off;
}

Image Image::create(Extent3d size, TextureDimension dimension, std::vector<std::uint8_t> bytes, TextureFormat format,
                    RenderAssetUsages usage, std::uint32_t mip_level_count) {
  Image img;
  img.texture_descriptor.size = size;
  img.texture_descriptor.dimension = dimension;
  img.texture_descriptor.format = format;
  img.texture_descriptor.mip_level_count = mip_level_count;
  img.asset_usage = usage;
  // The descriptor has to be filled in before this check. The format is tested separately because
  // one without a copy size has an expected size of 0, which empty data would match.
  if (!block_copy_size(format) || bytes.size() != img.expected_data_size()) {
    fatal("Pixel data, size and format have to match");
  }
  img.data = std::move(bytes);
  return img;
}

Image Image::new_fill(Extent3d size, TextureDimension dimension, std::span<const std::uint8_t> pixel,
                      TextureFormat format, RenderAssetUsages usage) {
  const auto texel = pixel_size(format);
  // Block-compressed formats have no single-texel size and end here too, as does a pixel of the
  // wrong length.
  if (!texel || pixel.size() != *texel) fatal("Fill data must be a whole texel of the format");
  Image img;
  img.texture_descriptor.size = size;
  img.texture_descriptor.dimension = dimension;
  img.texture_descriptor.format = format;
  img.asset_usage = usage;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(img.expected_data_size());
  while (bytes.size() < img.expected_data_size()) bytes.insert(bytes.end(), pixel.begin(), pixel.end());
  img.data = std::move(bytes);
  return img;
}

Image Image::new_target_texture(std::uint32_t width, std::uint32_t height, TextureFormat format) {
  Image img;
  img.texture_descriptor.size = {width, height, 1};
  img.texture_descriptor.format = format;
  img.texture_descriptor.usage =
      texture_usages::TEXTURE_BINDING | texture_usages::COPY_DST | texture_usages::RENDER_ATTACHMENT;
  // The contents come from rendering, so no bytes are kept. Pixel lookups then return nullopt, and
  // `resize` changes just the descriptor.
  img.data.reset();
  img.copy_on_resize = true;
  return img;
}

// Finds the bytes of one texel in mip 0; `z` is a depth slice in 3D textures and a layer
// otherwise. The span points into `data` and dangles once that vector is replaced, as `resize`
// does.
std::optional<std::span<std::uint8_t>> Image::pixel_bytes_mut(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  check_data();
  const auto texel = pixel_size(texture_descriptor.format);
  if (!texel || !data) return std::nullopt;
  const Extent3d s = texture_descriptor.size;
  if (x >= s.width || y >= s.height || z >= s.depth_or_array_layers) return std::nullopt;
  std::uint64_t off;
  if (texture_descriptor.dimension == TextureDimension::D3) {
    // In a 4 by 4 by 4 volume of 4-byte texels, (1, 2, 3) is texel (3 * 4 + 2) * 4 + 1 = 57, at
    // byte 228. Widening z first keeps the product in 64 bits.
    off = ((std::uint64_t(z) * s.height + y) * s.width + x) * *texel;
  } else {
    off = mip_layer_offset(0, z) + (std::uint64_t(y) * s.width + x) * *texel;
  }
  // The coordinates fit the descriptor, but the bytes may still be shorter than it calls for.
  if (off + *texel > data->size()) return std::nullopt;
  return std::span<std::uint8_t>(data->data() + off, *texel);
}

std::optional<std::span<const std::uint8_t>> Image::pixel_bytes(std::uint32_t x, std::uint32_t y,
                                                                 std::uint32_t z) const {
  // Casting const away is sound because the other overload writes nothing itself, and the span is
  // made const again before it is returned.
  auto r = const_cast<Image*>(this)->pixel_bytes_mut(x, y, z);
  if (!r) return std::nullopt;
  return std::span<const std::uint8_t>(r->data(), r->size());
}

namespace {
float unorm8(std::uint8_t v) { return v / 255.0f; }
// Clamps first, so out-of-range colours saturate instead of wrapping, then rounds to the nearest
// step: 0.5 * 255 = 127.5 becomes 128.
std::uint8_t to_unorm8(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
float unorm16(const std::uint8_t* p) {
  std::uint16_t v;
  // Copied rather than cast, because the byte pointer need not be aligned for the wider type. The
  // bytes are read in the host's order.
  std::memcpy(&v, p, 2);
  return v / 65535.0f;
}
float f32(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

Expected<Color, TextureAccessError> Image::get_color_at(std::uint32_t x, std::uint32_t y) const {
  if (texture_descriptor.dimension != TextureDimension::D2)
    return unexpected(TextureAccessError{TextureAccessErrorKind::WrongDimension});
  // Comes before the lookup, so an image whose bytes were taken reports `NoData` here instead of
  // reaching the fatal check.
  if (!data) return unexpected(TextureAccessError{TextureAccessErrorKind::NoData});
  auto px = pixel_bytes(x, y);
  if (!px) {
    // The lookup returns nullopt for several reasons; asking for the texel size again separates an
    // unsupported format from a bad coordinate.
    if (!pixel_size(texture_descriptor.format))
      return unexpected(TextureAccessError{TextureAccessErrorKind::UnsupportedTextureFormat});
    return unexpected(TextureAccessError{TextureAccessErrorKind::OutOfBounds});
  }
  const std::uint8_t* p = px->data();
  switch (texture_descriptor.format) {
    case TextureFormat::Rgba8Unorm:
      return Color(LinearRgba{unorm8(p[0]), unorm8(p[1]), unorm8(p[2]), unorm8(p[3])});
    case TextureFormat::Rgba8UnormSrgb:
      // The stored sRGB values are wrapped as `Srgba` without decoding; wrapping them as linear
      // would make the colour too bright.
      return Color(Srgba{unorm8(p[0]), unorm8(p[1]), unorm8(p[2]), unorm8(p[3])});
    case TextureFormat::Bgra8Unorm:
      // Blue is stored first, so red is read from byte 2 and blue from byte 0.
      return Color(LinearRgba{unorm8(p[2]), unorm8(p[1]), unorm8(p[0]), unorm8(p[3])});
    case TextureFormat::Bgra8UnormSrgb:
      return Color(Srgba{unorm8(p[2]), unorm8(p[1]), unorm8(p[0]), unorm8(p[3])});
    case TextureFormat::R8Unorm:
      // A single channel is read back as opaque grey.
      return Color(LinearRgba{unorm8(p[0]), unorm8(p[0]), unorm8(p[0]), 1.0f});
    case TextureFormat::Rg8Unorm:
      return Color(LinearRgba{unorm8(p[0]), unorm8(p[1]), 0.0f, 1.0f});
    case TextureFormat::R16Unorm:
      return Color(LinearRgba{unorm16(p), unorm16(p), unorm16(p), 1.0f});
    case TextureFormat::Rgba16Unorm:
      return Color(LinearRgba{unorm16(p), unorm16(p + 2), unorm16(p + 4), unorm16(p + 6)});
    case TextureFormat::R32Float:
      return Color(LinearRgba{f32(p), f32(p), f32(p), 1.0f});
    case TextureFormat::Rgba32Float:
      return Color(LinearRgba{f32(p), f32(p + 4), f32(p + 8), f32(p + 12)});
    default:
      return unexpected(TextureAccessError{TextureAccessErrorKind::UnsupportedTextureFormat});
  }
}

Expected<void, TextureAccessError> Image::set_color_at(std::uint32_t x, std::uint32_t y, Color color) {
  if (texture_descriptor.dimension != TextureDimension::D2)
    return unexpected(TextureAccessError{TextureAccessErrorKind::WrongDimension});
  if (!data) return unexpected(TextureAccessError{TextureAccessErrorKind::NoData});
  auto px = pixel_bytes_mut(x, y);
  if (!px) return unexpected(TextureAccessError{TextureAccessErrorKind::OutOfBounds});
  std::uint8_t* p = px->data();
  // Linear formats store `l` and sRGB formats store `s`; mixing them up would change brightness on
  // a round trip through `get_color_at`.
  const LinearRgba l = color.to_linear();
  const Srgba s = color.to_srgba();
  switch (texture_descriptor.format) {
    case TextureFormat::Rgba8Unorm:
      p[0] = to_unorm8(l.red), p[1] = to_unorm8(l.green), p[2] = to_unorm8(l.blue), p[3] = to_unorm8(l.alpha);
      return {};
    case TextureFormat::Rgba8UnormSrgb:
      p[0] = to_unorm8(s.red), p[1] = to_unorm8(s.green), p[2] = to_unorm8(s.blue), p[3] = to_unorm8(s.alpha);
      return {};
    case TextureFormat::R8Unorm:
      // Green, blue and alpha are dropped, so reading the texel back gives a grey of the red
      // value.
      p[0] = to_unorm8(l.red);
      return {};
    case TextureFormat::Rgba32Float: {
      const float v[4] = {l.red, l.green, l.blue, l.alpha};
      // Floats are written without clamping, so values above 1 survive in this format.
      std::memcpy(p, v, 16);
      return {};
    }
    default:
      return unexpected(TextureAccessError{TextureAccessErrorKind::UnsupportedTextureFormat});
  }
}

// Changes the size and drops all mips but the first. With `copy_on_resize` the overlapping corner
// is kept: going from 4 by 4 to 6 by 2 keeps 4 columns of 2 rows and leaves the rest zero. Without
// it, all bytes become zero.
void Image::resize(Extent3d size) {
  check_data();
  // Rows must be read with the old size and mip count, so the old descriptor is kept together with
  // its bytes.
  Image old = *this;
  texture_descriptor.size = size;
  texture_descriptor.mip_level_count = 1;
  if (!data) return;
  data = std::vector<std::uint8_t>(expected_data_size(), 0);
  const auto texel = pixel_size(texture_descriptor.format);
  if (!copy_on_resize || !texel) return;
  const Extent3d o = old.texture_descriptor.size;
  const std::uint32_t layers = std::min(o.depth_or_array_layers, size.depth_or_array_layers);
  for (std::uint32_t z = 0; z < layers; ++z)
    for (std::uint32_t y = 0; y < std::min(o.height, size.height); ++y) {
      auto src = old.pixel_bytes(0, y, z);
      auto dst = pixel_bytes_mut(0, y, z);
      // Each span covers one texel but marks the start of its row; texels in a row are contiguous,
      // so the shorter of the two widths can be copied at once.
      if (src && dst) std::memcpy(dst->data(), src->data(), std::size_t(std::min(o.width, size.width)) * *texel);
    }
}

// Changes the descriptor and leaves the bytes alone: a 256 by 1536 image split into 6 layers
// becomes 256 by 256 by 6. On error the image is unchanged.
Expected<void, TextureReinterpretationError> Image::reinterpret_stacked_2d_as_array(std::uint32_t layers) {
  check_data();
  auto& d = texture_descriptor;
  if (d.dimension != TextureDimension::D2 || d.size.depth_or_array_layers != 1 || d.mip_level_count != 1)
    return unexpected(TextureReinterpretationError::WrongSize);
  // Testing for zero first keeps the remainder from dividing by zero.
  if (layers == 0 || d.size.height % layers != 0) return unexpected(TextureReinterpretationError::InvalidLayerCount);
  // Rows of stacked squares are already layer after layer in memory.
  d.size = {d.size.width, d.size.height / layers, layers};
  return {};
}

// Goes through `Color` texel by texel, so changing between linear and sRGB formats re-encodes the
// values and keeps the look. Returns nullopt when either format cannot be handled.
std::optional<Image> Image::convert(TextureFormat new_format) const {
  check_data();
  if (texture_descriptor.dimension != TextureDimension::D2 || !data || texture_descriptor.mip_level_count != 1)
    return std::nullopt;
  // Matches the formats `set_color_at` can write; a format added in one place needs adding in the
  // other.
  auto supported = [](TextureFormat f) {
    switch (f) {
      case TextureFormat::Rgba8Unorm:
      case TextureFormat::Rgba8UnormSrgb:
      case TextureFormat::R8Unorm:
      case TextureFormat::Rgba32Float:
        return true;
      default:
        return false;
    }
  };
  if (!supported(new_format)) return std::nullopt;
  const TextureFormat f = texture_descriptor.format;
  // The BGRA formats can be read by `get_color_at` but not written, so they are accepted as a
  // source and not as a target.
  if (!supported(f) && f != TextureFormat::Bgra8Unorm && f != TextureFormat::Bgra8UnormSrgb) return std::nullopt;
  Image out = *this;
  out.texture_descriptor.format = new_format;
  out.data = std::vector<std::uint8_t>(out.expected_data_size(), 0);
  const Extent3d s = size();
  for (std::uint32_t z = 0; z < s.depth_or_array_layers; ++z)
    for (std::uint32_t y = 0; y < s.height; ++y)
      for (std::uint32_t x = 0; x < s.width; ++x) {
        if (z != 0) return std::nullopt;  // arrays: not supported
        auto c = get_color_at(x, y);
        if (!c || !out.set_color_at(x, y, *c)) return std::nullopt;
      }
  return out;
}

// Moves the bytes into the returned image and leaves this one with its descriptor but no data. A
// second call reports `AlreadyTaken`; an image that had no bytes still succeeds once and returns
// none.
Expected<Image, ImageExtractionError> Image::take_gpu_data() {
  if (taken_) return unexpected(ImageExtractionError::AlreadyTaken);
  std::optional<std::vector<std::uint8_t>> bytes = std::move(data);
  // A moved-from optional still holds a value, an emptied vector, so it is reset to read as
  // absent.
  data.reset();
  // Copying after the move avoids duplicating the pixels, and copying before `taken_` is set
  // leaves the returned image usable.
  Image out = *this;
  out.data = std::move(bytes);
  taken_ = true;
  return out;
}

}  // namespace fw
