/*
 * Runs image loading end to end inside a small app: encoded files are embedded as assets,
 * requested by path and looked up by handle id after one update. The asset server runs its tasks
 * inline, so that single update has to be enough for each load to finish or fail. Successful loads
 * are read from the image store, the failed one from the server's load state.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.hpp"
#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/image_io/image_loader.hpp"
#include "fw/image_io/ktx2.hpp"

namespace {

// Same bytes in another element type: the fixtures produce uint8_t, embedded_asset is given
// std::byte.
std::vector<std::byte> as_bytes(const std::vector<std::uint8_t>& v) {
  std::vector<std::byte> out(v.size());
  std::memcpy(out.data(), v.data(), v.size());
  return out;
}

fw::App image_app() {
  fw::App app;
  fw::AssetPlugin plugin;
  // Without inline tasks the results could arrive after the single update() the test makes.
  plugin.server_settings.inline_tasks = true;
  app.add_plugins(std::move(plugin), fw::ImageIoPlugin{});
  return app;
}

std::vector<std::uint8_t> png_2x2() {
  fixtures::PngSpec s;
  s.width = 2;
  s.height = 2;
  s.color_type = PNG_COLOR_TYPE_RGB;
  return fixtures::encode_png(s, {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 255, 255}});
}

TEST(ImageLoader, extensions_pick_the_decoder_and_settings_reach_the_image) {
  fw::App app = image_app();
  const auto& server = app.world().resource<fw::AssetServer>();
  std::vector<std::uint8_t> grey(8 * 8, 90);
  fw::Image lut;
  lut.texture_descriptor.format = fw::TextureFormat::Rg16Float;
  lut.texture_descriptor.size = {4, 4, 1};
  lut.data = std::vector<std::uint8_t>(lut.expected_data_size(), 7);
  fw::embedded_asset(app, "t", "a.png", as_bytes(png_2x2()));
  fw::embedded_asset(app, "t", "b.JPG", as_bytes(fixtures::encode_jpeg({.width = 8, .height = 8, .components = 1}, grey)));
  fw::embedded_asset(app, "t", "c.ktx2", as_bytes(fw::encode_ktx2(lut).value()));
  // Only the first four bytes of the PNG signature, so this load has to end as truncated.
  fw::embedded_asset(app, "t", "broken.png", as_bytes({0x89, 'P', 'N', 'G'}));

  fw::SamplerDescriptor linear;
  linear.label = "lut sampler";
  linear.mag_filter = fw::FilterMode::Linear;
  // The settings differ from the defaults on purpose: b.JPG, loaded without any, comes out as sRGB
  // below, so a linear format here shows that is_srgb arrived.
  const auto a = server.load_with_settings<fw::Image>("embedded://t/a.png", [](fw::ImageLoaderSettings& s) {
    s.is_srgb = false;
    s.asset_usage = fw::RenderAssetUsages::RENDER_WORLD;
  });
  const auto b = server.load<fw::Image>("embedded://t/b.JPG");
  // linear is captured by value, so the callback does not depend on when it is run.
  const auto c = server.load_with_settings<fw::Image>("embedded://t/c.ktx2", [linear](fw::ImageLoaderSettings& s) {
    s.sampler = fw::ImageSampler::descriptor(linear);
  });
  const auto broken = server.load<fw::Image>("embedded://t/broken.png");
  app.update();

  const auto& images = app.world().resource<fw::Assets<fw::Image>>();
  const fw::Image* ia = images.get(a.id());
  ASSERT_NE(ia, nullptr);
  EXPECT_EQ(ia->texture_descriptor.format, fw::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(ia->asset_usage, fw::RenderAssetUsages::RENDER_WORLD);
  // The first row, red then green. The source has three channels, so each texel gains an alpha of
  // 255.
  EXPECT_EQ(std::vector<std::uint8_t>(ia->data->begin(), ia->data->begin() + 8),
            (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
  const fw::Image* ib = images.get(b.id());
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(ib->texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(ib->width(), 8u);
  const fw::Image* ic = images.get(c.id());
  ASSERT_NE(ic, nullptr);
  EXPECT_EQ(ic->texture_descriptor.format, fw::TextureFormat::Rg16Float);
  EXPECT_EQ(ic->sampler, fw::ImageSampler::descriptor(linear));

  const fw::LoadState state = server.get_load_state(broken.id());
  ASSERT_TRUE(state.error);
  EXPECT_NE(state.error->message.find("truncated"), std::string::npos) << state.error->message;
}

}  // namespace
