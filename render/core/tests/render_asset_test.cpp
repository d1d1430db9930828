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

// No pixel data yet: a render target.
fw::Image empty_image(fw::RenderAssetUsages usage, std::uint32_t width = 2) {
  fw::Image i = image(std::vector<std::uint8_t>(4 * width), usage, width);
  i.data.reset();
  return i;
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
  const auto first_view = t.gpu(h)->texture_view.id;
  // Its own sampler replaces the default.
  fw::Image* i = t.images().get_mut(h);
  i->data = std::vector<std::uint8_t>{7, 7, 7, 7, 6, 6, 6, 6};
  i->sampler = fw::ImageSampler::nearest();
  t.app.update();
  ASSERT_NE(t.gpu(h), nullptr);
  // Same descriptor, copy-destination usage: new pixels, same texture.
  EXPECT_EQ(t.gpu(h)->texture.object.id(), first_texture);
  EXPECT_EQ(t.texels(*t.gpu(h)), bytes({7, 7, 7, 7, 6, 6, 6, 6}));
  EXPECT_EQ(t.gpu(h)->texture_view.id, first_view);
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

TEST(RenderAssetImages, data_less_render_world_image_is_prepared_again_at_its_new_size) {
  // A render target: no data, render world only. Resized, it is extracted
  // again and gets a texture of the new size; the main world never had data
  // to lose.
  ImageApp t;
  const auto h = t.add(empty_image(fw::RenderAssetUsages::RENDER_WORLD));
  t.app.update();
  ASSERT_NE(t.gpu(h), nullptr);
  EXPECT_FALSE(t.gpu(h)->had_data);
  const auto first = t.gpu(h)->texture.object.id();
  for (std::uint32_t width : {8u, 3u}) {
    t.images().get_mut(h)->texture_descriptor.size = {width, 4, 1};
    t.app.update();
    ASSERT_NE(t.gpu(h), nullptr) << width;
    EXPECT_NE(t.gpu(h)->texture.object.id(), first);
    EXPECT_EQ(t.gpu(h)->texture_descriptor.size.width, width);
    EXPECT_EQ(t.gpu(h)->texture_descriptor.size.height, 4u);
    EXPECT_FALSE(t.gpu(h)->had_data);
  }
}

TEST(RenderAssetImages, new_size_or_view_makes_new_objects_and_copy_on_resize_keeps_the_corner) {
  ImageApp t;
  fw::Image source = fw::Image::create({2, 2, 1}, fw::TextureDimension::D2, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4},
                                       fw::TextureFormat::Rgba8UnormSrgb, fw::RenderAssetUsages::all());
  source.texture_descriptor.usage |= fw::texture_usages::COPY_SRC;
  const auto h = t.add(std::move(source));
  t.app.update();
  const auto first = t.gpu(h)->texture.object.id();
  const auto first_view = t.gpu(h)->texture_view.id;
  // Only the view descriptor changes: same texture, new view.
  t.images().get_mut(h)->texture_view_descriptor = fw::TextureViewDescriptor{};
  t.app.update();
  EXPECT_EQ(t.gpu(h)->texture.object.id(), first);
  EXPECT_NE(t.gpu(h)->texture_view.id, first_view);
  // Grown without data: a new texture holding the old 2 x 2 in its corner.
  fw::Image* i = t.images().get_mut(h);
  i->data.reset();
  i->copy_on_resize = true;
  i->texture_descriptor.size = {3, 3, 1};
  t.app.update();
  ASSERT_NE(t.gpu(h), nullptr);
  EXPECT_NE(t.gpu(h)->texture.object.id(), first);
  EXPECT_FALSE(t.gpu(h)->had_data);
  EXPECT_EQ(t.texels(*t.gpu(h)), bytes({1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0,  //
                                        3, 3, 3, 3, 4, 4, 4, 4, 0, 0, 0, 0,  //
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Shrunk: only the smaller size is copied.
  t.images().get_mut(h)->texture_descriptor.size = {1, 2, 1};
  t.app.update();
  EXPECT_EQ(t.texels(*t.gpu(h)), bytes({1, 1, 1, 1, 3, 3, 3, 3}));
  // Modified with nothing changed: no data, same descriptor, texture kept.
  const auto kept = t.gpu(h)->texture.object.id();
  t.images().mark_modified(h.id());
  t.app.update();
  EXPECT_EQ(t.gpu(h)->texture.object.id(), kept);
}

TEST(RenderAssetImages, take_refuses_only_when_the_previous_image_had_data) {
  ImageApp t;
  const auto with_data = t.add(image({1, 2, 3, 4, 5, 6, 7, 8}, fw::RenderAssetUsages::all()));
  const auto without_data = t.add(empty_image(fw::RenderAssetUsages::all()));
  t.app.update();
  const GpuImage* had = t.gpu(with_data);
  const GpuImage* had_none = t.gpu(without_data);
  ASSERT_TRUE(had && had_none);
  ASSERT_TRUE(had->had_data);
  ASSERT_FALSE(had_none->had_data);
  struct Row {
    const GpuImage* previous;
    bool expect_ok;
  };
  for (const Row& row : std::initializer_list<Row>{{nullptr, true}, {had_none, true}, {had, false}}) {
    fw::Image source = image({1, 2, 3, 4, 5, 6, 7, 8}, fw::RenderAssetUsages::RENDER_WORLD);
    ASSERT_TRUE(GpuImage::take_upload_data(source, nullptr).has_value());
    EXPECT_FALSE(source.data.has_value());
    const auto again = GpuImage::take_upload_data(source, row.previous);
    EXPECT_EQ(again.has_value(), row.expect_ok) << (row.previous == had);
    if (again) { EXPECT_FALSE(again->data.has_value()); }
  }
  // Kept in the main world: always a full copy.
  fw::Image both = image({1, 2, 3, 4, 5, 6, 7, 8}, fw::RenderAssetUsages::all());
  const auto copy = GpuImage::take_upload_data(both, had);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->data->size(), 8u);
  EXPECT_TRUE(both.data.has_value());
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
