/*
 * Checks which load operation a depth-stencil attachment hands to a render pass. A texture from
 * the cache is turned into views, the views and optional clear values into a DepthAttachment, and
 * get_attachment then gives Clear until a use that stores has happened and Load from there on.
 * That first-use state changes even through a const attachment and is shared by its copies, so the
 * order of get_attachment calls matters in these tests. An aspect without a clear value loads from
 * the start.
 */
#include "kelvo/render/texture/texture_attachment.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using gpu_core::LoadOpKind;
using gpu_core::StoreOp;
using testing::SoftwareGpu;

class DepthAttachmentTest : public ::testing::Test {
protected:
  CachedTexture depth_texture(gpu_core::TextureFormat format) {
    return cache.get(device, gpu_api::TextureDescriptor{.label = "depth",
                                                        .size = {4, 4, 1},
                                                        .format = format,
                                                        .usage = gpu_core::texture_usage::RENDER_ATTACHMENT});
  }
  // Gives nullopt when the attachment has no depth operations, so a comparison with an expected
  // load fails cleanly instead of reading an empty optional.
  static std::optional<LoadOpKind> depth_load(const gpu_api::RenderPassDepthStencilAttachment& a) {
    return a.depth_ops ? std::optional(a.depth_ops->load) : std::nullopt;
  }
  static std::optional<LoadOpKind> stencil_load(const gpu_api::RenderPassDepthStencilAttachment& a) {
    return a.stencil_ops ? std::optional(a.stencil_ops->load) : std::nullopt;
  }

  SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  TextureCache cache;
};

TEST_F(DepthAttachmentTest, depth_clears_on_the_first_storing_use_then_loads) {
  const CachedTexture t = depth_texture(gpu_core::TextureFormat::Depth32Float);
  const DepthAttachment a = DepthAttachment::create(create_depth_stencil_views(t), 0.0f, std::nullopt);
  const auto first = a.get_attachment(StoreOp::Store);
  EXPECT_EQ(depth_load(first), LoadOpKind::Clear);
  EXPECT_EQ(first.depth_ops->clear_value, 0.0f);
  EXPECT_EQ(first.depth_ops->store, StoreOp::Store);
  EXPECT_FALSE(first.stencil_ops);
  // The storing use above has spent the clear, so the same attachment now keeps what that pass
  // wrote.
  EXPECT_EQ(depth_load(a.get_attachment(StoreOp::Store)), LoadOpKind::Load);
}

TEST_F(DepthAttachmentTest, combined_formats_make_three_views_in_order_and_attach_the_first) {
  const CachedTexture t = depth_texture(gpu_core::TextureFormat::Depth24PlusStencil8);
  // The cache makes a default view along with the texture; without clearing the log here the count
  // below would be 4, not 3.
  gpu.core().clear_call_log();
  const DepthStencilViews views = create_depth_stencil_views(t);
  ASSERT_EQ(views.views.size(), 3u);
  EXPECT_EQ(views.kind, DepthStencilKind::DepthStencil);
  // Rising ids show that the views were created in the order in which they are stored.
  EXPECT_LT(views.views[0].id, views.views[1].id);
  EXPECT_LT(views.views[1].id, views.views[2].id);
  EXPECT_EQ(gpu.log_lines({"texture_create_view"}).size(), 3u);
  const DepthAttachment both = DepthAttachment::create(views, 1.0f, 0u);
  const auto a = both.get_attachment(StoreOp::Store);
  // The attachment points into the views held by `both`, so `both` has to outlive each use of it.
  EXPECT_EQ(a.view, &both.views.views[0].object);
  EXPECT_EQ(depth_load(a), LoadOpKind::Clear);
  EXPECT_EQ(stencil_load(a), LoadOpKind::Clear);
  // A depth clear value only: depth clears once, stencil always loads.
  const DepthAttachment depth_only = DepthAttachment::create(create_depth_stencil_views(t), 1.0f, std::nullopt);
  // This one storing call also spends the depth clear, which is why depth loads on the next use.
  EXPECT_EQ(stencil_load(depth_only.get_attachment(StoreOp::Store)), LoadOpKind::Load);
  const auto again = depth_only.get_attachment(StoreOp::Store);
  EXPECT_EQ(depth_load(again), LoadOpKind::Load);
  EXPECT_EQ(stencil_load(again), LoadOpKind::Load);
}

