// The authored mesh decoder on hand-made level blocks (layout, normals,
// texture regions, the triangle filter, the data check) and on the shipped
// data (every block whole, the tier picks the level).

#include "kelvo/digitaltwin/apparel/model/authored_garment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"

namespace kelvo::apparel::model {
namespace {

using garments::GarmentSlot;

struct Vertex {
  fw::Vec3 p{};
  std::array<std::int8_t, 3> normal{0, 0, 127};
  std::uint8_t region = 0;
  std::int16_t raw_u = 0, raw_v = 0;
  std::uint8_t limb = 0;
  std::uint16_t twin = NO_TWIN;
};

void put16(std::vector<std::uint8_t>& d, std::uint16_t v) {
  d.push_back(static_cast<std::uint8_t>(v & 0xFF));
  d.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& d, std::uint32_t v) {
  put16(d, static_cast<std::uint16_t>(v));
  put16(d, static_cast<std::uint16_t>(v >> 16));
}

void add_level(std::vector<std::uint8_t>& d, const std::vector<Vertex>& vs, const std::vector<std::uint16_t>& idx) {
  put32(d, static_cast<std::uint32_t>(vs.size()));
  put32(d, static_cast<std::uint32_t>(idx.size()));
  for (const Vertex& v : vs) {
    for (float c : {v.p.x, v.p.y, v.p.z}) put16(d, static_cast<std::uint16_t>(static_cast<std::int16_t>(c * 10000.0f)));
    for (std::int8_t n : v.normal) d.push_back(static_cast<std::uint8_t>(n));
    d.insert(d.end(), {127, 0, 0, 127});
    put16(d, static_cast<std::uint16_t>(v.raw_v));
    put16(d, static_cast<std::uint16_t>(v.raw_u));
    d.insert(d.end(), {200, 100, 50, v.limb, 0, v.region, 0});
    put16(d, v.twin);
  }
  for (std::uint16_t i : idx) put16(d, i);
}

// Four levels of 3, 4, 5 and 6 vertices, one triangle each.
std::vector<std::uint8_t> four_levels() {
  std::vector<std::uint8_t> d;
  for (std::size_t n = 3; n <= 6; ++n) {
    std::vector<Vertex> vs;
    for (std::size_t k = 0; k < n; ++k) {
      Vertex v;
      v.p = {0.01f * static_cast<float>(k), 0.4f + 0.01f * static_cast<float>(k * k), 0.1f};
      vs.push_back(v);
    }
    add_level(d, vs, {0, 1, 2, 0});  // a trailing partial triangle is not read
  }
  return d;
}

AuthoredFit bare_fit() { return AuthoredFit{garments::fit::fit_body(0, {0.0f, 1.589f, 0.048f}), {}, 0.0f, 0.055f}; }

TEST(AuthoredGarment, the_tier_selects_its_level_block) {
  const std::vector<std::uint8_t> d = four_levels();
  check_authored_mesh(d, "TOP-01", false);
  for (std::size_t level = 0; level < 4; ++level) {
    const garments::GarmentMeshBuilder g = decode_authored_level(d, level, GarmentSlot::Trousers, bare_fit());
    EXPECT_EQ(g.positions.size(), level + 3) << level;
    EXPECT_EQ(g.indices.size(), 3u) << level;
    EXPECT_TRUE(g.parts.empty());
    EXPECT_TRUE(g.detail_uvs.empty());
    EXPECT_FALSE(g.open_front);
    EXPECT_FALSE(g.long_open_front);
  }
}

TEST(AuthoredGarment, vertex_fields_decode_to_the_geometry_record) {
  std::vector<Vertex> vs(3);
  vs[0].p = {0.05f, 0.3f, 0.1f};
  vs[0].normal = {0, 0, 0};
  vs[1].p = {0.06f, 0.3f, 0.1f};
  vs[1].region = 1;
  vs[1].raw_v = 0;
  vs[1].raw_u = 4096;
  vs[1].limb = 255;
  vs[1].twin = 0;
  vs[2].p = {0.05f, 0.32f, 0.1f};
  vs[2].region = 3;
  std::vector<std::uint8_t> d;
  for (int k = 0; k < 4; ++k) add_level(d, vs, {0, 1, 2});
  const garments::GarmentMeshBuilder g = decode_authored_level(d, 0, GarmentSlot::Top, bare_fit());
  EXPECT_EQ(g.normals[0], fw::Vec3{});
  EXPECT_EQ(g.normals[1], (fw::Vec3{0.0f, 0.0f, 1.0f}));
  EXPECT_FLOAT_EQ(g.uvs[1].x, 0.62575f);
  EXPECT_FLOAT_EQ(g.uvs[1].y, 3.79f);
  EXPECT_EQ(g.uvs[2], (fw::Vec2{0.9375f, 0.5f}));
  EXPECT_FLOAT_EQ(g.sway_aux[1], 1.0f);
  EXPECT_FLOAT_EQ(g.colors[0].w, 1.0f);
  EXPECT_NEAR(g.colors[0].x, fw::srgb_to_linear(200.0f / 255.0f), 1e-6f);
  ASSERT_EQ(g.welds.size(), 1u);
  EXPECT_EQ(g.welds[0].target, 1u);
  EXPECT_EQ(g.welds[0].source, 0u);
  EXPECT_EQ(g.tangents[0], (fw::Vec4{1.0f, 0.0f, 0.0f, 1.0f}));
}

TEST(AuthoredGarment, texture_regions_land_in_their_atlas_tiles) {
  const struct {
    GarmentSlot slot;
    std::uint8_t region;
    std::int16_t raw_v;
    float u;
  } cases[] = {{GarmentSlot::Top, 1, 0, 0.62575f},          {GarmentSlot::Top, 0, 0, 0.01f * 0.125f},
               {GarmentSlot::Trousers, 0, 0, 1.0f * 0.125f}, {GarmentSlot::Coat, 0, 32767, 4.994f * 0.125f},
               {GarmentSlot::Coat, 1, 32767, 6.994f * 0.125f}, {GarmentSlot::Top, 2, 7, 0.895f},
               {GarmentSlot::Top, 4, 7, 0.98f},              {GarmentSlot::Top, 9, 0, 0.01f * 0.125f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(authored_uv(0, c.raw_v, c.region, c.slot).x, c.u) << int(c.region);
}

TEST(AuthoredGarment, triangles_of_three_hidden_vertices_and_degenerate_ones_are_dropped) {
  // Under a double tailored coat a top's vertices behind z = 0.03 hide.
  std::vector<Vertex> vs(7);
  vs[0].p = {0.0f, 0.5f, -0.1f};
  vs[1].p = {0.02f, 0.5f, -0.1f};
  vs[2].p = {0.0f, 0.52f, -0.1f};
  vs[3].p = {0.0f, 0.5f, 0.2f};  // visible
  vs[4].p = {0.1f, 0.5f, 0.2f};
  vs[5].p = {0.2f, 0.5f, 0.2f};  // collinear with 3 and 4
  vs[6].p = {0.0f, 0.5f, 0.2f};
  std::vector<std::uint8_t> d;
  for (int k = 0; k < 4; ++k) add_level(d, vs, {0, 1, 2, 0, 1, 3, 3, 4, 5, 3, 6, 4});
  AuthoredFit fit = bare_fit();
  fit.layering.double_tailored_coat = true;
  const garments::GarmentMeshBuilder g = decode_authored_level(d, 2, GarmentSlot::Top, fit);
  EXPECT_EQ(g.indices, (std::vector<std::uint32_t>{0, 1, 3}));
  EXPECT_EQ(g.sway[0], 0.0f);
  EXPECT_GT(g.sway[3], 0.0f);
}

TEST(AuthoredGarment, a_broken_block_stops_with_its_id_body_and_level) {
  std::vector<std::uint8_t> bad_index = four_levels();
  // Level 2's first index (the first of its three vertices' triangle) to 9.
  const std::size_t level2 = (8 + 26 * 3 + 8) + (8 + 26 * 4 + 8);
  bad_index[level2 + 8 + 26 * 5] = 9;
  EXPECT_FATAL(check_authored_mesh(bad_index, "COA-01", true), "authored garment COA-01 (female) level 2: index past its vertices");

  std::vector<std::uint8_t> short_data = four_levels();
  short_data.resize(short_data.size() - 1);
  EXPECT_FATAL(check_authored_mesh(short_data, "TRS-01", false),
               "authored garment TRS-01 (male) level 3: vertices or indices past the data");
  std::vector<std::uint8_t> three_levels = four_levels();
  three_levels.resize(level2 + 8 + 26 * 5 + 8);
  EXPECT_FATAL(check_authored_mesh(three_levels, "TOP-02", false),
               "authored garment TOP-02 (male) level 3: header past the data");

  std::vector<std::uint8_t> bad_twin = four_levels();
  bad_twin[8 + 24] = 3;
  bad_twin[8 + 25] = 0;
  EXPECT_FATAL(check_authored_mesh(bad_twin, "TOP-11", false),
               "authored garment TOP-11 (male) level 0: twin past its vertices");
}

TEST(AuthoredGarment, the_shipped_data_is_whole_and_the_tier_reads_its_level) {
  for (std::string_view id : AUTHORED_IDS) {
    for (bool female : {false, true}) {
      const auto data = authored_mesh_data(id, female);
      ASSERT_TRUE(data.has_value()) << id;
      const GarmentSpec* row = find_garment(id);
      ASSERT_NE(row, nullptr);
      const garments::FitBody body = garments::fit::fit_body(female ? 1 : 0);
      for (std::uint8_t tier : {std::uint8_t{0}, std::uint8_t{3}}) {
        const auto g = decode_authored_garment(*row, body, tier, {}, 0.0f, 0.055f);
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(g->positions.size(), authored_level(*data, tier).vertex_count) << id << " " << int(tier);
        EXPECT_LE(g->indices.size(), authored_level(*data, tier).index_count) << id;
        EXPECT_GT(g->indices.size(), 0u) << id;
        // Most of a garment is its fabric: the re-fit's snap targets.
        const auto fabric = std::count_if(g->uvs.begin(), g->uvs.end(), [](fw::Vec2 uv) { return uv.x < 0.625f; });
        EXPECT_GT(static_cast<std::size_t>(fabric) * 2, g->uvs.size()) << id;
      }
    }
  }
  EXPECT_FALSE(authored_mesh_data("TOP-05", false).has_value());
  EXPECT_FALSE(decode_authored_garment(*find_garment("SHO-33"), garments::fit::fit_body(0), 1, {}, 0.0f, 0.055f));
  // More detail at ultra than at eco.
  const auto data = *authored_mesh_data("TOP-01", false);
  EXPECT_GT(authored_level(data, 3).vertex_count, authored_level(data, 0).vertex_count);
}

TEST(AuthoredGarment, each_decoded_trouser_leg_keeps_to_its_own_side_of_the_middle) {
  // The leg fit pushes cloth out from the leg's own centre, which on the
  // inner side is towards the other leg: it must stop 2 mm short of the
  // middle, so the crotch never crosses into the other thigh.
  for (bool female : {false, true}) {
    const auto data = *authored_mesh_data("TRS-01", female);
    const garments::FitBody body = garments::fit::fit_body(female ? 1 : 0);
    for (std::uint8_t tier = 0; tier < AUTHORED_LEVELS; ++tier) {
      const AuthoredLevel level = authored_level(data, tier);
      const auto g = decode_authored_garment(*find_garment("TRS-01"), body, tier, {}, 0.0f, 0.055f);
      ASSERT_TRUE(g.has_value());
      std::size_t near_middle = 0;
      for (std::size_t v = 0; v < level.vertex_count; ++v) {
        const auto* r = level.vertices.data() + v * AUTHORED_VERTEX_BYTES;
        const float x = static_cast<float>(static_cast<std::int16_t>(r[0] | r[1] << 8)) * 0.0001f;
        if (std::abs(x) < 0.002f) continue;
        const float side = x < 0.0f ? -1.0f : 1.0f;
        near_middle += std::abs(x) < 0.01f;
        EXPECT_GE(g->positions[v].x * side, 0.002f - 1e-7f) << (female ? "female " : "male ") << int(tier) << " " << v;
      }
      EXPECT_GT(near_middle, 0u);  // the inner seams come near the middle
    }
  }
}

// The body's own surface data: the field's height over (x, z) plus 8 mm
// (read straight off the table, bilinear over its 7.5 mm grid), and
// whether a point lies within 7 mm of a ring pair's surface.
float shoulder_field_top(const garments::FitBody& body, fw::Vec3 p) {
  const auto table = garments::body_surface(body.is_female());
  const float gx = (std::abs(p.x) - 0.065f) / 0.0075f, gy = (p.z + 0.115f) / 0.0075f;
  const float i = std::floor(gx), j = std::floor(gy), fx = gx - i, fy = gy - j;
  const auto at = [&](float ii, float jj) {
    return static_cast<float>(table[garments::SURFACE_SHOULDER_START + static_cast<std::size_t>(jj) * 15 +
                                    static_cast<std::size_t>(ii)]) * 0.001f;
  };
  return (1.0f - fy) * (at(i, j) * (1.0f - fx) + at(i + 1, j) * fx) + fy * (at(i, j + 1) * (1.0f - fx) + at(i + 1, j + 1) * fx) +
         0.008f;
}
bool inside_rings(const garments::FitBody& body, std::int32_t ring, float f, fw::Vec3 p) {
  const fw::Vec3 q = garments::fit::clear_ring(garments::body_surface(body.is_female()), ring, f, p, 0, 0, 0, 0.025f);
  return (q - p).length() > 1e-5f;
}

TEST(AuthoredGarment, necklines_are_lifted_onto_the_shoulder_field_or_out_of_the_top_rings_and_a_coat_hem_out_of_the_calf) {
  const AuthoredFit fit = bare_fit();
  constexpr float STORED = 2e-4f;  // positions are stored in steps of 0.1 mm
  const auto table = garments::body_surface(false);
  const auto ring_point = [&](std::size_t ring, float f, float a, float reach, float y) {
    const auto at = [&](std::size_t i) { return static_cast<float>(table[ring * garments::SURFACE_RING_STRIDE + i]) * 0.001f; };
    const auto next = [&](std::size_t i) { return static_cast<float>(table[(ring + 1) * garments::SURFACE_RING_STRIDE + i]) * 0.001f; };
    const float cx = at(0) + (next(0) - at(0)) * f, cz = at(1) + (next(1) - at(1)) * f;
    const float r = at(2) + (next(2) - at(2)) * f;
    return fw::Vec3{cx + reach * r * std::sin(a), y, cz + reach * r * std::cos(a)};
  };
  std::vector<Vertex> vs(5);
  vs[0].p = {0.09f, 1.42f, 0.0f};  // at the side of the neck, under the field
  vs[1].p = ring_point(36, 2.0f / 3.0f, 0.3f, 0.85f, 1.38f);  // at the front, beside the field, in the rings
  vs[2].p = {0.05f, 1.2f, 0.2f};  // low in front of the chest: no neck clearance
  vs[3].p = ring_point(50, 0.25f, 3.0f, 0.7f, 0.075f + 0.02f * 11.25f);  // behind a calf, in its rings
  vs[4].p = {0.3f, 0.3f, 0.3f};
  ASSERT_GT(shoulder_field_top(fit.body, vs[0].p), vs[0].p.y + 0.005f);
  ASSERT_TRUE(inside_rings(fit.body, 36, 2.0f / 3.0f, vs[1].p));
  ASSERT_LT(vs[1].p.x, 0.065f);
  ASSERT_TRUE(inside_rings(fit.body, 50, 0.25f, vs[3].p));
  std::vector<std::uint8_t> d;
  for (int k = 0; k < 4; ++k) add_level(d, vs, {0, 1, 2, 2, 3, 4});

  const garments::GarmentMeshBuilder top = decode_authored_level(d, 0, GarmentSlot::Top, fit);
  EXPECT_GE(top.positions[0].y + 1e-4f, shoulder_field_top(fit.body, top.positions[0]));
  EXPECT_LE(top.positions[0].y, shoulder_field_top(fit.body, top.positions[0]) + 0.0087f);  // no more than 8.6 mm over it
  // Beside the neck a point deep under the field is lifted all the way
  // onto it; out over the shoulders the lift stops at 2.5 cm.
  std::vector<Vertex> deep(3);
  deep[0].p = {0.08f, 1.39f, 0.0f};
  deep[1].p = {0.13f, 1.37f, 0.0f};
  deep[2].p = {0.08f, 1.375f, 0.0f};
  std::vector<std::uint8_t> dd;
  for (int k = 0; k < 4; ++k) add_level(dd, deep, {0, 1, 2});
  ASSERT_GT(shoulder_field_top(fit.body, deep[0].p), deep[0].p.y + 0.05f);  // 2.5 cm would leave it under
  ASSERT_GT(shoulder_field_top(fit.body, deep[1].p), deep[1].p.y + 0.03f);
  const garments::GarmentMeshBuilder lifted = decode_authored_level(dd, 0, GarmentSlot::Coat, fit);
  EXPECT_GE(lifted.positions[0].y + 1e-4f, shoulder_field_top(fit.body, deep[0].p));
  EXPECT_NEAR(lifted.positions[0].x, deep[0].p.x, STORED);
  EXPECT_NEAR(lifted.positions[0].z, deep[0].p.z, STORED);
  EXPECT_NEAR(lifted.positions[1].y, deep[1].p.y + 0.025f, STORED);
  EXPECT_FALSE(inside_rings(fit.body, 36, 2.0f / 3.0f, top.positions[1]));
  EXPECT_NEAR(top.positions[1].y, vs[1].p.y, STORED);
  EXPECT_LT((top.positions[2] - vs[2].p).length(), STORED);

  const garments::GarmentMeshBuilder coat = decode_authored_level(d, 0, GarmentSlot::Coat, fit);
  EXPECT_GE(coat.positions[0].y + 1e-4f, shoulder_field_top(fit.body, coat.positions[0]));
  EXPECT_FALSE(inside_rings(fit.body, 36, 2.0f / 3.0f, coat.positions[1]));
  EXPECT_FALSE(inside_rings(fit.body, 50, 0.25f, coat.positions[3]));
  EXPECT_NEAR(coat.positions[3].y, vs[3].p.y, STORED);
  // Clear of the legs, a hem point keeps its place.
  EXPECT_LT((coat.positions[4] - vs[4].p).length(), STORED);
}

TEST(AuthoredGarment, a_neckline_over_the_field_in_front_of_the_top_rings_keeps_its_height_and_runs_on_smoothly_past_the_fields_inner_edge) {
  // In front the shoulder field runs on past the torso's top rings, where
  // no body lies under it: a neckline point there keeps its place. Across
  // the field's inner column (|x| = 0.065) a neckline beside the neck is
  // lifted alike on either side, not by the whole lift on one side and
  // none on the other.
  const AuthoredFit fit = bare_fit();
  constexpr float STORED = 2e-4f;
  std::vector<Vertex> vs(3);
  vs[0].p = {0.075f, 1.39f, 0.105f};  // before the chest, over the field
  vs[1].p = {0.0645f, 1.40f, 0.05f};  // beside the neck, just inside the field's first column
  vs[2].p = {0.0655f, 1.40f, 0.05f};  // and just over it
  ASSERT_GT(shoulder_field_top(fit.body, vs[0].p), vs[0].p.y + 0.02f);
  ASSERT_FALSE(inside_rings(fit.body, 37, 1.0f / 3.0f, vs[0].p));
  ASSERT_TRUE(inside_rings(fit.body, 37, 1.0f, vs[1].p));
  ASSERT_GT(shoulder_field_top(fit.body, vs[2].p), vs[2].p.y + 0.05f);
  std::vector<std::uint8_t> d;
  for (int k = 0; k < 4; ++k) add_level(d, vs, {0, 1, 2});
  const garments::GarmentMeshBuilder coat = decode_authored_level(d, 0, GarmentSlot::Coat, fit);
  EXPECT_LT((coat.positions[0] - vs[0].p).length(), STORED);
  EXPECT_GE(coat.positions[2].y + 1e-4f, shoulder_field_top(fit.body, vs[2].p));
  EXPECT_NEAR(coat.positions[1].y, coat.positions[2].y, 0.002f);
  EXPECT_NEAR(coat.positions[1].z, vs[1].p.z, 0.002f);
}

TEST(AuthoredGarment, the_collar_depth_blends_towards_the_bodys_front_in_its_column) {
  const garments::FitBody body = garments::fit::fit_body(0, {0.0f, 1.589f, 0.048f});
  const fw::Vec3 p{0.08f, 1.4f, -0.02f};
  const float full = collar_depth(body, p, 1.0f);
  EXPECT_NEAR(collar_depth(body, p, 0.5f), 0.5f * full + 0.5f * p.z, 1e-6f);
  EXPECT_EQ(collar_depth(body, p, 0.0f), p.z);
  // Outside the grid the point keeps its depth.
  EXPECT_EQ(collar_depth(body, {0.5f, 1.4f, 0.01f}, 0.5f), 0.01f);
}

}  // namespace
}  // namespace kelvo::apparel::model
