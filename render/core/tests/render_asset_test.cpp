#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::render_app;
using testing::render_world;

fw::Image image(std::vector<std::uint8_t> data, fw::RenderAssetUsages usage, std::uint32_t width = 2) {
  return fw::Image::create({width, 1, 1}, fw::TextureDimension::D2, std::move(data), fw::TextureFormat::Rgba8UnormSrgb,
                           usage);
}

struct ImageApp {
  ImageApp() {
    fw::init_asset<fw::Image>(app);
    app.update();  // renderer Ready, start-up resources in place
  }
  fw::Handle<fw::Image> add(fw::Image i) { return app.world().resource_mut<fw::Assets<fw::Image>>().write().add(std::move(i)); }
  fw::Assets<fw::Image>& images() { return app.world().resource_mut<fw::Assets<fw::Image>>().write(); }
  const GpuImage* gpu(const fw::Handle<fw::Image>& h) {
    return render_world(app).resource<RenderAssets<GpuImage>>().get(h.id());
  }
  std::vector<std::byte> texels(const GpuImage& g) {
    return render_world(app).resource<RenderDevice>().device.inner()->core().debug_read_texture(g.texture.object.id());
  }
  fw::App app = render_app();
};

std::vector<std::byte> bytes(std::initializer_list<int> v) {
  std::vector<std::byte> out;
  for (int x : v) out.push_back(static_cast<std::byte>(x));
  return out;
}

TEST(RenderAssetImages, prepared_with_data_view_and_default_sampler_kept_or_moved_by_usage) {
  ImageApp t;
  const auto both = t.add(image({1, 2, 3, 4, 5, 6, 7, 8}, fw::RenderAssetUsages::all()));
  const auto render_only = t.add(image({9, 9, 9, 9, 8, 8, 8, 8}, fw::RenderAssetUsages::RENDER_WORLD));
  const auto main_only = t.add(image({0, 0, 0, 0, 0, 0, 0, 0}, fw::RenderAssetUsages::MAIN_WORLD));
  t.app.update();
  const GpuImage* g = t.gpu(both);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(t.texels(*g), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(g->texture_format, gpu_core::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(g->texture_descriptor.size.width, 2u);
  EXPECT_TRUE(g->had_data);
  EXPECT_EQ(g->sampler.id, render_world(t.app).resource<DefaultImageSampler>().sampler.id);
  // Kept in the main world, or moved out of it.
  EXPECT_FALSE(t.images().get(both)->data_taken());
  ASSERT_NE(t.gpu(render_only), nullptr);
  EXPECT_EQ(t.texels(*t.gpu(render_only)), bytes({9, 9, 9, 9, 8, 8, 8, 8}));
  EXPECT_TRUE(t.images().get(render_only)->data_taken());
  // Not meant for the GPU.
  EXPECT_EQ(t.gpu(main_only), nullptr);
  EXPECT_EQ(render_world(t.app).resource<RenderAssets<GpuImage>>().size(), 2u);
}

TEST(RenderAssetImages, modified_image_is_prepared_again_and_removed_image_is_dropped) {
  ImageApp t;
  const auto h = t.add(image({1, 1, 1, 1, 2, 2, 2, 2}, fw::RenderAssetUsages::all()));
  t.app.update();
  const auto first_texture = t.gpu(h)->texture.object.id();
  // Its own sampler replaces the default.
  fw::Image* i = t.images().get_mut(h);
  i->data = std::vector<std::uint8_t>{7, 7, 7, 7, 6, 6, 6, 6};
  i->sampler = fw::ImageSampler::nearest();
  t.app.update();
  ASSERT_NE(t.gpu(h), nullptr);
  EXPECT_NE(t.gpu(h)->texture.object.id(), first_texture);
  EXPECT_EQ(t.texels(*t.gpu(h)), bytes({7, 7, 7, 7, 6, 6, 6, 6}));
  EXPECT_NE(t.gpu(h)->sampler.id, render_world(t.app).resource<DefaultImageSampler>().sampler.id);
  const auto id = h.id();
  (void)t.images().remove(id);
  t.app.update();
  EXPECT_EQ(render_world(t.app).resource<RenderAssets<GpuImage>>().get(id), nullptr);
}

TEST(RenderAssetImages, second_extraction_of_moved_data_is_refused_and_the_prepared_image_stays) {
  ImageApp t;
  const auto h = t.add(image({3, 3, 3, 3, 4, 4, 4, 4}, fw::RenderAssetUsages::RENDER_WORLD));
  t.app.update();
  const auto texture = t.gpu(h)->texture.object.id();
  t.images().mark_modified(h.id());
  t.app.update();
  ASSERT_NE(t.gpu(h), nullptr);
  EXPECT_EQ(t.gpu(h)->texture.object.id(), texture);
}

TEST(RenderAssetImages, upload_budget_spreads_images_over_frames) {
  ImageApp t;
  t.app.world().resource_mut<RenderAssetBytesPerFrame>().write().max_bytes = 8;
  std::vector<fw::Handle<fw::Image>> handles;
  for (int k = 0; k < 3; ++k) handles.push_back(t.add(image(std::vector<std::uint8_t>(8, std::uint8_t(k)), fw::RenderAssetUsages::all())));
  // A larger image than the budget still goes when it is the frame's first.
  handles.push_back(t.add(image(std::vector<std::uint8_t>(16, 5), fw::RenderAssetUsages::all(), 4)));
  const auto& prepared = render_world(t.app).resource<RenderAssets<GpuImage>>();
  for (std::size_t frame = 1; frame <= 4; ++frame) {
    t.app.update();
    EXPECT_EQ(prepared.size(), frame);
    for (std::size_t k = 0; k < frame; ++k) EXPECT_NE(t.gpu(handles[k]), nullptr) << frame << " " << k;
  }
}

TEST(RenderAssetImages, second_render_asset_plugin_is_a_duplicate) {
  fw::App fresh;  // without a render sub-app the plugin adds nothing but stays unique
  fresh.add_plugins(RenderAssetPlugin<GpuImage>{});
  EXPECT_FATAL_PREFIX(fresh.add_plugins(RenderAssetPlugin<GpuImage>{}), "Error adding plugin");
}

}  // namespace
}  // namespace kelvo::render