TEST_F(DepthAttachmentTest, stencil_textures_ignore_a_depth_clear_value) {
  const DepthAttachment a =
      DepthAttachment::create(create_depth_stencil_views(depth_texture(gpu_core::TextureFormat::Stencil8)), 1.0f,
                              std::nullopt);
  // The depth clear value of 1.0 has no depth aspect to act on, and no stencil clear value was
  // given, so stencil loads even on the first use.
  const auto use = a.get_attachment(StoreOp::Store);
  EXPECT_FALSE(use.depth_ops);
  EXPECT_EQ(stencil_load(use), LoadOpKind::Load);
}

TEST_F(DepthAttachmentTest, discard_keeps_the_flag_and_copies_share_it) {
  const CachedTexture t = depth_texture(gpu_core::TextureFormat::Depth32Float);
  const DepthAttachment a = DepthAttachment::create(create_depth_stencil_views(t), 0.0f, std::nullopt);
  struct Step {
    StoreOp store;
    LoadOpKind expected;
  };
  // A discarding pass leaves nothing worth loading, so it doesn't spend the clear: Discard clears,
  // the next Store clears again, and the use after that loads.
  for (const Step s : {Step{StoreOp::Discard, LoadOpKind::Clear}, Step{StoreOp::Store, LoadOpKind::Clear},
                       Step{StoreOp::Store, LoadOpKind::Load}}) {
    EXPECT_EQ(depth_load(a.get_attachment(s.store)), s.expected);
  }
  // A new attachment on the same texture starts with its own unspent clear, although `a` has spent
  // its one: the state belongs to the attachment and its copies, not to the texture.
  const DepthAttachment b = DepthAttachment::create(create_depth_stencil_views(t), 0.0f, std::nullopt);
  const DepthAttachment copy = b;
  EXPECT_EQ(depth_load(b.get_attachment(StoreOp::Store)), LoadOpKind::Clear);
  EXPECT_EQ(depth_load(copy.get_attachment(StoreOp::Store)), LoadOpKind::Load);
}

TEST_F(DepthAttachmentTest, reset_first_use_rearms_only_aspects_with_a_clear_value) {
  const CachedTexture t = depth_texture(gpu_core::TextureFormat::Depth32Float);
  // The storing use that follows spends the clear first; otherwise the Clear expected after the
  // reset would show nothing about the reset.
  const DepthAttachment shadow = DepthAttachment::create(create_depth_stencil_views(t), 0.0f, std::nullopt);
  (void)shadow.get_attachment(StoreOp::Store);
  shadow.reset_first_use();
  EXPECT_EQ(depth_load(shadow.get_attachment(StoreOp::Store)), LoadOpKind::Clear);
  // With no clear value there is nothing to rearm, so the reset must not turn Load into Clear.
  const DepthAttachment plain = DepthAttachment::create(create_depth_stencil_views(t), std::nullopt, std::nullopt);
  plain.reset_first_use();
  EXPECT_EQ(depth_load(plain.get_attachment(StoreOp::Store)), LoadOpKind::Load);
}

TEST_F(DepthAttachmentTest, colour_formats_and_mismatched_records_stop) {
  EXPECT_FATAL(create_depth_stencil_views(depth_texture(gpu_core::TextureFormat::Rgba8Unorm)),
               "Can't create depth attachment. Texture format is not a depth-stencil format.");
  DepthAttachment a = DepthAttachment::create(
      create_depth_stencil_views(depth_texture(gpu_core::TextureFormat::Depth32Float)), 0.0f, std::nullopt);
  // The views and clear state were made for a depth-only format; changing the kind alone makes the
  // two disagree, which get_attachment must stop on.
  a.views.kind = DepthStencilKind::DepthStencil;
  EXPECT_FATAL(a.get_attachment(StoreOp::Store),
               "internal error: entered unreachable code: Mismatched depth stencil data and views");
}

}  // namespace
}  // namespace kelvo::render
