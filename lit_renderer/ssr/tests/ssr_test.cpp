// Screen-space reflections on the CPU side: the 44-byte record with its
// edge members swapped, two views' records one stride apart at the device
// alignment, nothing written without views, the pipeline definitions with
// and without environment map, binding arrays, atmosphere and filterable
// 32-bit depth, the pass's layout and samplers, the specialised pipeline,
// which views get one, and the plugin's registrations.

#include "kelvo/lit_renderer/ssr/ssr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/deferred/deferred_lighting.hpp"
#include "kelvo/render_passes/core_pipeline/core_pipeline_plugin.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"

namespace kelvo::lit_renderer::ssr {
namespace {

using render::testing::SoftwareGpu;

// Copies the four bytes out instead of casting the pointer, so `o` needs no alignment and no
// aliasing rule is broken. Nothing checks the range: `o + 4` must not pass the end of `b`.
float f32_at(const std::vector<std::byte>& b, std::size_t o) {
  float v = 0;
  std::memcpy(&v, b.data() + o, 4);
  return v;
}
// The integer twin of `f32_at`. The caller picks the reader by the member's type: a float read
// through this one comes back as its bit pattern, so 1.0f would give 0x3F800000.
std::uint32_t u32_at(const std::vector<std::byte>& b, std::size_t o) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + o, 4);
  return v;
}

// Pins the byte offset of eleven 4-byte members, 0 to 40, which together fill the 44 bytes. A
// member moved in the record shifts those after it, and the shader would then read wrong values
// without an error.
TEST(SsrRecord, holds_the_settings_with_the_edge_range_swapped) {
  ScreenSpaceReflections s;
  // The two ends differ, so the swap shows: the second value, 0.1, must land at byte 16 and the
  // first, 0.0, at byte 20. The members not set here keep their defaults, which the other
  // expectations spell out.
  s.edge_fadeout = {0.0f, 0.1f};
  s.use_secant = false;
  std::vector<std::byte> bytes(SSR_RECORD_SIZE);
  ssr_uniform(s).write_gpu(gpu_core::layout::RecordWriter::zeroed(bytes));
  // Exact float equality holds because the values are copied and not computed; both sides come
  // from the same literal.
  EXPECT_EQ(f32_at(bytes, 0), 0.08f);
  EXPECT_EQ(f32_at(bytes, 4), 0.12f);
  EXPECT_EQ(f32_at(bytes, 8), 0.55f);
  EXPECT_EQ(f32_at(bytes, 12), 0.6f);
  EXPECT_EQ(f32_at(bytes, 16), 0.1f) << "the range's end";
  EXPECT_EQ(f32_at(bytes, 20), 0.0f) << "the range's start";
  EXPECT_EQ(f32_at(bytes, 24), 0.25f);
  EXPECT_EQ(u32_at(bytes, 28), 10u);
  EXPECT_EQ(f32_at(bytes, 32), 1.0f);
  EXPECT_EQ(u32_at(bytes, 36), 5u);
  EXPECT_EQ(u32_at(bytes, 40), 0u);
  // Default settings give 1, so the 0 found at byte 40 comes from the `false` set above and not
  // from bytes left at zero.
  EXPECT_EQ(ssr_uniform(ScreenSpaceReflections{}).use_secant, 1u);
}

// Runs the upload system against a world that holds just the device, the queue and an empty
// settings buffer. `gpu` is declared before `world`, and members are destroyed in reverse order,
// so the world drops its device and buffer handles while the software GPU still exists.
class SsrUpload : public ::testing::Test {
protected:
  void SetUp() override {
    // The alignment sets the distance between records: 44 bytes rounded up to a multiple of 256 is
    // 256, which is the second offset the two-camera test expects.
    gpu = SoftwareGpu::with_uniform_alignment(256);
    world.insert_resource(render::RenderDevice{gpu->pair.first});
    world.insert_resource(render::RenderQueue{gpu->pair.second});
    world.insert_resource(SsrSettingsBuffer{});
  }
  // Runs the system directly with no schedule, so one call stands for one frame's upload. The
  // components it inserts are readable as soon as the call returns.
  void run() { fw::run_system_once(world, fw::sys<&upload_ssr_settings>); }
  std::unique_ptr<SoftwareGpu> gpu;
  fw::World world;
};

