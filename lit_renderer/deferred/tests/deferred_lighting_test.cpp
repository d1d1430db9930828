// Deferred lighting: the pipeline's definitions and descriptor for a key
// (key 0, in-shader tonemapping, the multisample field, the shadow filter,
// an unknown target format), the shader linked and translated as each key
// specialises it with every binding it reads present in the host layouts,
// the default pass id of deferred cameras, and the per-view specialisation
// (kept, replaced and removed).

#include "kelvo/lit_renderer/deferred/deferred_lighting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/scene/image.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/shaders/mesh_layout_check.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render_passes/core_pipeline/core_pipeline_plugin.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer {
namespace {

using K = MeshPipelineKey;

// Keeps the order and drops the values, so comparing two results checks which definitions are
// present and in what sequence. Values need a check of their own.
std::vector<std::string> names(const render::ShaderDefs& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.name);
  return out;
}

// Adds a target format to the given bits. The format must have a key code, since the optional is
// dereferenced unchecked; specialisation needs a known code, or it ends the program.
MeshPipelineKey with_format(std::uint64_t bits, fw::TextureFormat format) {
  return K{bits}.with_field(K::COLOR_TARGET_FORMAT_SHIFT, K::COLOR_TARGET_FORMAT_MASK, *mesh_target_format_code(format));
}

// Makes a pipeline layout from plain limits, with no device and a default shader handle. That is
// enough for tests that look at descriptors and do not compile them.
DeferredLightingLayout layout_for(std::uint32_t storage_buffers, bool binding_arrays) {
  gpu_core::Limits limits;
  limits.max_storage_buffers_per_shader_stage = storage_buffers;
  MeshPipeline mesh = MeshPipeline::build({}, limits, {}, std::make_shared<const MeshViewLayoutParams>(
                                                            mesh_view_layout_params(binding_arrays, false, storage_buffers)));
  // Set by hand to the same value that shaped the view layout, so the definitions and the layouts
  // agree on whether binding arrays are in use.
  mesh.binding_arrays_usable = binding_arrays;
  return DeferredLightingLayout{std::move(mesh), deferred_lighting_group_2_layout(), {}};
}

// What a key with no bits gives: the unconditional definitions plus the filter of field value 0.
// Rows whose extra bits should have no effect expect this list too.
const std::vector<std::string> KEY_0_DEFS = {"DEFERRED_LIGHTING_PIPELINE", "STANDARD_MATERIAL_CLEARCOAT",
                                             "DEFERRED_PREPASS", "SHADOW_FILTER_METHOD_HARDWARE_2X2",
                                             "IRRADIANCE_VOLUMES_ARE_USABLE", "DFG_LUT"};

