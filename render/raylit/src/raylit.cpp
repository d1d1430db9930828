/*
 * Holds the text of two compute shaders, files them in the embedded-asset registry, and copies the
 * traced entities into a render-world list. The two plugins share no state: one touches the render
 * sub-app, the other the registry. Each frame the extract system rewrites the whole instance list,
 * so nothing carries over from the frame before. The shader texts are constants, and the source
 * functions hand out views of them.
 */
#include "kelvo/render/raylit/raylit.hpp"

#include <algorithm>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/extract/extract.hpp"

namespace kelvo::render::raylit {

namespace {

// Both files share the tracing front half; they differ in how the direct
// light sample is chosen. Each ends its lighting output with the exposure
// line, which a game may replace (the file is read from the registry).
constexpr std::string_view NO_RESTIR = R"(// Real-time traced lighting without reservoir resampling: one light
// sample per primary direct-lighting slot, one bounce chain per pixel.
#import volmar_render::view::View
#import volmar_raylit::scene::{trace_ray, sample_light, RaySample}

@group(0) @binding(0) var<uniform> view: View;
@group(1) @binding(0) var gbuffer: texture_2d<u32>;
@group(1) @binding(1) var depth_buffer: texture_depth_2d;
@group(1) @binding(2) var output: texture_storage_2d<rgba16float, read_write>;

struct LightingSettings {
    primary_di_samples: u32,
    secondary_di_samples: u32,
    max_bounces: u32,
    confidence_weight_cap: f32,
}
@group(1) @binding(3) var<uniform> settings: LightingSettings;

@compute @workgroup_size(8, 8, 1)
fn shade(@builtin(global_invocation_id) id: vec3<u32>) {
    let size = textureDimensions(output);
    if (any(id.xy >= size)) { return; }
    var pixel_color = vec3<f32>(0.0);
    for (var i = 0u; i < settings.primary_di_samples; i += 1u) {
        let s: RaySample = sample_light(id.xy, i);
        pixel_color += s.radiance / f32(settings.primary_di_samples);
    }
    var throughput = vec3<f32>(1.0);
    for (var bounce = 0u; bounce < settings.max_bounces; bounce += 1u) {
        let hit = trace_ray(id.xy, bounce);
        if (!hit.valid) { break; }
        throughput *= hit.albedo;
        pixel_color += throughput * hit.emitted;
    }
    pixel_color *= view.exposure;
    textureStore(output, id.xy, vec4<f32>(pixel_color, 1.0));
}
)";

// Declares the same bindings and the same LightingSettings fields in the same order as the text
// above, so a change to either struct belongs in both. Here the direct light starts from the
// previous reservoir, merges in each new sample and is scaled once by the reservoir's weight,
// where the other text averages its samples. The bounce loop is the same in both.
constexpr std::string_view RESTIR = R"(// Real-time traced lighting with reservoir resampling: candidates are
// resampled spatially and temporally, their confidence capped, before
// the chosen light sample is shaded.
#import volmar_render::view::View
#import volmar_raylit::scene::{trace_ray, sample_light, RaySample}
#import volmar_raylit::reservoir::{Reservoir, merge_reservoirs, load_previous_reservoir}

@group(0) @binding(0) var<uniform> view: View;
@group(1) @binding(0) var gbuffer: texture_2d<u32>;
@group(1) @binding(1) var depth_buffer: texture_depth_2d;
@group(1) @binding(2) var output: texture_storage_2d<rgba16float, read_write>;

struct LightingSettings {
    primary_di_samples: u32,
    secondary_di_samples: u32,
    max_bounces: u32,
    confidence_weight_cap: f32,
}
@group(1) @binding(3) var<uniform> settings: LightingSettings;

@compute @workgroup_size(8, 8, 1)
fn shade(@builtin(global_invocation_id) id: vec3<u32>) {
    let size = textureDimensions(output);
    if (any(id.xy >= size)) { return; }
    var reservoir = load_previous_reservoir(id.xy, settings.confidence_weight_cap);
    for (var i = 0u; i < settings.primary_di_samples; i += 1u) {
        reservoir = merge_reservoirs(reservoir, sample_light(id.xy, i));
    }
    var pixel_color = reservoir.radiance * reservoir.weight;
    var throughput = vec3<f32>(1.0);
    for (var bounce = 0u; bounce < settings.max_bounces; bounce += 1u) {
        let hit = trace_ray(id.xy, bounce);
        if (!hit.valid) { break; }
        throughput *= hit.albedo;
        pixel_color += throughput * hit.emitted;
    }
    pixel_color *= view.exposure;
    textureStore(output, id.xy, vec4<f32>(pixel_color, 1.0));
}
)";

}  // namespace

