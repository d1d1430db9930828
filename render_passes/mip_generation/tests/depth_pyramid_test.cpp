// The depth pyramid without drawing: the sizes, level counts and dispatches
// of the pyramid table, the pipelines made only with culling support, the
// per-view pyramids and bind groups (dummy slots, zero viewports, views
// losing OcclusionCulling, multisampled sources), the limit that turns
// occlusion culling off for sources of 4096 and more, and the passes doing
// nothing without compiled pipelines.

#include "kelvo/render_passes/mip_generation/experimental/depth.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "depth_world.hpp"

namespace kelvo::render_passes {
namespace {

using namespace gpu_core::texture_usage;

// Pyramid sides are the viewport sides rounded down to a power of two, and the longer side sets
// the level count: 1920x1080 becomes 1024x1024, and halving 1024 down to 1 gives 11 levels. The
// first phase needs one workgroup per 32 pyramid texels along a side, rounded up, so 1024 / 32 =
// 32 groups.
TEST(DepthPyramidTable, sizes_levels_and_dispatches_of_each_viewport) {
  struct Row {
    fw::UVec2 viewport;
    fw::UVec2 pyramid;
    std::uint32_t levels;
    fw::UVec2 workgroups;
    bool second_phase;
  };
  // The rows sit on the edges of the rules: 1024 is already a power of two and stays, 100 gives 64
  // and exactly 7 levels, 50 gives 32 and 6 levels, and 1x1 still needs one workgroup.
  const Row rows[] = {
      {{1920, 1080}, {1024, 1024}, 11, {32, 32}, true}, {{2560, 1440}, {2048, 1024}, 12, {64, 32}, true},
      {{3840, 2160}, {2048, 2048}, 12, {64, 64}, true}, {{800, 600}, {512, 512}, 10, {16, 16}, true},
      {{1024, 1024}, {1024, 1024}, 11, {32, 32}, true}, {{100, 100}, {64, 64}, 7, {2, 2}, true},
      {{50, 50}, {32, 32}, 6, {1, 1}, false},           {{1, 1}, {1, 1}, 1, {1, 1}, false},
      {{4096, 2160}, {4096, 2048}, 13, {128, 64}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.viewport.x) + "x" + std::to_string(r.viewport.y));
    const fw::UVec2 pyramid = depth_pyramid_size(r.viewport);
    EXPECT_EQ(pyramid, r.pyramid);
    EXPECT_EQ(depth_pyramid_mip_count(pyramid), r.levels);
    // This function takes the viewport, not the pyramid size, so the rounding down happens inside
    // it as well; passing the pyramid here would hide a mistake in that step.
    EXPECT_EQ(depth_pyramid_first_phase_workgroups(r.viewport), r.workgroups);
    // A second phase is needed from 7 levels on, so a 64-texel pyramid has one and a 32-texel
    // pyramid is finished by the first dispatch.
    EXPECT_EQ(depth_pyramid_mip_count(pyramid) >= 7, r.second_phase);
  }
  // A zero side stays zero instead of becoming 1 while the other side is still rounded, 600 to
  // 512. An empty pyramid has 0 levels, which keeps the logarithm away from zero.
  EXPECT_EQ(depth_pyramid_size({0, 600}), (fw::UVec2{0, 512}));
  EXPECT_EQ(depth_pyramid_mip_count({0, 0}), 0u);
}

TEST(DownsampleDepthPipeline, labels_definitions_and_entry_points_of_the_four_keys) {
  // No device is needed here: the pipeline has no id yet and an empty shader handle, since
  // specialize() only builds a descriptor from the key bits.
  const DownsampleDepthPipeline p{std::nullopt, create_downsample_depth_bind_group_layout(false), {}};
  using K = DownsampleDepthPipelineKey;
  struct Row {
    std::uint8_t bits;
    const char* label;
    const char* entry;
  };
  // The two bits are independent. SECOND_PHASE picks the entry point, while MULTISAMPLE keeps it
  // and adds one shader definition, so both variants share the same two entry points.
  const Row rows[] = {{0, "downsample depth first phase pipeline", "downsample_depth_first"},
                      {K::SECOND_PHASE, "downsample depth second phase pipeline", "downsample_depth_second"},
                      {K::MULTISAMPLE, "downsample depth multisample first phase pipeline", "downsample_depth_first"},
                      {K::MULTISAMPLE | K::SECOND_PHASE, "downsample depth multisample second phase pipeline", "downsample_depth_second"}};
  for (const Row& r : rows) {
    const auto d = p.specialize(K{r.bits});
    EXPECT_EQ(d.label, r.label);
    EXPECT_EQ(d.stage.entry_point, r.entry);
    EXPECT_EQ(d.stage.shader_defs.size(), (r.bits & K::MULTISAMPLE) ? 1u : 0u);
    // Workgroup memory starts undefined when it is not zeroed, so the shader has to write a value
    // there before it reads it.
    EXPECT_FALSE(d.zero_initialize_workgroup_memory);
  }
  for (const bool ms : {false, true}) {
    const auto layout = create_downsample_depth_bind_group_layout(ms);
    EXPECT_EQ(layout.label, ms ? "downsample multisample depth bind group layout" : "downsample depth bind group layout");
    // Binding 0 is the source depth, 1 to 12 are the storage levels and 13 is the sampler. The
    // multisampled layout differs in the flag of binding 0, so the level bindings keep their
    // numbers in both.
    ASSERT_EQ(layout.entries.size(), 14u);
    EXPECT_EQ(layout.entries[0].sample_type, render::TextureSampleType::Depth);
    EXPECT_EQ(layout.entries[0].multisampled, ms);
    for (std::uint32_t b = 1; b <= 12; ++b) EXPECT_EQ(layout.entries[b].kind, gpu_core::BindingKind::StorageTexture);
    EXPECT_EQ(layout.entries[13].sampler_type, render::SamplerBindingType::NonFiltering);
  }
  EXPECT_EQ(depth_pyramid_sampler_descriptor().label, "depth pyramid sampler");
}

// Preprocessing mode 1 stands for a device without culling. The system runs twice to show that the
// refusal is remembered in DepthPyramidCounts and logged a single time.
TEST(CreateDownsampleDepthPipelines, without_culling_support_makes_nothing_and_says_so_once) {
  testing::DepthWorld d(1);
  fw::testing::LogCapture logs(fw::LogLevel::Debug);
  fw::Schedule s(fw::Label::intern("pipelines"));
  s.add_systems(fw::system("pipelines", &create_downsample_depth_pipelines));
  s.run(d.world);
  s.run(d.world);
  EXPECT_FALSE(d.world.contains_resource<DownsampleDepthPipelines>());
  EXPECT_EQ(logs.count("Downsample depth is not supported on this platform."), 1u);
  EXPECT_TRUE(d.world.resource<DepthPyramidCounts>().decided);
  EXPECT_FALSE(d.world.resource<DepthPyramidCounts>().supported);
}

// Mode 2 enables culling. The second run must leave the cache at 4 entries, as queueing again
// would add duplicates.
TEST(CreateDownsampleDepthPipelines, with_culling_queues_the_four_pipelines_in_order_once) {
  testing::DepthWorld d(2);
  fw::Schedule s(fw::Label::intern("pipelines"));
  s.add_systems(fw::system("pipelines", &create_downsample_depth_pipelines));
  s.run(d.world);
  s.run(d.world);
  ASSERT_TRUE(d.world.contains_resource<DownsampleDepthPipelines>());
  const auto& p = d.world.resource<DownsampleDepthPipelines>();
  // The ids are optional and are dereferenced below, so a missing one has to end the test here.
  ASSERT_TRUE(p.first_phase.pipeline_id && p.second_phase.pipeline_id && p.first_phase_multisample.pipeline_id &&
              p.second_phase_multisample.pipeline_id);
  // Rising ids prove the queueing order: standard first and second phase, then the multisampled
  // pair.
  EXPECT_LT(p.first_phase.pipeline_id->id, p.second_phase.pipeline_id->id);
  EXPECT_LT(p.second_phase.pipeline_id->id, p.first_phase_multisample.pipeline_id->id);
  EXPECT_LT(p.first_phase_multisample.pipeline_id->id, p.second_phase_multisample.pipeline_id->id);
  EXPECT_EQ(d.world.resource<DownsampleDepthPipelineCache>().len(), 4u);
  EXPECT_EQ(p.first_phase_multisample.bind_group_layout.label, "downsample multisample depth bind group layout");
}

TEST(PrepareViewDepthPyramids, views_get_their_pyramid_with_dummy_slots_and_bind_group) {
  testing::DepthWorld d(2);
  const fw::Entity hd = d.view({1920, 1080});
  const fw::Entity wide = d.view({2560, 1440});
  const fw::Entity ms = d.view({800, 600}, 4);
  // The helper clamps the depth texture to 1x600, because a texture cannot have a zero side; the
  // viewport keeps its 0, and that is what must rule out the pyramid.
  const fw::Entity empty = d.view({0, 600});
  const fw::Entity direct = d.view({640, 480});
  // This view has OcclusionCulling and a usable depth texture, so NoIndirectDrawing alone is what
  // excludes it.
  d.world.insert(direct, render::NoIndirectDrawing{});
  d.gpu.core().clear_call_log();
  d.prepare();
  const auto& dummy = d.world.resource<DepthPyramidDummyTexture>().view;
  const ViewDepthPyramid* p = d.world.get<ViewDepthPyramid>(hd);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->mip_count, 11u);
  // The bind group layout has 12 storage bindings to fill whatever the level count. With 11
  // levels, slots 0 to 10 hold real views and slot 11 holds the dummy; slot i is binding i + 1
  // because binding 0 is the source.
  ASSERT_EQ(p->mip_views.size(), 12u);
  EXPECT_EQ(p->mip_views[11].id, dummy.id) << "binding 12 is the dummy";
  EXPECT_NE(p->mip_views[10].id, dummy.id);
  EXPECT_EQ(d.world.get<ViewDepthPyramid>(wide)->mip_count, 12u);
  // A 2048-wide pyramid has 12 levels and fills the slots exactly, leaving no room for the dummy.
  for (const auto& v : d.world.get<ViewDepthPyramid>(wide)->mip_views) EXPECT_NE(v.id, dummy.id);
  EXPECT_EQ(d.world.get<ViewDepthPyramid>(ms)->mip_count, 10u);
  EXPECT_EQ(d.world.get<ViewDepthPyramid>(empty), nullptr) << "a zero side has no pyramid";
  EXPECT_EQ(d.world.get<ViewDepthPyramid>(direct), nullptr);
  EXPECT_NE(d.world.get<ViewDownsampleDepthBindGroup>(hd), nullptr);
  std::vector<std::string> groups;
  for (const std::string& line : d.gpu.log_lines({"device_create_bind_group"})) {
    // Lines without a resulting BindGroup id are skipped, so a group is counted once by its
    // result. The label is then cut out with its quotes.
    if (line.find("-> BindGroup#") == std::string::npos) continue;
    const auto open = line.find('\'');
    groups.push_back(line.substr(open, line.find('\'', open + 1) - open + 1));
  }
  // Sorting makes the comparison independent of the order in which the views are visited.
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<std::string>{"'downsample depth bind group'", "'downsample depth bind group'",
                                              "'downsample multisample depth bind group'"}));
  const DepthPyramidCounts& counts = d.world.resource<DepthPyramidCounts>();
  EXPECT_EQ(counts.views, 3u);
  EXPECT_EQ(counts.levels, 11u + 12u + 10u);
  // The three views have 7 or more levels and so two phases apiece; the other factor of two
  // matches the early and late passes, giving 12.
  EXPECT_EQ(counts.dispatches, 3u * 2u * 2u);

  // Components outlive a frame in this world, so preparing again has to remove the pyramid and its
  // bind group from a view that no longer culls, or later passes would find stale ones.
  d.world.remove<render::OcclusionCulling>(hd);
  d.prepare();
  EXPECT_EQ(d.world.get<ViewDepthPyramid>(hd), nullptr);
  EXPECT_EQ(d.world.get<ViewDownsampleDepthBindGroup>(hd), nullptr);
}

