/*
 * Checks what adding PbrPlugin leaves in an app: member plugins, resources, loaded shader modules,
 * reflected types and the order of systems. Tests of the main world start from base_app, which has
 * no render sub-app; those that need render state use RenderWorldApp on a software device. The
 * shader tests gather modules into a set and link it, without making a GPU pipeline. Order of
 * calls matters throughout: a resource the plugin should respect goes in before it, and some
 * results appear only after finish or after the start-up schedule has run. System order is read
 * from the schedule's names, not by running a frame.
 */
#include "kelvo/lit_renderer/plugin/pbr_plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kelvo/lit_renderer/shadows/light_render_systems.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/lit_renderer/shadows/shadow_specialization.hpp"

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/asset/reflect_asset.hpp"
#include "fw/gltf/gltf_loader.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/gpu_preprocess/preprocess_pipelines.hpp"
#include "kelvo/lit_renderer/plugin/material_plugin.hpp"
#include "kelvo/lit_renderer/plugin/wireframe.hpp"
#include "kelvo/lit_renderer/prepass/prepass_pipeline.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/core/gpu_preprocessing.hpp"
#include "kelvo/render/batching/gpu_preprocessing.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_render_plugin.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// Sets up the task pools first, then the shader and image asset stores, so that both stores are
// there before a test adds PbrPlugin, whose build makes images and loads shaders. The glTF plugin
// is included because one test counts the extension handlers registered with it.
fw::App base_app() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{}, fw::GltfPlugin{});
  render::init_shader_assets(app);
  fw::init_asset<fw::Image>(app);
  return app;
}

// An app with a render sub-app on the software device.
struct RenderWorldApp {
  // Declared before the app so that it is built first and destroyed last: the render world holds a
  // device taken from it.
  render::testing::SoftwareGpu gpu;
  fw::App app = base_app();
  // Not owned: it points at the world inside the app's render sub-app, so it is good only while
  // the app keeps that sub-app.
  fw::World* render = nullptr;
  RenderWorldApp() {
    // The sub-app starts bare, with no schedules. A test that reads the Render schedule adds it
    // before PbrPlugin, so the plugin's systems have somewhere to go.
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
    render = &app.get_sub_app(fw::label<fw::RenderApp>())->world();
    render->insert_resource(app.world().resource<fw::AssetServer>());
    render->insert_resource(render::RenderDevice{gpu.pair.first});
    // The prepass phases' registries, as the 3D core passes make them.
    render->insert_resource(render::DrawFunctions<render_passes::Opaque3dPrepass>{});
    render->insert_resource(render::DrawFunctions<render_passes::AlphaMask3dPrepass>{});
    render->insert_resource(render::DrawFunctions<render_passes::Opaque3dDeferred>{});
    render->insert_resource(render::DrawFunctions<render_passes::AlphaMask3dDeferred>{});
  }
};

