/*
 * Checks the blit pipeline from its key up to queued pipelines. The first tests need no GPU: they
 * cover the definitions per compositing space, the key's equality and hash, the sampler and the
 * shader's registration by the plugin. The last test makes a real BlitPipeline on a software
 * device, compares each specialised description with its key and then runs two keys through the
 * pipeline cache.
 */
#include "kelvo/render_passes/blit/blit_pipeline_key.hpp"

#include <gtest/gtest.h>

#include <unordered_map>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render_passes/blit/blit_plugin.hpp"

namespace kelvo::render_passes {
namespace {

// Joins name and value, so a definition that is present but set to false would not pass as true.
std::vector<std::string> names(const gpu_core::shader::ShaderDefs& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.name + "=" + d.value.wgsl_literal());
  return out;
}

TEST(BlitPipeline, definitions_per_compositing_space) {
  using S = fw::CompositingSpace;
  const std::pair<std::optional<S>, std::vector<std::string>> rows[] = {
      {std::nullopt, {}},
      {S::Linear, {}},
      {S::Srgb, {"SRGB_TO_LINEAR=true"}},
      {S::Oklab, {"OKLAB_TO_LINEAR=true"}},
  };
  for (const auto& [space, expected] : rows) {
    // The other key fields keep their defaults, so only the space can change the definitions.
    BlitPipelineKey key;
    key.compositing_space = space;
    EXPECT_EQ(names(blit_shader_defs(key)), expected);
  }
}

// Linear and absent compile alike but are two keys: two cache entries.
TEST(BlitPipeline, linear_and_absent_are_distinct_keys) {
  BlitPipelineKey absent{fw::TextureFormat::Bgra8UnormSrgb, std::nullopt, 1, std::nullopt};
  // Copied from absent and changed in one field, so a second map entry can come only from the
  // compositing space.
  BlitPipelineKey linear = absent;
  linear.compositing_space = fw::CompositingSpace::Linear;
  std::unordered_map<BlitPipelineKey, int, BlitPipelineKeyHash> cache;
  cache[absent] = 0;
  cache[linear] = 1;
  EXPECT_EQ(cache.size(), 2u);
  // Both sizes are 0: neither space adds a definition.
  EXPECT_EQ(blit_shader_defs(absent).size(), blit_shader_defs(linear).size());
  // Blending and sample count are part of the key too.
  BlitPipelineKey blended = absent;
  blended.blend_state = fw::BlendState::alpha_blending();
  BlitPipelineKey four = absent;
  four.samples = 4;
  cache[blended] = 2;
  cache[four] = 3;
  // Writes over the first entry instead of adding one, so the map holds four keys: absent, linear,
  // blended and four.
  cache[absent] = 4;
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_NE(blended, absent);
  // Equal keys must hash alike, or the map would miss an entry it already holds.
  EXPECT_EQ(BlitPipelineKeyHash{}(absent), BlitPipelineKeyHash{}(BlitPipelineKey(absent)));
}

TEST(BlitPipeline, sampler_is_the_device_default_and_the_module_is_registered) {
  EXPECT_EQ(blit_sampler(), fw::SamplerDescriptor{});
  EXPECT_EQ(blit_sampler().min_filter, fw::FilterMode::Nearest);
  const auto library = blit_shader_library();
  // Asserted rather than expected, because library[0] is read next.
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0].path, BLIT_SHADER_PATH);

  fw::testing::init_task_pools();
  fw::App app;
  // AssetPlugin comes before BlitPlugin, whose build reads the embedded asset registry.
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{}, BlitPlugin{});
  const auto stored = app.world().resource<fw::EmbeddedAssetRegistry>().get(std::string(BLIT_SHADER_PATH));
  ASSERT_TRUE(stored.has_value());
  // Compares lengths only; the stored bytes are a copy of the module's text.
  EXPECT_EQ(stored->size(), library[0].text.size());
}

}  // namespace
}  // namespace kelvo::render_passes

#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/render_resource/driver_pipeline_cache.hpp"
#include "kelvo/render_passes/blit/blit_pipeline.hpp"

