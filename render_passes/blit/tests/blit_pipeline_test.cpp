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
    BlitPipelineKey key;
    key.compositing_space = space;
    EXPECT_EQ(names(blit_shader_defs(key)), expected);
  }
}

// Linear and absent compile alike but are two keys: two cache entries.
TEST(BlitPipeline, linear_and_absent_are_distinct_keys) {
  BlitPipelineKey absent{fw::TextureFormat::Bgra8UnormSrgb, std::nullopt, 1, std::nullopt};
  BlitPipelineKey linear = absent;
  linear.compositing_space = fw::CompositingSpace::Linear;
  std::unordered_map<BlitPipelineKey, int, BlitPipelineKeyHash> cache;
  cache[absent] = 0;
  cache[linear] = 1;
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(blit_shader_defs(absent).size(), blit_shader_defs(linear).size());
  // Blending and sample count are part of the key too.
  BlitPipelineKey blended = absent;
  blended.blend_state = fw::BlendState::alpha_blending();
  BlitPipelineKey four = absent;
  four.samples = 4;
  cache[blended] = 2;
  cache[four] = 3;
  cache[absent] = 4;
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_NE(blended, absent);
  EXPECT_EQ(BlitPipelineKeyHash{}(absent), BlitPipelineKeyHash{}(BlitPipelineKey(absent)));
}

TEST(BlitPipeline, sampler_is_the_device_default_and_the_module_is_registered) {
  EXPECT_EQ(blit_sampler(), fw::SamplerDescriptor{});
  EXPECT_EQ(blit_sampler().min_filter, fw::FilterMode::Nearest);
  const auto library = blit_shader_library();
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0].path, BLIT_SHADER_PATH);

  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{}, BlitPlugin{});
  const auto stored = app.world().resource<fw::EmbeddedAssetRegistry>().get(std::string(BLIT_SHADER_PATH));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size(), library[0].text.size());
}

}  // namespace
}  // namespace kelvo::render_passes