// Checks both halves of the upload: the offset left on each view, and the bytes found in the
// buffer at that offset.
TEST_F(SsrUpload, two_cameras_get_records_one_stride_apart) {
  ScreenSpaceReflections near_edge;
  near_edge.edge_fadeout = {0.0f, 0.1f};
  const fw::Entity a = world.spawn(ssr_uniform(ScreenSpaceReflections{}), render::ExtractedView{}).id();
  const fw::Entity b = world.spawn(ssr_uniform(near_edge), render::ExtractedView{}).id();
  world.spawn(ssr_uniform(near_edge));  // not a view
  run();
  ASSERT_NE(world.get<ViewScreenSpaceReflectionsUniformOffset>(a), nullptr);
  ASSERT_NE(world.get<ViewScreenSpaceReflectionsUniformOffset>(b), nullptr);
  std::vector<std::uint32_t> offsets{world.get<ViewScreenSpaceReflectionsUniformOffset>(a)->offset,
                                     world.get<ViewScreenSpaceReflectionsUniformOffset>(b)->offset};
  // Either camera may be written first, so the offsets are sorted before comparing. The test asks
  // for the slots 0 and 256, not for which view holds which.
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 256}));
  // Buffer writes wait in the queue until they are submitted, so the flush has to come before the
  // readback.
  gpu->flush();
  const auto held = gpu->core().debug_read_buffer(world.resource<SsrSettingsBuffer>().buffer.buffer()->object.id());
  // Taken from the component because `b` may hold either slot. With the offset 256 the two reads
  // below fall on bytes 272 and 276, the swapped edge members of its record.
  const std::uint32_t at_b = world.get<ViewScreenSpaceReflectionsUniformOffset>(b)->offset;
  EXPECT_EQ(f32_at(held, at_b + 16), 0.1f);
  EXPECT_EQ(f32_at(held, at_b + 20), 0.0f);
}

// The entity has a record but no `ExtractedView`, so it does not count as a view. The buffer is
// then not created at all, which means code that binds it has to test the handle first.
TEST_F(SsrUpload, no_views_write_nothing) {
  world.spawn(ssr_uniform(ScreenSpaceReflections{}));
  run();
  EXPECT_FALSE(world.resource<SsrSettingsBuffer>().buffer.buffer());
}

// The lists are compared as vectors, so the order of the names is pinned as well as their
// presence. The optional ones go in before `DFG_LUT`, not at the end.
TEST(SsrDefinitions, follow_the_environment_map_arrays_and_atmosphere) {
  using V = std::vector<std::string>;
  // The third argument is left out here and `USE_DEPTH_SAMPLERS` appears, so its default is true;
  // the last case passes false and the name goes.
  EXPECT_EQ(ssr_shader_definitions(0, false),
            (V{"DEPTH_PREPASS", "DEFERRED_PREPASS", "SCREEN_SPACE_REFLECTIONS", "DFG_LUT", "USE_DEPTH_SAMPLERS"}));
  // The key has no bits set, so the light probe array name follows the second argument alone and
  // does not wait for the environment map bit.
  EXPECT_EQ(ssr_shader_definitions(0, true), (V{"DEPTH_PREPASS", "DEFERRED_PREPASS", "SCREEN_SPACE_REFLECTIONS",
                                                "MULTIPLE_LIGHT_PROBES_IN_ARRAY", "DFG_LUT", "USE_DEPTH_SAMPLERS"}));
  EXPECT_EQ(ssr_shader_definitions(MeshViewLayoutKey::ENVIRONMENT_MAP | MeshViewLayoutKey::ATMOSPHERE, false),
            (V{"DEPTH_PREPASS", "DEFERRED_PREPASS", "SCREEN_SPACE_REFLECTIONS", "ENVIRONMENT_MAP", "ATMOSPHERE",
               "DFG_LUT", "USE_DEPTH_SAMPLERS"}));
  // Other view features leave the list alone.
  EXPECT_EQ(ssr_shader_definitions(MeshViewLayoutKey::DISTANCE_FOG | MeshViewLayoutKey::DEPTH_PREPASS, false),
            ssr_shader_definitions(0, false));
  // A device that cannot filter 32-bit floats marches over loaded texels.
  EXPECT_EQ(ssr_shader_definitions(0, false, false),
            (V{"DEPTH_PREPASS", "DEFERRED_PREPASS", "SCREEN_SPACE_REFLECTIONS", "DFG_LUT"}));
}