TEST(PbrPlugin, without_a_render_app_builds_every_main_world_step_and_logs_one_error) {
  // Opened before the app is made, so errors logged while the plugin builds are captured as well
  // as those logged at finish.
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  fw::App app = base_app();
  app.add_plugins(PbrPlugin{});
  const PbrReport& report = app.world().resource<PbrReport>();
  // 4: the members that exist, in the group's order; the others named.
  const std::vector<std::string> present = {
      "volmar_pbr::render::mesh::MeshRenderPlugin", "volmar_pbr::material::MaterialsPlugin",
      "volmar_pbr::material::MaterialPlugin<volmar_pbr::pbr_material::StandardMaterial>",
      "volmar_pbr::ssao::ScreenSpaceAmbientOcclusionPlugin",
      "volmar_pbr::render::fog::FogPlugin", "fw::ExtractResourcePlugin<kelvo::lit_renderer::DefaultOpaqueRendererMethod>",
      "volmar_render::sync_component::SyncComponentPlugin<fw::ShadowFilteringMethod, volmar_pbr::PbrPlugin>",
      "volmar_pbr::lightmap::LightmapPlugin", "volmar_pbr::light_probe::LightProbePlugin",
      "volmar_pbr::render::gpu_preprocess::GpuMeshPreprocessPlugin", "volmar_pbr::volumetric_fog::VolumetricFogPlugin",
      "volmar_pbr::ssr::ScreenSpaceReflectionsPlugin", "volmar_pbr::transmission::ScreenSpaceTransmissionPlugin",
      "volmar_pbr::decal::clustered::ClusteredDecalPlugin", "volmar_pbr::contact_shadows::ContactShadowsPlugin"};
  // An assertion, not an expectation, because the loop indexes both lists by the same counter.
  ASSERT_EQ(report.sub_plugins.size(), present.size());
  for (std::size_t i = 0; i < present.size(); ++i) {
    // rfind with position 0 is a starts-with test. Only the first 20 characters of the listed name
    // count, so for the first entry the reported name must begin with "volmar_pbr::render::". The
    // next line then looks the plugin up under the full reported name.
    EXPECT_EQ(report.sub_plugins[i].rfind(present[i].substr(0, 20), 0), 0u) << report.sub_plugins[i];
    EXPECT_TRUE(app.is_plugin_added(report.sub_plugins[i])) << report.sub_plugins[i];
  }
  // Every member is built now.
  EXPECT_TRUE(report.absent_sub_plugins.empty());
  // 7: the medium and the atmosphere are added, no longer named absent.
  for (const char* member : {"volmar_pbr::medium::ScatteringMediumPlugin", "volmar_pbr::atmosphere::AtmospherePlugin"}) {
    EXPECT_TRUE(app.is_plugin_added(member)) << member;
    // Absence from the list is checked on its own, since a member could be added and still be
    // reported as absent.
    EXPECT_EQ(std::count(report.absent_steps.begin(), report.absent_steps.end(), member), 0) << member;
  }
  // 10: the default material.
  const auto* fallback = app.world().resource<fw::Assets<StandardMaterial>>().get(fw::AssetId<StandardMaterial>{});
  // A default-constructed id finds the fallback, so the plugin must have stored it under that id
  // and not under a newly allocated one.
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->base_color, fw::Color::srgb(1.0f, 0.0f, 0.5f));
  // Only the colour is special; the roughness still has the value of a plain StandardMaterial.
  EXPECT_EQ(fallback->perceptual_roughness, StandardMaterial{}.perceptual_roughness);
  // 11: the images were made and dropped.
  EXPECT_EQ(report.images, (std::vector<std::string>{"bluenoise_placeholder", "area_light_luts_placeholder", "dfg_lut"}));
  EXPECT_FALSE(report.render_world);
  app.finish();
  // Even after finish the cluster settings are missing, because there is no render world to take
  // them from. The test with a render world checks the opposite.
  EXPECT_FALSE(app.world().contains_resource<fw::GlobalClusterSettings>());
  // Counts errors by the start of their message. Several build steps want the render sub-app, yet
  // its absence must be logged once, not once for each step.
  int errors = 0;
  for (const auto& r : logs.records())
    if (r.level == fw::LogLevel::Error && r.message.find("Sub app did not exist") == 0) ++errors;
  EXPECT_EQ(errors, 1);
}

TEST(PbrPlugin, library_modules_resolve_by_embedded_path_in_table_order) {
  fw::App app = base_app();
  app.add_plugins(PbrPlugin{});
  const auto& registry = app.world().resource<fw::EmbeddedAssetRegistry>();
  std::size_t present = 0;
  // For each listed path, the registry must hold the module exactly when the built library
  // contains it. A listed module with no source must therefore be missing from the registry, and
  // the count of those found must match the plugin's own report.
  for (std::string_view path : pbr_library_modules()) {
    bool built = false;
    for (const auto& m : pbr_shader_library()) built = built || m.path == path;
    EXPECT_EQ(registry.get(std::string(path)).has_value(), built) << path;
    if (built) ++present;
  }
  EXPECT_EQ(app.world().resource<PbrReport>().library_modules, present);
  // A fixed path keeps the test from passing on empty tables, where the loop would compare nothing
  // and both counts would be 0.
  EXPECT_TRUE(registry.get("volmar_pbr/render/pbr_types.wesl").has_value());
}

