/*
 * Assembles the lit renderer inside an application. build() loads the shader modules, registers
 * reflection, adds the sub-plugins, then inserts the default material and the built-in images;
 * with a render sub-app it also schedules the extraction systems. finish() does the part that
 * needs the render device's limits, so it has to run once that device is a resource of the render
 * world. What build() did is left in the main world as a PbrReport, and material counts flow from
 * the render world to the main world through a MaterialRenderSummary held by both.
 */
#include "kelvo/lit_renderer/plugin/pbr_plugin.hpp"

#include <array>
#include <string>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/asset/reflect_asset.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/extract/extract.hpp"
#include "fw/image_io/decode.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/scene/light.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_plugin.hpp"
#include "kelvo/lit_renderer/contact_shadows/contact_shadows.hpp"
#include "kelvo/lit_renderer/ssao/ssao.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/lit_renderer/decal/clustered_decal_plugin.hpp"
#include "kelvo/lit_renderer/gpu_clustering/gpu_clustering_plugin.hpp"
#include "kelvo/lit_renderer/fog/fog_plugin.hpp"
#include "kelvo/lit_renderer/deferred/deferred_lighting.hpp"
#include "kelvo/lit_renderer/decal/forward_decal_plugin.hpp"
#include "kelvo/lit_renderer/gltf/gltf_standard_material.hpp"
#include "kelvo/lit_renderer/light_probe/light_probe_plugin.hpp"
#include "kelvo/lit_renderer/gpu_preprocess/gpu_preprocess_plugin.hpp"
#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "kelvo/lit_renderer/lights/cluster_settings.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/lights/extract_ambient_light.hpp"
#include "kelvo/lit_renderer/lights/extract_shadow_filtering.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/material/standard_material_type.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium_plugin.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_render_plugin.hpp"
#include "kelvo/lit_renderer/plugin/material_plugin.hpp"
#include "kelvo/lit_renderer/plugin/wireframe.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/lit_renderer/transmission/screen_space_transmission_plugin.hpp"
#include "kelvo/lit_renderer/volumetric_fog/volumetric_fog.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"
#include "kelvo/lit_renderer/shadows/light_render_systems.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/shader.hpp"

extern "C" {
// Both symbols are declared as arrays so that their names give addresses: the first byte of the
// embedded table and the position one past its last byte. C linkage keeps the names unmangled, so
// they match the symbols the linker sees.
extern const std::uint8_t kelvo_dfg_lut_begin[];
extern const std::uint8_t kelvo_dfg_lut_end[];
}

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr";

// The framework's component sync, owned by the lit renderer's top plugin so
// that another owner of the same component gets a plugin of its own.
template <class C>
class PbrComponentSyncPlugin : public fw::SyncComponentPlugin<C> {
public:
  std::string name() const override {
    return "volmar_render::sync_component::SyncComponentPlugin<" + std::string(fw::type_path<C>()) +
           ", volmar_pbr::PbrPlugin>";
  }
};

// Fills in a 2D image with one mip and one sample that shaders can only bind as a texture. The
// caller must pass exactly the bytes that size and format imply; nothing here checks the length.
fw::Image placeholder(std::string label, fw::Extent3d size, fw::TextureFormat format, std::vector<std::uint8_t> data) {
  fw::Image image;
  image.texture_descriptor.label = std::move(label);
  image.texture_descriptor.size = size;
  image.texture_descriptor.dimension = fw::TextureDimension::D2;
  image.texture_descriptor.format = format;
  image.texture_descriptor.mip_level_count = 1;
  image.texture_descriptor.sample_count = 1;
  image.texture_descriptor.usage = fw::texture_usages::TEXTURE_BINDING;
  image.data = std::move(data);
  image.asset_usage = fw::RenderAssetUsages::RENDER_WORLD;
  return image;
}

// Steps 1-3 of one image: skipped when the render world has the resource;
// otherwise added, and its handle kept in the render world (or dropped).
template <class R, class Make>
void add_builtin_image(fw::App& app, fw::SubApp* sub, Make make, PbrReport& report) {
  // Tested before make() runs, so a resource that is already there wins, costs no decoding and
  // leaves no label in the report.
  if (sub && sub->world().contains_resource<R>()) return;
  fw::Image image = make();
  // The label has to be copied before the image is moved into the assets on the next line.
  report.images.push_back(image.texture_descriptor.label);
  fw::Handle<fw::Image> handle = app.world().resource_mut<fw::Assets<fw::Image>>().write().add(std::move(image));
  if (sub) sub->world().insert_resource(R{std::move(handle)});
}

