/*
 * Renders the atmosphere into probe environment textures with one compute pipeline. The layout
 * resource has to exist before build_probe_pipeline runs, as that takes it as a parameter. In the
 * frame, attach_probe_textures gives a probe its output view and the tables of one atmosphere
 * view, bind_probe_inputs turns these into a bind group, and render_probe_cubemaps dispatches once
 * per probe with the current view's offsets. The components on the probe entities carry the data
 * from step to step, and a step that lacks its inputs returns without an error.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_probe.hpp"

#include <utility>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_bind_groups.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_luts.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_plugin.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_shaders.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::lit_renderer {

namespace {

using Kind = gpu_core::BindingKind;
constexpr std::uint32_t COMPUTE = render::shader_stage::COMPUTE;

render::BindGroupLayoutEntry uniform(std::uint32_t binding, std::uint64_t size) {
  return atmosphere_uniform_entry(binding, size, COMPUTE);
}
render::BindGroupLayoutEntry texture(std::uint32_t binding, gpu_core::TextureViewDimension dimension) {
  return atmosphere_texture_entry(binding, dimension, COMPUTE);
}

}  // namespace

// Binding numbers jump from 4 to 8, and each number here has to match an entry made in
// bind_probe_inputs. The five uniforms stand in the order of the dynamic offsets that
// render_probe_cubemaps passes.
render::BindGroupLayoutDescriptor probe_environment_layout() {
  using D = gpu_core::TextureViewDimension;
  const render::BindGroupLayoutEntry lut_sampler = atmosphere_sampler_entry(12, COMPUTE);
  render::BindGroupLayoutEntry out = render::layout_entry(13, COMPUTE, Kind::StorageTexture);
  // WebGPU allows no cube view for a storage texture, so the shader writes the faces as layers of
  // a 2D array.
  out.view_dimension = D::D2Array;
  return {"environment_bind_group_layout",
          {uniform(0, ATMOSPHERE_SIZE), uniform(1, ATMOSPHERE_SETTINGS_SIZE), uniform(2, ATMOSPHERE_TRANSFORMS_SIZE),
           uniform(3, render::VIEW_UNIFORM_SIZE), uniform(4, gpu_layout::LIGHTS_SIZE), texture(8, D::D2),
           texture(9, D::D2), texture(10, D::D2), texture(11, D::D3), lut_sampler, out}};
}

render::ComputePipelineDescriptor probe_environment_pipeline_descriptor(const ProbeEnvironmentLayout& layout,
                                                                        fw::Handle<render::Shader> shader) {
  render::ComputePipelineDescriptor d;
  d.label = "environment_pipeline";
  d.layout = {layout.layout};
  d.stage.shader = std::move(shader);
  d.stage.entry_point = "main";
  return d;
}

void build_probe_layout(fw::Commands commands) { commands.insert_resource(ProbeEnvironmentLayout{probe_environment_layout()}); }

void build_probe_pipeline(fw::Res<render::PipelineCache> cache, fw::Res<fw::AssetServer> server,
                          fw::Res<ProbeEnvironmentLayout> layout, fw::Commands commands) {
  const auto shader = server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(ENVIRONMENT_SHADER)));
  commands.insert_resource(ProbeEnvironmentPipeline{cache->queue_compute_pipeline(probe_environment_pipeline_descriptor(*layout, shader))});
}

// The Without filter drops a probe once it has AtmosphereProbeTextures, so a probe is handled once
// and one whose image is not ready stays in the query. The probes share the tables of the first
// atmosphere view the query yields.
void attach_probe_textures(fw::World& render) {
  using Views = std::tuple<const ExtractedAtmosphere&, const AtmosphereTextures&>;
  auto view_state = render.query<Views>();
  fw::Query<Views> views(render, view_state, {}, render.change_tick());
  std::optional<AtmosphereTextures> first;
  for (auto [atmosphere, luts] : views) {
    (void)atmosphere;
    // A copy, because each probe stores the tables in its own component.
    first = luts;
    break;
  }
  const auto* images = render.get_resource<render::RenderAssets<render::GpuImage>>();
  if (!first || !images) return;
  using Probes = std::tuple<fw::Entity, const AtmosphereEnvironmentMap&>;
  auto probe_state = render.query<Probes, fw::Without<AtmosphereProbeTextures>>();
  fw::Query<Probes, fw::Without<AtmosphereProbeTextures>> probes(render, probe_state, {}, render.change_tick());
  // Collected first and inserted after the loop, since adding a component changes the set of
  // entities the query is walking.
  std::vector<std::pair<fw::Entity, AtmosphereProbeTextures>> made;
  for (auto [entity, map] : probes) {
    const render::GpuImage* image = images->get(map.environment_map.id());
    if (!image) continue;  // tried again next frame
    gpu_api::TextureViewDescriptor d;
    d.dimension = gpu_core::TextureViewDimension::D2Array;
    made.emplace_back(entity, AtmosphereProbeTextures{render::create_view(image->texture, d), *first});
  }
  for (auto& [entity, textures] : made) render.insert(entity, std::move(textures));
}

// Has no Without filter, so the bind groups are made anew on each call and point at the buffers of
// that moment.
void bind_probe_inputs(fw::World& render) {
  using Probes = std::tuple<fw::Entity, const AtmosphereProbeTextures&, const AtmosphereEnvironmentMap&>;
  auto state = render.query<Probes>();
  fw::Query<Probes> probes(render, state, {}, render.change_tick());
  // Without a probe nothing below is looked up, so the other resources may be absent.
  if (probes.count() == 0) return;
  const auto buffers = atmosphere_uniform_buffers(render);
  const auto* layout = render.get_resource<ProbeEnvironmentLayout>();
  const auto* sampler = render.get_resource<AtmosphereLutSampler>();
  if (!buffers || !layout || !sampler) return;  // the probes wait for a frame with all of them
  const auto& device = render.resource<render::RenderDevice>();
  const render::BindGroupLayout group_layout = render.resource<render::PipelineCache>().get_bind_group_layout(layout->layout);
  std::vector<std::pair<fw::Entity, AtmosphereProbeBindGroups>> made;
  for (auto [entity, textures, map] : probes) {
    (void)map;
    // Offset 0 with the size of one record: the binding is a window, and the dynamic offset given
    // with set_bind_group slides it to the wanted record.
    auto buffer = [](std::uint32_t binding, const render::Buffer* b, std::uint64_t size) {
      return gpu_api::BindGroupEntry{binding, {gpu_api::BufferBinding{&b->object, 0, size}}};
    };
    // The entry keeps the address of v.object, so v has to outlive the create_bind_group call; a
    // temporary would leave a dangling pointer.
    auto view = [](std::uint32_t binding, const render::TextureView& v) { return gpu_api::BindGroupEntry{binding, {&v.object}}; };
    std::vector<gpu_api::BindGroupEntry> entries = {
        buffer(0, buffers->atmosphere, ATMOSPHERE_SIZE),
        buffer(1, buffers->settings, ATMOSPHERE_SETTINGS_SIZE),
        buffer(2, buffers->transforms, ATMOSPHERE_TRANSFORMS_SIZE),
        buffer(3, buffers->view, render::VIEW_UNIFORM_SIZE),
        buffer(4, buffers->lights, gpu_layout::LIGHTS_SIZE),
        view(8, textures.luts.transmittance_lut.default_view),
        view(9, textures.luts.multiscattering_lut.default_view),
        view(10, textures.luts.sky_view_lut.default_view),
        view(11, textures.luts.aerial_view_lut.default_view),
        gpu_api::BindGroupEntry{12, {&sampler->sampler.object}},
        view(13, textures.environment)};
    made.emplace_back(entity, AtmosphereProbeBindGroups{device.create_bind_group(
                                  gpu_api::BindGroupDescriptor{"environment_bind_group", &group_layout.object, entries})});
  }
  for (auto& [entity, groups] : made) render.insert(entity, std::move(groups));
}

// Runs for one view and records a pass for each probe that has bind groups. Nothing is recorded
// until the cache can hand out the pipeline.
void render_probe_cubemaps(fw::World& world, ProbeView view, render::RenderContext context) {
  const auto* pipeline_id = world.get_resource<ProbeEnvironmentPipeline>();
  const auto* cache = world.get_resource<render::PipelineCache>();
  if (!pipeline_id || !cache) return;
  const render::ComputePipeline* pipeline = cache->get_compute_pipeline(pipeline_id->id);
  if (!pipeline) return;
  auto& [atmosphere, settings, transforms, view_uniform, lights] = view.data();
  // Dynamic offsets are matched to the dynamic bindings in rising order of binding number, so this
  // array must follow bindings 0 to 4. A swap would still compile but would read the wrong record.
  const std::array<std::uint32_t, 5> offsets{atmosphere.index, settings.index, transforms.index, view_uniform.offset,
                                             lights.offset};
  using Probes = std::tuple<const AtmosphereProbeBindGroups&, const AtmosphereEnvironmentMap&>;
  auto state = world.query<Probes>();
  fw::Query<Probes> probes(world, state, {}, world.change_tick());
  for (auto [groups, map] : probes) {
    gpu_api::ComputePass pass =
        context.command_encoder().begin_compute_pass(gpu_api::ComputePassDescriptor{ENVIRONMENT_PASS_LABEL, {}});
    render::PassSpanGuard span = render::begin_pass_span(context.diagnostic_recorder(), pass, ENVIRONMENT_PASS_LABEL);
    pass.set_pipeline(pipeline->object);
    pass.set_bind_group(0, &groups.environment.object, offsets);
    const fw::UVec3 workgroups = environment_probe_workgroups(map.size);
    pass.dispatch_workgroups(workgroups.x, workgroups.y, workgroups.z);
    // end takes the pass, so the span is closed before the pass goes out of scope with the
    // iteration.
    span.end(pass);
  }
}

}  // namespace kelvo::lit_renderer
