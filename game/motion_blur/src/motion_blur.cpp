/*
 * Carries the camera's motion from the main world to a full-screen pass. The update step keeps
 * last frame's matrix in a system-local history and writes the component; the plugins added in
 * build extract it and place it in a uniform buffer, using the layout and writer defined here. On
 * the render side a startup system creates the shared pipeline resource, and the per-view system
 * specializes it by texture format and hands everything to run_motion_blur_pass. That function
 * decides whether to draw before it touches the view target, so a skipped view keeps its image.
 */
#include "kelvo/game/motion_blur/motion_blur.hpp"

#include <array>
#include <string>

#include "fw/app/main_schedule.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/game/scene_look/scene_graphics.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/uniform_component.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::game::motion_blur {
namespace {

// Describes the GPU record once and looks up its offsets by name, so the names in the lookups must
// match those in the record. The matrices take 64 bytes each, at 0 and 64, and strength sits at
// 128; the 132 bytes used round up to 144 because the matrices align to 16.
struct BlurLayout {
  gpu_core::layout::LayoutSet set;
  // Obtained from the set above, which is kept beside it for as long as the pointer is used.
  const gpu_core::layout::Type* record = nullptr;
  std::uint32_t previous = 0, inverse = 0, strength = 0;
  BlurLayout() {
    const auto* f = set.f32();
    record = set.record("MotionBlur", {{"previous_clip_from_world", set.mat(4, 4, f)},
                                       {"world_from_clip", set.mat(4, 4, f)},
                                       {"strength", f}});
    previous = gpu_core::layout::offset_of(record, "previous_clip_from_world");
    inverse = gpu_core::layout::offset_of(record, "world_from_clip");
    strength = gpu_core::layout::offset_of(record, "strength");
  }
};
// Built on the first call and kept for the whole run, so the type pointer given out by gpu_layout
// stays valid.
const BlurLayout& blur_layout() {
  static const BlurLayout l;
  return l;
}

}  // namespace

const gpu_core::layout::Type* MotionBlur::gpu_layout() { return blur_layout().record; }

void MotionBlur::write_gpu(gpu_core::layout::RecordWriter out) const {
  const BlurLayout& l = blur_layout();
  for (int c = 0; c < 4; ++c) {
    // Columns lie 16 bytes apart. The last column of the inverse starts at 64 + 48 = 112 and ends
    // at 128, just where strength begins.
    out.put_vec4(l.previous + 16 * static_cast<std::uint32_t>(c), previous_clip_from_world.col(c));
    out.put_vec4(l.inverse + 16 * static_cast<std::uint32_t>(c), world_from_clip.col(c));
  }
  out.put_f32(l.strength, strength);
}

// Equal previous and current matrices mean no motion, because the previous matrix times the
// inverse of the current one is then the identity. Both the first frame and the map view use this
// to stay sharp without touching strength.
void update_motion_blur_step(MotionBlur& blur, const fw::Mat4& current, float map_blend,
                             std::optional<fw::Mat4>& history) {
  if (map_blend > 0.0f) {
    // The jump into and out of the map view must not blur.
    history.reset();
    blur.previous_clip_from_world = current;
  } else {
    // The history must be read before it is overwritten. Over frames A, B, C the previous matrix
    // is A, A, B; with the two lines swapped it would equal the current one each frame and nothing
    // would ever blur.
    blur.previous_clip_from_world = history.value_or(current);
    history = current;
  }
  blur.world_from_clip = current.inverse();
}

void update_motion_blur(
    fw::Query<std::tuple<const fw::Transform&, const fw::Projection&, fw::Option<fw::Mut<MotionBlur>>>,
              fw::With<GameCamera>> cameras,
    fw::Local<std::optional<fw::Mat4>> history) {
  auto camera = cameras.single();
  if (!camera) return;
  auto [transform, projection, blur] = *camera;
  if (!blur) {
    // Without the component no frame is tracked, so the old matrix is dropped. Otherwise the first
    // frame after blur is switched on again would smear across all the movement made meanwhile.
    history->reset();
    return;
  }
  // The camera's transform places it in the world, so its inverse takes world points into view
  // space. The projection is then applied on the left, which gives clip-from-world.
  const fw::Mat4 view_from_world = transform.to_matrix().inverse();
  const fw::Mat4 current = projection.clip_from_view() * view_from_world;
  update_motion_blur_step((*blur).write(), current, HUD_VIEW.get().map_zoom, *history);
}