// Takes a fresh snapshot at each extraction: a resource that is missing leaves its field at the
// default instead of keeping the last value. Only extracted_total carries over from one run to the
// next. Without a summary there is nowhere to write, so it returns at once.
void count_materials(fw::World& render) {
  const auto* summary = render.get_resource<MaterialRenderSummary>();
  if (!summary) return;
  MaterialRenderCounts now;
  if (const auto* instances = render.get_resource<RenderMaterialInstances>()) now.instances = instances->instances.size();
  if (const auto* prepared = render.get_resource<render::ErasedRenderAssets<PreparedMaterial>>())
    now.prepared = prepared->size();
  if (const auto* allocators = render.get_resource<render::MaterialBindGroupAllocators>()) {
    auto it = allocators->by_type.find(fw::TypeId::of<StandardMaterial>());
    now.allocator = it != allocators->by_type.end();
    // The allocator test comes first because the iterator may be end(), which must not be
    // dereferenced.
    now.bindless = now.allocator && it->second.is_bindless();
  }
  const auto* extracted = render.get_resource<render::ErasedExtractedAssets<StandardMaterial>>();
  if (const auto* reports = render.get_resource<MaterialPluginReports>())
    for (const auto& r : reports->plugins)
      if (r.material == fw::type_path<StandardMaterial>()) now.preparation = r.preparation;
  // The counting above needs no lock; it covers only the read of the old total and the replacement
  // of the record, which must not be split. With an old total of 5 and 3 materials added in this
  // extraction, the new total is 8.
  std::lock_guard guard(*summary->lock);
  // Read from the old record before the assignment below overwrites it whole.
  now.extracted_total = summary->counts->extracted_total + (extracted ? extracted->added.size() : 0);
  *summary->counts = now;
}

void set_up_render_world(fw::App& app, fw::SubApp& sub) {
  // Runs after both asset extraction and the instance sweep, so the counts include this frame's
  // additions and leave out instances the sweep has just removed.
  sub.add_systems(fw::ExtractSchedule{},
                  fw::SystemConfigs(fw::system("volmar_pbr::count_materials", &count_materials))
                      .after(render::AssetExtractionSystems{})
                      .after(MaterialInstanceSweepSystems{}));
  // c: the late sweep of material instances, after every type's removal sweep.
  sub.add_systems(fw::ExtractSchedule{},
                  fw::SystemConfigs(fw::system("volmar_pbr::material::sweep_removed_material_instances",
                                               &sweep_removed_material_instances))
                      .in_set(MaterialInstanceSweepSystems{})
                      .after(MaterialExtractionSystems{}));
  sub.world().init_resource<RenderMaterialInstances>();
  // Light extraction and preparation; the other light, shadow and
  // clustering systems join as their owners land.
  add_light_render_systems(app, sub);
  sub.add_systems(fw::ExtractSchedule{},
                  fw::system("volmar_pbr::extract_global_ambient_light", &extract_global_ambient_light));
  sub.add_systems(fw::ExtractSchedule{},
                  fw::system("volmar_pbr::extract_camera_ambient_lights", &extract_camera_ambient_lights));
  sub.add_systems(fw::ExtractSchedule{},
                  fw::system("volmar_pbr::extract_shadow_filtering_methods", &extract_shadow_filtering_methods));
}

}  // namespace

std::span<const std::string_view> pbr_library_modules() { return pbr_plugin_module_paths(); }

fw::Image blue_noise_placeholder() {
  // One RGBA texel of four bytes; as Unorm values it reads 1, 0, 1, 1, which is opaque magenta.
  return placeholder("bluenoise_placeholder", {1, 1, 1}, fw::TextureFormat::Rgba8Unorm, {255, 0, 255, 255});
}

fw::Image area_light_luts_placeholder() {
  // Two layers of one texel each, at four half floats or 8 bytes a texel, make the 16 zero bytes.
  fw::Image image = placeholder("area_light_luts_placeholder", {1, 1, 2}, fw::TextureFormat::Rgba16Float,
                                std::vector<std::uint8_t>(16, 0));
  fw::TextureViewDescriptor view;
  // Names the array dimension outright, so that one view covers both layers.
  view.dimension = fw::TextureViewDimension::D2Array;
  image.texture_view_descriptor = view;
  return image;
}

