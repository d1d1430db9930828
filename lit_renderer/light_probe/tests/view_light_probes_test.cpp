// A view's environment-map entry and cube-map registration, and the group-1
// texture bindings of a view's probes in single and array form.

#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"

#include <gtest/gtest.h>

#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// Tests add an image under n and refer to it by handle(n). A number that was never added stands
// for an image that is still loading.
ImageId image(std::uint32_t n) { return ImageId::from_index(n, 0); }
fw::Handle<fw::Image> handle(std::uint32_t n) { return fw::Handle<fw::Image>::weak(image(n)); }

// Holds the images a binding is chosen from: the fallback set and the table of prepared ones.
// Members initialise in declaration order, so fallback, which calls make, must stay below device,
// queue and sampler. The tests compare addresses of views and samplers, so nothing has to be
// drawn.
class ViewLightProbesTest : public ::testing::Test {
protected:
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  render::DefaultImageSampler sampler{device.create_sampler({})};

  render::GpuImage make(gpu_core::TextureViewDimension dimension) {
    return render::fallback_image_new(device, queue, sampler, gpu_core::TextureFormat::Rgba8UnormSrgb, dimension, 1, 255);
  }
  render::FallbackImage fallback{make(gpu_core::TextureViewDimension::D1), make(gpu_core::TextureViewDimension::D2),
                                 make(gpu_core::TextureViewDimension::D2Array), make(gpu_core::TextureViewDimension::Cube),
                                 make(gpu_core::TextureViewDimension::CubeArray), make(gpu_core::TextureViewDimension::D3)};
  render::RenderAssets<render::GpuImage> images;

  // A prepared image numbered n with `mips` levels and its own sampler.
  const render::GpuImage& add(std::uint32_t n, std::uint32_t mips = 1) {
    render::GpuImage img = make(gpu_core::TextureViewDimension::Cube);
    img.texture_descriptor.mip_level_count = mips;
    // Each image owns its sampler, so a test can tell which image a binding took its sampler from.
    img.sampler = device.create_sampler({});
    return images.assets.insert_or_assign(image(n), std::move(img)).first->second;
  }
  EnvironmentMapLight light(std::uint32_t diffuse, std::uint32_t specular) {
    EnvironmentMapLight l;
    l.diffuse_map = handle(diffuse);
    l.specular_map = handle(specular);
    l.intensity = 3.0f;
    // A unit quaternion, since 0.36 + 0.64 = 1.
    l.rotation = {0.0f, 0.6f, 0.0f, 0.8f};
    return l;
  }
};

TEST_F(ViewLightProbesTest, the_view_entry_appears_only_with_both_images_prepared_and_takes_index_0) {
  EXPECT_FALSE(create_view_environment_map_probes(nullptr, images).view_environment_map.has_value());
  add(2, 9);
  const EnvironmentMapLight l = light(1, 2);
  // Only the specular image 2 is prepared, so the entry is left out and neither image is
  // registered. Had the pair been registered anyway, the next pair would not get index 0.
  RenderViewEnvironmentMaps half = create_view_environment_map_probes(&l, images);
  EXPECT_FALSE(half.view_environment_map.has_value());
  EXPECT_TRUE(half.binding_textures.empty() && half.binding_index_of.empty());
  // Images 5 and 6 are never added: registering a pair does not need them to be prepared.
  EXPECT_EQ(half.register_cubemap_pair({image(5), image(6)}), 0u);  // the first probe gets index 0
  add(1);
  RenderViewEnvironmentMaps full = create_view_environment_map_probes(&l, images);
  ASSERT_TRUE(full.view_environment_map.has_value());
  EXPECT_EQ(full.view_environment_map->cubemap_index, 0);
  EXPECT_EQ(full.view_environment_map->smallest_specular_mip_level, 8u);
  EXPECT_EQ(full.view_environment_map->intensity, 3.0f);
  // The entry keeps the rotation as given; the conjugate is taken only when the uniform record is
  // written.
  EXPECT_EQ(full.view_environment_map->rotation.y, 0.6f);
  // A probe with the view's own two images shares index 0; a new pair appends.
  EXPECT_EQ(full.register_cubemap_pair({image(1), image(2)}), 0u);
  EXPECT_EQ(full.register_cubemap_pair({image(3), image(4)}), 1u);
  EXPECT_EQ(full.binding_textures.size(), 2u);
  // One mip level gives level 0; one image for both handles registers once.
  add(7, 1);
  // One image serves as both diffuse and specular map and has a single level, so the smallest
  // level is 1 - 1 = 0.
  const EnvironmentMapLight same = light(7, 7);
  RenderViewEnvironmentMaps one = create_view_environment_map_probes(&same, images);
  ASSERT_TRUE(one.view_environment_map.has_value());
  EXPECT_EQ(one.view_environment_map->smallest_specular_mip_level, 0u);
  EXPECT_EQ(one.binding_textures.size(), 1u);
}

