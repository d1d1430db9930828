/*
 * Describes the tonemapping pipeline and builds the resource that specialises it. At render
 * start-up the layout, source sampler, fullscreen vertex stage and fragment shader handle are
 * gathered once; each new key then yields a full pipeline description from them. The layout here
 * and the entries the pass binds must agree in slot, kind and size.
 */
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline.hpp"

#include <string>

#include "kelvo/render_passes/tonemapping/tonemapping_plugin.hpp"

namespace kelvo::render_passes {

render::BindGroupLayoutDescriptor tonemapping_bind_group_layout() {
  using render::BindGroupLayoutEntry;
  using gpu_core::BindingKind;
  // Every entry is read by the fragment stage only.
  auto entry = [](std::uint32_t binding, BindingKind kind) {
    return render::layout_entry(binding, render::shader_stage::FRAGMENT, kind);
  };
  render::BindGroupLayoutEntry view = entry(0, BindingKind::UniformBuffer);
  view.has_dynamic_offset = true;
  // Equals the size the pass binds, so the minimum is met exactly; the two must change together.
  view.min_binding_size = VIEW_UNIFORM_BYTES;
  render::BindGroupLayoutEntry source = entry(1, BindingKind::Texture);
  source.view_dimension = gpu_core::TextureViewDimension::D2;
  // Unfilterable float also admits formats that cannot be filtered, such as 32-bit float ones. It
  // requires the non-filtering sampler in the next entry, while the table below pairs a filterable
  // type with a filtering sampler.
  source.sample_type = render::TextureSampleType::FloatUnfilterable;
  render::BindGroupLayoutEntry source_sampler = entry(2, BindingKind::Sampler);
  source_sampler.sampler_type = render::SamplerBindingType::NonFiltering;
  render::BindGroupLayoutEntry table = entry(TONEMAPPING_LUT_TEXTURE_BINDING, BindingKind::Texture);
  table.view_dimension = gpu_core::TextureViewDimension::D3;
  table.sample_type = render::TextureSampleType::FloatFilterable;
  render::BindGroupLayoutEntry table_sampler = entry(TONEMAPPING_LUT_SAMPLER_BINDING, BindingKind::Sampler);
  table_sampler.sampler_type = render::SamplerBindingType::Filtering;
  return render::BindGroupLayoutDescriptor{std::string(TONEMAPPING_LAYOUT_LABEL),
                                           {view, source, source_sampler, table, table_sampler}};
}

// Only two things depend on the key: the shader definitions and the target format. All else is the
// same for every key, so a new per-view variation has to enter the key first, or views that differ
// in it would share one pipeline.
render::RenderPipelineDescriptor TonemappingPipeline::specialize(const TonemappingPipelineKey& key) const {
  render::RenderPipelineDescriptor d;
  d.label = std::string(TONEMAPPING_PIPELINE_LABEL);
  d.layout = {texture_bind_group};
  d.vertex = fullscreen_shader.to_vertex_state_descriptor();
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = fragment_shader;
  fragment.stage.shader_defs = tonemapping_shader_defs(key);
  // Mask 0xF sets all four channel bits, and the empty optional leaves blending off, so the
  // shader's output replaces the target's contents.
  fragment.targets.push_back(gpu_core::ColorTargetState{key.texture_format, 0xF, std::nullopt});
  d.fragment = std::move(fragment);
  d.sample_count = 1;
  return d;
}

TonemappingPipeline make_tonemapping_pipeline(const render::RenderDevice& device, const fw::AssetServer& server,
                                              const FullscreenShader& fullscreen) {
  // The path resolves to the embedded module that the plugin's build stores, so that has to happen
  // before the shader can be loaded.
  return TonemappingPipeline{
      tonemapping_bind_group_layout(), device.create_sampler(tonemapping_source_sampler()), fullscreen,
      server.load<render::Shader>(fw::AssetPath("embedded://" + std::string(TONEMAPPING_FRAGMENT_PATH)))};
}

void init_tonemapping_pipeline(fw::World& render_world) {
  TonemappingPipeline pipeline =
      make_tonemapping_pipeline(render_world.resource<render::RenderDevice>(), render_world.resource<fw::AssetServer>(),
                                render_world.resource<FullscreenShader>());
  render_world.insert_resource(std::move(pipeline));
}

}  // namespace kelvo::render_passes