std::span<const std::uint8_t> dfg_lut_bytes() noexcept {
  // The span only views the embedded bytes; they last as long as the program, so callers need not
  // copy them. The subtraction yields a signed difference, hence the cast.
  return {kelvo_dfg_lut_begin, static_cast<std::size_t>(kelvo_dfg_lut_end - kelvo_dfg_lut_begin)};
}

fw::SamplerDescriptor dfg_lut_sampler() {
  fw::SamplerDescriptor d;
  d.mag_filter = d.min_filter = d.mipmap_filter = fw::FilterMode::Linear;
  // Clamping makes a lookup at the table's border blend with the edge texel; repeating would mix
  // in values from the opposite side.
  d.address_mode_u = d.address_mode_v = d.address_mode_w = fw::AddressMode::ClampToEdge;
  d.lod_min_clamp = 0.0f;
  d.lod_max_clamp = 32.0f;
  d.anisotropy_clamp = 1;
  return d;
}

fw::Image dfg_lut_image() {
  fw::ImageLoaderSettings settings;
  settings.format = fw::ImageFormat::Ktx2;
  // The texels are numbers to look up, not colours, and an sRGB conversion would bend them.
  settings.is_srgb = false;
  settings.supported_compressed_formats = fw::compressed_image_formats::NONE;
  settings.sampler = fw::ImageSampler::descriptor(dfg_lut_sampler());
  settings.asset_usage = fw::RenderAssetUsages::RENDER_WORLD;
  auto image = fw::decode_image(dfg_lut_bytes(), fw::ImageFormat::Ktx2, settings);
  // The table is part of the program, so there is no other source to fall back on. Execution must
  // stop here, since the code below dereferences the result.
  if (!image) fw::fatal("Failed to decode embedded DFG LUT");
  image->texture_descriptor.label = "dfg_lut";
  return std::move(*image);
}

// Adds the sub-plugins in the order written and returns their names in that same order. The debug
// flags go to the mesh, materials and standard material plugins alike.
LitSubPluginGroup add_lit_sub_plugins(fw::App& app, bool gpu_mesh_building, std::uint8_t phase_debug_flags) {
  LitSubPluginGroup group;
  auto add = [&](auto plugin) {
    // The name is taken before the plugin is moved away by the next line.
    group.added.push_back(plugin.name());
    app.add_plugins(std::move(plugin));
  };
  MeshRenderPlugin mesh;
  mesh.gpu_mesh_building = gpu_mesh_building;
  mesh.phase_debug_flags = phase_debug_flags;
  add(std::move(mesh));
  MaterialsPlugin materials;
  materials.debug_flags = phase_debug_flags;
  add(std::move(materials));
  MaterialPlugin<StandardMaterial> standard;
  standard.debug_flags = phase_debug_flags;
  add(std::move(standard));
  add(ssao::ScreenSpaceAmbientOcclusionPlugin{});
  add(FogPlugin{});
  add(fw::ExtractResourcePlugin<DefaultOpaqueRendererMethod>{});
  add(PbrComponentSyncPlugin<fw::ShadowFilteringMethod>{});
  add(LightmapPlugin{});
  add(LightProbePlugin{});
  // Receives the same switch as MeshRenderPlugin above; the two must agree on whether meshes are
  // built on the GPU.
  add(GpuMeshPreprocessPlugin{gpu_mesh_building});
  add(volumetric_fog::VolumetricFogPlugin{});
  add(ssr::ScreenSpaceReflectionsPlugin{});
  add(ScreenSpaceTransmissionPlugin{});
  add(ClusteredDecalPlugin{});
  add(ContactShadowsPlugin{});
  return group;
}