// Each row pairs a key and the two device flags with the exact ordered list. An extra, missing or
// moved definition fails the row.
TEST(DeferredLightingPipeline, key_bits_give_their_definitions_in_order) {
  // Field value 6 plus one selects enumerator 7, whose definition is
  // TONEMAP_METHOD_TONY_MC_MAPFACE. The dither bit is set as well, to show that it counts once
  // tonemapping is in the shader.
  const std::uint64_t tonemap_tony = K{K::TONEMAP_IN_SHADER | K::DEBAND_DITHER}
                                         .with_field(K::TONEMAP_METHOD_SHIFT, K::TONEMAP_METHOD_MASK, 6)
                                         .bits;
  // 12 lies past the nine known curves, so the row expects the lookup bindings but no method
  // definition.
  const std::uint64_t tonemap_unknown =
      K{K::TONEMAP_IN_SHADER}.with_field(K::TONEMAP_METHOD_SHIFT, K::TONEMAP_METHOD_MASK, 12).bits;
  struct Row {
    const char* name;
    std::uint64_t key;
    bool arrays, decals;
    std::vector<std::string> defs;
  };
  // The row with every feature bit also sets an alpha blend field, which shows that ambient
  // occlusion is defined regardless of blending. It leaves out in-shader tonemapping, which has
  // rows of its own.
  const std::vector<Row> rows = {
      {"key 0", 0, false, false, KEY_0_DEFS},
      {"key 0 with binding arrays and decals",
       0,
       true,
       true,
       {"DEFERRED_LIGHTING_PIPELINE", "STANDARD_MATERIAL_CLEARCOAT", "DEFERRED_PREPASS",
        "SHADOW_FILTER_METHOD_HARDWARE_2X2", "MULTIPLE_LIGHT_PROBES_IN_ARRAY", "MULTIPLE_LIGHTMAPS_IN_ARRAY",
        "IRRADIANCE_VOLUMES_ARE_USABLE", "CLUSTERED_DECALS_ARE_USABLE", "DFG_LUT"}},
      {"dither without in-shader tonemapping", K::DEBAND_DITHER, false, false, KEY_0_DEFS},
      {"tonemapping in the shader",
       tonemap_tony,
       false,
       false,
       {"DEFERRED_LIGHTING_PIPELINE", "TONEMAP_IN_SHADER", "TONEMAPPING_LUT_TEXTURE_BINDING_INDEX",
        "TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", "TONEMAP_METHOD_TONY_MC_MAPFACE", "DEBAND_DITHER",
        "STANDARD_MATERIAL_CLEARCOAT", "DEFERRED_PREPASS", "SHADOW_FILTER_METHOD_HARDWARE_2X2",
        "IRRADIANCE_VOLUMES_ARE_USABLE", "DFG_LUT"}},
      {"a method value past the curves adds none",
       tonemap_unknown,
       false,
       false,
       {"DEFERRED_LIGHTING_PIPELINE", "TONEMAP_IN_SHADER", "TONEMAPPING_LUT_TEXTURE_BINDING_INDEX",
        "TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", "STANDARD_MATERIAL_CLEARCOAT", "DEFERRED_PREPASS",
        "SHADOW_FILTER_METHOD_HARDWARE_2X2", "IRRADIANCE_VOLUMES_ARE_USABLE", "DFG_LUT"}},
      {"every feature bit",
       K::SCREEN_SPACE_AMBIENT_OCCLUSION | K::ENVIRONMENT_MAP | K::IRRADIANCE_VOLUME | K::NORMAL_PREPASS |
           K::DEPTH_PREPASS | K::MOTION_VECTOR_PREPASS | K::SCREEN_SPACE_REFLECTIONS | K::CONTACT_SHADOWS |
           K::HAS_PREVIOUS_SKIN | K::HAS_PREVIOUS_MORPH | K::DISTANCE_FOG | K::ATMOSPHERE |
           (std::uint64_t{K::BLEND_ALPHA} << K::BLEND_SHIFT),
       false,
       false,
       {"DEFERRED_LIGHTING_PIPELINE", "SCREEN_SPACE_AMBIENT_OCCLUSION", "ENVIRONMENT_MAP", "IRRADIANCE_VOLUME",
        "NORMAL_PREPASS", "DEPTH_PREPASS", "MOTION_VECTOR_PREPASS", "SCREEN_SPACE_REFLECTIONS", "CONTACT_SHADOWS",
        "HAS_PREVIOUS_SKIN", "HAS_PREVIOUS_MORPH", "DISTANCE_FOG", "ATMOSPHERE", "STANDARD_MATERIAL_CLEARCOAT",
        "DEFERRED_PREPASS", "SHADOW_FILTER_METHOD_HARDWARE_2X2", "IRRADIANCE_VOLUMES_ARE_USABLE", "DFG_LUT"}},
      {"gaussian filter",
       std::uint64_t{K::SHADOW_FILTER_GAUSSIAN} << K::SHADOW_FILTER_SHIFT,
       false,
       false,
       {"DEFERRED_LIGHTING_PIPELINE", "STANDARD_MATERIAL_CLEARCOAT", "DEFERRED_PREPASS",
        "SHADOW_FILTER_METHOD_GAUSSIAN", "IRRADIANCE_VOLUMES_ARE_USABLE", "DFG_LUT"}},
      {"filter value 3 names none",
       std::uint64_t{3} << K::SHADOW_FILTER_SHIFT,
       false,
       false,
       {"DEFERRED_LIGHTING_PIPELINE", "STANDARD_MATERIAL_CLEARCOAT", "DEFERRED_PREPASS",
        "IRRADIANCE_VOLUMES_ARE_USABLE", "DFG_LUT"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const render::ShaderDefs defs = deferred_lighting_shader_defs(K{r.key}, r.arrays, r.decals);
    EXPECT_EQ(names(defs), r.defs);
    // The names are already compared above; this loop adds the two integer values, which that
    // comparison cannot see. Rows without tonemapping pass through it with nothing to check.
    for (const auto& d : defs) {
      if (d.name == "TONEMAPPING_LUT_TEXTURE_BINDING_INDEX") {
        EXPECT_EQ(d.value, gpu_core::shader::ShaderDefValue::uint32(18));
      }
      if (d.name == "TONEMAPPING_LUT_SAMPLER_BINDING_INDEX") {
        EXPECT_EQ(d.value, gpu_core::shader::ShaderDefValue::uint32(19));
      }
    }
  }
}

// Pins the fixed state of the descriptor. The depth format, the equal test and the disabled writes
// work together: changing one of them alone would break the selection of pixels by pass id.
TEST(DeferredLightingPipeline, draws_one_sample_tested_equal_against_the_id_depth_into_the_key_format) {
  const DeferredLightingLayout layout = layout_for(8, true);
  const MeshPipelineKey key = with_format(K::DEFERRED_PREPASS, fw::TextureFormat::Rgba16Float);
  const render::RenderPipelineDescriptor d = DeferredLightingPipeline::specialize(layout, key);
  EXPECT_EQ(d.label, "deferred_lighting_pipeline");
  EXPECT_EQ(d.immediate_size, 0u);
  EXPECT_FALSE(d.zero_initialize_workgroup_memory);
  // No vertex buffers, in keeping with a draw that supplies only a vertex count.
  EXPECT_TRUE(d.vertex.buffers.empty());
  EXPECT_FALSE(d.vertex.stage.entry_point.has_value());
  ASSERT_TRUE(d.fragment.has_value());
  EXPECT_FALSE(d.fragment->stage.entry_point.has_value());
  // Both stages must see the same definitions. This also catches the fragment stage taking the
  // list before the vertex stage has copied it.
  EXPECT_EQ(names(d.vertex.stage.shader_defs), names(d.fragment->stage.shader_defs));
  ASSERT_EQ(d.fragment->targets.size(), 1u);
  EXPECT_EQ(d.fragment->targets[0]->format, fw::TextureFormat::Rgba16Float);
  EXPECT_FALSE(d.fragment->targets[0]->blend);
  EXPECT_EQ(d.fragment->targets[0]->write_mask, 0xFu);
  ASSERT_TRUE(d.depth_stencil.has_value());
  EXPECT_EQ(d.depth_stencil->format, gpu_core::TextureFormat::Depth16Unorm);
  EXPECT_FALSE(d.depth_stencil->depth_write_enabled);
  EXPECT_EQ(d.depth_stencil->depth_compare, gpu_core::CompareFunction::Equal);
  EXPECT_EQ(d.sample_count, 1u);
  EXPECT_EQ(d.primitive, render::PrimitiveState{});
  // Groups 0 and 1 are the mesh view layouts of the same key; group 2 is
  // the pass id with the camera's dynamic offset.
  const MeshViewLayoutSet views = build_mesh_view_layout(*layout.mesh_pipeline.view_layouts,
                                                         MeshViewLayoutKey::from_mesh_pipeline_key(key));
  // An assertion, not an expectation, because the next lines index the three groups.
  ASSERT_EQ(d.layout.size(), 3u);
  EXPECT_EQ(d.layout[0], views.main);
  EXPECT_EQ(d.layout[1], views.binding_array);
  EXPECT_EQ(d.layout[2].label, "deferred_lighting_layout_group_2");
  ASSERT_EQ(d.layout[2].entries.size(), 1u);
  const render::BindGroupLayoutEntry& id = d.layout[2].entries[0];
  EXPECT_EQ(id.binding, 0u);
  EXPECT_EQ(id.visibility, render::shader_stage::VERTEX | render::shader_stage::FRAGMENT);
  EXPECT_EQ(id.kind, gpu_core::BindingKind::UniformBuffer);
  // Without the dynamic offset every camera would read the record at the start of the buffer, and
  // so share one pass id.
  EXPECT_TRUE(id.has_dynamic_offset);
  EXPECT_EQ(id.min_binding_size, std::optional<std::uint64_t>(4));
}

// Two keys that differ in the multisample field alone are specialised side by side, so any
// difference between the descriptors comes from that field.
TEST(DeferredLightingPipeline, the_multisample_field_only_selects_the_multisampled_view_layouts) {
  const DeferredLightingLayout layout = layout_for(8, false);
  const MeshPipelineKey single = with_format(K::DEFERRED_PREPASS | K::DEPTH_PREPASS, fw::TextureFormat::Rgba16Float);
  const MeshPipelineKey four = single.with_field(K::MSAA_SHIFT, K::MSAA_MASK, 2);
  const render::RenderPipelineDescriptor a = DeferredLightingPipeline::specialize(layout, single);
  const render::RenderPipelineDescriptor b = DeferredLightingPipeline::specialize(layout, four);
  EXPECT_EQ(b.sample_count, 1u);
  EXPECT_EQ(names(a.vertex.stage.shader_defs), names(b.vertex.stage.shader_defs));
  const MeshViewLayoutSet multisampled =
      build_mesh_view_layout(*layout.mesh_pipeline.view_layouts, MeshViewLayoutKey::from_mesh_pipeline_key(four));
  EXPECT_EQ(b.layout[0], multisampled.main);
  // Shows that the field does reach group 0. Without this line the test would also pass if the
  // multisample field were ignored altogether.
  EXPECT_NE(a.layout[0], b.layout[0]);
  EXPECT_EQ(a.layout[2], b.layout[2]);
  EXPECT_EQ(a.depth_stencil->depth_compare, b.depth_stencil->depth_compare);
}

// Code 23 maps to no texture format. The layout is built outside the checked expression, so the
// fatal message can only come from specialisation.
TEST(DeferredLightingPipeline, an_unknown_target_format_code_stops_the_program) {
  const DeferredLightingLayout layout = layout_for(8, false);
  const MeshPipelineKey key = K{}.with_field(K::COLOR_TARGET_FORMAT_SHIFT, K::COLOR_TARGET_FORMAT_MASK, 23);
  EXPECT_FATAL((void)DeferredLightingPipeline::specialize(layout, key),
               "Unknown bits in `COLOR_TARGET_FORMAT_MASK_BITS` of the pipeline key");
}

// The shader as each key specialises it links, translates, and reads only
// bindings the pipeline's layouts hold, with the kinds they hold them as.
TEST(DeferredLightingShader, links_and_translates_for_each_key_and_reads_only_bound_slots) {
  gpu_core::shader::ModuleSet set = mesh_check_module_set();
  // Modules are stored by package and by path within it, so the package prefix is cut off:
  // "volmar_pbr/deferred/deferred_lighting.wesl" is added as "deferred/deferred_lighting.wesl",
  // the path that link() is given below.
  for (const render::EmbeddedShader& m : deferred_lighting_shader_library())
    set.add("volmar_pbr", std::string(m.path).substr(std::string("volmar_pbr/").size()), std::string(m.text));
  const std::uint64_t all_prepasses =
      K::DEFERRED_PREPASS | K::DEPTH_PREPASS | K::NORMAL_PREPASS | K::MOTION_VECTOR_PREPASS;
  // The number of storage buffers affects both the view layouts and the shader's base definitions.
  // Each value is fed to both sides, since a mismatch would let the shader declare bindings of
  // another kind than the layout holds.
  for (std::uint32_t storage : {0u, 3u, 8u}) {
    for (std::uint64_t bits : {std::uint64_t{K::DEFERRED_PREPASS}, all_prepasses}) {
      SCOPED_TRACE(std::to_string(storage) + " storage buffers, key " + std::to_string(bits));
      const DeferredLightingLayout layout = layout_for(storage, false);
      const render::RenderPipelineDescriptor d =
          DeferredLightingPipeline::specialize(layout, with_format(bits, fw::TextureFormat::Rgba16Float));
      // Puts together what the shader is compiled with: light limits first, then the base
      // definitions for these limits, then the pipeline's own. The vertex stage's list stands for
      // both stages, as they are equal.
      gpu_core::shader::ShaderDefs defs;
      configure_light_shader_limits(defs);
      gpu_core::Limits limits;
      limits.max_storage_buffers_per_shader_stage = storage;
      for (const auto& x : render::base_shader_defs_for(limits)) defs.push_back(x);
      for (const auto& x : d.vertex.stage.shader_defs) defs.push_back(x);
      auto linked = set.link("volmar_pbr", "deferred/deferred_lighting.wesl", defs);
      ASSERT_TRUE(linked.has_value()) << linked.error().text();
      auto module = gpu_core::wgsl::translate(*linked, gpu_core::wgsl::DeviceCaps{});
      ASSERT_TRUE(module.has_value()) << module.error().message;
      const auto reflection = gpu_core::wgsl::reflect(*module);
      // With no bindings at all the loop below would have nothing to check and the test would
      // prove little.
      ASSERT_FALSE(reflection.bindings.empty());
      bool reads_pass_id = false, reads_gbuffer = false;
      for (const auto& b : reflection.bindings) {
        // The group is checked before it is used as an index into the layouts, and the lookup must
        // succeed before the entry is read.
        ASSERT_LT(b.group, d.layout.size()) << b.name;
        const auto& entries = d.layout[b.group].entries;
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.binding == b.binding; });
        ASSERT_NE(it, entries.end()) << b.name << " at " << b.group << "/" << b.binding;
        if (b.kind == gpu_core::wgsl::BindingKind::UniformBuffer) {
          EXPECT_EQ(it->kind, gpu_core::BindingKind::UniformBuffer) << b.name;
        }
        // The flags gather over all bindings. Group 2, binding 0 is the pass id; the G-buffer is
        // found by its name in the shader.
        reads_pass_id |= b.group == 2 && b.binding == 0;
        reads_gbuffer |= b.name == "deferred_prepass_texture";
      }
      // Both inputs are essential to the pass. If the linked shader read neither, the checks in
      // the loop could still succeed, so their presence is required separately.
      EXPECT_TRUE(reads_pass_id && reads_gbuffer);
    }
  }
}