// The binding numbers must agree with the entries that run_motion_blur_pass fills in and with the
// shader.
render::BindGroupLayoutDescriptor motion_blur_bind_group_layout() {
  using gpu_core::BindingKind;
  auto entry = [](std::uint32_t binding, BindingKind kind) {
    return render::layout_entry(binding, render::shader_stage::FRAGMENT, kind);
  };
  render::BindGroupLayoutEntry scene = entry(0, BindingKind::Texture);
  // A filtering sampler may only read a texture declared as filterable.
  scene.sample_type = render::TextureSampleType::FloatFilterable;
  render::BindGroupLayoutEntry depth = entry(1, BindingKind::Texture);
  depth.sample_type = render::TextureSampleType::Depth;
  render::BindGroupLayoutEntry sampler = entry(2, BindingKind::Sampler);
  sampler.sampler_type = render::SamplerBindingType::Filtering;
  render::BindGroupLayoutEntry uniform = entry(3, BindingKind::UniformBuffer);
  // One record per blurred view: each view binds its own at its offset.
  uniform.has_dynamic_offset = true;
  // Stating the size lets a binding that is too small be rejected when the bind group is made
  // instead of at each draw.
  uniform.min_binding_size = MOTION_BLUR_UNIFORM_BYTES;
  return render::BindGroupLayoutDescriptor{std::string(MOTION_BLUR_LABEL), {scene, depth, sampler, uniform}};
}

// The address modes keep their defaults, which the tests expect to be clamp to edge, so taps
// beyond the border repeat the edge pixels.
fw::SamplerDescriptor motion_blur_sampler() {
  fw::SamplerDescriptor d;
  d.mag_filter = fw::FilterMode::Linear;
  d.min_filter = fw::FilterMode::Linear;
  d.mipmap_filter = fw::FilterMode::Nearest;
  d.lod_min_clamp = 0.0f;
  d.lod_max_clamp = 32.0f;
  return d;
}

// The key is the format of the texture being written. It has to equal the attachment's format, so
// views with different main texture formats need different pipelines.
render::RenderPipelineDescriptor BlurPipeline::descriptor(fw::TextureFormat key) const {
  render::RenderPipelineDescriptor d;
  d.label = std::string(MOTION_BLUR_LABEL);
  d.layout = {layout};
  d.vertex = fullscreen.to_vertex_state_descriptor();
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = fragment_shader;
  fragment.targets.push_back(gpu_core::ColorTargetState{key, 0xF, std::nullopt});
  d.fragment = std::move(fragment);
  d.sample_count = 1;
  return d;
}

bool run_motion_blur_pass(const render::RenderDevice& device, const render::PipelineCache& cache,
                          const BlurPipeline& pipeline, const MotionBlurPassInputs& in, render::RenderContext& context) {
  // These tests must come before post_process_write. That call flips the view's target, and
  // returning after it would leave the view pointing at a texture nobody has drawn.
  if (in.strength == 0.0f || !in.depth || !in.pipeline || !in.uniforms) return false;
  const render::PostProcessTargets targets = in.target.post_process_write();
  const render::BindGroupLayout layout = cache.get_bind_group_layout(pipeline.layout);
  gpu_api::BindGroupDescriptor d;
  d.label = std::string(MOTION_BLUR_LABEL);
  d.layout = &layout.object;
  // The buffer is bound from 0 for the length of one record, and the view's dynamic offset is
  // added when the group is set. With offset 256 the shader reads bytes 256 to 399; putting the
  // offset here too would count it twice.
  d.entries = {
      {0, {&targets.source.object}},
      {1, {&in.depth->object}},
      {2, {&pipeline.sampler.object}},
      {3, {gpu_api::BufferBinding{&in.uniforms->object, 0, MOTION_BLUR_UNIFORM_BYTES}}},
  };
  const render::BindGroup group = device.create_bind_group(d);
  gpu_api::RenderPassColorAttachment attachment;
  attachment.view = &targets.destination.object;
  // The old contents are not needed, since the full-screen draw replaces every pixel without
  // blending.
  attachment.load = gpu_core::LoadOpKind::Clear;
  attachment.clear_value = gpu_core::Color{0.0, 0.0, 0.0, 0.0};
  attachment.store = gpu_core::StoreOp::Store;
  gpu_api::RenderPassDescriptor pass_descriptor;
  pass_descriptor.label = std::string(MOTION_BLUR_LABEL);
  pass_descriptor.color_attachments.push_back(attachment);
  // The encoder is asked for only once a pass is certain, so a skipped view does not cause one to
  // be created.
  gpu_api::CommandEncoder& encoder = context.command_encoder();
  render::TrackedRenderPass pass(device, encoder.begin_render_pass(pass_descriptor));
  pass.set_render_pipeline(*in.pipeline);
  const std::array<std::uint32_t, 1> offsets{in.uniform_offset};
  pass.set_bind_group(0, group, offsets);
  pass.draw(0, render_passes::FULLSCREEN_VERTEX_COUNT, 0, 1);
  return true;
}