// The lit library as the app keeps it loaded (the modules its plugins load
// and hold), over every module of the render core's libraries, which the
// render plugin loads.
gpu_core::shader::ModuleSet loaded_lit_modules(const fw::App& app) {
  gpu_core::shader::ModuleSet set;
  for (const auto& library : {render::render_core_shader_library(), render::globals_shader_library(),
                              render::mesh_shader_library()})
    for (const render::EmbeddedShader& m : library) {
      const std::string path(m.path);
      // The path is split at its first slash into package and module path:
      // "volmar_pbr/render/pbr.wesl" would become "volmar_pbr" and "render/pbr.wesl". Later
      // slashes stay in the module path, which is the form that link is called with.
      set.add(path.substr(0, path.find('/')), path.substr(path.find('/') + 1), std::string(m.text));
    }
  const auto& registry = app.world().resource<fw::EmbeddedAssetRegistry>();
  // Walks the handles the app holds, not the whole embedded registry. The registry also has
  // modules that are stored but not loaded, and adding those would hide the missing import these
  // tests look for.
  for (const fw::Handle<render::Shader>& h : app.world().resource<render::ShaderLibraryHandles>().handles) {
    const std::string& path = h.path()->path_text();
    // Other packages are skipped here; the render core's modules were added from their libraries
    // above.
    if (!path.starts_with("volmar_pbr/")) continue;
    const auto bytes = registry.get(path);
    if (!bytes) continue;
    // The stored bytes have an explicit length and need no terminating zero, so the string is
    // built from pointer and size.
    set.add("volmar_pbr", path.substr(std::string_view("volmar_pbr/").size()),
            std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  return set;
}

// A view switch whose shading converts between view spaces imports the
// prepass bindings through view_transformations: a module the app never
// loads leaves the pipeline waiting for an import for ever. (Contact
// shadows also import the reflections' ray march, which the reflections
// plugin loads.)
TEST(PbrPlugin, the_loaded_library_links_the_main_pass_fragment_under_each_view_switch) {
  fw::App app = base_app();
  app.add_plugins(PbrPlugin{});
  app.finish();  // the mesh bindings come at finish
  const gpu_core::shader::ModuleSet set = loaded_lit_modules(app);
  using gpu_core::shader::ShaderDefValue;
  // The three light array lengths, 10, 4 and 8, are the values that the render-world test expects
  // among the pipeline cache's base definitions. Change them together.
  const render::ShaderDefs base = {{"MAX_DIRECTIONAL_LIGHTS", ShaderDefValue::uint32(10)},
                                   {"MAX_CASCADES_PER_LIGHT", ShaderDefValue::uint32(4)},
                                   {"MAX_RECT_LIGHTS", ShaderDefValue::uint32(8)},
                                   {"MATERIAL_BIND_GROUP", ShaderDefValue::uint32(3)},
                                   {"AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3", ShaderDefValue::boolean(true)}};
  // The switches are tried alone and combined, because a pair can open a conditional import that
  // neither opens by itself.
  const std::vector<std::pair<const char*, std::vector<const char*>>> cases = {
      {"no switch", {}},
      {"distance fog", {"DISTANCE_FOG"}},
      {"depth prepass", {"DEPTH_PREPASS"}},
      {"distance fog over a depth prepass", {"DISTANCE_FOG", "DEPTH_PREPASS"}},
  };
  for (const auto& [name, switches] : cases) {
    // A fresh copy for each case, so that a switch from one case does not carry over into the
    // next.
    render::ShaderDefs defs = base;
    for (const char* s : switches) defs.push_back({s, ShaderDefValue::boolean(true)});
    const auto linked = set.link("volmar_pbr", "render/pbr.wesl", defs);
    // Records the failure and goes on, so one run reports each case that does not link, along with
    // the module it lacked.
    if (!linked) ADD_FAILURE() << name << ": " << linked.error().text() << " (missing '" << linked.error().missing_module << "')";
  }
}

// The default prepass shader is stored, not kept loaded; the prepass and
// shadow pipelines compile it with the definitions the specialiser gives each
// key, so each key's stages must link against what the app keeps loaded.
TEST(PbrPlugin, the_loaded_library_links_the_default_prepass_shader_under_each_prepass_key) {
  fw::App app = base_app();
  app.add_plugins(PbrPlugin{});
  app.finish();
  gpu_core::shader::ModuleSet set = loaded_lit_modules(app);
  // The prepass shader is fetched from the registry by its path and added by hand, since the walk
  // over held handles does not supply it. Its imports still have to come from the loaded modules,
  // which is what the links below prove.
  const auto prepass = app.world().resource<fw::EmbeddedAssetRegistry>().get(std::string(PREPASS_SHADER_PATH));
  ASSERT_TRUE(prepass.has_value());
  set.add("volmar_pbr", "prepass/prepass.wesl",
          std::string(reinterpret_cast<const char*>(prepass->data()), prepass->size()));
  using K = MeshPipelineKey;
  // The projection is a field of the key, not a single flag: its value is widened to 64 bits,
  // shifted to its place and then combined with the flags. A key should carry one projection, as
  // two ORed together would give a different field value.
  constexpr std::uint64_t PERSPECTIVE = std::uint64_t{K::VIEW_PROJECTION_PERSPECTIVE} << K::VIEW_PROJECTION_SHIFT;
  constexpr std::uint64_t ORTHOGRAPHIC = std::uint64_t{K::VIEW_PROJECTION_ORTHOGRAPHIC} << K::VIEW_PROJECTION_SHIFT;
  // The names are for failure messages only. The keys vary what the prepass writes (depth,
  // normals, motion vectors, deferred data) and the extras that change the shader definitions.
  const std::vector<std::pair<const char*, std::uint64_t>> keys = {
      {"depth only", K::DEPTH_PREPASS | PERSPECTIVE},
      {"sun shadow, unclipped depth emulated", K::DEPTH_PREPASS | K::UNCLIPPED_DEPTH_ORTHO | ORTHOGRAPHIC},
      {"normals and motion vectors", K::DEPTH_PREPASS | K::NORMAL_PREPASS | K::MOTION_VECTOR_PREPASS | PERSPECTIVE},
      {"deferred with motion vectors", K::DEPTH_PREPASS | K::DEFERRED_PREPASS | K::MOTION_VECTOR_PREPASS | PERSPECTIVE},
      {"dithered, lightmapped", K::DEPTH_PREPASS | K::NORMAL_PREPASS | K::VISIBILITY_RANGE_DITHER | K::LIGHTMAPPED | PERSPECTIVE},
  };
  // Built directly from default features and limits, with no render world or device, since only
  // the described shader definitions matter here.
  PrepassPipeline pipeline = PrepassPipeline::build(
      gpu_core::Features{}, gpu_core::Limits{}, prepass_view_layouts(gpu_core::BindingKind::ReadOnlyStorageBuffer, {}),
      MeshLayouts::build(true, false), {});
  auto material = std::make_shared<MaterialRenderProperties>();
  material->material_layout = render::BindGroupLayoutDescriptor{"material", {}};
  const PrepassPipelineSpecializer specializer(pipeline, material);
  // One vertex layout serves each key, so differences between the described stages come from the
  // key's bits alone.
  const std::vector<fw::MeshVertexAttribute> attributes = {fw::mesh_attributes::POSITION, fw::mesh_attributes::NORMAL,
                                                           fw::mesh_attributes::UV_0, fw::mesh_attributes::TANGENT};
  for (const auto& [name, bits] : keys) {
    // The specialiser turns the key into a pipeline description, and the links below use the
    // definitions found in it. Writing the definitions out by hand would let the test drift from
    // what the specialiser really asks for.
    auto d = specializer.describe(K{bits}, mesh_vertex_layout_of(attributes), GrassSwitches{});
    ASSERT_TRUE(d.has_value()) << name;
    const auto vertex = set.link("volmar_pbr", "prepass/prepass.wesl", d->vertex.stage.shader_defs);
    if (!vertex) ADD_FAILURE() << name << ": " << vertex.error().text() << " (missing '" << vertex.error().missing_module << "')";
    // The fragment stage is optional in the description, so it is linked only when there is one.
    // It has its own definitions, which may differ from the vertex stage's, so a vertex stage that
    // links says nothing about it.
    if (d->fragment) {
      const auto fragment = set.link("volmar_pbr", "prepass/prepass.wesl", d->fragment->stage.shader_defs);
      if (!fragment) ADD_FAILURE() << name << ": " << fragment.error().text();
    }
  }
}

TEST(PbrPlugin, registers_the_reflected_types) {
  fw::App app = base_app();
  app.add_plugins(PbrPlugin{});
  const fw::TypeRegistry& r = app.type_registry();
  const auto* material = r.get_with_type_path("volmar_pbr::pbr_material::StandardMaterial");
  ASSERT_NE(material, nullptr);
  // Being registered is not enough: the type must also carry the data through which reflection
  // treats it as an asset. The next two checks ask the same of its handle and handle template.
  EXPECT_NE(material->data<fw::ReflectAsset>(), nullptr);
  EXPECT_NE(r.get<fw::Handle<StandardMaterial>>()->data<fw::ReflectHandle>(), nullptr);
  EXPECT_NE(r.get<fw::HandleTemplate<StandardMaterial>>()->data<fw::ReflectHandleTemplate>(), nullptr);
  for (const char* path : {"volmar_pbr::material::DefaultOpaqueRendererMethod", "volmar_pbr::fog::DistanceFog",
                           "volmar_pbr::wireframe::Wireframe", "volmar_pbr::wireframe::NoWireframe",
                           "volmar_pbr::wireframe::WireframeMaterial", "volmar_pbr::wireframe::Mesh3dWireframe",
                           "volmar_pbr::mesh_material::MeshMaterial3d<volmar_pbr::pbr_material::StandardMaterial>"})
    EXPECT_NE(r.get_with_type_path(path), nullptr) << path;
  // Wireframe settings expose their fields by name, and nothing else.
  struct Case {
    const char* type;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"volmar_pbr::wireframe::WireframeLineWidth", {"width"}},
      {"volmar_pbr::wireframe::WireframeColor", {"color"}},
      {"volmar_pbr::wireframe::WireframeConfig",
       {"global", "default_color", "default_line_width", "default_topology", "xray_mode"}},
  };
  for (const Case& c : cases) {
    const auto* t = r.get_with_type_path(c.type);
    ASSERT_NE(t, nullptr) << c.type;
    // The names are gathered in declaration order and compared as a whole list, so an extra,
    // missing, renamed or reordered field fails.
    std::vector<std::string> names;
    for (const auto& f : t->info().fields) names.push_back(f.name);
    EXPECT_EQ(names, c.fields) << c.type;
  }
  const auto* topology = r.get<WireframeTopology>();
  // The size is asserted before the two variants are read by index.
  ASSERT_EQ(topology->info().variants.size(), 2u);
  EXPECT_EQ(topology->info().variants[0].name, "Triangles");
  EXPECT_EQ(topology->info().variants[1].name, "Quads");
}

TEST(PbrPlugin, an_existing_default_opaque_method_keeps_its_value) {
  fw::App app = base_app();
  // Inserted before the plugin, which must fill in its default only where no value exists. The
  // second app has no such resource and ends up with Forward, which shows that Deferred in the
  // first one came from here.
  app.insert_resource(DefaultOpaqueRendererMethod{OpaqueRendererMethod::Deferred});
  app.add_plugins(PbrPlugin{});
  EXPECT_EQ(app.world().resource<DefaultOpaqueRendererMethod>().value, OpaqueRendererMethod::Deferred);
  fw::App fresh = base_app();
  fresh.add_plugins(PbrPlugin{});
  EXPECT_EQ(fresh.world().resource<DefaultOpaqueRendererMethod>().value, OpaqueRendererMethod::Forward);
}

TEST(PbrPlugin, deferred_lighting_and_the_gltf_extension_can_be_left_out) {
  // Builds a new app for each pair of options, because the plugin reads them when it is added. It
  // returns whether the deferred lighting plugin was added and whether there is exactly one glTF
  // extension handler; two handlers would read as false, just like none.
  auto wanted = [](bool deferred, bool gltf) {
    fw::App app = base_app();
    PbrPlugin plugin;
    plugin.deferred_lighting = deferred;
    plugin.gltf_material_extension = gltf;
    app.add_plugins(std::move(plugin));
    const bool handler = app.world().resource<fw::GltfExtensionHandlers>().snapshot().size() == 1;
    return std::pair(app.is_plugin_added("volmar_pbr::deferred::DeferredPbrLightingPlugin"), handler);
  };
  // Turning one option off must leave the other alone: (false, true) drops deferred lighting but
  // keeps the handler, and (true, false) does the reverse.
  EXPECT_EQ(wanted(true, true), std::pair(true, true));
  EXPECT_EQ(wanted(false, true), std::pair(false, true));
  EXPECT_EQ(wanted(true, false), std::pair(true, false));
}

TEST(PbrPlugin, a_member_already_present_and_adding_after_finish_stop_the_program) {
  {
    fw::App app = base_app();
    // MaterialsPlugin is itself a member of the PbrPlugin group, so the group meets a duplicate
    // part of the way through its list.
    app.add_plugins(MaterialsPlugin{});
    EXPECT_FATAL(app.add_plugins(PbrPlugin{}),
                 "Error adding plugin volmar_pbr::material::MaterialsPlugin: : plugin was already added in application");
    // Members before the refused one are built; later ones are not.
    EXPECT_TRUE(app.is_plugin_added("volmar_pbr::render::mesh::MeshRenderPlugin"));
    // The StandardMaterial plugin comes straight after the refused member in the group's order, so
    // its absence shows that building stopped there and did not skip ahead.
    EXPECT_FALSE(app.is_plugin_added("volmar_pbr::material::MaterialPlugin<volmar_pbr::pbr_material::StandardMaterial>"));
  }
  {
    fw::App app = base_app();
    // Finishing closes the app to new plugins, even one to which PbrPlugin was not added before.
    app.finish();
    EXPECT_FATAL(app.add_plugins(PbrPlugin{}),
                 "Plugins cannot be added after App::cleanup() or App::finish() has been called.");
  }
}

TEST(PbrPlugin, with_a_render_world_keeps_resources_inserted_before_and_publishes_cluster_settings) {
  RenderWorldApp a;
  // A real image is added so that the texture has an id of its own, different from whatever the
  // plugin would make.
  const fw::Handle<fw::Image> mine = a.app.world().resource_mut<fw::Assets<fw::Image>>().write().add(fw::Image{});
  a.render->insert_resource(BlueNoiseTexture{mine});
  a.app.add_plugins(PbrPlugin{});
  // Comparing ids shows that the plugin left the texture inserted above in place. The two
  // resources checked next were not inserted by the test, so the plugin had to make them.
  EXPECT_EQ(a.render->resource<BlueNoiseTexture>().handle.id(), mine.id());
  ASSERT_TRUE(a.render->contains_resource<AreaLightLuts>());
  ASSERT_TRUE(a.render->contains_resource<DfgLut>());
  const PbrReport& report = a.app.world().resource<PbrReport>();
  // The blue noise placeholder is missing from this list, unlike in the test without a render app,
  // because an image is made only where its resource does not exist yet.
  EXPECT_EQ(report.images, (std::vector<std::string>{"area_light_luts_placeholder", "dfg_lut"}));
  EXPECT_TRUE(report.render_world);
  EXPECT_TRUE(a.render->contains_resource<RenderMaterialInstances>());
  EXPECT_TRUE(a.render->contains_resource<MaterialShaders<StandardMaterial>>());
  EXPECT_EQ(a.render->resource<MaterialShaders<StandardMaterial>>().entries.size(), 3u);
  EXPECT_TRUE(a.render->contains_resource<LightMeta>());
  EXPECT_TRUE(a.app.world().contains_resource<LightRenderSummary>());
  // The render plugin's cache, which the fixture's render world lacks.
  a.render->insert_resource(render::PipelineCache::create(a.render->resource<render::RenderDevice>().device, true));
  // The cache above goes in after the plugin is added but before finish, because the cluster
  // settings and the base shader definitions checked below are looked at only once finish has run.
  a.app.finish();
  EXPECT_TRUE(a.app.world().contains_resource<fw::GlobalClusterSettings>());
  // The clustered list's form follows the device, decided once at finish.
  ASSERT_TRUE(a.render->contains_resource<GlobalClusterableObjectMeta>());
  const std::uint32_t storage_buffers =
      a.render->resource<render::RenderDevice>().device.limits().max_storage_buffers_per_shader_stage;
  // The expected form is worked out from the device's own limit, so the test holds on any device:
  // a limit of 8 storage buffers per stage asks for storage mode, a limit of 2 does not.
  EXPECT_EQ(a.render->resource<GlobalClusterableObjectMeta>().storage_mode, storage_buffers >= 3);
  // Every shader gets the light array lengths the mesh view types read.
  const auto& base = a.render->resource<render::PipelineCache>().base_shader_defs();
  for (const auto& [name, value] : {std::pair{"MAX_DIRECTIONAL_LIGHTS", 10u}, std::pair{"MAX_CASCADES_PER_LIGHT", 4u},
                                    std::pair{"MAX_RECT_LIGHTS", 8u}}) {
    const auto it = std::find_if(base.begin(), base.end(), [&](const auto& d) { return d.name == name; });
    // Asserted before the iterator is dereferenced for its value.
    ASSERT_NE(it, base.end()) << name;
    EXPECT_EQ(it->value, gpu_core::shader::ShaderDefValue::uint32(value)) << name;
  }
}

TEST(PbrPlugin, the_materials_plugin_adds_the_light_keys_shadow_specialisation_and_shadow_queueing_in_order) {
  RenderWorldApp a;
  // The render schedule with its step sets, as the render plugin makes it.
  a.app.get_sub_app(fw::label<fw::RenderApp>())->add_schedule(render::build_render_schedule());
  // Added only after the Render schedule is in place, so that the plugin's systems join the
  // prepared step sets.
  a.app.add_plugins(PbrPlugin{});
  EXPECT_TRUE(materials_plugin_absent().empty());
  fw::Schedule* render = a.render->resource_mut<fw::Schedules>().bypass_change_detection().get(fw::label<render::Render>());
  ASSERT_NE(render, nullptr);
  const std::vector<std::string> names = render->ordered_system_names(*a.render);
  // Gives the position of the first system with that name, or the size of the list when there is
  // none. A missing system thus sorts after the others, and an order check alone could pass by
  // accident.
  const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  const std::ptrdiff_t keys = at(UPDATE_LIGHT_KEYS_SYSTEM), specialize = at(SPECIALIZE_SHADOWS_SYSTEM),
                       queue = at(QUEUE_SHADOWS_SYSTEM), prepare = at(PREPARE_LIGHTS_SYSTEM);
  // This one bound covers the four systems: the checks below require prepare < keys < specialize <
  // queue, and queue lies inside the list, so none of them can be missing.
  ASSERT_LT(queue, std::ptrdiff_t(names.size()));
  EXPECT_LT(prepare, keys);
  EXPECT_LT(keys, specialize);
  EXPECT_LT(specialize, queue);
  // The lookup stops at the first match, so a system added twice would go unnoticed without this
  // count.
  EXPECT_EQ(std::count(names.begin(), names.end(), QUEUE_SHADOWS_SYSTEM), 1);
  // The camera's shadow passes: early first, late after it.
  fw::Schedule* core = a.render->resource_mut<fw::Schedules>().bypass_change_detection().get(fw::label<render_passes::Core3d>());
  ASSERT_NE(core, nullptr);
  const std::vector<std::string> passes = core->ordered_system_names(*a.render);
  const auto pass_at = [&](const char* name) { return std::find(passes.begin(), passes.end(), name) - passes.begin(); };
  // As with the queue above, bounding the late pass is enough, since the early pass must come
  // before it.
  ASSERT_LT(pass_at(PER_VIEW_LATE_SHADOW_PASS_SYSTEM), std::ptrdiff_t(passes.size()));
  EXPECT_LT(pass_at(PER_VIEW_EARLY_SHADOW_PASS_SYSTEM), pass_at(PER_VIEW_LATE_SHADOW_PASS_SYSTEM));
  const auto& absent = a.app.world().resource<PbrReport>().absent_steps;
  EXPECT_EQ(std::count(absent.begin(), absent.end(), "early_gpu_shadow_pass"), 0) << "the per-view shadow passes";
}

// GPU building appends to the preprocessing metadata lists every frame;
// they are emptied once a frame, by one system.
TEST(PbrPlugin, gpu_building_clears_the_preprocessing_metadata_with_one_system) {
  RenderWorldApp a;
  a.app.get_sub_app(fw::label<fw::RenderApp>())->add_schedule(render::build_render_schedule());
  a.render->insert_resource(render::RenderQueue{a.gpu.pair.second});
  a.render->insert_resource(render::RenderAdapter{a.gpu.adapter});
  // Goes in before the plugin, which picks GPU or CPU mesh building from it. The device, queue,
  // adapter and pipeline cache around it are the render resources this test supplies by hand
  // before finish.
  a.render->insert_resource(render::GpuPreprocessingSupport{GPU_PREPROCESSING_CULLING_MODE});
  a.render->insert_resource(render::PipelineCache::create(a.render->resource<render::RenderDevice>().device, true));
  a.app.add_plugins(PbrPlugin{});
  a.app.finish();
  fw::Schedule* render = a.render->resource_mut<fw::Schedules>().bypass_change_detection().get(fw::label<render::Render>());
  ASSERT_NE(render, nullptr);
  const std::vector<std::string> names = render->ordered_system_names(*a.render);
  // Shows that GPU building is really on. Without it, a count from a CPU-built schedule would say
  // nothing about the GPU path.
  ASSERT_NE(std::find(names.begin(), names.end(), "volmar_render::batching::gpu_preprocessing::write_instance_buffers"),
            names.end())
      << "GPU building";
  // Matches on the end of the name, so a clearing system registered under another module's prefix
  // is counted too. The result must be one: none would let the lists grow from frame to frame, and
  // a second could empty entries written after the first.
  const auto clears = std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return n.ends_with("clear_gpu_unpacking_metadata");
  });
  EXPECT_EQ(clears, 1);
}

