// A texture may be viewed in another format only when its descriptor lists
// that format: the Vulkan image must then be created mutable, or the
// device refuses the view (the offscreen image that a camera writes through
// an sRGB view is such a texture).

#include "vulkan_fixture.hpp"

namespace kelvo::gpu_core::vulkan::testing {
namespace {

TEST_F(VulkanTest, an_srgb_view_of_a_linear_texture_that_lists_it_encodes_what_it_writes) {
  TextureDescriptor td;
  td.size = {4, 4, 1};
  td.format = TextureFormat::Rgba8Unorm;
  td.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::TEXTURE_BINDING | texture_usage::COPY_SRC;
  td.view_formats = {TextureFormat::Rgba8UnormSrgb};
  TextureId target = texture(td);
  TextureViewDescriptor vd;
  vd.format = TextureFormat::Rgba8UnormSrgb;
  auto view = core->texture_create_view(target, vd);
  ASSERT_FALSE(view.error) << view.error->message;
  CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  RenderPassDescriptor pd;
  pd.color_attachments.push_back(
      ColorAttachment{view.id, std::nullopt, std::nullopt, LoadOpKind::Clear, Color{0.5, 0.5, 0.5, 1.0}});
  auto [pass, err] = core->command_encoder_begin_render_pass(e, pd);
  ASSERT_FALSE(err);
  ASSERT_FALSE(core->render_pass_end(pass));
  submit(e);
  // Through the sRGB view linear 0.5 is stored as 0.7354 (187.5 of 255);
  // the linear texture holds those bytes unchanged.
  const std::vector<std::byte> texels = core->debug_read_texture(target);
  ASSERT_EQ(texels.size(), 4u * 4u * 4u);
  for (std::size_t i = 0; i < texels.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      const int byte = std::to_integer<int>(texels[i + c]);
      EXPECT_GE(byte, 187) << "texel " << i / 4;
      EXPECT_LE(byte, 188) << "texel " << i / 4;
    }
    EXPECT_EQ(std::to_integer<int>(texels[i + 3]), 255);
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan::testing