// The view points at a string literal, so it stays valid for the whole run. It is the shipped text
// and does not follow a patch made in the registry.
std::string_view no_restir_source() { return NO_RESTIR; }
std::string_view restir_source() { return RESTIR; }

// Must give the same key that RealtimeLightingPlugin stores under, since lookups in the registry
// go by this path.
std::string realtime_shader_path(std::string_view file) {
  return std::string(REALTIME_SHADER_FOLDER) + "/" + std::string(file);
}

// Stores asset ids, not handles, so the list does not keep a mesh or material alive. An entity
// needs both components to match the query; one with a ray mesh alone is passed over.
void extract_raytracing_scene(
    fw::Extract<fw::Query<std::tuple<fw::Entity, const RaytracingMesh3d&,
                                     const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&>>>
        traced,
    fw::ResMut<RaytracingSceneBindings> bindings) {
  RaytracingSceneBindings& b = bindings.write();
  // Clearing first is what drops entities despawned since the last frame; the vector keeps its
  // capacity for the refill.
  b.instances.clear();
  for (auto [entity, mesh, material] : *traced)
    b.instances.push_back(RaytracingInstance{entity, mesh.handle.id(), material.id()});
  // Query order need not follow entity order, so the sort makes the list repeatable. An entity
  // appears once in the query, so there are no ties and an unstable sort is enough.
  std::sort(b.instances.begin(), b.instances.end(),
            [](const RaytracingInstance& x, const RaytracingInstance& y) { return x.entity < y.entity; });
  b.built = false;
}

// The render sub-app has to be in place before this plugin is built. Without one, as in an app
// that does not render, the plugin does nothing and no bindings resource exists.
void RaytracingScenePlugin::build(fw::App& app) {
  fw::SubApp* render = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!render) return;
  // The extract system takes this resource as a parameter, so it is created before the system can
  // first run.
  render->init_resource<RaytracingSceneBindings>();
  render->add_systems(fw::ExtractSchedule{},
                      fw::system("volmar_raylit::scene::extract_raytracing_scene", &extract_raytracing_scene));
}

void RealtimeLightingPlugin::build(fw::App& app) {
  // Strips the crate name and its slash, because the crate is passed on its own below:
  // "volmar_raylit" is 13 characters, so substr(14) leaves "realtime". This holds only while
  // REALTIME_SHADER_FOLDER begins with SHADER_CRATE and a slash.
  const std::string folder = std::string(REALTIME_SHADER_FOLDER).substr(SHADER_CRATE.size() + 1);
  fw::embedded_asset(app, SHADER_CRATE, folder + "/" + std::string(NO_RESTIR_SHADER), NO_RESTIR);
  fw::embedded_asset(app, SHADER_CRATE, folder + "/" + std::string(RESTIR_SHADER), RESTIR);
}

// Neither plugin's build reads what the other sets up, so each also works when added alone.
fw::PluginGroupBuilder RaylitPlugins::build() {
  fw::PluginGroupBuilder g("RaylitPlugins");
  g.add(RaytracingScenePlugin{}).add(RealtimeLightingPlugin{});
  return g;
}

}  // namespace kelvo::render::raylit