namespace {

// Returns a reference into the library, whose entries must therefore outlive the span. There is no
// return after the loop because fatal does not come back.
const render::EmbeddedShader& blur_module() {
  for (const auto& m : motion_blur_shader_library())
    if (m.path == MOTION_BLUR_SHADER_PATH) return m;
  fw::fatal("The motion blur shader is not embedded");
}

// Runs at render startup and copies the shared full-screen vertex stage into the resource. The
// values follow the field order of BlurPipeline, and the shader is only requested here, so it may
// still be loading when the first frames are drawn.
void init_blur_pipeline(fw::Commands commands, fw::Res<render::RenderDevice> device,
                        fw::Res<render_passes::FullscreenShader> fullscreen, fw::Res<fw::AssetServer> server) {
  commands.insert_resource(BlurPipeline{
      motion_blur_bind_group_layout(), *fullscreen,
      server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(MOTION_BLUR_SHADER_PATH))),
      device->create_sampler(motion_blur_sampler())});
}

using BlurViewQuery = render::ViewQuery<std::tuple<const render::ViewTarget&, const render::ViewDepthStencilTexture&,
                                                   const MotionBlur&, const render::DynamicUniformIndex<MotionBlur>&>>;

void render_motion_blur(BlurViewQuery view, fw::Res<render::PipelineCache> cache, fw::Option<fw::Res<BlurPipeline>> pipeline,
                        fw::ResMut<BlurPipelines> pipelines, fw::Res<render::ComponentUniforms<MotionBlur>> uniforms,
                        render::RenderContext context) {
  if (!pipeline) return;
  auto& [target, depth, blur, index] = view.data();
  // Tested here as well as in the pass, so that a view with blur at 0 does not cause a pipeline to
  // be specialized.
  if (blur.strength == 0.0f) return;
  const auto id = pipelines.write().specialize(*cache, **pipeline, target.main_texture_format);
  const std::optional<render::Buffer>& buffer = uniforms->uniforms.buffer();
  // The buffer and the pipeline may both be absent in early frames. They then go in as null, and
  // the pass leaves the view unblurred until they are ready.
  const MotionBlurPassInputs in{.target = target,
                                .depth = &depth.texture.default_view,
                                .strength = blur.strength,
                                .uniform_offset = index.index,
                                .uniforms = buffer ? &*buffer : nullptr,
                                .pipeline = cache->get_render_pipeline(id)};
  (void)run_motion_blur_pass(context.render_device(), *cache, **pipeline, in, context);
}

}  // namespace

void MotionBlurPlugin::build(fw::App& app) {
  render::store_embedded_shader(app, blur_module());
  // The graphics settings insert and remove the component through this hook.
  if (!app.world().contains_resource<SceneFeatureHooks>()) app.insert_resource(SceneFeatureHooks{});
  // Only this plugin's member of the hooks is set. The resource is inserted just when absent,
  // since inserting over an existing one would discard the hooks already stored in it.
  app.world().resource_mut<SceneFeatureHooks>().write().motion_blur = [](fw::EntityCommands& camera,
                                                                          std::optional<float> strength) {
    // An inserted component starts with identity matrices and holds real ones only after the
    // camera update has run.
    if (strength) camera.insert(MotionBlur{.strength = *strength});
    else camera.remove<MotionBlur>();
  };
  app.add_plugins(fw::ExtractComponentPlugin<MotionBlur>{});
  app.add_plugins(render::UniformComponentPlugin<MotionBlur>{});
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a render app the hook and the main-world plugins stay in place, and only the pipeline
  // and the pass are left out.
  if (!sub) return;
  sub->world().insert_resource(BlurPipelines{});
  sub->add_systems(render::RenderStartup{}, fw::system("kelvo::motion_blur::init_blur_pipeline", &init_blur_pipeline));
  // Placed before tone mapping so that the samples are averaged on scene colours, not on values
  // already compressed for display.
  sub->add_systems(render_passes::Core3d{},
                   fw::SystemConfigs(fw::system("kelvo::motion_blur::render_motion_blur", &render_motion_blur))
                       .in_set(render_passes::Core3dPassSet::PostProcess)
                       .before(fw::Label::intern("system volmar_core_pipeline::tonemapping::tonemapping")));
}

}  // namespace kelvo::game::motion_blur