// The layout and the samplers are checked together because they must agree: a sampler that filters
// cannot be bound to an entry declared `NonFiltering`.
TEST(SsrLayout, five_fragment_entries_and_three_clamped_samplers) {
  const render::BindGroupLayoutDescriptor l = ssr_bind_group_layout();
  EXPECT_EQ(l.label, "SSR bind group layout");
  ASSERT_EQ(l.entries.size(), 5u);
  // Binding numbers equal the position in the list, 0 to 4, with no gaps. An absent `count` means
  // a single resource and not a binding array.
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(l.entries[i].binding, i);
    EXPECT_EQ(l.entries[i].visibility, render::shader_stage::FRAGMENT);
    EXPECT_FALSE(l.entries[i].count.has_value());
    EXPECT_FALSE(l.entries[i].multisampled);
  }
  EXPECT_EQ(l.entries[0].kind, gpu_core::BindingKind::Texture);
  EXPECT_EQ(l.entries[0].sample_type, render::TextureSampleType::FloatFilterable);
  EXPECT_EQ(l.entries[0].view_dimension, gpu_core::TextureViewDimension::D2);
  EXPECT_EQ(l.entries[1].sampler_type, render::SamplerBindingType::Filtering);
  EXPECT_EQ(l.entries[2].sampler_type, render::SamplerBindingType::Filtering);
  // The nearest depth sampler fits this entry because its three filters are all `Nearest`; the two
  // linear samplers would be rejected here.
  EXPECT_EQ(l.entries[3].sampler_type, render::SamplerBindingType::NonFiltering);
  EXPECT_EQ(l.entries[4].view_dimension, gpu_core::TextureViewDimension::D2Array);
  // An unfilterable float texture may not be sampled through a filtering sampler, so the shader
  // has to load its texels or use a non-filtering one.
  EXPECT_EQ(l.entries[4].sample_type, render::TextureSampleType::FloatUnfilterable);

  // One row per sampler. A single `filter` serves for both magnification and minification, while
  // the mip filter is `Nearest` in all three rows and so is not part of the table.
  struct Case {
    gpu_api::SamplerDescriptor d;
    const char* label;
    fw::FilterMode filter;
  };
  for (const Case& c : {Case{ssr_color_sampler(), "SSR color sampler", fw::FilterMode::Linear},
                        Case{ssr_depth_linear_sampler(), "SSR depth linear sampler", fw::FilterMode::Linear},
                        Case{ssr_depth_nearest_sampler(), "SSR depth nearest sampler", fw::FilterMode::Nearest}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.d.label, c.label);
    EXPECT_EQ(c.d.mag_filter, c.filter);
    EXPECT_EQ(c.d.min_filter, c.filter);
    EXPECT_EQ(c.d.mipmap_filter, fw::FilterMode::Nearest);
    EXPECT_EQ(c.d.address_mode_u, fw::AddressMode::ClampToEdge);
    EXPECT_EQ(c.d.address_mode_v, fw::AddressMode::ClampToEdge);
    EXPECT_EQ(c.d.address_mode_w, fw::AddressMode::ClampToEdge);
    EXPECT_EQ(c.d.lod_min_clamp, 0.0f);
    EXPECT_EQ(c.d.lod_max_clamp, 32.0f);
    // Without a compare function these are ordinary samplers that return the stored value, also
    // for depth, and not comparison samplers that return a test result.
    EXPECT_FALSE(c.d.compare.has_value());
  }
}