// An app with only a main world: with no render sub-app the plugin stops after its main-world
// part. The shader assets are initialised before the plugin is added, because its build stores an
// embedded shader at once.
fw::App deferred_app() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  app.add_plugins(DeferredPbrLightingPlugin{});
  return app;
}

// Covers the three cases the default-id system tells apart: a deferred camera without an id, one
// with its own id of 7, and one that is not deferred.
TEST(DeferredPbrLightingPlugin, a_deferred_camera_gains_pass_id_1_and_an_own_id_is_kept) {
  fw::App app = deferred_app();
  const fw::Entity deferred = app.world().spawn(fw::Camera{}, render_passes::DeferredPrepass{}).id();
  const fw::Entity own = app.world().spawn(fw::Camera{}, render_passes::DeferredPrepass{}, PbrDeferredLightingDepthId{7}).id();
  const fw::Entity forward = app.world().spawn(fw::Camera{}).id();
  app.update();
  ASSERT_NE(app.world().get<PbrDeferredLightingDepthId>(deferred), nullptr);
  EXPECT_EQ(app.world().get<PbrDeferredLightingDepthId>(deferred)->depth_id, 1u);
  EXPECT_EQ(app.world().get<PbrDeferredLightingDepthId>(own)->depth_id, 7u);
  EXPECT_EQ(app.world().get<PbrDeferredLightingDepthId>(forward), nullptr);
  // A camera that turns deferred later gets its id in that frame's post-update.
  app.world().insert(forward, render_passes::DeferredPrepass{});
  // The second update shows that the system runs each frame and is not tied to the camera's
  // creation. The forward camera had no id until the prepass marker was added.
  app.update();
  ASSERT_NE(app.world().get<PbrDeferredLightingDepthId>(forward), nullptr);
  EXPECT_EQ(app.world().get<PbrDeferredLightingDepthId>(forward)->depth_id, 1u);
}

