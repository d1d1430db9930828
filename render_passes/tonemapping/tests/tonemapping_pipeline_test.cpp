/*
 * Checks the fixed parts of the tonemapping pipeline: the five bindings of its texture bind group
 * layout, the render pipeline descriptor that a key specialises into, and the start-up system that
 * puts the pipeline resource into a world. The last two build on asset_app, which prepares task
 * pools, assets and shaders before a TonemappingPipeline is made. The assertions compare
 * descriptors, resources and one expected fatal message, so nothing is drawn.
 */
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline.hpp"

#include <gtest/gtest.h>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render_passes {
namespace {

using gpu_core::BindingKind;

TEST(TonemappingPipeline, layout_entries) {
  const auto layout = tonemapping_bind_group_layout();
  EXPECT_EQ(layout.label, "tonemapping_hdr_texture_bind_group_layout");
  // An ASSERT, since the loop below indexes five entries and would read past the end of a shorter
  // list.
  ASSERT_EQ(layout.entries.size(), 5u);
  // A row's position doubles as its expected binding number. The dimension and sample fields are
  // compared for textures only, and the sampler field for samplers only, so their values in the
  // other rows are fillers.
  struct Row {
    BindingKind kind;
    bool dynamic;
    std::optional<std::uint64_t> min_size;
    gpu_core::TextureViewDimension dimension;
    render::TextureSampleType sample;
    render::SamplerBindingType sampler;
  };
  using D = gpu_core::TextureViewDimension;
  using S = render::TextureSampleType;
  using B = render::SamplerBindingType;
  // WebGPU does not let an unfilterable float texture be sampled through a filtering sampler, so
  // the texture at 1 is followed by a non-filtering sampler at 2. The 3D texture at 3 is
  // filterable and can take the filtering sampler at 4.
  const Row rows[] = {
      {BindingKind::UniformBuffer, true, 784, D::D2, S::FloatFilterable, B::Filtering},
      {BindingKind::Texture, false, std::nullopt, D::D2, S::FloatUnfilterable, B::Filtering},
      {BindingKind::Sampler, false, std::nullopt, D::D2, S::FloatFilterable, B::NonFiltering},
      {BindingKind::Texture, false, std::nullopt, D::D3, S::FloatFilterable, B::Filtering},
      {BindingKind::Sampler, false, std::nullopt, D::D2, S::FloatFilterable, B::Filtering},
  };
  for (std::uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto& e = layout.entries[i];
    EXPECT_EQ(e.binding, i);
    EXPECT_EQ(e.visibility, render::shader_stage::FRAGMENT);
    EXPECT_EQ(e.kind, rows[i].kind);
    EXPECT_EQ(e.has_dynamic_offset, rows[i].dynamic);
    EXPECT_EQ(e.min_binding_size, rows[i].min_size);
    if (e.kind == BindingKind::Texture) {
      EXPECT_EQ(e.view_dimension, rows[i].dimension);
      EXPECT_EQ(e.sample_type, rows[i].sample);
      EXPECT_FALSE(e.multisampled);
    }
    if (e.kind == BindingKind::Sampler) { EXPECT_EQ(e.sampler_type, rows[i].sampler); }
    EXPECT_FALSE(e.count.has_value());
  }
  // The same description every time: one cached layout.
  EXPECT_EQ(tonemapping_bind_group_layout(), layout);
}

// Returns its argument, so a caller can chain .world() and have the whole set-up run inside an
// initialiser.
fw::App& asset_app(fw::App& app) {
  fw::testing::init_task_pools();
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  init_fullscreen_shader(app.world());
  return app;
}

// Members initialise in declaration order and lean on the ones above them: world runs the asset
// set-up on app, then pipeline takes the device from gpu and two resources from world. Reordering
// them would use members before they exist.
struct PipelineFixture {
  render::testing::SoftwareGpu gpu;
  fw::App app;
  fw::World& world = asset_app(app).world();
  TonemappingPipeline pipeline = make_tonemapping_pipeline(
      render::RenderDevice{gpu.pair.first}, world.resource<fw::AssetServer>(), world.resource<FullscreenShader>());
};

TEST(TonemappingPipeline, specialises_the_key_into_a_fullscreen_pipeline) {
  PipelineFixture f;
  const auto path = f.app.world().resource<fw::AssetServer>().get_path(f.pipeline.fragment_shader.id());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->to_string(), "embedded://volmar_core_pipeline/tonemapping/tonemapping_frag.wesl");
  // HUE_ROTATE is the only flag in the key, so no other flag-driven definition may show up in the
  // list below.
  const TonemappingPipelineKey key{fw::TextureFormat::Rgba16Float, render::DebandDither::Enabled,
                                   render::Tonemapping::AgX, tonemapping_key_flags::HUE_ROTATE};
  const render::RenderPipelineDescriptor d = f.pipeline.specialize(key);
  EXPECT_EQ(d.label, "tonemapping pipeline");
  ASSERT_EQ(d.layout.size(), 1u);
  EXPECT_EQ(d.layout[0], tonemapping_bind_group_layout());
  EXPECT_EQ(d.vertex.stage.shader.id(), f.app.world().resource<FullscreenShader>().shader.id());
  EXPECT_EQ(d.vertex.stage.entry_point, std::optional<std::string>("fullscreen_vertex_shader"));
  EXPECT_TRUE(d.vertex.buffers.empty());
  ASSERT_TRUE(d.fragment.has_value());
  EXPECT_EQ(d.fragment->stage.shader.id(), f.pipeline.fragment_shader.id());
  EXPECT_FALSE(d.fragment->stage.entry_point.has_value());  // the shader's one fragment entry
  std::vector<std::string> defs;
  // The comparison covers the names and their order, not any value a definition holds.
  for (const auto& def : d.fragment->stage.shader_defs) defs.push_back(def.name);
  EXPECT_EQ(defs, (std::vector<std::string>{"TONEMAPPING_LUT_TEXTURE_BINDING_INDEX",
                                            "TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", "DEBAND_DITHER", "HUE_ROTATE",
                                            "TONEMAP_METHOD_AGX"}));
  ASSERT_EQ(d.fragment->targets.size(), 1u);
  ASSERT_TRUE(d.fragment->targets[0].has_value());
  EXPECT_EQ(d.fragment->targets[0]->format, fw::TextureFormat::Rgba16Float);
  EXPECT_EQ(d.fragment->targets[0]->write_mask, 0xFu);
  EXPECT_FALSE(d.fragment->targets[0]->blend);
  EXPECT_EQ(d.primitive.topology, 3u);
  EXPECT_FALSE(d.primitive.cull_mode.has_value());
  EXPECT_FALSE(d.depth_stencil.has_value());
  EXPECT_EQ(d.sample_count, 1u);
}

}  // namespace
}  // namespace kelvo::render_passes

namespace kelvo::render_passes {
namespace {

// The start-up system builds the same resource from the render world.
TEST(TonemappingPipeline, start_up_inserts_the_resource_and_needs_the_fullscreen_shader) {
  render::testing::SoftwareGpu gpu;
  fw::App app;
  fw::World& world = asset_app(app).world();
  // asset_app inserts no render device itself, so the test adds one before it runs the system by
  // hand.
  world.insert_resource(render::RenderDevice{gpu.pair.first});
  init_tonemapping_pipeline(world);
  ASSERT_TRUE(world.contains_resource<TonemappingPipeline>());
  EXPECT_EQ(world.resource<TonemappingPipeline>().texture_bind_group, tonemapping_bind_group_layout());
  // The pipeline resource from the first call is still there, so the fatal message also shows that
  // the system looks the shader up again instead of returning early.
  world.remove_resource<FullscreenShader>();
  EXPECT_FATAL(init_tonemapping_pipeline(world),
               "Resource requested does not exist: kelvo::render_passes::FullscreenShader");
}

}  // namespace
}  // namespace kelvo::render_passes