// The prepass pipeline is made at render start-up from what the mesh
// pipeline made before it, so the first prepared material does not pay for
// it and every prepass pipeline shares the mesh pipeline's layouts.
TEST(PbrPlugin, render_start_up_builds_the_prepass_pipeline_over_the_mesh_pipelines_layouts) {
  RenderWorldApp a;
  a.app.add_plugins(PbrPlugin{});
  a.render->insert_resource(render::PipelineCache::create(a.render->resource<render::RenderDevice>().device, true));
  a.app.finish();
  // Adding and finishing the plugin must not make the pipeline yet; this shows that the start-up
  // schedule, run by hand on the next line, is what builds it.
  EXPECT_FALSE(a.render->contains_resource<PrepassPipeline>());
  a.render->run_schedule(fw::label<render::RenderStartup>());
  ASSERT_TRUE(a.render->contains_resource<PrepassPipeline>());
  ASSERT_TRUE(a.render->contains_resource<MeshPipeline>());
  const PrepassPipeline& prepass = a.render->resource<PrepassPipeline>();
  const MeshPipeline& mesh = a.render->resource<MeshPipeline>();
  // Two of the mesh layouts stand for the set. They must equal the mesh pipeline's own, because a
  // mesh bind group made for one pipeline is bound with the other.
  EXPECT_EQ(prepass.mesh_layouts.model_only, mesh.mesh_layouts.model_only);
  EXPECT_EQ(prepass.mesh_layouts.skinned_motion, mesh.mesh_layouts.skinned_motion);
  EXPECT_TRUE(prepass.material_pipeline.has_value());
  // The view layout is compared with the one kept as a render-world resource, so that bind groups
  // made from the resource fit the pipeline.
  EXPECT_EQ(prepass.motion_view_layout, a.render->resource<PrepassViewLayouts>().motion_view_layout);
  EXPECT_TRUE(prepass.default_shader.is_strong()) << "the default prepass shader, loaded through the asset server";
}