// Builds the resources without running the plugin. The samplers come from a real device, while the
// shader handles stay default. The two flags match the definition lists the pipeline test expects:
// no binding arrays, and depth samplers in use.
SsrPipelineResources test_resources(const render::RenderDevice& device) {
  return SsrPipelineResources{.bind_group_layout = ssr_bind_group_layout(),
                              .mesh_view_layouts = std::make_shared<MeshViewLayoutParams>(),
                              .color_sampler = device.create_sampler(ssr_color_sampler()),
                              .depth_linear_sampler = device.create_sampler(ssr_depth_linear_sampler()),
                              .depth_nearest_sampler = device.create_sampler(ssr_depth_nearest_sampler()),
                              .fullscreen_shader = {},
                              .fragment_shader = {},
                              .binding_arrays_usable = false,
                              .depth_samplers = true};
}

// Calls `specialize` directly and inspects the descriptor it returns, so no pipeline cache takes
// part.
TEST(SsrPipeline, specialises_over_the_view_layouts_with_one_unblended_target) {
  SoftwareGpu gpu;
  const SsrPipelineResources r = test_resources(render::RenderDevice{gpu.pair.first});
  using V = MeshViewLayoutKey;
  const SsrPipelineKey key{gpu_core::TextureFormat::Rgba16Float,
                           V{V::DEPTH_PREPASS | V::DEFERRED_PREPASS | V::SCREEN_SPACE_REFLECTIONS | V::ENVIRONMENT_MAP}};
  const render::RenderPipelineDescriptor d = r.specialize(key);
  EXPECT_EQ(d.label, "SSR pipeline");
  // Rebuilt from the same parameters and key, so the first two groups must equal what the view's
  // own bind groups are made from. The order matters too: the shader finds its groups by index,
  // with the pass's own layout at 2.
  const MeshViewLayoutSet views = build_mesh_view_layout(*r.mesh_view_layouts, key.mesh_view_layout_key);
  ASSERT_EQ(d.layout.size(), 3u);
  EXPECT_EQ(d.layout[0], views.main);
  EXPECT_EQ(d.layout[1], views.binding_array);
  EXPECT_EQ(d.layout[2], ssr_bind_group_layout());
  EXPECT_EQ(d.vertex.stage.entry_point, std::string(render_passes::FULLSCREEN_SHADER_ENTRY_POINT));
  EXPECT_TRUE(d.vertex.stage.shader_defs.empty());
  EXPECT_TRUE(d.vertex.buffers.empty());
  EXPECT_FALSE(d.depth_stencil.has_value());
  EXPECT_EQ(d.sample_count, 1u);
  ASSERT_TRUE(d.fragment.has_value());
  // The entry point is left unnamed, which works as long as the shader module has exactly one for
  // the fragment stage.
  EXPECT_FALSE(d.fragment->stage.entry_point.has_value());
  ASSERT_EQ(d.fragment->targets.size(), 1u);
  ASSERT_TRUE(d.fragment->targets[0].has_value());
  EXPECT_EQ(d.fragment->targets[0]->format, gpu_core::TextureFormat::Rgba16Float);
  // With no blend state the pass replaces what the target holds, and the mask 0xF writes all four
  // channels, so the shader has to output the finished colour, alpha included.
  EXPECT_FALSE(d.fragment->targets[0]->blend.has_value());
  EXPECT_EQ(d.fragment->targets[0]->write_mask, 0xFu);
  std::vector<std::string> names;
  for (const auto& def : d.fragment->stage.shader_defs) names.push_back(def.name);
  EXPECT_EQ(names, ssr_shader_definitions(key.mesh_view_layout_key.bits, false));
  // Keys differing only in the target format: same layouts, other target.
  SsrPipelineKey srgb = key;
  srgb.format = gpu_core::TextureFormat::Rgba8UnormSrgb;
  const render::RenderPipelineDescriptor e = r.specialize(srgb);
  EXPECT_EQ(e.layout, d.layout);
  EXPECT_EQ(e.fragment->targets[0]->format, gpu_core::TextureFormat::Rgba8UnormSrgb);
  // The hash must take in the format, not just the view bits, or these two keys would collide.
  EXPECT_NE(SsrPipelineKeyHash{}(srgb), SsrPipelineKeyHash{}(key));
}

