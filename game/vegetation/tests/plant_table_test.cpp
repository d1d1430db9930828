// The built-in plant table and atlas, the record checks, cell keys and the
// per-plant hash.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"
#include "kelvo/game/vegetation/plant_mesh.hpp"
#include "kelvo/game/vegetation/plant_table.hpp"
#include "kelvo/game/vegetation/vegetation_status.hpp"

namespace kelvo::game::vegetation {
namespace {

// One text serves all five conditions, so it does not tell which field was bad. The line break and
// the four spaces after it are part of the string.
constexpr const char* ASSERTION =
    "assertion failed: species < SPECIES.len() && x.is_finite() && z.is_finite() && height > 0.0 &&\n    width > 0.0";

// The defaults form a valid plant in cell (0, 0), so a test names just the fields it cares about.
// Stored y and height are in hundredths and width in tenths: 500 decodes to 5.0 and 30 to 3.0.
struct Record {
  float x = 1.0f, z = 1.0f;
  std::int16_t y = 0;
  std::uint16_t height = 500, width = 30;
  std::uint8_t species = 0;
};

// Packs records into the 16-byte layout the decoder reads: x at 0, z at 4, y at 8, height at 10,
// width at 12, species at 14. Byte 15 stays zero.
std::vector<std::uint8_t> table(std::initializer_list<Record> records) {
  std::vector<std::uint8_t> out;
  for (const Record& r : records) {
    std::uint8_t b[16] = {};
    std::memcpy(b, &r.x, 4);
    std::memcpy(b + 4, &r.z, 4);
    std::memcpy(b + 8, &r.y, 2);
    std::memcpy(b + 10, &r.height, 2);
    std::memcpy(b + 12, &r.width, 2);
    b[14] = r.species;
    out.insert(out.end(), b, b + 16);
  }
  return out;
}

TEST(PlantTable, built_in_table_decodes_with_the_city_species_counts) {
  const std::span<const std::uint8_t> bytes = plant_table_bytes();
  EXPECT_EQ(bytes.size(), TOTAL_TREES * PLANT_RECORD_SIZE);
  const InstanceMap cells = decode_plant_table(bytes);
  std::array<std::uint64_t, SPECIES_COUNT> per_species{};
  std::uint64_t total = 0;
  for (const auto& [key, list] : cells) {
    EXPECT_FALSE(list.empty());
    for (const VegetationInstance& p : list) {
      // The index stays inside the array because decoding stops on a species of 8 or more.
      ++per_species[p.species], ++total;
      // The key is computed again from the decoded position, so a plant filed under a neighbouring
      // cell fails here.
      EXPECT_EQ(cell_of(p.x, p.z), key);
      EXPECT_GT(p.height, 2.0f);
      EXPECT_LT(p.height, 14.2f);
    }
  }
  EXPECT_EQ(total, TOTAL_TREES);
  // Indexed by species. The counts sum to 6487, which must also equal TOTAL_TREES, so a changed
  // table needs both updated.
  EXPECT_EQ(per_species, (std::array<std::uint64_t, 8>{1388, 1471, 1840, 529, 550, 257, 438, 14}));
}

TEST(PlantTable, built_in_atlas_is_grey_with_a_white_frond_row) {
  const std::span<const std::uint8_t> bytes = leaf_atlas_bytes();
  // 8 leading bytes, then 384 x 864 pixels of 4 bytes: 1327104 + 8.
  ASSERT_EQ(bytes.size(), 1327112u);
  ASSERT_TRUE(render_assets::raw_rgba_image(bytes));
  const std::uint8_t* px = bytes.data() + 8;
  for (std::size_t i = 0; i < 384u * 864u; ++i) {
    ASSERT_EQ(px[4 * i], px[4 * i + 1]) << i;
    ASSERT_EQ(px[4 * i], px[4 * i + 2]) << i;
  }
  // The frond form's texel (0.5, 0.8333333) lies in row 7: opaque white.
  const std::size_t at = (static_cast<std::size_t>(0.8333333f * 864) * 384 + 192) * 4;
  EXPECT_EQ(px[at], 255);
  EXPECT_EQ(px[at + 3], 255);
  // Each sprite keeps its cell's border clear; bark rows are opaque.
  for (std::size_t row = 0; row < 7; ++row) EXPECT_EQ(px[((row * 96) * 384 + 5) * 4 + 3], 0) << row;
  // Pixel row 8 * 96 + 40 = 808, column 40, inside the last of the nine 96-pixel rows.
  EXPECT_EQ(px[((8 * 96 + 40) * 384 + 40) * 4 + 3], 255);
}

TEST(PlantTable, baked_pack_leaf_row_holds_the_leaf_atlas_pixels) {
  // The world build's leaf material samples the pack's row; the plant
  // meshes are laid out on the built-in atlas. Level 0 must be one image.
  const std::span<const std::uint8_t> atlas = leaf_atlas_bytes();
  const auto atlas_image = render_assets::raw_rgba_image(atlas);
  ASSERT_TRUE(atlas_image);
  const std::optional<fw::Image> baked = render_assets::baked_image(render_assets::BAKED_LEAF_ATLAS_ROW, true, true);
  ASSERT_TRUE(baked);
  ASSERT_EQ(baked->width(), atlas_image->width());
  ASSERT_EQ(baked->height(), atlas_image->height());
  const std::size_t level0 = std::size_t{baked->width()} * baked->height() * 4;
  // The pack's image may carry more data after level 0, while the atlas must end exactly there.
  ASSERT_GE(baked->data->size(), level0);
  ASSERT_EQ(atlas.size(), 8 + level0);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < level0; ++i) differing += (*baked->data)[i] != atlas[8 + i];
  EXPECT_EQ(differing, 0u);
}

TEST(PlantTable, a_bad_record_stops_with_the_assertion_text) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Record cases[] = {{.width = 0}, {.x = nan}, {.z = std::numeric_limits<float>::infinity()}, {.species = 8},
                          {.height = 0}};
  // Each case spoils one field of an otherwise valid record and puts it second, so the check has
  // to run past the first record.
  for (const Record& r : cases) EXPECT_FATAL(decode_plant_table(table({Record{}, r})), ASSERTION);
}

