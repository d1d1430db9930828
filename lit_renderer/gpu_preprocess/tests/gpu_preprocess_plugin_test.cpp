/*
 * Tests the preprocessing plugin by building an app around a software GPU and looking at what was
 * registered. PluginApp sets up the main and render worlds for a given support level and plugin
 * flag, and the tests read embedded shaders, summary text and system names from it. Ordering tests
 * compare positions in a schedule's ordered name list, so the schedules are inspected, not run.
 * The remaining tests call the view conditions, the binding size helpers and the culling buffer
 * flush directly.
 */
#include "kelvo/lit_renderer/gpu_preprocess/gpu_preprocess_plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/scene/image.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/mesh/mesh_input_collection.hpp"
#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/lit_renderer/shadows/light_render_systems.hpp"
#include "kelvo/lit_renderer/shadows/per_view_shadow_passes.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render_passes/core_pipeline/core_pipeline_plugin.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer {
namespace {

// gpu is declared first so that it is destroyed last, after the app whose render world holds its
// device and queue. render points into app's sub-app, so it is valid just as long as app is.
struct PluginApp {
  render::testing::SoftwareGpu gpu;
  fw::App app;
  fw::World* render = nullptr;

  // The order matters: asset support and the render sub-app with its resources are in place before
  // the plugin under test is added, and finish() comes after all plugins and light systems.
  PluginApp(std::uint8_t mode, bool flag, bool with_light_systems = false) {
    fw::testing::init_task_pools();
    app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
    render::init_shader_assets(app);
    app.init_resource<fw::Assets<fw::Image>>();
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
    render = &app.get_sub_app(fw::label<fw::RenderApp>())->world();
    // The render world gets the main world's asset server as well;
    // MeshPreprocessPipelines::from_world ends in a fatal error when its world has none.
    render->insert_resource(app.world().resource<fw::AssetServer>());
    // The support level is set by hand, so each mode can be tested whatever the software adapter
    // reports.
    render->insert_resource(render::GpuPreprocessingSupport{mode});
    render->insert_resource(render::RenderDevice{gpu.pair.first});
    render->insert_resource(render::RenderQueue{gpu.pair.second});
    render->insert_resource(render::RenderAdapter{gpu.adapter});
    app.add_plugins(render_passes::CorePipelinePlugin{});
    app.add_plugins(GpuMeshPreprocessPlugin{flag});
    if (with_light_systems) add_light_render_systems(app, *app.get_sub_app(fw::label<fw::RenderApp>()));
    app.finish();
  }
  // Looks the schedule up without marking the Schedules resource as changed. The result can be
  // null, which names() turns into an empty list.
  fw::Schedule* schedule(fw::Label l) {
    return render->resource_mut<fw::Schedules>().bypass_change_detection().get(l);
  }
  std::vector<std::string> names(fw::Label l) {
    fw::Schedule* s = schedule(l);
    return s ? s->ordered_system_names(*render) : std::vector<std::string>{};
  }
  // Matches a substring, so names from a "gpu_preprocessing" module pass the filter too, not just
  // those starting with P.
  std::vector<std::string> ours(fw::Label l) {
    std::vector<std::string> out;
    for (const auto& n : names(l))
      if (n.find("gpu_preprocess") != std::string::npos) out.push_back(n);
    return out;
  }
};

const std::string P = "volmar_pbr::render::gpu_preprocess::";

// The registry is asked for the bare path constants, without the scheme that is added when the
// shaders are loaded.
TEST(GpuMeshPreprocessPlugin, build_registers_the_five_shaders) {
  PluginApp a(GPU_PREPROCESSING_CULLING_MODE, true);
  const auto& embedded = a.app.world().resource<fw::EmbeddedAssetRegistry>();
  for (const std::string_view path : {MESH_PREPROCESS_SHADER_PATH, RESET_INDIRECT_BATCH_SETS_SHADER_PATH,
                                      BUILD_INDIRECT_PARAMS_SHADER_PATH, UNPACK_BINS_SHADER_PATH, ALLOCATE_UNIFORMS_SHADER_PATH})
    EXPECT_TRUE(embedded.get(std::string(path)).has_value()) << path;
  EXPECT_TRUE(a.app.is_plugin_added("volmar_pbr::render::gpu_preprocess::GpuMeshPreprocessPlugin"));
}

// Each pair has one reason to stay off, the flag in the first and the support level in the second,
// which shows that either is enough.
TEST(GpuMeshPreprocessPlugin, with_the_flag_off_or_no_support_adds_nothing) {
  for (const auto& [mode, flag] : {std::pair{GPU_PREPROCESSING_CULLING_MODE, false}, std::pair{GPU_PREPROCESSING_NONE_MODE, true}}) {
    PluginApp a(mode, flag);
    EXPECT_TRUE(a.ours(fw::label<render_passes::Core3d>()).empty());
    EXPECT_TRUE(a.ours(fw::label<render::Render>()).empty());
    EXPECT_TRUE(a.ours(fw::label<render::RenderStartup>()).empty());
    EXPECT_FALSE(a.app.world().resource<GpuPreprocessSummary>().enabled);
    EXPECT_FALSE(a.render->contains_resource<ShadowIndirectParametersBuilding>());
    // The text reports the support level and not the flag, so with culling support and the flag
    // off it still prints the culling level.
    EXPECT_EQ(gpu_preprocess_line(a.app.world().resource<GpuPreprocessSummary>()),
              "GPU preprocessing: off (support level " + std::to_string(mode) + ")");
  }
}

TEST(GpuMeshPreprocessPlugin, preprocessing_only_adds_the_same_systems_as_culling) {
  PluginApp only(GPU_PREPROCESSING_ONLY_MODE, true);
  PluginApp culling(GPU_PREPROCESSING_CULLING_MODE, true);
  for (const fw::Label l : {fw::label<render_passes::Core3d>(), fw::label<render::Render>(), fw::label<render::RenderStartup>()}) {
    std::vector<std::string> a = only.ours(l), b = culling.ours(l);
    // Sorted first because the test is about which systems exist, not about their order.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
  // Pins the number of matching startup systems; adding or removing one means changing this count.
  EXPECT_EQ(only.ours(fw::label<render::RenderStartup>()).size(), 10u);
  // The shadow passes' builds are handed down, with the skip marker's test.
  const auto& building = culling.render->resource<ShadowIndirectParametersBuilding>();
  EXPECT_EQ(building.early, &run_early_view_shadow_indirect_parameters_building);
  EXPECT_EQ(building.late, &run_late_view_shadow_indirect_parameters_building);
  // One entity carries the marker and one carries nothing, so the handed-down test has to answer
  // both ways.
  const fw::Entity skipped = culling.render->spawn(SkipGpuPreprocess{}).id();
  const fw::Entity driven = culling.render->spawn_empty().id();
  ASSERT_NE(building.skipped, nullptr);
  EXPECT_TRUE(building.skipped(*culling.render, skipped));
  EXPECT_FALSE(building.skipped(*culling.render, driven));
  GpuPreprocessSummary& s = culling.app.world().resource_mut<GpuPreprocessSummary>().bypass_change_detection();
  EXPECT_EQ(gpu_preprocess_line(s), "GPU preprocessing: not ready after 0 frames; per frame allocation 0, unpacking 0, "
                                    "early 0, late 0, builds 0");
  *s.counts = GpuPreprocessCounts{3, 9, 1, 2, 3, 4, 5};
  // The counts were set to 3, 9, 1, 2, 3, 4, 5. The leading 3 is the ready frame and the last five
  // follow in the order of the text; the 9 does not appear once the state is ready.
  EXPECT_EQ(gpu_preprocess_line(s),
            "GPU preprocessing: ready at frame 3; per frame allocation 1, unpacking 2, early 3, late 4, builds 5");
}

// The camera's depth-pyramid passes reduce its occlusion-culled shadow
// views too, so each follows the shadow maps of its phase.
TEST(GpuMeshPreprocessPlugin, the_camera_shadow_passes_follow_the_early_and_late_builds_and_precede_the_main_build) {
  // The third argument adds the light systems, without which the shadow pass names looked up below
  // would not be there.
  PluginApp a(GPU_PREPROCESSING_CULLING_MODE, true, true);
  const std::vector<std::string> order = a.names(fw::label<render_passes::Core3d>());
  // A missing name is reported, but the lambda goes on and returns the list's length, so later
  // comparisons see it as last. ASSERT can't be used here because it needs a function that returns
  // void.
  auto at = [&](const std::string& name) {
    const auto it = std::find(order.begin(), order.end(), name);
    EXPECT_NE(it, order.end()) << name;
    return it - order.begin();
  };
  const auto early = at(PER_VIEW_EARLY_SHADOW_PASS_SYSTEM), late = at(PER_VIEW_LATE_SHADOW_PASS_SYSTEM);
  EXPECT_LT(at(P + "early_prepass_indirect_parameters_building"), early);
  EXPECT_LT(early, at("volmar_core_pipeline::prepass::node::early_prepass"));
  EXPECT_LT(at(P + "late_prepass_indirect_parameters_building"), late);
  EXPECT_LT(late, at(P + "main_indirect_parameters_building"));
  EXPECT_LT(late, at("volmar_core_pipeline::core_3d::main_opaque_pass_3d"));
  const std::string depth = "volmar_core_pipeline::mip_generation::experimental::depth::";
  EXPECT_LT(early, at(depth + "early_downsample_depth"));
  EXPECT_LT(late, at(depth + "late_downsample_depth"));
}

TEST(GpuMeshPreprocessPlugin, places_the_three_groups_around_the_prepasses_and_before_the_main_pass) {
  PluginApp a(GPU_PREPROCESSING_CULLING_MODE, true);
  const std::vector<std::string> order = a.names(fw::label<render_passes::Core3d>());
  auto at = [&](const std::string& name) {
    const auto it = std::find(order.begin(), order.end(), name);
    EXPECT_NE(it, order.end()) << name;
    return it - order.begin();
  };
  const std::string pre = "volmar_core_pipeline::prepass::node::";
  const auto early_prepass = at(pre + "early_prepass");
  EXPECT_LT(at(P + "run_uniform_allocation_pass"), at(P + "run_bin_unpacking_pass"));
  EXPECT_LT(at(P + "run_bin_unpacking_pass"), at(P + "run_early_mesh_preprocessing_pass"));
  EXPECT_LT(at(P + "run_early_mesh_preprocessing_pass"), at(P + "early_prepass_indirect_parameters_building"));
  EXPECT_LT(at(P + "early_prepass_indirect_parameters_building"), early_prepass);
  // The late pass has to follow the early depth downsample, since the late layout binds a depth
  // pyramid texture to cull against.
  const auto pyramid = at("volmar_core_pipeline::mip_generation::experimental::depth::early_downsample_depth");
  EXPECT_LT(pyramid, at(P + "run_late_mesh_preprocessing_pass"));
  EXPECT_LT(at(P + "run_late_mesh_preprocessing_pass"), at(P + "late_prepass_indirect_parameters_building"));
  EXPECT_LT(at(P + "late_prepass_indirect_parameters_building"), at(pre + "late_prepass"));
  EXPECT_LT(at("volmar_core_pipeline::deferred::node::late_deferred_prepass"), at(P + "main_indirect_parameters_building"));
  EXPECT_LT(at(P + "main_indirect_parameters_building"), at("volmar_core_pipeline::core_3d::main_opaque_pass_3d"));
  const std::vector<std::string> render_systems = a.ours(fw::label<render::Render>());
  for (const char* n : {"clear_gpu_unpacking_metadata", "prepare_preprocess_pipelines", "prepare_preprocess_bind_groups",
                        "flush_mesh_culling_data_buffer"})
    EXPECT_NE(std::find(render_systems.begin(), render_systems.end(), P + n), render_systems.end()) << n;
  // Searched in the full list and by its full name, because this system belongs to the batching
  // module and lacks the prefix P.
  const std::vector<std::string> all = a.names(fw::label<render::Render>());
  EXPECT_NE(std::find(all.begin(), all.end(), "volmar_render::batching::gpu_preprocessing::clear_batched_gpu_instance_buffers"),
            all.end());
}

// The conditions, run as systems over a world of views.
TEST(GpuMeshPreprocessPlugin, view_conditions_gate_the_three_build_instances) {
  // The first six flags choose which components the view entity gets, and the last three are the
  // expected results in the order of the returned array.
  struct Case {
    const char* name;
    bool groups, skip, no_indirect, depth, shadow, occlusion;
    bool a, b, c;
  };
  // The first three rows each hold one blocker (no bind groups, the skip marker, no indirect
  // drawing) that turns everything off despite a depth prepass and occlusion culling. Occlusion
  // culling alone gives the first condition, a depth prepass adds the second, and a shadow view
  // with occlusion culling gets all three.
  const Case cases[] = {
      {"no bind groups", false, false, false, true, false, true, false, false, false},
      {"skipped", true, true, false, true, false, true, false, false, false},
      {"direct", true, false, true, true, false, true, false, false, false},
      {"indirect, no prepass", true, false, false, false, false, true, true, false, false},
      {"indirect with a depth prepass", true, false, false, true, false, false, true, true, false},
      {"shadow view with occlusion culling", true, false, false, false, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    // The conditions are answered for the whole world, so a view left from an earlier row would
    // change the result; hence a new app per row.
    PluginApp a(GPU_PREPROCESSING_CULLING_MODE, true);
    fw::World& w = *a.render;
    auto e = w.spawn_empty();
    if (c.groups) e.insert(PreprocessBindGroups{});
    if (c.skip) e.insert(SkipGpuPreprocess{});
    if (c.no_indirect) e.insert(render::NoIndirectDrawing{});
    if (c.depth) e.insert(render_passes::DepthPrepass{});
    if (c.shadow) e.insert(ShadowView{});
    if (c.occlusion) e.insert(render::OcclusionCulling{});
    // The array is wrapped in parentheses because the macro would otherwise split it at the commas
    // inside the braces.
    EXPECT_EQ(preprocess_view_conditions(w), (std::array<bool, 3>{c.a, c.b, c.c})) << c.name;
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer

namespace kelvo::lit_renderer {
namespace {

// The binding rules the bind groups follow: binding 5 covers exactly the
// CPU-written plus reserved work items, a 256-byte record at slot x 256,
// and binding 13 ends with the view's own late dispatch record.
TEST(PreprocessBindGroups, binding_sizes_and_offsets_follow_the_counts) {
  // 10 CPU-written and 60 reserved items make 70, and 70 x 8 bytes is 560.
  EXPECT_EQ(work_item_binding_size(10, 60), 560u);
  EXPECT_EQ(metadata_binding_offset(3), 768u);
  // The size runs through the view's own record, so index 0 still needs one 32-byte record and
  // index 2 needs three, or 96 bytes.
  EXPECT_EQ(late_dispatch_binding_size(0), 32u);
  EXPECT_EQ(late_dispatch_binding_size(2), 96u);
}

}  // namespace
}  // namespace kelvo::lit_renderer

namespace kelvo::lit_renderer {
namespace {

// The culling bounds reach the GPU in the flush (the buffer is made, so the
// culling bind groups can be), and the draw command's view of the indirect
// buffers is each phase's records and batch sets of the frame.
TEST(GpuPreprocessFrameBuffers, the_flush_makes_the_culling_buffer) {
  render::testing::SoftwareGpu gpu;
  fw::World w;
  w.insert_resource(render::RenderDevice{gpu.pair.first});
  w.insert_resource(render::RenderQueue{gpu.pair.second});
  w.insert_resource(render::PipelineCache::create(gpu.pair.first, true));
  // The bounds are pushed on the CPU side before the collection is moved into the world; from then
  // on it has to be read back from there.
  MeshInputBuffers inputs;
  (void)inputs.culling.push(MeshCullingData{{0, 0, 0, 0}, {1, 1, 1, 0}});
  (void)inputs.culling.push(MeshCullingData{{1, 0, 0, 0}, {1, 1, 1, 0}});
  w.insert_resource(std::move(inputs));
  flush_mesh_culling_data_buffer(w);
  const auto& culling = w.resource<MeshInputBuffers>().culling.buffer();
  // Asserted and not just expected, because the next line dereferences the optional.
  ASSERT_TRUE(culling.has_value());
  // A lower bound, since a buffer may be allocated larger than the two entries it holds.
  EXPECT_GE(culling->object.size(), 2 * sizeof(MeshCullingData));

}

}  // namespace
}  // namespace kelvo::lit_renderer