// Gives the specialising system a world with a pipeline cache, the pass's resources and an empty
// view key cache. As in the upload fixture, the GPU is declared first so that it outlives the
// world.
class SsrSpecialize : public ::testing::Test {
protected:
  void SetUp() override {
    gpu = std::make_unique<SoftwareGpu>();
    world.insert_resource(render::PipelineCache(render::RenderDevice{gpu->pair.first}, true,
                                                std::make_shared<render::DriverPipelineCache>()));
    world.insert_resource(SsrPipelines{});
    world.insert_resource(test_resources(render::RenderDevice{gpu->pair.first}));
    world.insert_resource(MeshViewKeyCache{});
  }
  // `cached`: the view's key is in the cache, with the reflection bit
  // unless `key_without_reflections` (the frames before its record's
  // offset exists).
  fw::Entity view(std::uint32_t n, bool depth, bool deferred, bool cached, bool reflections = true,
                  bool key_without_reflections = false) {
    render::ExtractedView v;
    // The retained entity is what the key cache is indexed by, so `n` must differ between views of
    // one test: `view(1, ...)` uses entity 101 and `view(2, ...)` entity 102.
    v.retained_view_entity.main_entity = fw::Entity::from_raw(100 + n, 1);
    v.main_texture_format = gpu_core::TextureFormat::Rgba16Float;
    auto e = world.spawn(v);
    if (reflections) e.insert(ssr_uniform(ScreenSpaceReflections{}));
    if (depth) e.insert(render_passes::DepthPrepass{});
    if (deferred) e.insert(render_passes::DeferredPrepass{});
    // The cached key carries both prepass bits whatever `depth` and `deferred` say. A view built
    // without a marker is therefore turned away for the missing component, not for its key.
    if (cached)
      world.resource_mut<MeshViewKeyCache>().write().keys[v.retained_view_entity] =
          MeshPipelineKey{MeshPipelineKey::DEPTH_PREPASS | MeshPipelineKey::DEFERRED_PREPASS |
                          (key_without_reflections ? 0 : MeshPipelineKey::SCREEN_SPACE_REFLECTIONS)};
    return e.id();
  }
  void run() { fw::run_system_once(world, fw::sys<&specialize_ssr_pipelines>); }
  // Null when the view has no pipeline. The pointer leads into the world's storage, so the tests
  // ask again after each run instead of keeping it.
  const ScreenSpaceReflectionsPipelineId* id(fw::Entity e) { return world.get<ScreenSpaceReflectionsPipelineId>(e); }
  std::unique_ptr<SoftwareGpu> gpu;
  fw::World world;
};

// Each of the four refused views lacks exactly one condition and meets the rest, so a failure
// names the condition that is no longer checked.
TEST_F(SsrSpecialize, only_views_with_both_prepasses_and_a_cached_key_get_a_pipeline) {
  const fw::Entity both = view(1, true, true, true);
  const fw::Entity twin = view(2, true, true, true);
  const fw::Entity forward = view(3, true, false, true);
  const fw::Entity no_depth = view(4, false, true, true);
  const fw::Entity uncached = view(5, true, true, false);
  const fw::Entity without = view(6, true, true, true, false);
  run();
  ASSERT_NE(id(both), nullptr);
  ASSERT_NE(id(twin), nullptr);
  EXPECT_EQ(id(both)->id, id(twin)->id) << "one pipeline per key";
  EXPECT_EQ(id(forward), nullptr);
  EXPECT_EQ(id(no_depth), nullptr);
  EXPECT_EQ(id(uncached), nullptr) << "starts once the key is cached";
  EXPECT_EQ(id(without), nullptr);
  // A view that loses its deferred prepass loses its pipeline.
  world.remove<render_passes::DeferredPrepass>(both);
  // The second run shows that the system also takes ids away. The twin shares the pipeline and
  // must keep its id when the other view loses its own.
  run();
  EXPECT_EQ(id(both), nullptr);
  EXPECT_NE(id(twin), nullptr);
}

