/*
 * Checks the three built-in lookup tables as raw container bytes, as decoded images and through
 * the reference models. The value tests decode the embedded bytes with setup_tonemapping_lut_image
 * and read single texels through one helper, while the container test reads the same bytes
 * directly with a little-endian reader. The remaining tests cover which table handle a method gets
 * and what happens when the bytes do not decode.
 */
#include "kelvo/render_passes/tonemapping/tonemapping_luts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>

#include "fw/asset/assets.hpp"
#include "fw/image_io/decode.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/image_io/ktx2.hpp"
#include "fw/image_io/texel_packing.hpp"
#include "kelvo/render_passes/reference/tonemapping_model.hpp"

namespace kelvo::render_passes {
namespace {

// The expected shape of one table. The size is the edge of a cube, so a single number covers
// width, height and depth; the three sizes differ, so it also names the table in a failure trace.
struct TableCase {
  BuiltinLut table;
  std::uint32_t size;
  fw::TextureFormat format;
};
constexpr TableCase TABLES[] = {{BuiltinLut::BlenderFilmic, 64, fw::TextureFormat::Rgba16Float},
                                {BuiltinLut::Agx, 32, fw::TextureFormat::Rgba16Float},
                                {BuiltinLut::TonyMcMapface, 48, fw::TextureFormat::Rgb9e5Ufloat}};

// Reads one texel as three floats, dropping the alpha of the half-float tables. Red varies
// fastest, then green, then blue: in the 32-wide table, texel (1, 2, 3) has index (3 * 32 + 2) *
// 32 + 1 = 3137. Using the width for all axes relies on the table being a cube, and each
// coordinate must be below it.
std::array<float, 3> texel(const fw::Image& image, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  const std::uint32_t n = image.width();
  const std::size_t index = (static_cast<std::size_t>(b) * n + g) * n + r;
  const std::uint8_t* p = image.data->data();
  if (image.texture_descriptor.format == fw::TextureFormat::Rgb9e5Ufloat) {
    std::uint32_t v;
    // The pixels are a plain byte array, so the value is copied out instead of being read through
    // a cast pointer, which would break aliasing and alignment rules.
    std::memcpy(&v, p + index * 4, 4);
    return fw::unpack_rgb9e5(v);
  }
  // Other formats are taken as four half floats, eight bytes a texel; a table in a new format
  // needs its own branch above.
  std::uint16_t h[4];
  std::memcpy(h, p + index * 8, 8);
  return {fw::f16_to_f32(h[0]), fw::f16_to_f32(h[1]), fw::f16_to_f32(h[2])};
}

TEST(TonemappingLuts, built_in_tables_decode_with_their_shape_format_and_sampler) {
  for (const TableCase& c : TABLES) {
    SCOPED_TRACE(c.size);
    const auto bytes = builtin_lut_bytes(c.table);
    const auto header = fw::read_ktx2_header(bytes);
    // The lines below dereference the header, so a failed read has to end the test here.
    ASSERT_TRUE(header);
    EXPECT_EQ(header->supercompression_scheme, 2u);
    EXPECT_EQ(header->level_count, 1u);
    EXPECT_EQ(header->layer_count, 0u);
    EXPECT_EQ(header->face_count, 1u);
    const fw::Image image = setup_tonemapping_lut_image(bytes, fw::ImageFormat::Ktx2);
    EXPECT_EQ(image.size(), (fw::Extent3d{c.size, c.size, c.size}));
    EXPECT_EQ(image.texture_descriptor.dimension, fw::TextureDimension::D3);
    EXPECT_EQ(image.texture_descriptor.format, c.format);
    EXPECT_EQ(image.asset_usage, fw::RenderAssetUsages::all());
    // The std::get below throws when the variant holds the default sampler, so this check comes
    // first and is fatal.
    ASSERT_FALSE(image.sampler.is_default());
    const auto& sampler = std::get<fw::SamplerDescriptor>(image.sampler.value);
    EXPECT_EQ(sampler.label, "Tonemapping LUT sampler");
    EXPECT_EQ(sampler.mag_filter, fw::FilterMode::Linear);
    EXPECT_EQ(sampler.min_filter, fw::FilterMode::Linear);
    EXPECT_EQ(sampler.mipmap_filter, fw::FilterMode::Linear);
    EXPECT_EQ(sampler.address_mode_w, fw::AddressMode::ClampToEdge);
    EXPECT_EQ(sampler.lod_max_clamp, 32.0f);
    EXPECT_FALSE(sampler.compare.has_value());
    // Writing the decoded table again gives the embedded file byte for byte.
    const auto again = fw::encode_ktx2(image, {.supercompression = fw::Ktx2Supercompression::Zstandard, .zstd_level = 19});
    ASSERT_TRUE(again);
    // The four-iterator form compares lengths as well, so a file that is only a prefix of the
    // other fails. The match depends on the compression level too, since another level can give
    // different bytes for the same texels.
    EXPECT_TRUE(std::equal(again->begin(), again->end(), bytes.begin(), bytes.end()));
  }
}

// Stand-in values: every channel in [0, 1], never decreasing along its own
// axis, black at the first texel (what every method's black input reaches).
TEST(TonemappingLuts, tables_are_monotone_bounded_and_black_at_the_origin) {
  for (const TableCase& c : TABLES) {
    SCOPED_TRACE(c.size);
    const fw::Image image = setup_tonemapping_lut_image(builtin_lut_bytes(c.table), fw::ImageFormat::Ktx2);
    EXPECT_EQ(texel(image, 0, 0, 0), (std::array<float, 3>{0, 0, 0}));
    const std::uint32_t n = c.size;
    for (std::uint32_t b = 0; b < n; ++b) {
      for (std::uint32_t g = 0; g < n; ++g) {
        for (std::uint32_t r = 0; r < n; ++r) {
          const auto t = texel(image, r, g, b);
          // Written as two comparisons that must both hold, so a NaN fails as well. An assertion
          // ends the test at the first bad texel instead of reporting up to 64 x 64 x 64 of them.
          for (float v : t) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << r << "," << g << "," << b;
          // Each channel is compared with its neighbour one step back on its own axis only. The
          // guards matter because the indices are unsigned: stepping back from 0 would wrap round.
          // Equal neighbours pass.
          if (r > 0) { ASSERT_GE(t[0], texel(image, r - 1, g, b)[0]); }
          if (g > 0) { ASSERT_GE(t[1], texel(image, r, g - 1, b)[1]); }
          if (b > 0) { ASSERT_GE(t[2], texel(image, r, g, b - 1)[2]); }
        }
      }
    }
    // The brightest corner is bright.
    EXPECT_GT(texel(image, n - 1, n - 1, n - 1)[0], 0.9f);
  }
}

// Through the models' lookups on the decoded tables (nearest texel): black
// input gives black output for every table method.
TEST(TonemappingLuts, black_input_maps_to_black_through_each_table_method) {
  using reference::Method;
  struct Row {
    Method method;
    BuiltinLut table;
  };
  for (const Row& row : {Row{Method::AgX, BuiltinLut::Agx}, Row{Method::TonyMcMapface, BuiltinLut::TonyMcMapface},
                         Row{Method::BlenderFilmic, BuiltinLut::BlenderFilmic}}) {
    const fw::Image image = setup_tonemapping_lut_image(builtin_lut_bytes(row.table), fw::ImageFormat::Ktx2);
    const std::uint32_t n = image.width();
    // Stands in for the GPU sampler without filtering. A coordinate is scaled by the edge and
    // truncated, then held to the last texel: with an edge of 32, 0.5 gives texel 16, and 1.0
    // gives 32, which is held to 31.
    const reference::LutSampler nearest = [&](reference::Vec3 p) {
      auto at = [&](float u) { return std::min(n - 1, static_cast<std::uint32_t>(u * static_cast<float>(n))); };
      const auto t = texel(image, at(p.x), at(p.y), at(p.z));
      return reference::Vec3{t[0], t[1], t[2]};
    };
    // The comparison is exact because black has to land on the first texel, which is exactly zero;
    // any offset in the lookup coordinate that reached a neighbouring texel could show here.
    const auto out = reference::tone_mapping({0, 0, 0, 1}, {}, {.method = row.method}, nearest);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
    // A very bright input guards against a lookup that returns black for everything, which would
    // pass the checks above.
    const auto bright = reference::tone_mapping({50, 50, 50, 1}, {}, {.method = row.method}, nearest);
    EXPECT_GT(bright.x, 0.5f);
  }
}

// Blank images are enough, since only the handles' ids are compared. Methods that have no table of
// their own still get a valid handle, the AgX one, so the result never has to be checked for
// absence.
TEST(TonemappingLuts, each_method_binds_its_table) {
  TonemappingLuts luts;
  fw::Assets<fw::Image> images;
  luts.blender_filmic = images.add(fw::Image{});
  luts.agx = images.add(fw::Image{});
  luts.tony_mc_mapface = images.add(fw::Image{});
  using T = render::Tonemapping;
  for (T m : {T::None, T::Linear, T::Reinhard, T::ReinhardLuminance, T::AcesFitted, T::AgX,
              T::SomewhatBoringDisplayTransform, T::KhronosPbrNeutral})
    EXPECT_EQ(lut_for_method(luts, m).id(), luts.agx.id());
  EXPECT_EQ(lut_for_method(luts, T::TonyMcMapface).id(), luts.tony_mc_mapface.id());
  EXPECT_EQ(lut_for_method(luts, T::BlenderFilmic).id(), luts.blender_filmic.id());
}

// Builds the value byte by byte, so it depends on neither the host's byte order nor alignment.
// Each byte is widened to unsigned before the shift; otherwise it would become a signed int, and a
// high top byte would shift into the sign bit.
std::uint32_t le32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// The container as the shipped tables have it: header, one level entry, the
// descriptor right after it, no key-value or global data, the level last.
// The bytes before the level (196 for the two half-float tables, 228 for
// the shared-exponent one) are what the published file sizes leave after
// their compressed levels; the uncompressed level sizes are the published
// ones too. The descriptor declares linear values, and the shared-exponent
// samples follow the format's bit layout: 9-bit mantissas at bits 0, 9 and
// 18, each with the 5-bit exponent at bit 27 biased by 15 (largest 31), a
// channel's value being mantissa x 2^(exponent - 15 - 9).
TEST(TonemappingLuts, container_and_format_descriptor_follow_the_published_layout) {
  // The uncompressed size is the edge cubed times the texel size: 64^3 * 8 = 2097152, 32^3 * 8 =
  // 262144 and 48^3 * 4 = 442368.
  struct Layout {
    BuiltinLut table;
    std::uint32_t before_level;
    std::uint64_t uncompressed;
    std::vector<std::array<std::uint32_t, 2>> samples;  // bit offset, bits
  };
  const std::vector<Layout> layouts = {
      {BuiltinLut::BlenderFilmic, 196, 2'097'152, {{0, 16}, {16, 16}, {32, 16}, {48, 16}}},
      {BuiltinLut::Agx, 196, 262'144, {{0, 16}, {16, 16}, {32, 16}, {48, 16}}},
      {BuiltinLut::TonyMcMapface, 228, 442'368, {{0, 9}, {27, 5}, {9, 9}, {27, 5}, {18, 9}, {27, 5}}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.before_level);
    const auto b = builtin_lut_bytes(l.table);
    // The descriptor starts at 104 because the header takes 80 bytes and the single level entry
    // 24. Its length follows from the sample count: 28 + 16 * 4 = 92 bytes reach 196, and 28 + 16
    // * 6 = 124 reach 228.
    const std::uint32_t dfd_offset = le32_at(b, 48), dfd_length = le32_at(b, 52);
    EXPECT_EQ(dfd_offset, 104u);
    EXPECT_EQ(dfd_offset + dfd_length, l.before_level);
    EXPECT_EQ(le32_at(b, 60), 0u) << "no key-value data";
    // The length is a 64-bit field, so both halves are combined to test them for zero at once.
    EXPECT_EQ(le32_at(b, 72) | le32_at(b, 76), 0u) << "no supercompression global data";
    const std::uint32_t level_offset = le32_at(b, 80), level_length = le32_at(b, 88);
    EXPECT_EQ(level_offset, l.before_level);
    EXPECT_EQ(b.size() - level_length, l.before_level);
    EXPECT_EQ(le32_at(b, 96) | std::uint64_t(le32_at(b, 100)) << 32, l.uncompressed);

    const std::size_t dfd = dfd_offset;
    EXPECT_EQ(le32_at(b, dfd), dfd_length);
    EXPECT_EQ(le32_at(b, dfd + 12) >> 16 & 0xFF, 1u) << "linear transfer";
    const std::uint32_t block = le32_at(b, dfd + 8) >> 16;
    // Fatal because the loop below reads one 16-byte record for each expected sample and would
    // otherwise run past the block.
    ASSERT_EQ(block, 24u + 16u * l.samples.size());
    for (std::size_t i = 0; i < l.samples.size(); ++i) {
      SCOPED_TRACE(i);
      // The first sample follows 4 bytes of total size and a 24-byte block header, so sample 2
      // starts at 28 + 32 = 60 from the descriptor.
      const std::size_t at = dfd + 28 + 16 * i;
      const std::uint32_t word = le32_at(b, at);
      EXPECT_EQ(word & 0xFFFF, l.samples[i][0]);
      // The bit count is stored less one: a 9-bit mantissa is stored as 8.
      EXPECT_EQ((word >> 16 & 0xFF) + 1, l.samples[i][1]);
      const std::uint32_t channel = word >> 24 & 0x0F;
      if (l.table != BuiltinLut::TonyMcMapface) continue;
      EXPECT_EQ(channel, i / 2) << "red, green, blue: mantissa then exponent";
      const std::uint32_t lower = le32_at(b, at + 8), upper = le32_at(b, at + 12);
      if (i % 2 == 1) {
        EXPECT_NE(word >> 24 & 0x20, 0u) << "the exponent sample";
        EXPECT_EQ(lower, 15u) << "bias";
        EXPECT_EQ(upper, 31u) << "largest biased exponent";
      } else {
        // The mantissa's "one", written as exponent and mantissa.
        const float one = static_cast<float>(upper & 0x1FF) * std::ldexp(1.0f, static_cast<int>(upper >> 9) - 15 - 9);
        // Any split that yields one passes: exponent 16 with mantissa 256 gives 256 * 2^(16 - 24)
        // = 1. The powers of two involved are exact in a float, so no tolerance is needed.
        EXPECT_EQ(one, 1.0f);
        EXPECT_EQ(lower, 0u);
      }
    }
  }
}

// A failed decode is fatal instead of being handed back as an error. Only the start of the message
// is fixed here, so the text after it may change freely.
TEST(TonemappingLuts, a_table_that_does_not_decode_stops) {
  const std::uint8_t garbage[] = {1, 2, 3};
  EXPECT_FATAL_PREFIX((void)setup_tonemapping_lut_image(garbage, fw::ImageFormat::Ktx2),
               "Failed to decode a tonemapping lookup table");
}

}  // namespace
}  // namespace kelvo::render_passes