// A shadow view has no depth texture: its bind group reads the layer of its
// OcclusionCullingSubview through the standard layout, even beside a
// multisampled camera; a view with neither source gets a pyramid but no
// bind group.
TEST(PrepareDownsampleDepthBindGroups, a_shadow_view_binds_its_subview_layer_with_the_standard_layout) {
  testing::DepthWorld d(2);
  const fw::Entity camera = d.view({800, 600}, 4);
  const render::Texture shadows = d.gpu.texture("shadow array", {256, 256, 2}, gpu_core::TextureFormat::Depth32Float,
                                                RENDER_ATTACHMENT | TEXTURE_BINDING);
  gpu_api::TextureViewDescriptor layer;
  // The texture has two layers, so the view is narrowed to layer 1 and declared D2 to fit a
  // binding that expects a plain 2D texture.
  layer.dimension = gpu_core::TextureViewDimension::D2;
  layer.base_array_layer = 1;
  layer.array_layer_count = 1;
  render::ExtractedView extracted;
  extracted.viewport = {0, 0, 256, 256};
  const fw::Entity cascade = d.world
                                 .spawn(extracted, render::OcclusionCulling{},
                                        render::OcclusionCullingSubview{render::create_view(shadows, layer), 256})
                                 .id();
  const fw::Entity bare = d.world.spawn(extracted, render::OcclusionCulling{}).id();
  // The camera lists both shadow views as its subviews. It is multisampled itself, so a layout
  // chosen from the camera instead of the subview would show up in the labels below.
  d.world.insert(camera, render::OcclusionCullingSubviewEntities{{cascade, bare}});
  d.gpu.core().clear_call_log();
  d.prepare();
  ASSERT_NE(d.world.get<ViewDepthPyramid>(cascade), nullptr);
  // 256 is a power of two, and halving it down to 1 gives 9 levels.
  EXPECT_EQ(d.world.get<ViewDepthPyramid>(cascade)->mip_count, 9u);
  EXPECT_NE(d.world.get<ViewDownsampleDepthBindGroup>(cascade), nullptr);
  EXPECT_NE(d.world.get<ViewDepthPyramid>(bare), nullptr);
  EXPECT_EQ(d.world.get<ViewDownsampleDepthBindGroup>(bare), nullptr);
  std::vector<std::string> groups;
  for (const std::string& line : d.gpu.log_lines({"device_create_bind_group"})) {
    if (line.find("-> BindGroup#") == std::string::npos) continue;
    const auto open = line.find('\'');
    groups.push_back(line.substr(open, line.find('\'', open + 1) - open + 1));
  }
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<std::string>{"'downsample depth bind group'", "'downsample multisample depth bind group'"}));
  const DepthPyramidCounts& counts = d.world.resource<DepthPyramidCounts>();
  // The bare view counts here although it has no bind group: three pyramids, but two groups in the
  // log.
  EXPECT_EQ(counts.views, 3u);
  EXPECT_EQ(counts.levels, 10u + 9u + 9u);
}