// The prepass phases are batched by the prepass plugin itself, and prepass
// specialisation reads this frame's mesh inputs and previous-skin and
// morph flags: it runs after both, in either building mode.
TEST(PbrPlugin, prepass_specialisation_runs_after_this_frames_mesh_inputs_and_flags) {
  // Each mode gets an app of its own, because the mode is settled while the plugin is set up and
  // cannot be switched afterwards in the same app.
  for (const bool gpu : {false, true}) {
    SCOPED_TRACE(gpu ? "GPU building" : "CPU building");
    RenderWorldApp a;
    a.app.get_sub_app(fw::label<fw::RenderApp>())->add_schedule(render::build_render_schedule());
    if (gpu) a.render->insert_resource(render::GpuPreprocessingSupport{2});
    a.app.add_plugins(PbrPlugin{});
    a.render->insert_resource(render::PipelineCache::create(a.render->resource<render::RenderDevice>().device, true));
    a.app.finish();
    // Checks the mode before any order is judged, since the expected systems differ between the
    // two. The support resource inserted above gives GPU building, and leaving it out gives CPU
    // building.
    ASSERT_EQ(a.render->resource<MeshRenderSettings>().building, gpu ? MeshBuildingMode::Gpu : MeshBuildingMode::Cpu);
    fw::Schedule* render =
        a.render->resource_mut<fw::Schedules>().bypass_change_detection().get(fw::label<render::Render>());
    ASSERT_NE(render, nullptr);
    const std::vector<std::string> names = render->ordered_system_names(*a.render);
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    const std::ptrdiff_t end = std::ptrdiff_t(names.size());
    const std::ptrdiff_t specialize = at("volmar_pbr::prepass::specialize_prepass_material_meshes");
    const std::ptrdiff_t flags = at("volmar_pbr::render::mesh::mark_previous_skin_and_morph_flags");
    // Both positions are bounded first because a missing system is reported as the end of the
    // list: a missing specialisation would otherwise make the order check pass.
    ASSERT_LT(specialize, end);
    ASSERT_LT(flags, end);
    EXPECT_LT(flags, specialize);
    const std::ptrdiff_t collect = at("volmar_pbr::render::mesh::collect_gpu_mesh_inputs");
    // The collecting system belongs to GPU building. There it must come before specialisation;
    // with CPU building its position equals the end of the list, meaning that it was not added.
    if (gpu) {
      ASSERT_LT(collect, end);
      EXPECT_LT(collect, specialize);
    } else {
      EXPECT_EQ(collect, end);
    }
    // The prepass phases' batching, from the prepass plugin.
    if (gpu) continue;
    // Reached for CPU building only. The instance buffers of the two phases are looked for after
    // start-up has run, so the test does not depend on which earlier step makes them.
    a.render->run_schedule(fw::label<render::RenderStartup>());
    EXPECT_TRUE(a.render->contains_resource<render::PhaseInstanceBuffersOf<render_passes::Opaque3dPrepass>>());
    EXPECT_TRUE(a.render->contains_resource<render::PhaseInstanceBuffersOf<render_passes::AlphaMask3dPrepass>>());
  }
}

