/*
 * Checks how morph targets are packed into a 3D float texture: nine components a vertex (position,
 * normal, tangent), one layer a target, with zeros filling what is left of a layer. The rectangle
 * search is tested on its own first; the fixture's tests then run create against a software GPU
 * and look at the texture, the call log or the error it returns. Record values count up from a
 * base number, so a float read back tells which vertex and component it came from.
 */
#include "kelvo/render/texture/morph_target_texture.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using Kind = MorphTextureError::Kind;
using testing::SoftwareGpu;

// Nine texels a vertex: 227 vertices need 2043 and fit one column, 228 need 2052, over the 2048
// edge, so the width becomes 2. At 291 (2619 texels) width 2 would leave one spare, so 3 x 873
// wins. On equal spares the narrowest is expected: 1000 vertices give 5 x 1800, not 6 x 1500.
TEST(MorphRect, layers_take_the_rectangle_with_the_fewest_spare_texels) {
  struct Case {
    std::uint32_t vertices;
    CoveringRect rect;
  };
  const Case cases[] = {
      {1, {1, 9, 0}},         {100, {1, 900, 0}},      {227, {1, 2043, 0}},
      {228, {2, 1026, 0}},    {291, {3, 873, 0}},      {1000, {5, 1800, 0}},
      {1001, {7, 1287, 0}},   {1024, {6, 1536, 0}},    {466033, {2048, 2048, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vertices);
    EXPECT_EQ(smallest_covering_rect(c.vertices * 9, MORPH_TEXTURE_MAX_EDGE), c.rect);
  }
  // 466033 vertices take 4194297 of the 4194304 texels in a 2048 x 2048 layer, hence 7 spare; one
  // vertex more needs 4194306 and no rectangle is left.
  EXPECT_EQ(smallest_covering_rect(466034u * 9, MORPH_TEXTURE_MAX_EDGE), std::nullopt);
}

class MorphTextureTest : public ::testing::Test {
protected:
  static fw::MorphAttributes record(float base) {
    fw::MorphAttributes r;
    r.position = {base + 1, base + 2, base + 3};
    r.normal = {base + 4, base + 5, base + 6};
    r.tangent = {base + 7, base + 8, base + 9};
    // Not zero, so that padding copied by mistake can't pass for the zeros that fill a layer.
    r.padding[0] = r.padding[1] = r.padding[2] = -1.0f;  // never read
    return r;
  }

  SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
};

TEST_F(MorphTextureTest, one_vertex_one_target_holds_its_nine_floats) {
  const std::vector<fw::MorphAttributes> records{record(0)};
  auto made = MorphTargetTexture::create(device, queue, records, 1);
  ASSERT_TRUE(made.has_value());
  const gpu_api::Texture& t = made->texture.object;
  EXPECT_EQ(t.size(), (gpu_core::Extent3d{1, 9, 1}));
  EXPECT_EQ(t.format(), gpu_core::TextureFormat::R32Float);
  EXPECT_EQ(t.descriptor().dimension, gpu_core::TextureDimension::D3);
  EXPECT_EQ(t.usage(), gpu_core::texture_usage::COPY_DST | gpu_core::texture_usage::TEXTURE_BINDING);
  gpu.flush();
  EXPECT_EQ(testing::read_as<float>(gpu.core().debug_read_texture(t.id())),
            (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto lines = gpu.log_lines({"device_create_texture", "texture_create_view"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("'morph target image'"), std::string::npos);
  EXPECT_NE(lines[1].find("'morph target texture view'"), std::string::npos);
}

TEST_F(MorphTextureTest, layers_are_targets_and_padding_is_zero) {
  // 228 vertices: 2 x 1026 texels, 0 spare; two targets.
  std::vector<fw::MorphAttributes> records;
  for (int t = 0; t < 2; ++t) {
    for (int v = 0; v < 228; ++v) records.push_back(record(static_cast<float>(t * 1000 + v)));
  }
  auto made = MorphTargetTexture::create(device, queue, records, 228);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->texture.object.size(), (gpu_core::Extent3d{2, 1026, 2}));
  const auto data = morph_texture_data(records, 228, 228 * 9, 0);
  EXPECT_EQ(data.size(), 2u * 2 * 1026 * 4);
  const auto floats = testing::read_as<float>(data);
  // Float 49 comes from record(5), so it is 10. Target 1 starts after the 2052 floats of target 0,
  // which puts its vertex 3 at float 2079 with the value 1004.
  EXPECT_EQ(floats[9 * 5 + 4], 5.0f + 5);             // normal y of vertex 5, target 0
  EXPECT_EQ(floats[2052 + 9 * 3 + 0], 1003.0f + 1);  // position x of vertex 3, target 1
  const auto padded = testing::read_as<float>(morph_texture_data(std::span(records).first(1), 1, 9, 3));
  EXPECT_EQ(padded, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
}

TEST_F(MorphTextureTest, refusals_are_values_and_create_nothing) {
  struct Case {
    std::size_t records;
    std::size_t vertices;
    MorphTextureError expected;
  };
  // 257 records of one vertex make 257 targets, one more than the 256 accepted at the end of this
  // test. Five records of two vertices leave one record over after two targets.
  const Case cases[] = {
      {257, 1, {.kind = Kind::TargetCountOverLimit, .target_count = 257}},
      {466034, 466034, {.kind = Kind::ComponentsDoNotFit, .vertex_count = 466034, .component_count = 4194306}},
      {3, 0, {.kind = Kind::NoVertices, .record_count = 3}},
      {5, 2, {.kind = Kind::PartialTarget, .vertex_count = 2, .record_count = 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.text());
    const std::vector<fw::MorphAttributes> records(c.records);
    // Cleared for each case, so the empty log below speaks for this call alone.
    gpu.core().clear_call_log();
    const auto made = MorphTargetTexture::create(device, queue, records, c.vertices);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), c.expected);
    EXPECT_TRUE(gpu.log_lines({"device_create_texture"}).empty());
  }
  const std::vector<fw::MorphAttributes> full(256);
  const auto made = MorphTargetTexture::create(device, queue, full, 1);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->texture.object.size().depth_or_array_layers, 256u);
}

}  // namespace
}  // namespace kelvo::render
