/*
 * Checks the KTX2 writer and reader against each other and against the file layout itself. Images
 * filled with a position-dependent pattern are encoded, decoded and compared, and for the lookup
 * tables encoded again. Other tests read the level index and the data format descriptor straight
 * from the bytes, so a mistake shared by writer and reader would still show. The rest covers the
 * mapping of Vulkan format numbers and the shapes and compressed families the reader refuses.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <numeric>
#include <string>

#include "fw/image_io/decode.hpp"
#include "fw/image_io/ktx2.hpp"

namespace {

// i * 7 alone would repeat every 256 bytes and hide data shifted by that much. The i / 251 term
// breaks the period: byte 0 is 0, while byte 256 is 1.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return v;
}

// size.depth_or_layers follows dim: {8, 8, 8} is a volume as D3, while {4, 4, 6} with a Cube view
// is six faces as D2. The view descriptor stays empty unless a view is given, and the round trip
// compares that too. The pattern is made last, because its length comes from the finished
// descriptor.
fw::Image make_image(fw::TextureFormat format, fw::Extent3d size, fw::TextureDimension dim, std::uint32_t mips,
                     std::optional<fw::TextureViewDimension> view) {
  fw::Image img;
  img.texture_descriptor.format = format;
  img.texture_descriptor.size = size;
  img.texture_descriptor.dimension = dim;
  img.texture_descriptor.mip_level_count = mips;
  img.data_order = fw::TextureDataOrder::MipMajor;
  if (view) {
    img.texture_view_descriptor = fw::TextureViewDescriptor{};
    img.texture_view_descriptor->dimension = view;
  }
  img.data = counting(img.expected_data_size());
  return img;
}

TEST(Ktx2, every_shape_round_trips_through_writer_and_reader) {
  using F = fw::TextureFormat;
  using D = fw::TextureDimension;
  using V = fw::TextureViewDimension;
  struct Case {
    std::string name;
    fw::Image image;
  };
  // Sizes are picked for their rounding. 13 x 7 with four levels goes 13, 6, 3, 1 by 7, 3, 1, 1.
  // The 10 x 6 BC7 image needs 3 x 2, 2 x 1 and 1 x 1 blocks of 16 bytes, 144 in all. The 16-texel
  // line runs its full chain of five levels.
  const std::vector<Case> cases = {
      {"rgba8_srgb_mips", make_image(F::Rgba8UnormSrgb, {13, 7, 1}, D::D2, 4, std::nullopt)},
      {"rg16float_lut", make_image(F::Rg16Float, {64, 64, 1}, D::D2, 1, std::nullopt)},
      {"rgba16float_3d", make_image(F::Rgba16Float, {8, 8, 8}, D::D3, 1, std::nullopt)},
      {"rgb9e5_3d_mips", make_image(F::Rgb9e5Ufloat, {12, 12, 12}, D::D3, 3, std::nullopt)},
      {"cube", make_image(F::Rgba8Unorm, {4, 4, 6}, D::D2, 2, V::Cube)},
      {"array", make_image(F::R8Unorm, {5, 3, 3}, D::D2, 2, V::D2Array)},
      {"bc7_mips", make_image(F::Bc7RgbaUnorm, {10, 6, 1}, D::D2, 3, std::nullopt)},
      {"r32float_1d", make_image(F::R32Float, {16, 1, 1}, D::D1, 5, std::nullopt)},
  };
  for (const Case& c : cases) {
    for (auto scheme : {fw::Ktx2Supercompression::Zstandard, fw::Ktx2Supercompression::None}) {
      SCOPED_TRACE(c.name + (scheme == fw::Ktx2Supercompression::None ? " none" : " zstd"));
      auto file = fw::encode_ktx2(c.image, {.supercompression = scheme, .zstd_level = 3});
      ASSERT_TRUE(file);
      auto header = fw::read_ktx2_header(*file);
      ASSERT_TRUE(header);
      // The enum values double as the scheme numbers stored in the file, so renumbering the enum
      // would change the format written.
      EXPECT_EQ(header->supercompression_scheme, static_cast<std::uint32_t>(scheme));
      auto back = fw::decode_ktx2(*file, {});
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(back->texture_descriptor.format, c.image.texture_descriptor.format);
      EXPECT_EQ(back->texture_descriptor.size, c.image.texture_descriptor.size);
      EXPECT_EQ(back->texture_descriptor.dimension, c.image.texture_descriptor.dimension);
      EXPECT_EQ(back->texture_descriptor.mip_level_count, c.image.texture_descriptor.mip_level_count);
      EXPECT_EQ(back->data_order, fw::TextureDataOrder::MipMajor);
      // Presence is compared first, so a view that the reader invents or drops fails even though
      // the next check is then skipped.
      EXPECT_EQ(back->texture_view_descriptor.has_value(), c.image.texture_view_descriptor.has_value());
      if (back->texture_view_descriptor && c.image.texture_view_descriptor) {
        EXPECT_EQ(back->texture_view_descriptor->dimension, c.image.texture_view_descriptor->dimension);
      }
      EXPECT_EQ(*back->data, *c.image.data);
    }
  }
}

// Little-endian read from the highest byte down: 08 01 followed by six zeros gives 0x0108, or 264.
// The caller must make sure that at + 8 lies within the file.
std::uint64_t read64(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The lookup-table shapes: decoding and writing again gives the same file.
TEST(Ktx2, lookup_tables_re_encode_byte_for_byte) {
  using F = fw::TextureFormat;
  using D = fw::TextureDimension;
  const std::vector<fw::Image> images = {
      make_image(F::Rgba16Float, {6, 6, 6}, D::D3, 1, std::nullopt),
      make_image(F::Rgb9e5Ufloat, {5, 5, 5}, D::D3, 3, std::nullopt),
      make_image(F::Rg16Float, {7, 5, 1}, D::D2, 2, std::nullopt),
  };
  for (const fw::Image& image : images) {
    for (auto scheme : {fw::Ktx2Supercompression::Zstandard, fw::Ktx2Supercompression::None}) {
      SCOPED_TRACE(std::string(fw::to_string(image.texture_descriptor.format)) +
                   (scheme == fw::Ktx2Supercompression::None ? " none" : " zstd"));
      // Both writes use the same level, because the compressed bytes depend on it; equal texels at
      // different levels could still give different files.
      const auto first = fw::encode_ktx2(image, {.supercompression = scheme, .zstd_level = 5});
      ASSERT_TRUE(first);
      const auto decoded = fw::decode_ktx2(*first, {});
      ASSERT_TRUE(decoded) << decoded.error().message;
      const auto second = fw::encode_ktx2(*decoded, {.supercompression = scheme, .zstd_level = 5});
      ASSERT_TRUE(second);
      EXPECT_EQ(*second, *first);
    }
  }
}

// The level index of a supercompressed 3D table: each level is one
// Zstandard frame holding exactly that level's texels, the levels follow
// each other without padding (smallest first), and the stored uncompressed
// length is the level's packed size.
TEST(Ktx2, supercompressed_levels_are_single_frames_without_padding) {
  // Unequal sides, so swapped dimensions would show. The levels pack to 12 * 10 * 9 * 4 = 4320, 6
  // * 5 * 4 * 4 = 480 and 3 * 2 * 2 * 4 = 48 bytes.
  const fw::Image image =
      make_image(fw::TextureFormat::Rgb9e5Ufloat, {12, 10, 9}, fw::TextureDimension::D3, 3, std::nullopt);
  const auto file = fw::encode_ktx2(image, {.supercompression = fw::Ktx2Supercompression::Zstandard, .zstd_level = 3});
  ASSERT_TRUE(file);
  // The level index starts right after the 80-byte header. Each 24-byte entry holds offset, stored
  // length and uncompressed length, and entry 0 is the largest level.
  const std::size_t index = 80;
  std::uint64_t expected_offset = 0;
  // Visits levels 2, 1, 0, the order in which they lie in the file. The test happens before the
  // decrement, so the unsigned counter is never used after wrapping.
  for (std::uint32_t l = 3; l-- > 0;) {
    SCOPED_TRACE(l);
    const std::uint64_t offset = read64(*file, index + 24 * l);
    const std::uint64_t length = read64(*file, index + 24 * l + 8);
    const std::uint64_t raw = read64(*file, index + 24 * l + 16);
    const std::uint64_t w = std::max(1u, 12u >> l), h = std::max(1u, 10u >> l), d = std::max(1u, 9u >> l);
    EXPECT_EQ(raw, w * h * d * 4);
    // The smallest level comes first and has no predecessor to be compared with; 0 marks that
    // state.
    if (expected_offset != 0) {
      EXPECT_EQ(offset, expected_offset);
    }
    expected_offset = offset + length;
    // Has to precede the decompression, which reads length bytes from offset.
    ASSERT_LE(offset + length, file->size());
    std::vector<std::uint8_t> out(raw);
    const std::size_t n = ZSTD_decompress(out.data(), out.size(), file->data() + offset, length);
    ASSERT_FALSE(ZSTD_isError(n));
    EXPECT_EQ(n, raw);
    // The same level is looked up in the source image, which stores the largest level first, so
    // the offsets in file and image differ.
    const std::uint64_t at = image.mip_layer_offset(l, 0);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), image.data->begin() + static_cast<std::ptrdiff_t>(at)));
  }
  // Level 0 is visited last and must end exactly at the end of the file, so no bytes trail it.
  EXPECT_EQ(expected_offset, file->size());
}

// Packed levels start on whole texel blocks and 4-byte words.
TEST(Ktx2, packed_levels_are_aligned_to_block_and_word) {
  using F = fw::TextureFormat;
  // The alignment is the least common multiple of the texel block size and 4: 1 byte gives 4, 8
  // gives 8, 16 gives 16. With R8Unorm at 9 x 7 the levels take 63, 12 and 2 bytes, so the 2-byte
  // level needs padding behind it before the next may start.
  for (auto [format, align] : {std::pair{F::R8Unorm, 4u}, std::pair{F::Rg16Float, 4u}, std::pair{F::Rgba16Float, 8u},
                               std::pair{F::Bc7RgbaUnorm, 16u}}) {
    SCOPED_TRACE(fw::to_string(format));
    const fw::Image image = make_image(format, {9, 7, 1}, fw::TextureDimension::D2, 3, std::nullopt);
    const auto file = fw::encode_ktx2(image, {.supercompression = fw::Ktx2Supercompression::None});
    ASSERT_TRUE(file);
    for (std::uint32_t l = 0; l < 3; ++l) EXPECT_EQ(read64(*file, 80 + 24 * l) % align, 0u);
  }
}

TEST(Ktx2, format_numbers_match_the_vulkan_table) {
  // The numbers the built-in lookup tables and common tools write.
  EXPECT_EQ(fw::texture_format_from_vk(83), fw::TextureFormat::Rg16Float);
  EXPECT_EQ(fw::texture_format_from_vk(97), fw::TextureFormat::Rgba16Float);
  EXPECT_EQ(fw::texture_format_from_vk(123), fw::TextureFormat::Rgb9e5Ufloat);
  EXPECT_EQ(fw::texture_format_from_vk(43), fw::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(fw::texture_format_from_vk(146), fw::TextureFormat::Bc7RgbaUnormSrgb);
  // Formats from Vulkan extensions have numbers far outside the core range, so the lookup cannot
  // be a plain array index.
  EXPECT_EQ(fw::texture_format_from_vk(1000066000), fw::TextureFormat::Astc4x4Hdr);
  EXPECT_EQ(fw::texture_format_from_vk(0), std::nullopt);   // Basis Universal
  EXPECT_EQ(fw::texture_format_from_vk(23), std::nullopt);  // R8G8B8: no GPU twin here
  // The reverse direction: a format whose depth layout is left to the device has no single Vulkan
  // number to write.
  EXPECT_EQ(fw::vk_format_of(fw::TextureFormat::Depth24Plus), std::nullopt);
}

TEST(Ktx2, compressed_families_the_device_lacks_are_refused) {
  const auto file = fw::encode_ktx2(make_image(fw::TextureFormat::Bc1RgbaUnorm, {8, 8, 1}, fw::TextureDimension::D2, 1,
                                               std::nullopt));
  ASSERT_TRUE(file);
  fw::ImageLoaderSettings s;
  s.supported_compressed_formats = fw::compressed_image_formats::ASTC_LDR | fw::compressed_image_formats::ETC2;
  auto img = fw::decode_ktx2(*file, s);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().kind, fw::ImageLoadErrorKind::Unsupported);
  // The same file is accepted once BC is allowed, which shows that the refusal came from the
  // setting and not from the file.
  s.supported_compressed_formats = fw::compressed_image_formats::BC;
  EXPECT_TRUE(fw::decode_ktx2(*file, s));
}

// Depth slices of blocks are a valid KTX2 shape this reader does not take
// (callers may fall back to another file); blocks without a height are no
// valid file at all.
TEST(Ktx2, three_dimensional_block_compressed_files_are_unsupported_and_one_dimensional_malformed) {
  fw::ImageLoaderSettings s;
  // BC has to be allowed here: a missing family is reported as Unsupported too, and the volume
  // check would then pass for the wrong reason.
  s.supported_compressed_formats = fw::compressed_image_formats::BC;
  const auto volume =
      fw::encode_ktx2(make_image(fw::TextureFormat::Bc1RgbaUnorm, {8, 8, 2}, fw::TextureDimension::D3, 1, std::nullopt));
  ASSERT_TRUE(volume);
  auto img = fw::decode_ktx2(*volume, s);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().kind, fw::ImageLoadErrorKind::Unsupported) << img.error().message;

  auto line = fw::encode_ktx2(make_image(fw::TextureFormat::Bc1RgbaUnorm, {8, 8, 1}, fw::TextureDimension::D2, 1,
                                         std::nullopt));
  ASSERT_TRUE(line);
  // A pixelHeight of 0 marks a one-dimensional texture in KTX2. The height is zeroed in a finished
  // 2D file, so the writer is never asked for this shape.
  for (int i = 0; i < 4; ++i) (*line)[24 + static_cast<std::size_t>(i)] = 0;  // pixelHeight
  img = fw::decode_ktx2(*line, s);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().kind, fw::ImageLoadErrorKind::Malformed) << img.error().message;
}

}  // namespace

namespace {

// One channel entry of the descriptor. bit_length is stored as the number of bits minus one, so 15
// means 16 bits. The defaulted comparison lets whole lists be compared at once.
struct Sample {
  std::uint32_t bit_offset, bit_length, channel, lower, upper;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// Finds the descriptor through header bytes 48 (offset) and 52 (length) and unpacks its 16-byte
// samples. The descriptor opens with its own total size, and the block after it excludes those 4
// bytes, hence total == 4 + block. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::vector<Sample> dfd_samples_of(const std::vector<std::uint8_t>& file) {
  auto r32 = [&](std::size_t at) {
    return std::uint32_t(file[at]) | std::uint32_t(file[at + 1]) << 8 | std::uint32_t(file[at + 2]) << 16 |
           std::uint32_t(file[at + 3]) << 24;
  };
  const std::size_t dfd = r32(48);
  const std::uint32_t total = r32(52);
  EXPECT_EQ(r32(dfd), total);
  const std::uint32_t block = r32(dfd + 8) >> 16;
  EXPECT_EQ(total, 4 + block);
  std::vector<Sample> out;
  // Samples start after the 4-byte total and a 24-byte block header. Four channels make a block of
  // 24 + 64 = 88 bytes, so the loop stops at 92 after four entries.
  for (std::size_t at = dfd + 28; at + 16 <= dfd + 4 + block; at += 16) {
    // The first word packs the bit offset in 16 bits, the length in 8 and the channel with its
    // qualifiers in 8. The word at + 4, the sample position, is skipped.
    const std::uint32_t w = r32(at);
    out.push_back({w & 0xFFFF, (w >> 16) & 0xFF, w >> 24, r32(at + 8), r32(at + 12)});
  }
  return out;
}

}  // namespace

// The descriptor names every channel: its bits, its channel id with the
// float/signed/exponent/linear qualifiers and the values meaning 0 and 1.
// The shared-exponent format pairs each 9-bit mantissa with the common
// exponent in bits 27..31 (bias 15).
TEST(Ktx2, descriptor_lists_each_channel) {
  using F = fw::TextureFormat;
  // The bounds of float channels are stored as IEEE 754 bit patterns, here those of 1.0 and -1.0.
  constexpr std::uint32_t ONE = 0x3F800000u, MINUS_ONE = 0xBF800000u;
  struct Case {
    F format;
    std::vector<Sample> samples;
  };
  // The high half of the channel byte holds flags: 0x80 float, 0x40 signed, 0x20 exponent, 0x10
  // linear. So 0xC1 is a signed float green, and 0x1F is alpha (15) marked linear because sRGB
  // encoding does not apply to it. Bgra8Unorm lists channel 2 at bit 0, as blue comes first in
  // memory. R8Snorm runs from -127, stored as 0xFFFFFF81, to 127. BC7 has one sample for its whole
  // 128-bit block.
  const std::vector<Case> cases = {
      {F::Rgba16Float,
       {{0, 15, 0xC0, MINUS_ONE, ONE}, {16, 15, 0xC1, MINUS_ONE, ONE}, {32, 15, 0xC2, MINUS_ONE, ONE},
        {48, 15, 0xCF, MINUS_ONE, ONE}}},
      {F::Rg16Float, {{0, 15, 0xC0, MINUS_ONE, ONE}, {16, 15, 0xC1, MINUS_ONE, ONE}}},
      {F::Rgb9e5Ufloat,
       {{0, 8, 0x00, 0, 8448}, {27, 4, 0x20, 15, 31}, {9, 8, 0x01, 0, 8448}, {27, 4, 0x21, 15, 31},
        {18, 8, 0x02, 0, 8448}, {27, 4, 0x22, 15, 31}}},
      {F::Rgba8UnormSrgb, {{0, 7, 0, 0, 255}, {8, 7, 1, 0, 255}, {16, 7, 2, 0, 255}, {24, 7, 0x1F, 0, 255}}},
      {F::Bgra8Unorm, {{0, 7, 2, 0, 255}, {8, 7, 1, 0, 255}, {16, 7, 0, 0, 255}, {24, 7, 15, 0, 255}}},
      {F::R8Snorm, {{0, 7, 0x40, 0xFFFFFF81u, 0x7F}}},
      {F::R32Float, {{0, 31, 0xC0, MINUS_ONE, ONE}}},
      {F::Bc7RgbaUnorm, {{0, 127, 0, 0, 0xFFFFFFFFu}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fw::to_string(c.format));
    // Block-compressed images get 4 x 4 texels, exactly one block.
    const auto dim = fw::is_compressed(c.format) ? fw::Extent3d{4, 4, 1} : fw::Extent3d{2, 2, 1};
    const fw::Image image = make_image(c.format, dim, fw::TextureDimension::D2, 1, std::nullopt);
    for (auto scheme : {fw::Ktx2Supercompression::Zstandard, fw::Ktx2Supercompression::None}) {
      const auto file = fw::encode_ktx2(image, {.supercompression = scheme, .zstd_level = 3});
      ASSERT_TRUE(file);
      // The expected samples are the same for both schemes: the descriptor tells of the texels,
      // not of how the levels are compressed.
      EXPECT_EQ(dfd_samples_of(*file), c.samples);
      const auto back = fw::decode_ktx2(*file, {});
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(back->texture_descriptor.format, c.format);
    }
  }
}