// A side of 4096 would need 13 levels, one more than the 12 storage bindings. A side of 4095
// rounds down to 2048 and needs 12, so it is the largest that fits.
TEST(DropOcclusionCullingBeyondDepthPyramid, a_source_of_4096_turns_culling_off_with_one_warning) {
  testing::DepthWorld d(2);
  const fw::Entity big = d.view({4096, 2160});
  const fw::Entity fits = d.view({4095, 2160});
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  fw::Schedule s(fw::Label::intern("limit"));
  s.add_systems(fw::system("limit", &drop_occlusion_culling_beyond_depth_pyramid));
  s.run(d.world);
  EXPECT_FALSE(d.world.get<render::OcclusionCulling>(big));
  EXPECT_TRUE(d.world.get<render::OcclusionCulling>(fits));
  d.world.insert(big, render::OcclusionCulling{});  // extracted again next frame
  // The component is removed again on the second run, yet the warning count stays at 1, so a view
  // that remains too large does not flood the log.
  s.run(d.world);
  EXPECT_FALSE(d.world.get<render::OcclusionCulling>(big));
  EXPECT_EQ(logs.count("has a depth source of 4096x2160, more than the depth pyramid covers"), 1u);
}

// The first round has no pipeline resource at all; the second has the four pipelines queued but
// not compiled. Both must end without a compute pass.
TEST(DownsampleDepthPasses, do_nothing_without_pipelines_or_before_they_compile) {
  for (const bool with_pipelines : {false, true}) {
    testing::DepthWorld d(with_pipelines ? 2 : 0);
    // 100x100 gives 7 levels, so both phases would have work if the pipelines were ready.
    const fw::Entity v = d.view({100, 100});
    if (with_pipelines) {
      d.prepare();
    } else {
      d.run(fw::system("pyramids", &prepare_view_depth_pyramids));
    }
    d.world.insert_resource(render::CurrentView{v});
    // Clearing the log after the setup ties the final check to the two downsampling systems run
    // below.
    d.gpu.core().clear_call_log();
    fw::Schedule s = build_core_3d_schedule();
    s.add_systems(fw::chain(fw::system("early", &early_downsample_depth), fw::system("late", &late_downsample_depth)));
    s.run(d.world);
    EXPECT_TRUE(d.gpu.log_lines({"exec begin_compute_pass"}).empty());
  }
}

}  // namespace
}  // namespace kelvo::render_passes
