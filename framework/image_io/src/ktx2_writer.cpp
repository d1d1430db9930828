// KTX2 writing for tools and test fixtures.

#include <zstd.h>

#include <algorithm>
#include <numeric>

#include "fw/image_io/ktx2.hpp"
#include "ktx2_layout.hpp"

namespace fw {

namespace {

// Khronos data-format colour models of the block-compressed families.
std::uint8_t color_model(TextureFormat f) {
  const std::string_view n = to_string(f);
  if (n.starts_with("Bc1")) return 128;
  if (n.starts_with("Bc2")) return 129;
  if (n.starts_with("Bc3")) return 130;
  if (n.starts_with("Bc4")) return 131;
  if (n.starts_with("Bc5")) return 132;
  if (n.starts_with("Bc6h")) return 133;
  if (n.starts_with("Bc7")) return 134;
  if (n.starts_with("Etc2") || n.starts_with("Eac")) return 161;
  if (n.starts_with("Astc")) return 162;
  return 1;  // RGBSDA
}

std::uint32_t type_size(TextureFormat f) {
  if (is_compressed(f)) return 1;
  switch (f) {
    case TextureFormat::Rgb9e5Ufloat:
    case TextureFormat::Rg11b10Ufloat:
    case TextureFormat::Rgb10a2Uint:
    case TextureFormat::Rgb10a2Unorm:
      return 4;  // packed into one 32-bit word
    default:
      break;
  }
  const std::uint32_t size = pixel_size(f).value_or(1);
  const std::uint32_t channels = std::max<std::uint32_t>(1, components(f));
  return size % channels == 0 ? size / channels : size;
}

std::size_t align_up(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }

// One sample of the basic descriptor: where a channel's bits lie in the
// texel block and which values stand for 0 and 1.
struct DfdSample {
  std::uint16_t bit_offset = 0;
  std::uint8_t bit_length = 0;  // bits - 1
  std::uint8_t channel = 0;     // channel id with the qualifier bits above it
  std::uint32_t lower = 0;
  std::uint32_t upper = 0;
};

constexpr std::uint8_t CHANNEL_RED = 0, CHANNEL_GREEN = 1, CHANNEL_BLUE = 2, CHANNEL_ALPHA = 15;
constexpr std::uint8_t QUALIFIER_LINEAR = 0x10, QUALIFIER_EXPONENT = 0x20, QUALIFIER_SIGNED = 0x40,
                       QUALIFIER_FLOAT = 0x80;
constexpr std::uint32_t F32_ONE = 0x3F800000u, F32_MINUS_ONE = 0xBF800000u;

// Per-channel samples for the formats whose channels lie in plain bit
// fields; one sample over the whole block for the others (block-compressed
// and depth/stencil formats), which readers take as an opaque block.
std::vector<DfdSample> dfd_samples(TextureFormat f) {
  const std::string_view name = to_string(f);
  std::vector<DfdSample> out;
  if (f == TextureFormat::Rgb9e5Ufloat) {
    // Three 9-bit mantissas sharing the 5-bit exponent in bits 27..31. Each
    // channel is a mantissa sample followed by an exponent sample of the
    // same channel; the mantissa's upper value 8448 is 1.0 written as
    // exponent 16 over mantissa 256 ((16 << 9) | 256), the exponent's lower
    // value is its bias 15 and its upper value the largest exponent 31.
    for (std::uint8_t c = 0; c < 3; ++c) {
      out.push_back({static_cast<std::uint16_t>(9 * c), 8, c, 0, 8448});
      out.push_back({27, 4, static_cast<std::uint8_t>(c | QUALIFIER_EXPONENT), 15, 31});
    }
    return out;
  }
  if (f == TextureFormat::Rg11b10Ufloat) {
    // Unsigned small floats without a sign bit: 11, 11 and 10 bits.
    out.push_back({0, 10, CHANNEL_RED | QUALIFIER_FLOAT, 0, F32_ONE});
    out.push_back({11, 10, CHANNEL_GREEN | QUALIFIER_FLOAT, 0, F32_ONE});
    out.push_back({22, 9, CHANNEL_BLUE | QUALIFIER_FLOAT, 0, F32_ONE});
    return out;
  }
  if (f == TextureFormat::Rgb10a2Unorm || f == TextureFormat::Rgb10a2Uint) {
    const bool norm = f == TextureFormat::Rgb10a2Unorm;
    for (std::uint8_t c = 0; c < 3; ++c) out.push_back({static_cast<std::uint16_t>(10 * c), 9, c, 0, norm ? 1023u : 1u});
    out.push_back({30, 1, CHANNEL_ALPHA, 0, norm ? 3u : 1u});
    return out;
  }
  const std::uint32_t block_bits = 8 * block_copy_size(f).value_or(0);
  const bool plain = !is_compressed(f) && !is_depth_stencil_format(f) && f != TextureFormat::NV12 &&
                     f != TextureFormat::P010 && f != TextureFormat::R64Uint && block_bits > 0;
  if (!plain) {
    out.push_back({0, static_cast<std::uint8_t>(std::clamp<std::uint32_t>(block_bits, 1, 256) - 1), 0, 0, 0xFFFFFFFFu});
    return out;
  }
  const std::uint8_t count = components(f);
  const std::uint32_t bits = block_bits / count;
  const std::uint8_t rgba[4] = {CHANNEL_RED, CHANNEL_GREEN, CHANNEL_BLUE, CHANNEL_ALPHA};
  const std::uint8_t bgra[4] = {CHANNEL_BLUE, CHANNEL_GREEN, CHANNEL_RED, CHANNEL_ALPHA};
  const std::uint8_t* order = name.starts_with("Bgra") ? bgra : rgba;
  const bool is_float = name.ends_with("Float");
  const bool is_snorm = name.ends_with("Snorm");
  const bool is_sint = name.ends_with("Sint");
  const bool is_uint = name.ends_with("Uint");
  const std::uint32_t max_unsigned = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
  const std::uint32_t max_signed = (1u << (bits - 1)) - 1u;
  for (std::uint8_t c = 0; c < count; ++c) {
    DfdSample s;
    s.bit_offset = static_cast<std::uint16_t>(bits * c);
    s.bit_length = static_cast<std::uint8_t>(bits - 1);
    s.channel = order[c];
    if (is_float) {
      s.channel |= QUALIFIER_FLOAT | QUALIFIER_SIGNED;
      s.lower = F32_MINUS_ONE;
      s.upper = F32_ONE;
    } else if (is_snorm) {
      s.channel |= QUALIFIER_SIGNED;
      s.lower = static_cast<std::uint32_t>(-static_cast<std::int32_t>(max_signed));
      s.upper = max_signed;
    } else if (is_sint) {
      s.channel |= QUALIFIER_SIGNED;
      s.lower = 0xFFFFFFFFu;  // -1
      s.upper = 1;
    } else if (is_uint) {
      s.upper = 1;
    } else {
      s.upper = max_unsigned;
    }
    // sRGB encodes colour only; alpha stays linear.
    if (order[c] == CHANNEL_ALPHA && is_srgb(f)) s.channel |= QUALIFIER_LINEAR;
    out.push_back(s);
  }
  return out;
}

// Where each level may start: packed levels on whole texel blocks and
// 4-byte words (lcm of the two), supercompressed levels anywhere. Padding
// beyond this makes strict readers refuse the file.
std::size_t level_alignment(TextureFormat f, bool supercompressed) {
  if (supercompressed) return 1;
  const std::size_t block = block_copy_size(f).value_or(1);
  return std::lcm(block, std::size_t{4});
}

}  // namespace

std::string_view to_string(Ktx2WriteError e) noexcept {
  switch (e) {
    case Ktx2WriteError::NoData: return "the image has no data";
    case Ktx2WriteError::UnsupportedFormat: return "the image's format has no Vulkan format number";
    case Ktx2WriteError::UnsupportedScheme: return "only no supercompression and Zstandard are written";
    case Ktx2WriteError::CompressionFailed: return "Zstandard compression failed";
  }
  return "?";
}

Expected<std::vector<std::uint8_t>, Ktx2WriteError> encode_ktx2(const Image& image, const Ktx2WriteOptions& options) {
  if (!image.data || image.data_taken()) return unexpected(Ktx2WriteError::NoData);
  const TextureDescriptor& d = image.texture_descriptor;
  const auto vk = vk_format_of(d.format);
  if (!vk) return unexpected(Ktx2WriteError::UnsupportedFormat);
  if (options.supercompression != Ktx2Supercompression::None &&
      options.supercompression != Ktx2Supercompression::Zstandard)
    return unexpected(Ktx2WriteError::UnsupportedScheme);

  // Shape in KTX2 terms.
  const auto view = image.texture_view_descriptor ? image.texture_view_descriptor->dimension : std::nullopt;
  const bool cube = view == TextureViewDimension::Cube || view == TextureViewDimension::CubeArray;
  const bool three_d = d.dimension == TextureDimension::D3;
  const std::uint32_t slices = d.size.depth_or_array_layers;
  Ktx2Header h;
  h.vk_format = *vk;
  h.type_size = type_size(d.format);
  h.pixel_width = d.size.width;
  h.pixel_height = d.dimension == TextureDimension::D1 ? 0 : d.size.height;
  h.pixel_depth = three_d ? slices : 0;
  h.face_count = cube ? 6 : 1;
  if (!three_d) {
    const std::uint32_t layers = slices / h.face_count;
    const bool array = view == TextureViewDimension::D2Array || view == TextureViewDimension::CubeArray || layers > 1;
    h.layer_count = array ? layers : 0;
  }
  h.level_count = d.mip_level_count;
  h.supercompression_scheme = static_cast<std::uint32_t>(options.supercompression);
  const std::uint32_t image_layers = three_d ? 1 : slices;  // layers and faces as the image counts them
  const std::uint32_t depth = three_d ? slices : 1;

  // Each level: its layers in order, compressed when asked.
  std::vector<std::vector<std::uint8_t>> levels(d.mip_level_count);
  std::vector<std::uint64_t> raw_sizes(d.mip_level_count);
  for (std::uint32_t l = 0; l < d.mip_level_count; ++l) {
    const std::uint64_t per_layer = detail::ktx2_level_bytes(d.format, d.size.width, d.size.height, depth, l).value_or(0);
    std::vector<std::uint8_t> raw;
    raw.reserve(per_layer * image_layers);
    for (std::uint32_t layer = 0; layer < image_layers; ++layer) {
      const std::uint64_t at = image.mip_layer_offset(l, layer);
      if (at + per_layer > image.data->size()) return unexpected(Ktx2WriteError::NoData);
      raw.insert(raw.end(), image.data->begin() + static_cast<std::ptrdiff_t>(at),
                 image.data->begin() + static_cast<std::ptrdiff_t>(at + per_layer));
    }
    raw_sizes[l] = raw.size();
    if (options.supercompression == Ktx2Supercompression::Zstandard) {
      std::vector<std::uint8_t> packed(ZSTD_compressBound(raw.size()));
      const std::size_t n = ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), options.zstd_level);
      if (ZSTD_isError(n)) return unexpected(Ktx2WriteError::CompressionFailed);
      packed.resize(n);
      levels[l] = std::move(packed);
    } else {
      levels[l] = std::move(raw);
    }
  }

  // The basic descriptor: colour model, primaries, transfer function and
  // one 16-byte sample per channel (or per block).
  const std::vector<DfdSample> samples = dfd_samples(d.format);
  const auto block_bytes = static_cast<std::uint32_t>(24 + 16 * samples.size());
  const std::uint32_t DFD_BYTES = 4 + block_bytes;
  const std::size_t dfd_offset = detail::KTX2_HEADER_BYTES + levels.size() * detail::KTX2_LEVEL_ENTRY_BYTES;
  std::size_t at = dfd_offset + DFD_BYTES;
  const std::size_t alignment =
      level_alignment(d.format, options.supercompression != Ktx2Supercompression::None);
  std::vector<std::size_t> offsets(levels.size());
  for (std::size_t l = levels.size(); l-- > 0;) {  // smallest mip first in the file
    at = align_up(at, alignment);
    offsets[l] = at;
    at += levels[l].size();
  }
  std::vector<std::uint8_t> out(at, 0);
  std::uint8_t* p = out.data();
  std::memcpy(p, detail::KTX2_IDENTIFIER, 12);
  const std::uint32_t words[9] = {h.vk_format,   h.type_size,  h.pixel_width,
                                  h.pixel_height, h.pixel_depth, h.layer_count,
                                  h.face_count,  h.level_count, h.supercompression_scheme};
  for (int i = 0; i < 9; ++i) detail::put32(p + 12 + 4 * i, words[i]);
  detail::put32(p + 48, static_cast<std::uint32_t>(dfd_offset));
  detail::put32(p + 52, DFD_BYTES);
  // Key/value and global data: none (offsets and lengths stay 0).
  for (std::size_t l = 0; l < levels.size(); ++l) {
    std::uint8_t* e = p + detail::KTX2_HEADER_BYTES + l * detail::KTX2_LEVEL_ENTRY_BYTES;
    detail::put64(e, offsets[l]);
    detail::put64(e + 8, levels[l].size());
    detail::put64(e + 16, raw_sizes[l]);
    std::memcpy(p + offsets[l], levels[l].data(), levels[l].size());
  }
  std::uint8_t* dfd = p + dfd_offset;
  detail::put32(dfd, DFD_BYTES);
  detail::put32(dfd + 4, 0);                       // Khronos vendor, basic descriptor
  detail::put32(dfd + 8, 2u | (block_bytes << 16));  // version 2, block size
  dfd[12] = color_model(d.format);
  dfd[13] = 1;                                     // BT.709 primaries
  dfd[14] = is_srgb(d.format) ? 2 : 1;             // transfer: sRGB or linear
  dfd[15] = 0;                                     // straight alpha
  const BlockDimensions bd = block_dimensions(d.format);
  dfd[16] = static_cast<std::uint8_t>(bd.width - 1);
  dfd[17] = static_cast<std::uint8_t>(bd.height - 1);
  dfd[20] = static_cast<std::uint8_t>(block_copy_size(d.format).value_or(0));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint8_t* s = dfd + 28 + 16 * i;
    detail::put32(s, std::uint32_t(samples[i].bit_offset) | std::uint32_t(samples[i].bit_length) << 16 |
                         std::uint32_t(samples[i].channel) << 24);
    detail::put32(s + 4, 0);  // sample position at the block's origin
    detail::put32(s + 8, samples[i].lower);
    detail::put32(s + 12, samples[i].upper);
  }
  return out;
}

}  // namespace fw
