// The pack reader over hand-made packs, the built-in pack checked by rule,
// the set loaders' stops and the raw image sizes.

#include "kelvo/game/render_assets/baked_texture_pack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fw/testing/fatal.hpp"

namespace kelvo::game::render_assets {
namespace {

// Overwrites four bytes that already exist, low byte first: 515 becomes 03 02 00 00. Indexing
// never grows the vector, so callers must have resized it to at least at + 4 beforehand.
void put_u32_at(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The claimed length and the bytes really stored are separate fields, so a test can build a record
// whose header disagrees with its body.
struct RecordSpec {
  std::uint32_t row;
  std::uint32_t width, height, levels;
  std::uint64_t length;          // written into the header
  std::uint64_t stored_bytes;    // texel bytes actually present
};

// "KMT1", a table, then the records in order; texel byte i of a record is
// (record index * 31 + i) & 0xFF.
std::vector<std::uint8_t> pack_of(const std::vector<RecordSpec>& records) {
  // The table starts as zeros, and a zero entry means the row has no image. Rows that no spec
  // names are therefore absent without further work.
  std::vector<std::uint8_t> pack(BAKED_TABLE_END, 0);
  std::memcpy(pack.data(), "KMT1", 4);
  for (std::size_t r = 0; r < records.size(); ++r) {
    const auto& s = records[r];
    const std::size_t at = pack.size();
    // The entry holds the offset of the 16-byte record header from the start of the pack, not that
    // of the texels. It has to be taken before the resize below, while the pack's size is still
    // the record's start.
    put_u32_at(pack, 4 + 4 * s.row, static_cast<std::uint32_t>(at));
    pack.resize(at + 16);
    put_u32_at(pack, at, s.width);
    put_u32_at(pack, at + 4, s.height);
    put_u32_at(pack, at + 8, s.levels);
    put_u32_at(pack, at + 12, static_cast<std::uint32_t>(s.length));
    // The loop follows stored_bytes and ignores the length just written, which is how a truncated
    // or overlong body comes about.
    for (std::uint64_t i = 0; i < s.stored_bytes; ++i) pack.push_back(static_cast<std::uint8_t>(r * 31 + i));
  }
  return pack;
}

TEST(BakedPack, rows_and_bounds_of_hand_made_packs) {
  // 4 x 2 with 3 levels: 32 + 8 + 4 bytes.
  const std::uint64_t chain = mip_chain_bytes(4, 2, 3);
  ASSERT_EQ(chain, 44u);
  auto pack = pack_of({{.row = 5, .width = 4, .height = 2, .levels = 3, .length = chain, .stored_bytes = chain}});

  struct Case {
    const char* what;
    std::uint32_t row;
    bool present;
  };
  // Each absent row in range reads a zero entry. Row 128 would have its entry at 4 + 4 * 128 =
  // 516, so it must be refused by its number instead of being read from whatever follows.
  for (const Case& c : {Case{"row 0 has entry 0", 0, false}, Case{"row 1", 1, false}, Case{"row 2", 2, false},
                        Case{"row 3", 3, false}, Case{"row 127 has entry 0", 127, false},
                        Case{"row 128 is past the table", 128, false}, Case{"row 5 is stored", 5, true}})
    EXPECT_EQ(baked_image_from(pack, c.row, false, false).has_value(), c.present) << c.what;

  // Both flags are on here and both off for the second read below, so this test shows their joint
  // effect: sRGB and clamping against linear and repeating.
  auto image = baked_image_from(pack, 5, true, true);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 4u);
  EXPECT_EQ(image->height(), 2u);
  EXPECT_EQ(image->texture_descriptor.mip_level_count, 3u);
  EXPECT_EQ(image->texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
  ASSERT_TRUE(image->data);
  ASSERT_EQ(image->data->size(), chain);
  EXPECT_EQ((*image->data)[0], 0);
  // The only record has index 0, so texel byte i is simply i. Byte 0 shows that the header was
  // skipped and byte 43 that the last mip was copied too.
  EXPECT_EQ((*image->data)[43], 43);
  EXPECT_EQ(image->expected_data_size(), chain);
  const auto* sampler = std::get_if<fw::SamplerDescriptor>(&image->sampler.value);
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->address_mode_u, fw::AddressMode::ClampToEdge);
  EXPECT_EQ(sampler->address_mode_w, fw::AddressMode::ClampToEdge);
  EXPECT_EQ(sampler->anisotropy_clamp, 8);
  EXPECT_EQ(sampler->mipmap_filter, fw::FilterMode::Linear);
  EXPECT_EQ(image->asset_usage, fw::RenderAssetUsages::RENDER_WORLD);
  auto repeat = baked_image_from(pack, 5, false, false);
  EXPECT_EQ(repeat->texture_descriptor.format, fw::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(std::get<fw::SamplerDescriptor>(repeat->sampler.value).address_mode_v, fw::AddressMode::Repeat);
  // Only u and v follow the wrap flag; w stays clamped in both reads.
  EXPECT_EQ(std::get<fw::SamplerDescriptor>(repeat->sampler.value).address_mode_w, fw::AddressMode::ClampToEdge);
}

TEST(BakedPack, refuses_entries_and_records_that_do_not_add_up) {
  // 64 + 16 + 4 = 84 bytes, a full chain for 4 x 4. The cases below each depart from this record,
  // or from an empty pack, in a chosen way.
  const std::uint64_t chain = mip_chain_bytes(4, 4, 3);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> pack;
  };
  std::vector<Case> cases;
  {
    auto p = pack_of({{.row = 7, .width = 4, .height = 4, .levels = 3, .length = chain, .stored_bytes = chain}});
    // The record behind the table stays valid; only the entry is redirected, so the refusal has to
    // come from the entry's own range check.
    put_u32_at(p, 4 + 4 * 7, 515);
    cases.push_back({"entry 515 lies inside the table", p});
  }
  {
    auto p = pack_of({});
    // The entry points exactly at the end of the table, which is a legal start, but 15 bytes
    // remain where a header needs 16.
    p.resize(BAKED_TABLE_END + 15);
    put_u32_at(p, 4 + 4 * 7, BAKED_TABLE_END);
    cases.push_back({"header would end past the pack", p});
  }
  // The header asks for 84 bytes and 83 are there.
  cases.push_back({"L longer than the bytes left",
                   pack_of({{.row = 7, .width = 4, .height = 4, .levels = 3, .length = chain, .stored_bytes = chain - 1}})});
  cases.push_back({"L shorter than the chain",
                   pack_of({{.row = 7, .width = 4, .height = 4, .levels = 3, .length = chain - 4, .stored_bytes = chain}})});
  // Two levels take 64 + 16 = 80 bytes while the header announces three. All 84 bytes are stored,
  // so comparing L with the bytes left is not enough; L must also match the dimensions.
  cases.push_back({"L one level short",
                   pack_of({{.row = 7, .width = 4, .height = 4, .levels = 3, .length = mip_chain_bytes(4, 4, 2),
                             .stored_bytes = chain}})});
  // A length of 0 agrees with zero levels, so the level count has to be refused for itself.
  cases.push_back({"zero levels", pack_of({{.row = 7, .width = 4, .height = 4, .levels = 0, .length = 0, .stored_bytes = 0}})});
  // 4 x 4 halves to 2 x 2 and 1 x 1, which makes three levels the most. Length and stored bytes
  // agree with each other here, leaving the level count as the only ground for refusal.
  cases.push_back({"levels beyond a full chain",
                   pack_of({{.row = 7, .width = 4, .height = 4, .levels = 4, .length = mip_chain_bytes(4, 4, 4),
                             .stored_bytes = mip_chain_bytes(4, 4, 4)}})});
  // Sixteen bytes are what 1 x 4 texels would take, so a reader that rounded the width up to 1
  // would find nothing missing.
  cases.push_back({"zero width", pack_of({{.row = 7, .width = 0, .height = 4, .levels = 1, .length = 16, .stored_bytes = 16}})});
  cases.push_back({"pack shorter than its table", std::vector<std::uint8_t>(100, 0)});
  for (const auto& c : cases) EXPECT_FALSE(baked_image_from(c.pack, 7, false, false)) << c.what;

  // A partial chain that says so is fine.
  auto partial = pack_of({{.row = 7, .width = 4, .height = 4, .levels = 2, .length = mip_chain_bytes(4, 4, 2),
                           .stored_bytes = mip_chain_bytes(4, 4, 2)}});
  // Two levels with L = 80 agree, so a chain may stop before 1 x 1 in a hand-made pack. The
  // built-in pack is held to full chains in the next test.
  EXPECT_TRUE(baked_image_from(partial, 7, false, false));
}

TEST(BakedPack, built_in_pack_follows_the_layout) {
  const auto pack = baked_texture_pack();
  ASSERT_GE(pack.size(), BAKED_TABLE_END);
  EXPECT_EQ(std::memcmp(pack.data(), "KMT1", 4), 0);
  std::uint64_t expected_end = BAKED_TABLE_END;
  std::uint32_t present = 0;
  for (std::uint32_t row = 0; row < BAKED_ROW_COUNT; ++row) {
    const auto spec = baked_row_spec(row);
    auto image = baked_image(row, false, false);
    // Presence must match in both directions. The check is an ASSERT because the lines below
    // dereference the image whenever the row has a spec.
    ASSERT_EQ(image.has_value(), spec.has_value()) << row;
    if (!spec) continue;
    ++present;
    EXPECT_EQ(image->width(), spec->width) << row;
    EXPECT_EQ(image->height(), spec->height) << row;
    EXPECT_EQ(image->texture_descriptor.mip_level_count, full_mip_levels(spec->width, spec->height)) << row;
    // Sixteen header bytes plus the whole mip chain. Summed over the present rows and added to the
    // table, this must give the size of the pack.
    expected_end += 16 + image->data->size();
  }
  EXPECT_EQ(present, 64u);
  EXPECT_EQ(expected_end, pack.size());  // records back to back, the last one ends the pack

  // Callers' flags decide the colour space.
  auto leaves = baked_image(BAKED_LEAF_ATLAS_ROW, true, true);
  ASSERT_TRUE(leaves);
  EXPECT_EQ(leaves->width(), 384u);
  EXPECT_EQ(leaves->height(), 864u);
  // The longer side decides: 864, 432, 216, 108, 54, 27, 13, 6, 3, 1 are ten levels.
  EXPECT_EQ(leaves->texture_descriptor.mip_level_count, 10u);
  EXPECT_EQ(leaves->texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(std::get<fw::SamplerDescriptor>(leaves->sampler.value).address_mode_u, fw::AddressMode::ClampToEdge);
}

TEST(BakedPack, set_loaders_and_their_stops) {
  auto [colour, normals] = baked_surface_images(1);
  EXPECT_EQ(colour.width(), 128u);
  EXPECT_EQ(colour.texture_descriptor.mip_level_count, 8u);
  EXPECT_EQ(colour.texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
  // Normal maps hold directions, not colours, and an sRGB decode would bend them, so the two
  // images of one set differ in format.
  EXPECT_EQ(normals.texture_descriptor.format, fw::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(std::get<fw::SamplerDescriptor>(normals.sampler.value).address_mode_u, fw::AddressMode::Repeat);
  auto [big, big_normals] = baked_surface_images(19);
  EXPECT_EQ(big.width(), 256u);
  EXPECT_EQ(big_normals.texture_descriptor.mip_level_count, 9u);

  auto [facade, facade_normals, emission] = baked_facade_images();
  EXPECT_EQ(std::get<fw::SamplerDescriptor>(facade.sampler.value).address_mode_u, fw::AddressMode::ClampToEdge);
  EXPECT_EQ(std::get<fw::SamplerDescriptor>(facade_normals.sampler.value).address_mode_u, fw::AddressMode::Repeat);
  EXPECT_EQ(emission.texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);

  EXPECT_FATAL(baked_surface_images(3), "baked Kelvo surface color");
  // Set 3 has no colour image.
  EXPECT_FATAL(baked_surface_images(0x40000000u), "baked Kelvo surface color");
}

// The street parts' colour comes from the part (dark asphalt, pale paving)
// times the street sets' colour image: a hued image there (set 4's teal has
// a red near 0) multiplies a dark road into black. Their top mips (each
// image's mean) are a light neutral grey; the other sets keep their hues.
TEST(BakedPack, the_street_colour_images_are_a_light_neutral_grey) {
  constexpr double MIN_MEAN = 150.0, MAX_HUE = 6.0;
  // Set 8 is the counter-check: it must fail the grey rule, which shows that the measure can tell
  // a hued image from a neutral one.
  for (std::uint32_t set : {2u, 4u, 19u, 8u}) {
    SCOPED_TRACE(set);
    const auto [colour, normals] = baked_surface_images(set);
    const std::vector<std::uint8_t>& texels = *colour.data;
    // The last four bytes are the 1 x 1 mip.
    ASSERT_GE(texels.size(), 4u);
    const std::uint8_t* mean = &texels[texels.size() - 4];
    // The spread between the strongest and weakest of red, green and blue, in 8-bit steps; alpha
    // is left out. A mean of 180, 176, 175 gives 5 and passes as neutral.
    const double hue = std::max({mean[0], mean[1], mean[2]}) - std::min({mean[0], mean[1], mean[2]});
    if (set == 8) {
      EXPECT_GT(hue, MAX_HUE) << "grass keeps its hue";
      continue;
    }
    EXPECT_LE(hue, MAX_HUE);
    // Testing green is enough: the spread is at most 6, so red and blue cannot be below 144.
    EXPECT_GE(mean[1], MIN_MEAN);
  }
}

std::vector<std::uint8_t> raw(std::uint32_t w, std::uint32_t h, std::int64_t extra) {
  // Eight header bytes, four per texel, plus a deliberate error. The sum is signed and 64 bits
  // wide so that an extra of -1 works.
  const auto size = static_cast<std::size_t>(8 + std::int64_t{w} * h * 4 + extra);
  // At least eight bytes are allocated so that both header writes stay in bounds; the resize
  // afterwards sets the size asked for.
  std::vector<std::uint8_t> out(std::max<std::size_t>(size, 8), 0x80);
  put_u32_at(out, 0, w);
  put_u32_at(out, 4, h);
  out.resize(size);
  return out;
}

TEST(RawRgbaImage, sizes_and_chain) {
  auto big = raw_rgba_image(raw(1024, 1024, 0));
  ASSERT_TRUE(big);
  EXPECT_EQ(raw(1024, 1024, 0).size(), 4194312u);
  EXPECT_EQ(big->texture_descriptor.mip_level_count, 11u);
  EXPECT_EQ(big->data->size(), mip_chain_bytes(1024, 1024, 11));
  EXPECT_EQ(std::get<fw::SamplerDescriptor>(big->sampler.value).address_mode_w, fw::AddressMode::ClampToEdge);
  EXPECT_EQ(big->texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);

  // The body has the right size for 1025 x 4, so only the limit of 1024 on a side can refuse it.
  EXPECT_FALSE(raw_rgba_image(raw(1025, 4, 0)));
  EXPECT_FALSE(raw_rgba_image(raw(4, 1025, 0)));
  EXPECT_FALSE(raw_rgba_image(raw(0, 4, 0)));
  // The size must match exactly; one byte too many is refused just like one too few.
  EXPECT_FALSE(raw_rgba_image(raw(1024, 1024, 1)));
  EXPECT_FALSE(raw_rgba_image(raw(1024, 1024, -1)));
  // One byte short of the header, so width and height cannot even be read.
  EXPECT_FALSE(raw_rgba_image(std::vector<std::uint8_t>(7, 1)));
  auto small = raw_rgba_image(raw(3, 1, 0));
  ASSERT_TRUE(small);
  // Halving rounds down: 3 x 1 goes straight to 1 x 1.
  EXPECT_EQ(small->texture_descriptor.mip_level_count, 2u);
}

}  // namespace
}  // namespace kelvo::game::render_assets
