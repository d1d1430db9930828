/*
 * Decides whether the GPU can run the resolve, then keeps its pipelines and bind group current.
 * The two render systems and the layouts they read are installed together or not at all. Each
 * frame one system turns a view's format, sorted count and prepass flag into a pipeline id on its
 * entity, and the other publishes the group over the shared buffers; the resolve pass picks both
 * up. The shader is stored in build so that it is there when the first pipeline is queued.
 */
#include "kelvo/render_passes/oit/resolve/oit_resolve_plugin.hpp"

#include <unordered_set>

#include "fw/core/log.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/shader/embedded_store.hpp"

namespace kelvo::render_passes {

namespace {
constexpr const char* TARGET = "volmar_core_pipeline::oit::resolve";
}  // namespace

// The flag is tested first, so a GPU that lacks both is told only about the flag. The limit is
// inclusive: 3 storage buffers pass, 2 are refused.
std::optional<std::string_view> oit_support_refusal(std::uint32_t downlevel_flags,
                                                    std::uint32_t max_storage_buffers_per_shader_stage) {
  if ((downlevel_flags & gpu_core::downlevel::FRAGMENT_WRITABLE_STORAGE) == 0) return OIT_NOT_LOADED_GPU;
  if (max_storage_buffers_per_shader_stage < OIT_REQUIRED_STORAGE_BUFFERS) return OIT_NOT_LOADED_DEVICE;
  return std::nullopt;
}

bool check_oit_support(const render::RenderAdapter& adapter, const render::RenderDevice& device, bool warn) {
  const std::uint32_t flags = adapter.adapter.get_downlevel_capabilities().flags;
  const std::uint32_t storage = device.device.limits().max_storage_buffers_per_shader_stage;
  const std::optional<std::string_view> refusal = oit_support_refusal(flags, storage);
  if (!refusal) return true;
  if (warn) {
    // The text of the refusal tells which check failed; only the device limit has numbers worth
    // logging.
    if (*refusal == OIT_NOT_LOADED_DEVICE) {
      FW_WARN_F(TARGET,
                {fw::LogField("max_storage_buffers_per_shader_stage", storage),
                 fw::LogField("OIT_REQUIRED_STORAGE_BUFFERS", OIT_REQUIRED_STORAGE_BUFFERS)},
                "{}", *refusal);
    } else {
      FW_WARN(TARGET, "{}", *refusal);
    }
  }
  return false;
}

render::RenderPipelineDescriptor oit_resolve_pipeline_descriptor(const OitResolvePipelineKey& key,
                                                                 const OitResolveLayouts& layouts,
                                                                 const FullscreenShader& fullscreen,
                                                                 const fw::Handle<render::Shader>& shader) {
  render::RenderPipelineDescriptor d;
  d.label = std::string(OIT_RESOLVE_PIPELINE_LABEL);
  d.layout = {layouts.resolve};
  // Position in this list is the group index: the resolve layout is group 0 and depth is group 1.
  // run_oit_resolve_pass sets group 1 under the same condition, and the two must stay in step.
  if (!key.depth_prepass) d.layout.push_back(layouts.depth);
  d.vertex = fullscreen.to_vertex_state_descriptor();
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = shader;
  // The count is fixed when the shader is compiled, so it has to be part of the key: another count
  // needs another pipeline.
  fragment.stage.shader_defs.push_back(
      {"SORTED_FRAGMENT_MAX_COUNT", gpu_core::shader::ShaderDefValue::uint32(key.sorted_fragment_max_count)});
  if (key.depth_prepass) fragment.stage.shader_defs.push_back({"DEPTH_PREPASS", gpu_core::shader::ShaderDefValue::boolean(true)});
  gpu_core::ColorTargetState target;
  target.format = key.format;
  target.write_mask = 0xF;
  // Expects colour already multiplied by alpha. For example (0.45, 0.1, 0.05, 0.5) over (0.2, 0.3,
  // 0.4, 1) gives 0.45 + 0.5 × 0.2 = 0.55 in red and 0.5 + 0.5 × 1 = 1 in alpha.
  target.blend = gpu_core::BlendState::premultiplied_alpha_blending();
  fragment.targets.push_back(target);
  d.fragment = std::move(fragment);
  d.sample_count = 1;
  return d;
}

// The cache is keyed by entity, not by pipeline key, so two views with equal keys queue one
// pipeline each. If a view's sorted count goes from 8 to 16, its stored key no longer matches, a
// new pipeline is queued and the entry is overwritten; the frame after, the lookup hits again.
void specialize_oit_resolve_pipelines(fw::Commands commands, fw::Res<render::PipelineCache> cache,
                                      fw::Res<OitResolveLayouts> layouts, fw::Res<FullscreenShader> fullscreen,
                                      fw::Res<fw::AssetServer> assets, fw::Local<OitResolveSpecializationCache> state,
                                      OitResolveViews views) {
  std::unordered_set<fw::Entity> seen;
  auto& entries = state->views;
  for (auto [entity, view, settings, depth_prepass] : views) {
    seen.insert(entity);
    const OitResolvePipelineKey key{view.main_texture_format, settings.sorted_fragment_max_count, depth_prepass};
    if (const auto it = entries.find(entity); it != entries.end() && it->second.first == key) {
      // Inserted on a hit too, so the view has its id whether or not last frame's component is
      // still there.
      commands.entity(entity).insert(OitResolvePipelineId{it->second.second});
      continue;
    }
    const fw::Handle<render::Shader> shader =
        assets->load<render::Shader>(fw::AssetPath("embedded://" + std::string(OIT_RESOLVE_SHADER_PATH)));
    const render::CachedRenderPipelineId id =
        cache->queue_render_pipeline(oit_resolve_pipeline_descriptor(key, *layouts, *fullscreen, shader));
    commands.entity(entity).insert(OitResolvePipelineId{id});
    entries.insert_or_assign(entity, std::make_pair(key, id));
  }
  // Runs after the loop because only then is seen complete; without it the map would keep an entry
  // for every view that ever went away.
  std::erase_if(entries, [&](const auto& entry) { return !seen.contains(entry.first); });
}

void create_oit_resolve_bind_group(fw::Commands commands, fw::Res<OitResolveLayouts> layouts,
                                   fw::Res<render::RenderDevice> device, fw::Res<render::ViewUniforms> view_uniforms,
                                   fw::Res<render::PipelineCache> cache, fw::Res<OitBuffers> buffers) {
  const render::Buffer* view_buffer = view_uniforms->buffer();
  const auto& nodes = buffers->nodes.buffer();
  const auto& heads = buffers->heads.buffer();
  const auto& counter = buffers->atomic_counter.buffer();
  // The return leaves the resource untouched, and before the first complete frame there is none,
  // which the resolve pass takes as a reason to skip.
  if (!view_buffer || !nodes || !heads || !counter) return;
  const render::BindGroupLayout layout = cache->get_bind_group_layout(layouts->resolve);
  gpu_api::BindGroupDescriptor d;
  d.label = std::string(OIT_RESOLVE_BIND_GROUP_LABEL);
  d.layout = &layout.object;
  // Binding 0 covers one record instead of the whole buffer, because the dynamic offset is added
  // to this range and the sum must stay inside the buffer. The other three have no offset and bind
  // everything.
  d.entries = {{0, {gpu_api::BufferBinding{&view_buffer->object, 0, VIEW_UNIFORM_SIZE}}},
               {1, {gpu_api::BufferBinding{&nodes->object, 0, std::nullopt}}},
               {2, {gpu_api::BufferBinding{&heads->object, 0, std::nullopt}}},
               {3, {gpu_api::BufferBinding{&counter->object, 0, std::nullopt}}}};
  commands.insert_resource(OitResolveBuffersBindGroup{device->create_bind_group(d)});
}

void OitResolvePlugin::build(fw::App& app) {
  for (const render::EmbeddedShader& m : oit_shader_library())
    if (m.path == OIT_RESOLVE_SHADER_PATH) render::store_embedded_shader(app, m);
}

void OitResolvePlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& render_world = sub->world();
  // The adapter and device are read from the render world, so both must exist by the time finish
  // runs.
  if (!check_oit_support(render_world.resource<render::RenderAdapter>(), render_world.resource<render::RenderDevice>(),
                         true))
    return;
  sub->add_systems(
      render::Render{},
      fw::systems(fw::SystemConfigs(fw::system("volmar_core_pipeline::oit::resolve::specialize_oit_resolve_pipelines",
                                               &specialize_oit_resolve_pipelines))
                      .in_set(render::RenderSystems::Queue),
                  fw::SystemConfigs(fw::system("volmar_core_pipeline::oit::resolve::create_oit_resolve_bind_group",
                                               &create_oit_resolve_bind_group))
                      .in_set(render::RenderSystems::PrepareBindGroups)));
  // The systems above take the layouts as a plain resource, so they need this insertion. The
  // resolve pass takes them as optional, and their absence is what switches it off after a
  // refusal.
  render_world.insert_resource(oit_resolve_layouts());
}

}  // namespace kelvo::render_passes