// The view's key takes the reflection bit only once the view's record has
// its offset; a pipeline made over the key before that has no binding 15
// in its view layout while the pass's shader reads it, and fails
// validation (the renderer quits). Such a view waits, as an uncached one.
TEST_F(SsrSpecialize, a_view_whose_key_has_no_reflection_bit_yet_waits_for_it) {
  // Both prepasses, the record and a cached key are there; the missing reflection bit is the one
  // thing that holds this view back.
  const fw::Entity early = view(1, true, true, true, true, true);
  run();
  EXPECT_EQ(id(early), nullptr);
  const render::RetainedViewEntity retained = world.get<render::ExtractedView>(early)->retained_view_entity;
  // Nothing but the cache entry changes between the two runs, so the system has to look again at
  // views it passed over earlier.
  world.resource_mut<MeshViewKeyCache>().write().keys[retained] = MeshPipelineKey{
      MeshPipelineKey::DEPTH_PREPASS | MeshPipelineKey::DEFERRED_PREPASS | MeshPipelineKey::SCREEN_SPACE_REFLECTIONS};
  run();
  EXPECT_NE(id(early), nullptr) << "specialised once the key has the bit";
}

TEST(SsrPlugin, registers_the_ray_marcher_and_the_render_world_parts) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  // The render sub app has to exist before the plugin is added, since the plugin puts its
  // pipelines, settings buffer and counts into that world. A bare one is enough.
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  app.add_plugins(ScreenSpaceReflectionsPlugin{});
  // Plugins are looked up by their registered name, which is a string of its own and does not
  // follow the C++ namespace.
  EXPECT_TRUE(app.is_plugin_added("volmar_pbr::ssr::ScreenSpaceReflectionsPlugin"));
  EXPECT_TRUE(app.world().contains_resource<SsrRaymarchShader>()) << "kept loaded for its importers";
  EXPECT_TRUE(app.world().contains_resource<SsrViewCounts>());
  fw::World& w = app.get_sub_app(fw::label<fw::RenderApp>())->world();
  EXPECT_TRUE(w.contains_resource<SsrPipelines>());
  EXPECT_TRUE(w.contains_resource<SsrSettingsBuffer>());
  ASSERT_TRUE(w.contains_resource<SsrViewCounts>());
  // Stored through the main world's resource and read back through the render world's, so the two
  // must share one counter and not hold separate copies.
  app.world().resource<SsrViewCounts>().views->store(2);
  EXPECT_EQ(ssr_summary(w.resource<SsrViewCounts>()), "2 views") << "one record seen from both worlds";
}

// The app has neither the asset plugin nor the shader assets, so adding the plugin ends in a fatal
// error. Just the start of the message is matched; what follows it is left open.
TEST(SsrPlugin, without_the_embedded_asset_registry_stops_the_program) {
  fw::App app;
  EXPECT_FATAL_PREFIX(app.add_plugins(ScreenSpaceReflectionsPlugin{}), "Resource requested does not exist: ");
}

// The pass reads the lit image: after deferred lighting, before the main
// opaque pass draws forward surfaces over it.
TEST(SsrPlugin, places_the_pass_between_deferred_lighting_and_the_main_opaque_pass) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  app.init_resource<fw::Assets<fw::Image>>();
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  fw::World& render = app.get_sub_app(fw::label<fw::RenderApp>())->world();
  // Put in by hand because this render world belongs to a bare sub app. It has to be there before
  // the plugins below are added.
  render.insert_resource(app.world().resource<fw::AssetServer>());
  // Reflections are added before deferred lighting, the reverse of the order expected in the
  // schedule, so the result must come from the ordering constraints and not from the order of
  // adding.
  app.add_plugins(render_passes::CorePipelinePlugin{}, ScreenSpaceReflectionsPlugin{}, DeferredPbrLightingPlugin{});
  fw::Schedule* core3d = render.resource_mut<fw::Schedules>().bypass_change_detection().get(fw::label<render_passes::Core3d>());
  ASSERT_NE(core3d, nullptr);
  const std::vector<std::string> order = core3d->ordered_system_names(render);
  // Gives the position of a system in the sorted schedule, or `order.size()` when the name is
  // absent. That is why `pass` is first checked to be below the size: it proves the pass is
  // scheduled before its position is compared.
  auto at = [&](std::string_view name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  const auto pass = at("volmar_pbr::ssr::run_ssr_pass");
  ASSERT_LT(pass, static_cast<std::ptrdiff_t>(order.size()));
  EXPECT_LT(at("volmar_pbr::deferred::deferred_lighting_pass"), pass);
  EXPECT_LT(pass, at("volmar_core_pipeline::core_3d::main_opaque_pass_3d"));
}

