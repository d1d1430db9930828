/*
 * Supplies what the sky pass and the four table passes bind. At render start-up it stores the sky
 * layouts with their shader handles and an empty store of specialised pipelines; a key of sample
 * count and dual-source blending then yields one sky pipeline description. Each frame, for the 3D
 * cameras that have an atmosphere, it gathers the shared uniform buffers and samplers, pairs them
 * with the view's own tables, medium and depth, and creates five bind groups. Entry lists,
 * layouts, labels and group fields share one order: transmittance, multiple scattering, sky view,
 * aerial view, sky. Entries hold pointers, so their sources must stay alive until the groups are
 * created.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_bind_groups.hpp"

#include <utility>

#include "fw/asset/asset_server.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_luts.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_passes.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_plugin.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
#include "kelvo/lit_renderer/medium/gpu_scattering_medium.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium_sampler.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/uniform_component.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"

namespace kelvo::lit_renderer {

namespace {

using Kind = gpu_core::BindingKind;
using gpu_core::shader::ShaderDefValue;
constexpr std::uint32_t FRAGMENT = render::shader_stage::FRAGMENT;

render::BindGroupLayoutEntry uniform(std::uint32_t binding, std::uint64_t size) {
  return atmosphere_uniform_entry(binding, size, FRAGMENT);
}
render::BindGroupLayoutEntry texture(std::uint32_t binding,
                                     gpu_core::TextureViewDimension dimension = gpu_core::TextureViewDimension::D2) {
  return atmosphere_texture_entry(binding, dimension, FRAGMENT);
}
render::BindGroupLayoutEntry sampler(std::uint32_t binding) { return atmosphere_sampler_entry(binding, FRAGMENT); }

using Entry = gpu_api::BindGroupEntry;
// Binds a window of one record at offset 0, not the whole buffer: the dynamic offset given when
// the group is set slides that window to the view's own record. With the full length bound, any
// offset above 0 would run past the end.
Entry buffer(std::uint32_t binding, const render::Buffer& b, std::uint64_t size) {
  return {binding, {gpu_api::BufferBinding{&b.object, 0, size}}};
}
Entry view_of(std::uint32_t binding, const render::TextureView& v) { return {binding, {&v.object}}; }
Entry sampler_of(std::uint32_t binding, const render::Sampler& s) { return {binding, {&s.object}}; }

// Turns an optional buffer into a pointer, null when it is empty. The pointer leads into the
// optional itself, so it holds only while the owning resource keeps that buffer.
template <class T>
const render::Buffer* opt(const std::optional<T>& b) {
  return b ? &*b : nullptr;
}

}  // namespace

std::string_view display(AtmosphereBindGroupError e) {
  switch (e) {
    case AtmosphereBindGroupError::Atmosphere:
      return "Failed to prepare atmosphere bind groups. Atmosphere uniform buffer missing";
    case AtmosphereBindGroupError::Transforms:
      return "Failed to prepare atmosphere bind groups. AtmosphereTransforms uniform buffer missing";
    case AtmosphereBindGroupError::Settings:
      return "Failed to prepare atmosphere bind groups. AtmosphereSettings uniform buffer missing";
    case AtmosphereBindGroupError::ViewUniforms:
      return "Failed to prepare atmosphere bind groups. View uniform buffer missing";
    case AtmosphereBindGroupError::LightUniforms:
      return "Failed to prepare atmosphere bind groups. Light uniform buffer missing";
  }
  // Reached only by a value outside the enumerators, which gives an empty text.
  return {};
}

// The five uniforms at 0 to 4 take dynamic offsets, which the pass must supply in binding order:
// atmosphere, settings, transforms, view, lights. The other entries are the medium pair with its
// sampler, the four finished tables with theirs, and the view's depth.
render::BindGroupLayoutDescriptor render_sky_layout(bool multisampled) {
  using D = gpu_core::TextureViewDimension;
  // Binding 13 is the output texture in the table layouts but the depth input here. The
  // multisampled flag must agree with the depth texture actually bound, which is why there are two
  // layouts.
  render::BindGroupLayoutEntry depth = render::layout_entry(13, FRAGMENT, Kind::Texture);
  depth.sample_type = render::TextureSampleType::Depth;
  depth.view_dimension = D::D2;
  depth.multisampled = multisampled;
  return {multisampled ? "render_sky_msaa_bind_group_layout" : "render_sky_bind_group_layout",
          {uniform(0, ATMOSPHERE_SIZE), uniform(1, ATMOSPHERE_SETTINGS_SIZE), uniform(2, ATMOSPHERE_TRANSFORMS_SIZE),
           uniform(3, render::VIEW_UNIFORM_SIZE), uniform(4, gpu_layout::LIGHTS_SIZE), texture(5), texture(6), sampler(7),
           texture(8), texture(9), texture(10), texture(11, D::D3), sampler(12), depth}};
}

// Fills in only the two shader handles; both layouts keep the values the type gives them.
RenderSkyLayouts RenderSkyLayouts::from_world(fw::World& world) {
  RenderSkyLayouts l;
  l.vertex_shader = world.resource<render_passes::FullscreenShader>().shader;
  l.sky_shader = world.resource<fw::AssetServer>().load<render::Shader>(
      fw::AssetPath("embedded://" + std::string(RENDER_SKY_SHADER)));
  return l;
}

// Builds the pipeline description for one key. For 4 samples with dual-source blending it sets
// both definitions, takes the multisampled layout and is labelled "render_sky_pipeline_4"; the
// label leaves out the blending choice, so two keys can share it.
render::RenderPipelineDescriptor RenderSkyLayouts::specialize(const RenderSkyPipelineKey& key) const {
  render::ShaderDefs defs;
  if (key.msaa_samples > 1) defs.push_back({"MULTISAMPLED", ShaderDefValue::boolean(true)});
  if (key.dual_source_blending) defs.push_back({"DUAL_SOURCE_BLENDING", ShaderDefValue::boolean(true)});

  render::RenderPipelineDescriptor d;
  d.label = "render_sky_pipeline_" + std::to_string(key.msaa_samples);
  // The same test on the sample count picks the layout in prepare_atmosphere_bind_groups. Change
  // both together, or the group will not fit the pipeline.
  d.layout = {key.msaa_samples == 1 ? single_sample_layout : multisampled_layout};
  d.vertex.stage.shader = vertex_shader;
  d.vertex.stage.entry_point = std::string(render_passes::FULLSCREEN_SHADER_ENTRY_POINT);
  d.sample_count = key.msaa_samples;
  d.alpha_to_coverage = false;
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = sky_shader;
  fragment.stage.shader_defs = std::move(defs);
  gpu_core::ColorTargetState target;
  // A pipeline's target format must equal that of the attachment it draws into, so this ties the
  // pass to an Rgba16Float view target.
  target.format = gpu_core::TextureFormat::Rgba16Float;
  target.write_mask = 0xF;
  using F = fw::BlendFactor;
  // The sky's light is added and what is already in the target is dimmed: result = source + target
  // x factor. The factor is the second output, one value per channel, or else the single source
  // alpha. With source 0.1, target 0.8 and factor 0.5 the result is 0.1 + 0.4 = 0.5. The alpha
  // equation, 0 x source + 1 x target, leaves the target's alpha as it was.
  target.blend = fw::BlendState{
      {F::One, key.dual_source_blending ? F::Src1 : F::SrcAlpha, fw::BlendOperation::Add},
      {F::Zero, F::One, fw::BlendOperation::Add}};
  fragment.targets.push_back(target);
  d.fragment = std::move(fragment);
  return d;
}

// Must run before specialize_render_sky_pipelines, which takes both resources as parameters.
void init_render_sky_layouts(fw::World& world) {
  world.insert_resource(RenderSkyLayouts::from_world(world));
  world.insert_resource(render::SpecializedRenderPipelines<RenderSkyLayouts>{});
}

// Every pointer in both arguments is dereferenced unchecked, so the caller must have filled them
// all, the two samplers included. The binding numbers must match those of the layouts at the same
// index.
std::array<std::vector<gpu_api::BindGroupEntry>, 5> atmosphere_bind_group_entries(const AtmosphereSharedBindings& s,
                                                                                  const AtmosphereViewBindings& v) {
  const std::vector<Entry> common = {buffer(0, *s.atmosphere, ATMOSPHERE_SIZE),
                                     buffer(1, *s.settings, ATMOSPHERE_SETTINGS_SIZE)};
  const Entry transforms = buffer(2, *s.transforms, ATMOSPHERE_TRANSFORMS_SIZE);
  const Entry view = buffer(3, *s.view, render::VIEW_UNIFORM_SIZE);
  const Entry lights = buffer(4, *s.lights, gpu_layout::LIGHTS_SIZE);
  const std::vector<Entry> medium = {view_of(5, *v.medium_density), view_of(6, *v.medium_scattering),
                                     sampler_of(7, *s.medium_sampler)};
  const Entry transmittance = view_of(8, v.luts->transmittance_lut.default_view);
  const Entry multiscattering = view_of(9, v.luts->multiscattering_lut.default_view);
  const Entry lut_sampler = sampler_of(12, *s.lut_sampler);

  // Concatenates the parts in the order given; a braced list of entries counts as a part.
  auto join = [](std::initializer_list<std::vector<Entry>> parts) {
    std::vector<Entry> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  std::array<std::vector<Entry>, 5> out;
  // A table is written through 13 in its own pass and read through 8 to 11 in later ones. Each
  // group reads only tables filled by earlier steps, so none is both input and output of the same
  // group.
  out[0] = join({common, medium, {view_of(13, v.luts->transmittance_lut.default_view)}});
  out[1] = join({common, medium, {transmittance, lut_sampler, view_of(13, v.luts->multiscattering_lut.default_view)}});
  out[2] = join({common, {transforms, view, lights}, medium,
                 {transmittance, multiscattering, lut_sampler, view_of(13, v.luts->sky_view_lut.default_view)}});
  // No transforms entry here, so this group takes four dynamic offsets where the sky view's takes
  // five.
  out[3] = join({common, {view, lights}, medium,
                 {transmittance, multiscattering, lut_sampler, view_of(13, v.luts->aerial_view_lut.default_view)}});
  out[4] = join({common, {transforms, view, lights}, medium,
                 {transmittance, multiscattering, view_of(10, v.luts->sky_view_lut.default_view),
                  view_of(11, v.luts->aerial_view_lut.default_view), lut_sampler, view_of(13, *v.depth)}});
  return out;
}

// Picks the view that can be sampled as depth. A combined format needs the second view, since a
// sampled view may expose only one aspect; with fewer than two views the answer is null, not the
// combined view. Stencil-only textures have no depth to read.
const render::TextureView* atmosphere_depth_view(const render::DepthStencilViews& views) {
  switch (views.kind) {
    case render::DepthStencilKind::Depth: return views.views.empty() ? nullptr : &views.views[0];
    case render::DepthStencilKind::DepthStencil: return views.views.size() < 2 ? nullptr : &views.views[1];
    case render::DepthStencilKind::Stencil: return nullptr;
  }
  return nullptr;
}

// Collects pointers to the five per-view buffers and reports the first one missing, in the order
// tested: with transforms and lights both absent the error is Transforms. A resource that exists
// but has no buffer yet counts as missing too. The samplers are left for the caller to set.
fw::Expected<AtmosphereSharedBindings, AtmosphereBindGroupError> atmosphere_uniform_buffers(const fw::World& render) {
  using E = AtmosphereBindGroupError;
  AtmosphereSharedBindings s;
  if (const auto* u = render.get_resource<render::ComponentUniforms<GpuAtmosphere>>()) s.atmosphere = opt(u->uniforms.buffer());
  if (!s.atmosphere) return fw::unexpected(E::Atmosphere);
  if (const auto* t = render.get_resource<AtmosphereTransformsBuffer>()) s.transforms = opt(t->buffer.buffer());
  if (!s.transforms) return fw::unexpected(E::Transforms);
  if (const auto* u = render.get_resource<render::ComponentUniforms<GpuAtmosphereSettings>>())
    s.settings = opt(u->uniforms.buffer());
  if (!s.settings) return fw::unexpected(E::Settings);
  if (const auto* u = render.get_resource<render::ViewUniforms>()) s.view = u->buffer();
  if (!s.view) return fw::unexpected(E::ViewUniforms);
  if (const auto* l = render.get_resource<LightMeta>()) s.lights = opt(l->view_gpu_lights.buffer());
  if (!s.lights) return fw::unexpected(E::LightUniforms);
  return s;
}

fw::SystemResult prepare_atmosphere_bind_groups(fw::World& render) {
  using Views = std::tuple<fw::Entity, const ExtractedAtmosphere&, const AtmosphereTextures&,
                           const render::ViewDepthStencilTexture&, const render::Msaa&>;
  auto state = render.query<Views, fw::With<fw::Camera3d>>();
  fw::Query<Views, fw::With<fw::Camera3d>> views(render, state, {}, render.change_tick());
  // Leaves before the buffers are looked up, because without atmosphere views the transforms
  // buffer may never have been made, and that must not be reported as an error.
  if (views.count() == 0) return {};

  auto buffers = atmosphere_uniform_buffers(render);
  if (!buffers) return fw::unexpected(fw::SystemError{std::string(display(buffers.error()))});
  AtmosphereSharedBindings s = *buffers;
  const auto& device = render.resource<render::RenderDevice>();
  const auto& cache = render.resource<render::PipelineCache>();
  const auto& lut_layouts = render.resource<AtmosphereLutLayouts>();
  const auto& sky_layouts = render.resource<RenderSkyLayouts>();
  s.lut_sampler = &render.resource<AtmosphereLutSampler>().sampler;
  s.medium_sampler = &render.resource<ScatteringMediumLutSampler>().sampler;
  const auto* media = render.get_resource<render::RenderAssets<GpuScatteringMedium>>();

  static constexpr const char* LABELS[5] = {"transmittance_lut_bind_group", "multiscattering_lut_bind_group",
                                            "sky_view_lut_bind_group", "aerial_view_lut_bind_group",
                                            "render_sky_bind_group"};
  // Groups are gathered here and inserted after the loop, so the world is not changed while the
  // query and the references taken from it are in use.
  std::vector<std::pair<fw::Entity, AtmosphereBindGroups>> made;
  fw::SystemResult result;
  for (auto [entity, atmosphere, luts, depth, msaa] : views) {
    const render::TextureView* depth_view = atmosphere_depth_view(depth.attachment.views);
    // A view without readable depth is passed over silently and the remaining views still get
    // their groups.
    if (!depth_view) continue;
    const GpuScatteringMedium* medium =
        media ? media->get(atmosphere.medium.typed<fw::ScatteringMedium>()) : nullptr;
    // The first view whose medium is not available ends the loop, and an absent media resource
    // counts the same. Groups already made for earlier views are still inserted below; the error
    // is returned after that.
    if (!medium) {
      result = fw::unexpected(fw::SystemError{display(ScatteringMediumMissingError{atmosphere.medium})});
      break;
    }
    const auto entries = atmosphere_bind_group_entries(
        s, {&medium->luts.density_lut_view, &medium->luts.scattering_lut_view, &luts, depth_view});
    // Layouts come from the pipeline cache by descriptor, the same descriptors the pipelines are
    // described with, so groups and pipelines agree. Only the sky layout depends on the view,
    // through its sample count.
    std::array<render::BindGroupLayout, 5> layouts = {
        cache.get_bind_group_layout(lut_layouts.transmittance_lut), cache.get_bind_group_layout(lut_layouts.multiscattering_lut),
        cache.get_bind_group_layout(lut_layouts.sky_view_lut), cache.get_bind_group_layout(lut_layouts.aerial_view_lut),
        cache.get_bind_group_layout(render::samples(msaa) == 1 ? sky_layouts.single_sample_layout
                                                               : sky_layouts.multisampled_layout)};
    // One index selects label, layout and entries, and the calls below follow the field order of
    // AtmosphereBindGroups; a reordering in one place must be made in all.
    auto group = [&](std::size_t i) {
      return device.create_bind_group(gpu_api::BindGroupDescriptor{LABELS[i], &layouts[i].object, entries[i]});
    };
    made.emplace_back(entity, AtmosphereBindGroups{group(0), group(1), group(2), group(3), group(4)});
  }
  for (auto& [entity, groups] : made) render.insert(entity, std::move(groups));
  return result;
}

}  // namespace kelvo::lit_renderer