// With a render world the pass joins the camera schedule between the
// lighting-id copy and the main opaque pass.
TEST(DeferredPbrLightingPlugin, places_the_pass_after_the_id_copy_and_before_the_main_opaque_pass) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  app.init_resource<fw::Assets<fw::Image>>();
  // The render sub-app must exist before the plugins are added, since the lighting plugin looks it
  // up during its build and returns early without it.
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  fw::World& render = app.get_sub_app(fw::label<fw::RenderApp>())->world();
  render.insert_resource(app.world().resource<fw::AssetServer>());
  app.add_plugins(render_passes::CorePipelinePlugin{}, DeferredPbrLightingPlugin{});
  // The cache is there right after the build, with no start-up schedule run, so the specialisation
  // system can rely on it from the first frame.
  EXPECT_TRUE(render.contains_resource<DeferredLightingPipelines>());
  fw::Schedule* core3d = render.resource_mut<fw::Schedules>().bypass_change_detection().get(fw::label<render_passes::Core3d>());
  ASSERT_NE(core3d, nullptr);
  // Asks the schedule for its resolved order instead of running it, so the ordering constraints
  // can be tested without a device.
  const std::vector<std::string> order = core3d->ordered_system_names(render);
  // A name that is not found yields the size of the list, so the pass is first required to have a
  // position below that size before positions are compared.
  auto at = [&](std::string_view name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  const auto pass = at("volmar_pbr::deferred::deferred_lighting_pass");
  ASSERT_LT(pass, static_cast<std::ptrdiff_t>(order.size()));
  EXPECT_LT(at("volmar_core_pipeline::deferred::copy_lighting_id::copy_deferred_lighting_id"), pass);
  EXPECT_LT(pass, at("volmar_core_pipeline::core_3d::main_opaque_pass_3d"));
}