struct ExtractFrame {};
// Two stages of the extraction schedule, chained below so that extracted changes are applied
// before entities are despawned.
enum class ExtractSets : std::uint8_t { Apply, Despawn };

// A camera's record follows its settings each frame; losing the settings
// takes the record, the offset and the pipeline id away together.
TEST(SsrPlugin, extraction_keeps_the_record_in_step_and_removes_the_three_components_together) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  fw::ExtractConfig config;
  config.build_schedule = [] {
    fw::Schedule schedule(fw::label<ExtractFrame>());
    schedule.configure_sets(fw::chain_sets(ExtractSets::Apply, ExtractSets::Despawn));
    return schedule;
  };
  // This label and the two sets must be the same ones `build_schedule` uses, otherwise the
  // extraction work would be attached to a schedule or set that does not have the chained order.
  config.schedule_label = fw::label<ExtractFrame>();
  config.apply_set = fw::into_label(ExtractSets::Apply);
  config.despawn_set = fw::into_label(ExtractSets::Despawn);
  fw::add_extract_sub_app(app, fw::label<fw::RenderApp>(), std::move(config));
  app.sub_app(fw::RenderApp{}).set_update_schedule(ExtractFrame{});
  app.add_plugins(ScreenSpaceReflectionsPlugin{});
  ScreenSpaceReflections settings;
  settings.edge_fadeout = {0.0f, 0.1f};
  const fw::Entity camera = app.world().spawn(settings).id();
  // A second camera that keeps its settings to the end. It shows that the removal below touches
  // just the camera that lost them.
  const fw::Entity other = app.world().spawn(ScreenSpaceReflections{}).id();
  app.update();
  fw::World& sub = app.sub_app(fw::RenderApp{}).world();
  ASSERT_NE(app.world().get<fw::SubEntity>(camera), nullptr) << "the settings make a render-world twin";
  // Entity ids belong to one world, so the render world is asked with the twin's id and not with
  // the camera's.
  const fw::Entity twin = app.world().get<fw::SubEntity>(camera)->entity;
  const fw::Entity other_twin = app.world().get<fw::SubEntity>(other)->entity;
  ASSERT_NE(sub.get<ScreenSpaceReflectionsUniform>(twin), nullptr);
  EXPECT_EQ(*sub.get<ScreenSpaceReflectionsUniform>(twin), ssr_uniform(settings));

  (*app.world().get_mut<ScreenSpaceReflections>(camera)).write().thickness = 0.5f;
  // No upload or specialising system runs in this test, so the offset and the pipeline id are
  // inserted by hand. Their values do not matter, as later checks look only at whether the
  // components are present.
  for (fw::Entity e : {twin, other_twin})
    sub.insert(e, ViewScreenSpaceReflectionsUniformOffset{256}, ScreenSpaceReflectionsPipelineId{});
  app.update();
  EXPECT_EQ(sub.get<ScreenSpaceReflectionsUniform>(twin)->thickness, 0.5f) << "copied every frame";

  app.world().remove<ScreenSpaceReflections>(camera);
  // The removal reaches the render world with the next extraction. All three components must go in
  // that one update, so that no pipeline id or offset is left on a view without a record.
  app.update();
  EXPECT_FALSE(sub.contains<ScreenSpaceReflectionsUniform>(twin));
  EXPECT_FALSE(sub.contains<ViewScreenSpaceReflectionsUniformOffset>(twin));
  EXPECT_FALSE(sub.contains<ScreenSpaceReflectionsPipelineId>(twin));
  EXPECT_TRUE(sub.contains<ScreenSpaceReflectionsUniform>(other_twin));
  EXPECT_TRUE(sub.contains<ViewScreenSpaceReflectionsUniformOffset>(other_twin));
  EXPECT_TRUE(sub.contains<ScreenSpaceReflectionsPipelineId>(other_twin));
}

}  // namespace
}  // namespace kelvo::lit_renderer::ssr
