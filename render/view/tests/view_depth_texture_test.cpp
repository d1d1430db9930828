/*
 * Checks that a depth record made from two cached textures keeps separate views for both and
 * attaches the first, and that a record made from one texture leaves the second slots empty.
 */
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using testing::SoftwareGpu;

TEST(ViewDepthStencilTexture, a_second_texture_gets_its_own_views_after_the_first) {
  SoftwareGpu gpu;
  const RenderDevice device{gpu.pair.first};
  TextureCache cache;
  const auto d = gpu_api::TextureDescriptor{.label = "prepass depth",
                                            .size = {4, 4, 1},
                                            .format = gpu_core::TextureFormat::Depth32Float,
                                            .usage = gpu_core::texture_usage::RENDER_ATTACHMENT};
  const CachedTexture a = cache.get(device, d);
  const CachedTexture b = cache.get(device, d);
  const auto both = ViewDepthStencilTexture::from_textures(a, b, 0.0f, std::nullopt);
  ASSERT_TRUE(both.second_views.has_value());
  // The lower id belongs to the view created earlier, so this pins the order of creation.
  EXPECT_LT(both.attachment.views.views[0].id, both.second_views->views[0].id);
  EXPECT_EQ(both.second_texture->texture.id, b.texture.id);
  // Addresses are compared: the attachment points at the view inside the record, which must
  // therefore outlive it.
  EXPECT_EQ(both.get_attachment(gpu_core::StoreOp::Store).view, &both.attachment.views.views[0].object);
  const auto single = ViewDepthStencilTexture::create(a, 0.0f, std::nullopt);
  EXPECT_FALSE(single.second_texture);
  EXPECT_FALSE(single.second_views);
  // The first attachment taken from a new record clears.
  EXPECT_EQ(single.get_attachment(gpu_core::StoreOp::Store).depth_ops->load, gpu_core::LoadOpKind::Clear);
}

}  // namespace
}  // namespace kelvo::render