// Only the lighting plugin is added, so storing its shader has no registry to go to. Just the
// start of the message is matched, leaving the resource's name open.
TEST(DeferredPbrLightingPlugin, without_the_embedded_asset_registry_stops_the_program) {
  fw::App app;
  EXPECT_FATAL_PREFIX(app.add_plugins(DeferredPbrLightingPlugin{}), "Resource requested does not exist: ");
}

TEST(DeferredPbrLightingPlugin, registers_the_shader_under_the_lit_renderers_embedded_path) {
  const auto library = deferred_lighting_shader_library();
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0].path, DEFERRED_LIGHTING_SHADER_PATH);
  EXPECT_EQ(DEFERRED_LIGHTING_SHADER_PATH, "volmar_pbr/deferred/deferred_lighting.wesl");
}

// One u32 makes 4 bytes, the minimum binding size the group 2 layout declares. The default id of 1
// is what a deferred camera without its own id receives.
TEST(DeferredPbrLightingPlugin, the_pass_id_record_is_one_u32) {
  EXPECT_EQ(render::gpu_size<PbrDeferredLightingDepthId>(), 4u);
  EXPECT_EQ(PbrDeferredLightingDepthId{}.depth_id, 1u);
}

// The per-view specialisation over a software device: deferred views with
// a cached key get a pipeline, equal keys share it, a skipped or forward
// view loses its pipeline, a view whose key is not cached keeps its own, and
// one whose key lacks the deferred bit gets none and one warning.
TEST(SpecializeDeferredLightingPipelines, follows_each_views_markers_and_cached_key) {
  // Runs the real system against a pipeline cache on a software device. Nothing is drawn; the test
  // looks only at the components and the cache that the system leaves behind.
  render::testing::SoftwareGpu gpu;
  fw::World world;
  world.insert_resource(render::PipelineCache(render::RenderDevice{gpu.pair.first}, true));
  world.insert_resource(DeferredLightingPipelines{});
  world.insert_resource(layout_for(8, false));
  MeshViewKeyCache keys;
  // Spawns one camera view and, when given key bits, caches a key for it. Passing nullopt leaves
  // the view out of the cache, which is a different case from a cached key of 0.
  auto view = [&](std::uint32_t index, std::optional<std::uint64_t> cached) {
    render::ExtractedView v;
    v.retained_view_entity = render::RetainedViewEntity{fw::Entity::from_raw(index, 0), std::nullopt, 0};
    if (cached) keys.keys[v.retained_view_entity] = with_format(*cached, fw::TextureFormat::Rgba16Float);
    return world.spawn(render::ExtractedCamera{}, std::move(v)).id();
  };
  const std::uint64_t deferred = K::DEFERRED_PREPASS;
  // Six views, one per outcome; the first two have equal keys to test sharing. The forward view
  // has a deferred key yet gets no prepass marker below, which shows that the marker decides and
  // not the key.
  const fw::Entity a = view(1, deferred), b = view(2, deferred), skipped = view(3, deferred),
                   forward = view(4, deferred), uncached = view(5, std::nullopt), key_without_bit = view(6, 0);
  for (fw::Entity e : {a, b, skipped, uncached, key_without_bit}) world.insert(e, render_passes::DeferredPrepass{});
  world.insert(skipped, SkipDeferredLighting{});
  // An arbitrary id placed on views beforehand, so that the checks can tell a pipeline that was
  // removed from one that was kept.
  const render::CachedRenderPipelineId stale{99};
  for (fw::Entity e : {skipped, forward, uncached, key_without_bit}) world.insert(e, DeferredLightingPipeline{stale});
  // Moved into the world only after all views are made, because the helper above writes to this
  // local map.
  world.insert_resource(std::move(keys));
  fw::Schedule s(render::Render{});
  s.add_systems(fw::system("specialize", &specialize_deferred_lighting_pipelines));
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  s.run(world);
  // The second run uses the same schedule and so the same Local state. The warning count of 1
  // after two runs shows that the view is remembered between them.
  s.run(world);
  EXPECT_EQ(logs.count("has a deferred prepass but its mesh pipeline key has none; it is not lit"), 1u);
  EXPECT_EQ(world.get<DeferredLightingPipeline>(key_without_bit), nullptr);
  ASSERT_NE(world.get<DeferredLightingPipeline>(a), nullptr);
  ASSERT_NE(world.get<DeferredLightingPipeline>(b), nullptr);
  // Equal keys must give one pipeline: the ids match and the cache holds a single entry even after
  // two runs over both views.
  EXPECT_EQ(world.get<DeferredLightingPipeline>(a)->pipeline_id, world.get<DeferredLightingPipeline>(b)->pipeline_id);
  EXPECT_EQ(world.resource<DeferredLightingPipelines>().len(), 1u);
  EXPECT_EQ(world.get<DeferredLightingPipeline>(skipped), nullptr);
  EXPECT_EQ(world.get<DeferredLightingPipeline>(forward), nullptr);
  ASSERT_NE(world.get<DeferredLightingPipeline>(uncached), nullptr);
  // The old id survives because a missing key skips the view. The view whose key lacks the
  // deferred bit started with the same old id and lost it.
  EXPECT_EQ(world.get<DeferredLightingPipeline>(uncached)->pipeline_id, stale);
}

}  // namespace
}  // namespace kelvo::lit_renderer
