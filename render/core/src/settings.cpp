/*
 * Turns environment variables into renderer settings and brings up the GPU objects the renderer
 * runs on. WebvaneSettings::from_env gathers the choices, and start_renderer_initialization either
 * creates resources from such settings or copies ready-made ones, leaving the result in the slot
 * of the future it is given. Separately, make_default_instance asks choose_default_instance for a
 * GPU core: Vulkan when that back end opens and lists an adapter, the software core otherwise.
 * constrain_limits stands apart and merges two sets of limits into the stricter one.
 */
#include "kelvo/render/core/settings.hpp"

#include <algorithm>

#include "fw/core/log.hpp"
#include "kelvo/gpu_core/env_settings.hpp"
#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"

namespace kelvo::render {

// An absent lookup function, an unset variable and an unknown word all give nullopt, which
// from_env turns into Functionality. Case is ignored but spaces are not trimmed: "WebGPU" matches,
// " webgpu" does not.
std::optional<SettingsPriority> WebvaneSettings::priority_from_env(const gpu_core::Environment& env) {
  if (!env.var) return std::nullopt;
  auto v = env.var("WEBVANE_SETTINGS_PRIO");
  if (!v) return std::nullopt;
  std::string s = *v;
  // Folding only A to Z by hand keeps the result independent of the locale and avoids passing
  // negative char values to std::tolower, which is undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  if (s == "webgpu") return SettingsPriority::WebGpu;
  if (s == "functionality") return SettingsPriority::Functionality;
  if (s == "webgl2") return SettingsPriority::WebGl2;
  return std::nullopt;
}

WebvaneSettings WebvaneSettings::from_env(const gpu_core::Environment& env) {
  WebvaneSettings s;
  // value_or replaces only a missing choice, so a mask of 0 that was read from the environment
  // stays 0. Either way backends holds a value afterwards, which start_renderer_initialization
  // requires.
  s.backends = gpu_core::backends_from_env(env).value_or(gpu_core::ALL_BACKENDS_MASK);
  s.power_preference = gpu_core::power_preference_from_env(env).value_or(gpu_core::PowerPreference::HighPerformance);
  s.priority = priority_from_env(env).value_or(SettingsPriority::Functionality);
  // Depends on the priority set just above, so the two lines must keep this order.
  s.limits = s.priority == SettingsPriority::WebGl2 ? gpu_core::downlevel_webgl2_limits() : gpu_core::Limits{};
  s.dx12_shader_compiler = gpu_core::dx12_compiler_choice(env);
  s.gles_minor_version = gpu_core::gles_minor_version_from_env(env).value_or(gpu_core::Gles3MinorVersion::Automatic);
  s.instance_flags = gpu_core::instance_flags_with_env(0, env);
  return s;
}

// Starts from a copy of l, so a field not named below keeps l's value and ignores b. A new limit
// therefore needs its own line here.
gpu_core::Limits constrain_limits(const gpu_core::Limits& l, const gpu_core::Limits& b) {
  gpu_core::Limits o = l;
#define KELVO_MIN(f) o.f = std::min(l.f, b.f)
  KELVO_MIN(max_texture_dimension_1d);
  KELVO_MIN(max_texture_dimension_2d);
  KELVO_MIN(max_texture_dimension_3d);
  KELVO_MIN(max_texture_array_layers);
  KELVO_MIN(max_bind_groups);
  KELVO_MIN(max_bindings_per_bind_group);
  KELVO_MIN(max_dynamic_uniform_buffers_per_pipeline_layout);
  KELVO_MIN(max_dynamic_storage_buffers_per_pipeline_layout);
  KELVO_MIN(max_sampled_textures_per_shader_stage);
  KELVO_MIN(max_samplers_per_shader_stage);
  KELVO_MIN(max_storage_buffers_per_shader_stage);
  KELVO_MIN(max_storage_textures_per_shader_stage);
  KELVO_MIN(max_uniform_buffers_per_shader_stage);
  KELVO_MIN(max_binding_array_elements_per_shader_stage);
  KELVO_MIN(max_uniform_buffer_binding_size);
  KELVO_MIN(max_storage_buffer_binding_size);
  KELVO_MIN(max_vertex_buffers);
  KELVO_MIN(max_buffer_size);
  KELVO_MIN(max_vertex_attributes);
  KELVO_MIN(max_vertex_buffer_array_stride);
  KELVO_MIN(max_inter_stage_shader_components);
  KELVO_MIN(max_color_attachments);
  KELVO_MIN(max_color_attachment_bytes_per_sample);
  KELVO_MIN(max_compute_workgroup_storage_size);
  KELVO_MIN(max_compute_invocations_per_workgroup);
  KELVO_MIN(max_compute_workgroup_size_x);
  KELVO_MIN(max_compute_workgroup_size_y);
  KELVO_MIN(max_compute_workgroup_size_z);
  KELVO_MIN(max_compute_workgroups_per_dimension);
  KELVO_MIN(max_immediate_size);
  KELVO_MIN(max_blas_geometry_count);
  KELVO_MIN(max_tlas_instance_count);
#undef KELVO_MIN
  // An alignment is a lower bound, so the stricter value is the larger one: with 256 and 64 the
  // result is 256, and offsets that are multiples of 256 also suit 64.
  o.min_uniform_buffer_offset_alignment = std::max(l.min_uniform_buffer_offset_alignment, b.min_uniform_buffer_offset_alignment);
  o.min_storage_buffer_offset_alignment = std::max(l.min_storage_buffer_offset_alignment, b.min_storage_buffer_offset_alignment);
  return o;
}

// Returns false only for settings without a back-end choice, and the slot is then left untouched.
// On true the slot has been filled before the call returns.
bool start_renderer_initialization(const RenderCreation& creation, FutureRenderResources future,
                                   std::optional<fw::RawHandleWrapper> window, RawVulkanInitSettings hooks,
                                   const RenderPlatform& platform) {
  if (const auto* settings = std::get_if<WebvaneSettings>(&creation.value)) {
    if (!settings->backends) return false;
    const WebvaneSettings copy = *settings;
    // Creation runs to completion here: every front-end future is ready at
    // once, so there is nothing to wait for between the steps.
    RenderResources created =
        initialize_renderer(*copy.backends, std::move(window), copy, std::move(hooks), platform);
    // The lock is taken after creation has finished, so it is not held during the slow part.
    auto guard = future.slot->lock().expect("the render resources slot is poisoned");
    *guard = std::move(created);
    return true;
  }
  const auto& given = std::get<RenderResources>(creation.value);
  // The initialiser is positional, so its order must follow the members of RenderResources.
  // creation is const, so the members are copied and the caller keeps its own.
  RenderResources shared{given.adapter_info, given.device, given.queue, given.adapter, given.instance,
                         given.additional_vulkan_features};
  auto guard = future.slot->lock().expect("the render resources slot is poisoned");
  *guard = std::move(shared);
  return true;
}

namespace {
// The software core's adapter reports the Noop back end: it stands in for
// whichever back ends were asked for, so its instance serves Noop too. An
// empty choice stays empty: no adapter at all.
DefaultInstance software_core(gpu_core::InstanceDescriptor descriptor, std::string reason) {
  if (descriptor.backends != 0) descriptor.backends |= gpu_core::backend_bit(gpu_core::BackendKind::Noop);
  return {gpu_api::Instance::create(descriptor), CoreChoice::Software, std::move(reason)};
}
}  // namespace

// Each way to fall back carries its own reason, which make_default_instance logs. The factory is
// not called unless the Vulkan bit is set in the descriptor.
DefaultInstance choose_default_instance(const gpu_core::InstanceDescriptor& descriptor,
                                        const VulkanBackendFactory& make_vulkan) {
  const bool vulkan_wanted = (descriptor.backends & gpu_core::backend_bit(gpu_core::BackendKind::Vulkan)) != 0;
  if (!vulkan_wanted) return software_core(descriptor, "the back ends do not include Vulkan");
  // An empty factory counts as a back end that did not open.
  std::unique_ptr<gpu_core::Backend> backend = make_vulkan ? make_vulkan() : nullptr;
  if (!backend) return software_core(descriptor, "the Vulkan back end did not open");
  const auto adapters = backend->adapters();
  if (adapters.empty()) return software_core(descriptor, "the Vulkan back end lists no adapter");
  // The first adapter is only named for the log; this function does not hand it to the core as a
  // selection.
  std::string reason = "Vulkan adapter '" + adapters.front().info.name + "'";
  return {gpu_api::Instance::from_core(gpu_core::Core::create(std::move(backend), descriptor)), CoreChoice::Vulkan,
          std::move(reason)};
}

gpu_api::Instance make_default_instance(const gpu_core::InstanceDescriptor& descriptor) {
  DefaultInstance chosen =
      choose_default_instance(descriptor, [] { return gpu_core::vulkan::make_vulkan_backend(); });
  FW_INFO("volmar_render::settings", "GPU core: {} ({})", chosen.core == CoreChoice::Vulkan ? "vulkan" : "software",
          chosen.reason);
  // A recording of the program's GPU calls, for the replay benchmark: it
  // starts before any call is made, so it holds every object a frame uses.
  if (auto recording = gpu_core::recording_settings_from_env(gpu_core::Environment::process())) {
    // A returned value is the error text. A failed recording is only logged, and the instance is
    // still returned.
    if (auto error = chosen.instance.core().start_recording(recording->path, recording->frames)) {
      FW_WARN("volmar_render::settings", "GPU recording not written: {}", *error);
    } else {
      FW_INFO("volmar_render::settings", "GPU recording: the first {} frames to {}", recording->frames, recording->path);
    }
  }
  // A member of a local is not moved implicitly on return, so std::move is needed to avoid a copy.
  return std::move(chosen.instance);
}

}  // namespace kelvo::render
