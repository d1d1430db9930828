/*
 * Builds the blit's GPU objects from one stored layout description. At start-up init_blit_pipeline
 * reads the device, asset server and fullscreen shader from the render world and stores the
 * finished BlitPipeline there. Afterwards specialize turns a key into a pipeline description
 * without touching the GPU, while create_bind_group makes the group that is bound when drawing.
 * Both use the same layout member, which keeps the groups compatible with the pipelines.
 */
#include "kelvo/render_passes/blit/blit_pipeline.hpp"

#include <string>

namespace kelvo::render_passes {

render::BindGroupLayoutDescriptor blit_bind_group_layout() {
  using gpu_core::BindingKind;
  // Every entry is read by the fragment stage only.
  auto entry = [](std::uint32_t binding, BindingKind kind) {
    return render::layout_entry(binding, render::shader_stage::FRAGMENT, kind);
  };
  render::BindGroupLayoutEntry texture = entry(0, BindingKind::Texture);
  texture.view_dimension = gpu_core::TextureViewDimension::D2;
  // Unfilterable float also admits formats that cannot be filtered; it must be paired with the
  // non-filtering sampler below, as a filtering one would be rejected with it.
  texture.sample_type = render::TextureSampleType::FloatUnfilterable;
  texture.multisampled = false;
  render::BindGroupLayoutEntry sampler = entry(1, BindingKind::Sampler);
  sampler.sampler_type = render::SamplerBindingType::NonFiltering;
  return render::BindGroupLayoutDescriptor{std::string(BLIT_BIND_GROUP_LAYOUT_LABEL), {texture, sampler}};
}

render::RenderPipelineDescriptor BlitPipeline::specialize(const BlitPipelineKey& key) const {
  render::RenderPipelineDescriptor d;
  d.label = std::string(BLIT_PIPELINE_LABEL);
  d.layout = {layout};
  d.vertex = fullscreen_shader.to_vertex_state_descriptor();
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = fragment_shader;
  // Only the definitions and the target depend on the shader side of the key; the entry point
  // stays unset, which selects the module's sole fragment entry.
  fragment.stage.shader_defs = blit_shader_defs(key);
  // The GPU core takes blending as on or off; the key keeps the full state
  // so that targets with different blending stay different pipelines.
  fragment.targets.push_back(gpu_core::ColorTargetState{key.texture_format, 0xF, key.blend_state});
  d.fragment = std::move(fragment);
  d.sample_count = key.samples;
  return d;
}

render::BindGroup BlitPipeline::create_bind_group(const render::RenderDevice& device, const render::TextureView& source,
                                                  const render::PipelineCache& pipeline_cache) const {
  // Looked up by description, so the group matches pipelines whose description carries the same
  // layout.
  const render::BindGroupLayout group_layout = pipeline_cache.get_bind_group_layout(layout);
  gpu_api::BindGroupDescriptor d;
  // The descriptor holds a pointer to the local group_layout, which therefore has to outlive the
  // create_bind_group call.
  d.layout = &group_layout.object;
  d.entries = {{0, {&source.object}}, {1, {&sampler.object}}};
  return device.create_bind_group(d);
}

BlitPipeline make_blit_pipeline(const render::RenderDevice& device, const fw::AssetServer& server,
                                const FullscreenShader& fullscreen) {
  // Aggregate initialisation: the values must follow the order in which BlitPipeline declares its
  // members.
  return BlitPipeline{blit_bind_group_layout(), fullscreen,
                      server.load<render::Shader>(fw::AssetPath("embedded://" + std::string(BLIT_SHADER_PATH))),
                      device.create_sampler(blit_sampler())};
}

void init_blit_pipeline(fw::World& render_world) {
  BlitPipeline pipeline = make_blit_pipeline(render_world.resource<render::RenderDevice>(),
                                             render_world.resource<fw::AssetServer>(),
                                             render_world.resource<FullscreenShader>());
  render_world.insert_resource(std::move(pipeline));
}

}  // namespace kelvo::render_passes