TEST(BuiltinTextures, placeholders_hold_their_texels_and_views) {
  const fw::Image blue = blue_noise_placeholder();
  EXPECT_EQ(blue.texture_descriptor.format, fw::TextureFormat::Rgba8Unorm);
  // Four bytes make one Rgba8Unorm texel: red 255, green 0, blue 255, alpha 255, an opaque
  // magenta.
  EXPECT_EQ(*blue.data, (std::vector<std::uint8_t>{255, 0, 255, 255}));
  EXPECT_EQ(blue.texture_descriptor.usage, fw::texture_usages::TEXTURE_BINDING);
  EXPECT_TRUE(blue.sampler.is_default());
  EXPECT_FALSE(blue.texture_view_descriptor.has_value());
  EXPECT_EQ(blue.asset_usage, fw::RenderAssetUsages::RENDER_WORLD);
  const fw::Image area = area_light_luts_placeholder();
  EXPECT_EQ(area.texture_descriptor.size, (fw::Extent3d{1, 1, 2}));
  EXPECT_EQ(area.texture_descriptor.format, fw::TextureFormat::Rgba16Float);
  // An Rgba16Float texel has four channels of 2 bytes, 8 bytes in all. One by one texel over two
  // layers therefore gives 16 bytes, all zero.
  EXPECT_EQ(*area.data, std::vector<std::uint8_t>(16, 0));
  ASSERT_TRUE(area.texture_view_descriptor.has_value());
  // The view names its dimension explicitly so that the two layers are bound as an array of 2D
  // textures. The blue noise image has no view descriptor and keeps the default view.
  EXPECT_EQ(area.texture_view_descriptor->dimension, fw::TextureViewDimension::D2Array);
}

}  // namespace
}  // namespace kelvo::lit_renderer