TEST(PlantTable, cell_keys_floor_and_saturate) {
  struct Case {
    float v;
    std::int32_t cell;
  };
  // Cells are 48 units wide. -0.1 / 48 floors to -1, where truncation would merge it into cell 0.
  // NaN and out-of-range values need handling of their own, since a plain cast to int32 is
  // undefined for them.
  const Case cases[] = {{0.0f, 0},
                        {-0.0f, 0},
                        {-0.1f, -1},
                        {47.99f, 0},
                        {48.0f, 1},
                        {-48.0f, -1},
                        {std::numeric_limits<float>::quiet_NaN(), 0},
                        {1e30f, std::numeric_limits<std::int32_t>::max()},
                        {-1e30f, std::numeric_limits<std::int32_t>::min()}};
  for (const Case& c : cases) EXPECT_EQ(cell_coordinate(c.v), c.cell) << c.v;
}

TEST(PlantTable, equal_bits_hash_equal_and_a_cell_keeps_table_order) {
  EXPECT_EQ(plant_hash(3.5f, -7.25f), plant_hash(3.5f, -7.25f));
  EXPECT_NE(plant_hash(0.0f, 1.0f), plant_hash(-0.0f, 1.0f));  // bits, not values
  // The product is taken first and wraps at 32 bits, then is xored with the rotated z bits.
  EXPECT_EQ(plant_hash(1.0f, 2.0f),
            std::bit_cast<std::uint32_t>(1.0f) * 0x9E3779B9u ^ std::rotl(std::bit_cast<std::uint32_t>(2.0f), 17));
  // x = 100 falls in cell (2, 0), between plants of cell (0, 0), so the order must survive an
  // interleaved table.
  const InstanceMap cells = decode_plant_table(
      table({{.x = 5.0f, .species = 2}, {.x = 100.0f}, {.x = 6.0f, .species = 4}, {.x = 7.0f, .y = 12, .species = 1}}));
  ASSERT_EQ(cells.size(), 2u);
  const std::vector<VegetationInstance>& first = cells.at({0, 0});
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].species, 2u);
  EXPECT_EQ(first[1].species, 4u);
  EXPECT_EQ(first[2].species, 1u);
  EXPECT_FLOAT_EQ(first[2].y, 0.12f);
  EXPECT_FLOAT_EQ(first[2].height, 5.0f);
  EXPECT_FLOAT_EQ(first[2].width, 3.0f);
}

}  // namespace
}  // namespace kelvo::game::vegetation
