/*
 * Wires the atmosphere into the app in two stages. The build stage stores the shaders, installs
 * the component plugins, observers and light sync, and schedules extraction, all without looking
 * at the device. The finish stage checks what the device can do, then either marks the render
 * world as refused and stops, or registers the startup systems and the frame's work from
 * preparation to drawing. Extraction reads that mark, so on a refused device cameras have their
 * atmosphere components removed instead of filled.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_plugin.hpp"

#include <array>

#include "fw/app/main_schedule.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/observer.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_bind_groups.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_capabilities.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_environment.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_extract.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_luts.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_passes.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_prepare.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_probe.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_shaders.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/core/uniform_component.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::atmosphere";

// The four modules every atmosphere shader imports, loaded at build and kept.
constexpr std::array<std::string_view, 4> LIBRARY_MODULES = {
    "volmar_pbr/atmosphere/types.wesl",
    "volmar_pbr/atmosphere/functions.wesl",
    "volmar_pbr/atmosphere/bruneton_functions.wesl",
    "volmar_pbr/atmosphere/bindings.wesl",
};

// Creates the report on first use, so build and finish can both call it without caring which came
// first. The reference points into the world's resource, so use it at once rather than keep it.
AtmospherePluginReport& report_of(fw::App& app) {
  if (!app.world().contains_resource<AtmospherePluginReport>()) app.insert_resource(AtmospherePluginReport{});
  return app.world().resource_mut<AtmospherePluginReport>().write();
}

}  // namespace

// Clamping keeps a lookup at the edge of a table from blending with the opposite edge. The linear
// filters are what the Filtering sampler type in the table layouts allows.
gpu_api::SamplerDescriptor atmosphere_lut_sampler_descriptor() {
  gpu_api::SamplerDescriptor d;
  d.address_mode_u = d.address_mode_v = d.address_mode_w = gpu_core::AddressMode::ClampToEdge;
  d.mag_filter = d.min_filter = d.mipmap_filter = gpu_core::FilterMode::Linear;
  d.lod_min_clamp = 0.0f;
  d.lod_max_clamp = 32.0f;
  return d;
}

// Nothing in the descriptor depends on a view, so one sampler made at startup can serve them all.
void init_atmosphere_lut_sampler(fw::Res<render::RenderDevice> device, fw::Commands commands) {
  commands.insert_resource(AtmosphereLutSampler{device->create_sampler(atmosphere_lut_sampler_descriptor())});
}

void init_atmosphere_transforms_buffer(fw::Commands commands) { commands.insert_resource(AtmosphereTransformsBuffer{}); }

// Extraction is registered before the device is known to be suitable, which is why
// extract_view_atmospheres takes the refusal as an optional resource and tests it on each run.
// Without a render sub-app the main-world parts are still installed and only extraction is left
// out.
void AtmospherePlugin::build(fw::App& app) {
  // 1: the library modules stay loaded for every importer; the entries are
  // loaded by their pipelines.
  std::vector<render::EmbeddedShader> library;
  for (const render::EmbeddedShader& m : atmosphere_shader_library()) {
    bool is_library = false;
    // Matches on the full path. If a library module is renamed, LIBRARY_MODULES must change with
    // it, or the module falls to the else branch and is stored like an entry shader.
    for (std::string_view path : LIBRARY_MODULES) is_library = is_library || m.path == path;
    if (is_library) library.push_back(m);
    else render::store_embedded_shader(app, m);
  }
  render::load_shader_library(app, library);
  // 2
  app.add_plugins(fw::ExtractComponentPlugin<AtmosphereEnvironmentMap>{},
                  fw::SyncComponentPlugin<AtmosphereSettings>{}, render::UniformComponentPlugin<GpuAtmosphere>{},
                  render::UniformComponentPlugin<GpuAtmosphereSettings>{});
  // 3
  fw::add_observer(app.world(), &setup_atmosphere_environment_map);
  fw::add_observer(app.world(), &clear_atmosphere_environment_map);
  app.add_systems(fw::PostUpdate{}, fw::system("volmar_pbr::atmosphere::sync_atmosphere_environment_map_light",
                                               &sync_atmosphere_environment_map_light));
  // This call also creates the report, so it exists for readers even when finish returns early.
  report_of(app).absent.clear();
  // 4
  if (fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>()))
    sub->add_systems(fw::ExtractSchedule{},
                     fw::system("volmar_pbr::atmosphere::extract_view_atmospheres", &extract_view_atmospheres));
}

// Two early returns are silent: no render sub-app, and no render device. Only a refusal for
// missing capabilities logs a warning and fills the report.
void AtmospherePlugin::finish(fw::App& app) {
  // 1
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& render = sub->world();
  const auto* device = render.get_resource<render::RenderDevice>();
  if (!device) return;
  // 2: without an adapter nothing says compute shaders exist.
  AtmosphereCapabilities caps;
  if (const auto* adapter = render.get_resource<render::RenderAdapter>())
    caps = atmosphere_capabilities(adapter->adapter, device->device);
  if (const std::optional<std::string_view> refusal = atmosphere_refusal(caps)) {
    FW_WARN(LOG_TARGET, "{}", *refusal);
    // The text goes to the report in the app's world, while the marker goes to the render world,
    // where extraction finds it. Returning here leaves the layouts and pipelines uncreated and the
    // systems below unregistered, so nothing later has to repeat the capability check.
    report_of(app).refusal = std::string(*refusal);
    render.insert_resource(AtmosphereRefused{});
    return;
  }
  // 3
  render.insert_resource(AtmosphereLutLayouts::create());
  // 4
  sub->add_systems(render::RenderStartup{},
                   fw::system("volmar_pbr::atmosphere::init_atmosphere_lut_sampler", &init_atmosphere_lut_sampler));
  // The layouts it reads were put straight into the render world in step 3, not through a startup
  // system's commands, so for them it needs no order against the other startup systems.
  sub->add_systems(render::RenderStartup{},
                   fw::system("volmar_pbr::atmosphere::build_lut_pipelines", &build_lut_pipelines));
  sub->add_systems(render::RenderStartup{}, fw::system("volmar_pbr::atmosphere::init_atmosphere_transforms_buffer",
                                                       &init_atmosphere_transforms_buffer));
  sub->add_systems(render::RenderStartup{},
                   fw::system("volmar_pbr::atmosphere::init_render_sky_layouts", &init_render_sky_layouts));
  // Chained because a pipeline is built against a layout, so the layout step has to finish first.
  sub->add_systems(render::RenderStartup{},
                   fw::chain(fw::system("volmar_pbr::atmosphere::build_probe_layout", &build_probe_layout),
                             fw::system("volmar_pbr::atmosphere::build_probe_pipeline", &build_probe_pipeline)));
  // 5
  using render::RenderSystems;
  // A texture's usages are fixed when it is created, so the binding usage must be requested in
  // this early set, ahead of the making of the depth texture. The template argument ties the
  // system to views that carry an extracted atmosphere.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::atmosphere::add_depth_texture_binding_usage",
                                                &add_depth_texture_binding_usage<ExtractedAtmosphere>))
                       .in_set(RenderSystems::PrepareViews));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::atmosphere::specialize_render_sky_pipelines",
                                                &specialize_render_sky_pipelines<RenderSkyLayouts>))
                       .in_set(RenderSystems::Queue));
  // Must finish before PrepareResources, so that the systems of that set find GpuAtmosphere on the
  // views in the same frame. Placed later, a newly extracted atmosphere would still be without it
  // there.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::atmosphere::write_gpu_atmospheres", &write_gpu_atmospheres))
                       .in_set(RenderSystems::Prepare)
                       .before(RenderSystems::PrepareResources));
  // Chained so that the table step is done before the probe step starts.
  sub->add_systems(render::Render{},
                   fw::chain(fw::system("volmar_pbr::atmosphere::create_atmosphere_luts", &create_atmosphere_luts),
                             fw::system("volmar_pbr::atmosphere::attach_probe_textures", &attach_probe_textures))
                       .in_set(RenderSystems::PrepareResources));
  // No order is given between this system, the chain above and write_atmosphere_buffers. They
  // share a set, so none of them may count on another's output; a new dependency between them
  // needs an explicit order.
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system("volmar_pbr::atmosphere::write_atmosphere_transforms",
                                                                  &write_atmosphere_transforms))
                                         .in_set(RenderSystems::PrepareResources));
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system("volmar_pbr::atmosphere::write_atmosphere_buffers",
                                                                  &write_atmosphere_buffers))
                                         .in_set(RenderSystems::PrepareResources));
  // A bind group refers to textures and buffers that already exist, so this belongs in the set for
  // bind groups and not beside the systems that make those resources.
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system("volmar_pbr::atmosphere::prepare_atmosphere_bind_groups",
                                                                  &prepare_atmosphere_bind_groups))
                                         .in_set(RenderSystems::PrepareBindGroups));
  // Has no order against prepare_atmosphere_bind_groups in the same set, so neither may read what
  // the other makes.
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system("volmar_pbr::atmosphere::bind_probe_inputs",
                                                                  &bind_probe_inputs))
                                         .in_set(RenderSystems::PrepareBindGroups));
  // 6: the tables and then the sky probes after the prepasses, the sky
  // between the opaque and the transparent main passes.
  sub->add_systems(render_passes::Core3d{},
                   fw::chain(fw::system("volmar_pbr::atmosphere::atmosphere_luts", &atmosphere_luts),
                             fw::system("volmar_pbr::atmosphere::render_probe_cubemaps", &render_probe_cubemaps))
                       .after(render_passes::Core3dPassSet::Prepass)
                       .before(render_passes::Core3dPassSet::MainPass));
  // The neighbours are named by interned strings, not by function, so renaming either main-pass
  // system means changing the text here too. The place in between matters because transparent
  // surfaces blend over what is already in the target: a sky drawn after them could cover them,
  // and one drawn before the opaque pass would come ahead of the geometry it has to be combined
  // with.
  sub->add_systems(render_passes::Core3d{},
                   fw::SystemConfigs(fw::system("volmar_pbr::atmosphere::render_sky", &render_sky))
                       .after(fw::Label::intern("system volmar_core_pipeline::core_3d::main_opaque_pass_3d"))
                       .before(fw::Label::intern("system volmar_core_pipeline::core_3d::main_transparent_pass_3d")));
}

}  // namespace kelvo::lit_renderer