namespace kelvo::render_passes {
namespace {

TEST(BlitPipeline, layout_and_specialisation) {
  const auto layout = blit_bind_group_layout();
  EXPECT_EQ(layout.label, "blit_bind_group_layout");
  ASSERT_EQ(layout.entries.size(), 2u);
  EXPECT_EQ(layout.entries[0].binding, 0u);
  EXPECT_EQ(layout.entries[0].kind, gpu_core::BindingKind::Texture);
  EXPECT_EQ(layout.entries[0].view_dimension, gpu_core::TextureViewDimension::D2);
  EXPECT_EQ(layout.entries[0].sample_type, render::TextureSampleType::FloatUnfilterable);
  EXPECT_FALSE(layout.entries[0].multisampled);
  EXPECT_EQ(layout.entries[1].binding, 1u);
  EXPECT_EQ(layout.entries[1].kind, gpu_core::BindingKind::Sampler);
  EXPECT_EQ(layout.entries[1].sampler_type, render::SamplerBindingType::NonFiltering);
  for (const auto& e : layout.entries) EXPECT_EQ(e.visibility, render::shader_stage::FRAGMENT);

  // Supplies the device for both the sampler and the pipeline cache below.
  render::testing::SoftwareGpu gpu;
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  // Has to run before make_blit_pipeline, which is given the FullscreenShader resource read from
  // this world.
  init_fullscreen_shader(app.world());
  const BlitPipeline pipeline = make_blit_pipeline(render::RenderDevice{gpu.pair.first},
                                                   app.world().resource<fw::AssetServer>(),
                                                   app.world().resource<FullscreenShader>());
  // The handle's path is the embedded source's prefix followed by BLIT_SHADER_PATH.
  EXPECT_EQ(app.world().resource<fw::AssetServer>().get_path(pipeline.fragment_shader.id())->to_string(),
            "embedded://volmar_core_pipeline/blit/blit.wesl");
  struct Row {
    BlitPipelineKey key;
    // Names only; the values are checked in definitions_per_compositing_space.
    std::vector<std::string> defs;
  };
  // The first two rows differ only in the compositing space and are used again by index after the
  // loop, so they must stay first. The others vary format, blending and sample count together, so
  // a field that specialize ignored would show up as a mismatch.
  const Row rows[] = {
      {{fw::TextureFormat::Bgra8UnormSrgb, std::nullopt, 1, std::nullopt}, {}},
      {{fw::TextureFormat::Bgra8UnormSrgb, std::nullopt, 1, fw::CompositingSpace::Linear}, {}},
      {{fw::TextureFormat::Rgba16Float, fw::BlendState::alpha_blending(), 4, fw::CompositingSpace::Srgb},
       {"SRGB_TO_LINEAR"}},
      {{fw::TextureFormat::Rgba8Unorm, std::nullopt, 2, fw::CompositingSpace::Oklab}, {"OKLAB_TO_LINEAR"}},
  };
  for (const Row& r : rows) {
    const render::RenderPipelineDescriptor d = pipeline.specialize(r.key);
    EXPECT_EQ(d.label, "blit pipeline");
    ASSERT_EQ(d.layout.size(), 1u);
    // The description carries the layout unchanged, which create_bind_group relies on when it
    // looks up the group layout.
    EXPECT_EQ(d.layout[0], layout);
    EXPECT_EQ(d.vertex.stage.entry_point, std::optional<std::string>("fullscreen_vertex_shader"));
    // Guards the dereferences of d.fragment that follow.
    ASSERT_TRUE(d.fragment.has_value());
    EXPECT_FALSE(d.fragment->stage.entry_point.has_value());  // fs_main, the only fragment entry
    std::vector<std::string> defs;
    for (const auto& def : d.fragment->stage.shader_defs) defs.push_back(def.name);
    EXPECT_EQ(defs, r.defs);
    ASSERT_EQ(d.fragment->targets.size(), 1u);
    EXPECT_EQ(d.fragment->targets[0]->format, r.key.texture_format);
    // Compares the whole optional, so an absent blend state has to stay absent and not become a
    // default one.
    EXPECT_EQ(d.fragment->targets[0]->blend, r.key.blend_state);
    EXPECT_EQ(d.fragment->targets[0]->write_mask, 0xFu);
    EXPECT_EQ(d.sample_count, r.key.samples);
    // The blit neither tests nor writes depth, whatever the key.
    EXPECT_FALSE(d.depth_stencil.has_value());
  }
  // Linear and absent give the same description under two keys: two
  // cache entries, two pipeline ids; a known key is not queued again.
  const auto a = pipeline.specialize(rows[0].key), b = pipeline.specialize(rows[1].key);
  EXPECT_EQ(a.fragment->stage.shader_defs.size(), b.fragment->stage.shader_defs.size());
  EXPECT_NE(rows[0].key, rows[1].key);
  render::PipelineCache cache{render::RenderDevice{gpu.pair.first}, true,
                              std::make_shared<render::DriverPipelineCache>()};
  BlitPipelines pipelines;
  // The first request for a key queues a pipeline and returns its id.
  const auto absent = pipelines.specialize(cache, pipeline, rows[0].key);
  const auto linear = pipelines.specialize(cache, pipeline, rows[1].key);
  EXPECT_NE(absent, linear);
  // Asking again with the first key gives back the first id, even after another key was added.
  EXPECT_EQ(pipelines.specialize(cache, pipeline, rows[0].key), absent);
  // Three requests with two distinct keys leave two entries.
  EXPECT_EQ(pipelines.len(), 2u);
}

}  // namespace
}  // namespace kelvo::render_passes
