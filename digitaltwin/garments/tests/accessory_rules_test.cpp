// The accessory mesh rules on the shared primitives: grid facing, sign,
// degenerate cells, tube and ribbon frames, swatch columns and the texture
// path's padding; and the fatal stop for a data row past the table.

#include <gtest/gtest.h>

#include <cmath>

#include "fw/color/color.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"

namespace kelvo::garments {
namespace {

constexpr float TWO_PI = 6.2831855f;

// Builds a ring of radius 1 with two bands 0.1 high. The grid has columns + 1 vertices per row
// because the seam column is stored twice, so with 8 columns row 1 starts at vertex 9 and row 2 at
// vertex 18. Column 0 points to +z and, with 8 columns, column 2 points to +x.
GarmentPart band(GarmentMeshBuilder& b, GridFacing facing, std::uint32_t columns = 8) {
  return b.add_grid_patch(columns, 2, true, facing, [&](std::uint32_t r, std::uint32_t c) {
    const float u = static_cast<float>(c) / static_cast<float>(columns);
    return GarmentVertex{.position = {std::sin(TWO_PI * u), 0.1f * static_cast<float>(r), std::cos(TWO_PI * u)}};
  });
}

TEST(AccessoryRules, closed_band_faces_out_and_sign_minus_one_turns_everything) {
  GarmentMeshBuilder out, in;
  band(out, GridFacing::Outward);
  band(in, GridFacing::Inward);
  // Column 0 at u = 0, column 2 at u = 0.25.
  EXPECT_NEAR(out.normals[9].z, 1.0f, 1e-5f);
  // Vertex 11 is row 1, column 2: 9 vertices for row 0 plus 2. An outward normal there must equal
  // the ring's own direction, +x.
  EXPECT_NEAR(out.normals[11].x, 1.0f, 1e-5f);
  EXPECT_NEAR(out.normals[9 + 8].z, 1.0f, 1e-5f);  // the seam column shares its neighbours
  ASSERT_EQ(out.indices.size(), in.indices.size());
  // Turning a patch inward negates the normals and flips the tangent's w, so lighting follows the
  // new front side.
  for (std::size_t v = 0; v < out.normals.size(); ++v) {
    EXPECT_FLOAT_EQ(in.normals[v].x, -out.normals[v].x);
    EXPECT_FLOAT_EQ(in.normals[v].z, -out.normals[v].z);
    EXPECT_EQ(out.tangents[v].w, -1.0f);
    EXPECT_EQ(in.tangents[v].w, 1.0f);
  }
  // Inward triangles keep their first corner and swap the other two. That reverses the winding, so
  // the front face agrees with the negated normal.
  for (std::size_t t = 0; t < out.indices.size(); t += 3) {
    EXPECT_EQ(in.indices[t], out.indices[t]);
    EXPECT_EQ(in.indices[t + 1], out.indices[t + 2]);
    EXPECT_EQ(in.indices[t + 2], out.indices[t + 1]);
  }
}

// All four corners of the one cell fall on the same point, so it has no area and no direction can
// be derived from it. The builder must emit no indices and fall back to a +y normal and a +x
// tangent instead of dividing by a zero length.
TEST(AccessoryRules, coincident_cell_has_no_triangles) {
  GarmentMeshBuilder b;
  b.add_grid_patch(1, 1, false, GridFacing::Outward, [](std::uint32_t, std::uint32_t) {
    return GarmentVertex{.position = {0.2f, 0.3f, 0.4f}};
  });
  EXPECT_TRUE(b.indices.empty());
  EXPECT_EQ(b.normals[0], (fw::Vec3{0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(b.tangents[0], (fw::Vec4{1.0f, 0.0f, 0.0f, -1.0f}));
}

TEST(AccessoryRules, tube_frames_by_direction) {
  const float r = 0.01f;
  const auto style = [](std::uint32_t, std::uint32_t) { return CordVertexStyle{}; };
  struct Case {
    fw::Vec3 dir;
    fw::Vec3 first;  // vertex 0 of a ring, relative to the curve
  } cases[] = {
      // Along +y the reference is +z: N = (1, 0, 0), N x T = (0, 0, 1).
      {{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, r}},
      // Along +z the reference is +y: N = (-1, 0, 0), N x T = (0, 1, 0).
      {{0.0f, 0.0f, 1.0f}, {0.0f, r, 0.0f}},
  };
  // The curves are straight, so the frame must come out the same for both step values; a
  // difference would mean the step leaks into the ring's orientation.
  for (const Case& c : cases)
    for (const float step : {0.02f, 0.03f}) {
      GarmentMeshBuilder b;
      b.add_cord_tube([&](float t) { return c.dir * (0.1f * t); }, 3, 6, r, step, style);
      // Three bands give four rings, at 0, 1/3, 2/3 and 1 of the 0.1 long curve. A ring has 6
      // segments and 7 vertices, the seventh closing it, so ring k starts at vertex 7k.
      for (std::uint32_t k = 0; k <= 3; ++k) {
        const fw::Vec3 centre = c.dir * (0.1f * static_cast<float>(k) / 3.0f);
        const fw::Vec3 d = b.positions[k * 7] - centre;
        EXPECT_NEAR(d.x, c.first.x, 1e-6f);
        EXPECT_NEAR(d.y, c.first.y, 1e-6f);
        EXPECT_NEAR(d.z, c.first.z, 1e-6f);
        EXPECT_EQ(b.positions[k * 7 + 6], b.positions[k * 7]) << "ring closes";
      }
    }
}

TEST(AccessoryRules, ribbon_along_z_lies_across_x_with_its_own_uv) {
  GarmentMeshBuilder b;
  const std::vector<float> rows = {0.0f, 0.5f, 1.0f};
  b.add_ribbon([](float t) { return fw::Vec3{0.0f, 0.0f, t}; }, rows, 0.004f, 0.03f,
               [&](std::uint32_t r, std::uint32_t e) {
                 return GarmentVertex{.uv = {static_cast<float>(e), rows[r]}};
               });
  // A ribbon has two vertices per row, so three rows make six. Row 1 holds vertices 2 and 3, half
  // of the 0.004 width to either side of the curve, and vertex 5 is the second edge of the last
  // row.
  ASSERT_EQ(b.positions.size(), 6u);
  EXPECT_EQ(b.positions[2], (fw::Vec3{-0.002f, 0.0f, 0.5f}));
  EXPECT_EQ(b.positions[3], (fw::Vec3{0.002f, 0.0f, 0.5f}));
  EXPECT_EQ(b.uvs[5], (fw::Vec2{1.0f, 1.0f}));
}

// Looks up the expected colour apart from the code under test: the texture holds one palette index
// per texel, 128 to a row, and the palette three sRGB bytes per entry. The bytes are scaled to
// 0..1 and made linear, as the baked vertex colours are.
fw::Vec3 palette_colour(const GarmentDataRow& data, std::uint32_t row, std::uint32_t column) {
  const std::uint8_t i = data.texture()[row * 128 + column];
  const auto pal = data.palette();
  return {fw::srgb_to_linear(pal[3 * i] / 255.0f), fw::srgb_to_linear(pal[3 * i + 1] / 255.0f),
          fw::srgb_to_linear(pal[3 * i + 2] / 255.0f)};
}

TEST(AccessoryRules, swatch_columns_rows_and_baked_colours) {
  EXPECT_FLOAT_EQ(accessories::swatch_row_value(0.0f), 0.5f);
  EXPECT_FLOAT_EQ(accessories::swatch_row_value(1.0f), 93.5f);
  EXPECT_FLOAT_EQ(accessories::swatch_row_value(-1.0f), 121.5f);
  const GarmentDataRow data = garment_data_row(160);
  // The column is the fraction of c times 128, rounded down: -0.25 wraps to 0.75 and gives 96, 1.0
  // wraps to 0, and 0.9999 gives 127.99 and so 127. The row is the whole part of the row value, so
  // 93.5 gives 93.
  struct Case {
    float c, t;
    std::uint32_t column, row;
  } cases[] = {{-0.25f, 0.0f, 96, 0}, {1.0f, 1.0f, 0, 93}, {0.9999f, 0.5f, 127, 47}};
  GarmentMeshBuilder b;
  // Zero bands make a single row of three vertices, one for each case. The 0.4 alpha must survive,
  // since baking replaces just the colour.
  const GarmentPart part = b.add_grid_patch(2, 0, false, GridFacing::Outward, [](std::uint32_t, std::uint32_t c) {
    return GarmentVertex{.position = {static_cast<float>(c), 0.0f, 0.0f}, .alpha = 0.4f};
  });
  accessories::swatch_pass(b, part, false, data, [&](std::uint32_t, std::uint32_t c) {
    return accessories::SwatchPoint{cases[c].c, cases[c].t};
  });
  EXPECT_TRUE(b.detail_uvs.empty());
  for (std::uint32_t c = 0; c < 3; ++c) {
    const fw::Vec3 want = palette_colour(data, cases[c].row, cases[c].column);
    EXPECT_EQ(b.colors[c], (fw::Vec4{want.x, want.y, want.z, 0.4f})) << c;
  }
}

TEST(AccessoryRules, texture_path_pads_earlier_vertices) {
  const GarmentDataRow data = garment_data_row(160);
  GarmentMeshBuilder b;
  const auto vertex = [](std::uint32_t, std::uint32_t c) {
    return GarmentVertex{.position = {static_cast<float>(c), 0.0f, 0.0f}, .color = {0.2f, 0.3f, 0.4f}};
  };
  // This patch never goes through the swatch pass. It takes vertices 0 and 1, so the pass on the
  // second patch has to fill their detail coordinates to keep that array in step with the
  // positions.
  b.add_grid_patch(1, 0, false, GridFacing::Outward, vertex);
  const GarmentPart part = b.add_grid_patch(1, 0, false, GridFacing::Outward, vertex);
  accessories::swatch_pass(b, part, true, data, [](std::uint32_t, std::uint32_t c) {
    return accessories::SwatchPoint{-0.5f * static_cast<float>(c), 1.0f};
  });
  ASSERT_EQ(b.detail_uvs.size(), 4u);
  EXPECT_EQ(b.detail_uvs[0], (fw::Vec2{0.5f, 0.99f}));
  EXPECT_EQ(b.detail_uvs[1], (fw::Vec2{0.5f, 0.99f}));
  EXPECT_EQ(b.detail_uvs[3], (fw::Vec2{-0.5f, 93.5f / 128.0f}));  // c is not wrapped
  // Vertices on the texture path turn white, while those of the earlier patch keep their own
  // colour.
  EXPECT_EQ(b.colors[3], (fw::Vec4{1.0f, 1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(b.colors[0], (fw::Vec4{0.2f, 0.3f, 0.4f, 1.0f}));
}

TEST(AccessoryRules, data_row_past_the_table_stops_and_names_it) {
  // Row 300 is the first one past the end, and 4000000000 does not fit a signed 32-bit integer, so
  // the message must print the number as unsigned. Row 299 is the last valid one and points
  // straight into the table.
  EXPECT_FATAL(garment_data_row(300), "garment data row 300 is past the table of 300 rows");
  EXPECT_FATAL(garment_data_row(4000000000u), "garment data row 4000000000 is past the table of 300 rows");
  EXPECT_EQ(garment_data_row(299).bytes, garment_data_bytes().data() + 299 * GARMENT_DATA_ROW_BYTES);
}

TEST(AccessoryRules, row_numbers_match_only_two_characters) {
  EXPECT_TRUE(accessories::row_is("23", {"23", "46"}));
  // A number of one or three characters never matches, even when the same text is in the list.
  EXPECT_FALSE(accessories::row_is("2", {"2"}));
  EXPECT_FALSE(accessories::row_is("230", {"230"}));
}

}  // namespace
}  // namespace kelvo::garments