// With no record for the view, the single form still yields one view for each map and the array
// form eight. The bindings are thus filled even when there is nothing to show.
TEST_F(ViewLightProbesTest, without_maps_single_and_array_forms_bind_the_fallback_cube) {
  const EnvironmentMapBindings single = environment_map_bindings(nullptr, images, fallback, false);
  EXPECT_EQ(single.diffuse, (std::vector<const render::TextureView*>{&fallback.cube.texture_view}));
  EXPECT_EQ(single.specular, single.diffuse);
  EXPECT_EQ(single.sampler, &fallback.cube.sampler);
  const EnvironmentMapBindings arrays = environment_map_bindings(nullptr, images, fallback, true);
  EXPECT_EQ(arrays.diffuse, std::vector<const render::TextureView*>(8, &fallback.cube.texture_view));
  EXPECT_EQ(arrays.specular.size(), 8u);
  EXPECT_EQ(arrays.sampler, &fallback.cube.sampler);
}

TEST_F(ViewLightProbesTest, arrays_cut_at_eight_and_a_loading_image_falls_back_alone) {
  RenderViewEnvironmentMaps maps;
  // Ten pairs are registered but an array has eight places, so the last one kept is 107 and pairs
  // 108 and 109 are dropped. The record itself may hold more pairs than can be bound.
  for (std::uint32_t i = 0; i < 10; ++i) {
    add(100 + i);
    add(200 + i);
    maps.register_cubemap_pair({image(100 + i), image(200 + i)});
  }
  const EnvironmentMapBindings ten = environment_map_bindings(&maps, images, fallback, true);
  ASSERT_EQ(ten.diffuse.size(), 8u);
  EXPECT_EQ(ten.diffuse[7], &images.get(image(107))->texture_view);
  // The sampler comes from the first pair's diffuse image and serves the whole array.
  EXPECT_EQ(ten.sampler, &images.get(image(100))->sampler);
  // The first pair's specular image is still loading.
  images.assets.erase(image(200));
  const EnvironmentMapBindings arrays = environment_map_bindings(&maps, images, fallback, true);
  // In the array form each place is decided alone: diffuse 100 stays bound while its missing
  // partner shows the fallback.
  EXPECT_EQ(arrays.diffuse[0], &images.get(image(100))->texture_view);
  EXPECT_EQ(arrays.specular[0], &fallback.cube.texture_view);
  EXPECT_EQ(arrays.specular[1], &images.get(image(201))->texture_view);
  const EnvironmentMapBindings single = environment_map_bindings(&maps, images, fallback, false);
  // The single form needs both images of the first pair. With specular 200 gone, diffuse 100 is
  // not used either, and the sampler changes along with them.
  EXPECT_EQ(single.diffuse[0], &fallback.cube.texture_view);
  EXPECT_EQ(single.specular[0], &fallback.cube.texture_view);
  EXPECT_EQ(single.sampler, &fallback.cube.sampler);
}

TEST_F(ViewLightProbesTest, irradiance_volumes_bind_the_first_probes_texture_or_the_fallback_3d_image) {
  add(1);
  struct Row {
    std::int32_t index;
    bool own;
  };
  // One texture is registered, so only index 0 finds it. Index -1 means the probe has none and 1
  // lies past the end; both give the fallback.
  for (const Row r : {Row{-1, false}, Row{0, true}, Row{1, false}}) {
    RenderViewIrradianceVolumes volumes;
    volumes.binding_textures = {image(1)};
    volumes.gpu_probes.push_back(LightProbe{});
    volumes.gpu_probes.back().cubemap_index = r.index;
    const IrradianceVolumeBindings b = irradiance_volume_bindings(&volumes, images, fallback, false);
    ASSERT_EQ(b.volumes.size(), 1u);
    // The view and the sampler must switch together, from the same image. Image 1 is a cube here,
    // which does no harm because only addresses are compared.
    EXPECT_EQ(b.volumes[0], r.own ? &images.get(image(1))->texture_view : &fallback.d3.texture_view) << r.index;
    EXPECT_EQ(b.sampler, r.own ? &images.get(image(1))->sampler : &fallback.d3.sampler) << r.index;
  }
  RenderViewIrradianceVolumes two;
  // Image 9 was never prepared, so place 0 shows the fallback, image 1 keeps place 1, and the
  // places past the list are padded to eight with the fallback.
  two.binding_textures = {image(9), image(1)};
  two.gpu_probes.push_back(LightProbe{});
  two.gpu_probes.back().cubemap_index = 1;
  const IrradianceVolumeBindings arrays = irradiance_volume_bindings(&two, images, fallback, true);
  ASSERT_EQ(arrays.volumes.size(), 8u);
  EXPECT_EQ(arrays.volumes[0], &fallback.d3.texture_view);
  EXPECT_EQ(arrays.volumes[1], &images.get(image(1))->texture_view);
  EXPECT_EQ(arrays.volumes[7], &fallback.d3.texture_view);
  // The sampler is image 1's, even though place 0 holds the fallback.
  EXPECT_EQ(arrays.sampler, &images.get(image(1))->sampler);
}

}  // namespace
}  // namespace kelvo::lit_renderer