void PbrPlugin::build(fw::App& app) {
  PbrReport report;
  // 1: the shader library, every module that exists, kept loaded.
  std::vector<render::EmbeddedShader> modules;
  const auto library = pbr_shader_library();
  // The outer loop runs over the plugin's path list, so modules load in that list's order and not
  // the library's. A path with no match in the library is skipped, and the reported number counts
  // only the matches.
  for (std::string_view path : pbr_plugin_module_paths())
    for (const auto& m : library)
      if (m.path == path) modules.push_back(m);
  render::load_shader_library(app, modules);
  report.library_modules = modules.size();
  // 2: reflection.
  fw::TypeRegistry& registry = app.type_registry();
  register_standard_material(registry);
  fw::register_asset_reflect<StandardMaterial>(registry);
  register_lit_settings(registry);
  registry.register_type<DefaultOpaqueRendererMethod>();
  register_wireframe_types(app);
  // 3
  if (!app.world().contains_resource<DefaultOpaqueRendererMethod>())
    app.insert_resource(DefaultOpaqueRendererMethod{OpaqueRendererMethod::Forward});
  // 4
  LitSubPluginGroup group = add_lit_sub_plugins(app, gpu_mesh_preprocessing, phase_debug_flags);
  report.sub_plugins = std::move(group.added);
  report.absent_sub_plugins = std::move(group.absent);
  // 5-7: the forward decals, the lights' sync plugins that exist, then the
  // medium, atmosphere and GPU clustering.
  app.add_plugins(ForwardDecalPlugin{});
  app.add_plugins(PbrComponentSyncPlugin<fw::DirectionalLight>{}, PbrComponentSyncPlugin<fw::PointLight>{},
                  PbrComponentSyncPlugin<fw::SpotLight>{}, PbrComponentSyncPlugin<fw::RectLight>{},
                  PbrComponentSyncPlugin<fw::AmbientLight>{});
  app.add_plugins(ScatteringMediumPlugin{}, AtmospherePlugin{});
  app.add_plugins(gpu_clustering::GpuClusteringPlugin{});
  // 8-9
  if (gltf_material_extension) register_gltf_standard_material_handler(app);
  if (deferred_lighting) app.add_plugins(DeferredPbrLightingPlugin{});
  // 10: the default material.
  StandardMaterial fallback;
  fallback.base_color = fw::Color::srgb(1.0f, 0.0f, 0.5f);
  // Stored under the default-constructed id, not a newly allocated one, so it can be found without
  // keeping a handle. That is why insert() is used here where the images use add().
  if (!app.world().resource_mut<fw::Assets<StandardMaterial>>().write().insert(fw::AssetId<StandardMaterial>{},
                                                                                 std::move(fallback)))
    fw::fatal("Failed to insert the default standard material");
  // 11: the built-in textures.
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // The images are made even when sub is null, so a table that fails to decode also ends a run
  // without rendering.
  add_builtin_image<BlueNoiseTexture>(app, sub, &blue_noise_placeholder, report);
  add_builtin_image<AreaLightLuts>(app, sub, &area_light_luts_placeholder, report);
  add_builtin_image<DfgLut>(app, sub, &dfg_lut_image, report);
  // 12
  if (sub) {
    // The counts and the lock sit behind pointers, so the two copies share them: what
    // count_materials writes from the render world can be read in the main world.
    MaterialRenderSummary summary;
    app.insert_resource(summary);
    sub->world().insert_resource(summary);
    set_up_render_world(app, *sub);
    report.render_world = true;
  }
  std::string absent;
  // Joins the names of both lists with ", ", putting the separator in front of every name but the
  // first.
  for (const auto& list : {report.absent_sub_plugins, report.absent_steps})
    for (const auto& name : list) absent += (absent.empty() ? "" : ", ") + name;
  if (!absent.empty()) FW_INFO(LOG_TARGET, "PbrPlugin: not built yet: {}", absent);
  // Comes last because it moves the report away; anything recorded after this would be lost.
  app.insert_resource(std::move(report));
}

// Without a render sub-app or a device it returns early, and no cluster settings are inserted.
void PbrPlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  const auto* device = sub->world().get_resource<render::RenderDevice>();
  if (!device) return;
  ClusterDeviceCaps caps;
  const auto* adapter = sub->world().get_resource<render::RenderAdapter>();
  // A missing adapter counts as one without compute shaders.
  caps.compute_shaders =
      adapter && (adapter->adapter.get_downlevel_capabilities().flags & gpu_core::downlevel::COMPUTE_SHADERS) != 0;
  caps.max_storage_buffers_per_shader_stage = device->device.limits().max_storage_buffers_per_shader_stage;
  // The settings go into the main world, while the light systems are completed in the render
  // sub-app; both are given the same storage buffer limit.
  app.insert_resource(make_cluster_settings(caps));
  finish_light_render_systems(*sub, caps.max_storage_buffers_per_shader_stage);
  // The light array lengths of the mesh view types, for every shader: a
  // mesh or material shader composed without them fails to preprocess.
  if (auto cache = sub->world().get_resource_mut<render::PipelineCache>()) {
    gpu_core::shader::ShaderDefs limits;
    configure_light_shader_limits(limits);
    // The definitions are added without marking the cache as changed, so systems that watch for
    // changes to it do not react to this.
    cache->bypass_change_detection().add_base_shader_defs(limits);
  }
}

}  // namespace kelvo::lit_renderer
