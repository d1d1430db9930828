#pragma once
// The OIT resolve set-up: the support check, one resolve pipeline per OIT
// view (specialized by target format, sorted count and depth prepass, cached
// per view entity), the shared bind group over the view uniforms and the
// fragment lists, and the plugin that installs them when the GPU can run
// the technique (fragment-writable storage, 3 storage buffers per stage).
//
// The resolve's colour target blends premultiplied over: target = colour +
// (1 - alpha) × target for colour and alpha alike, so the colour of
// additive fragments (alpha 0) is added as it is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "fw/app/app.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/core_3d/prepass.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/render_passes/oit/oit_buffers.hpp"
#include "kelvo/render_passes/oit/oit_settings.hpp"
#include "kelvo/render_passes/oit/resolve/oit_resolve_pass.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view OIT_RESOLVE_SHADER_PATH = "volmar_core_pipeline/oit/resolve/oit_resolve.wesl";
inline constexpr std::string_view OIT_DRAW_SHADER_PATH = "volmar_core_pipeline/oit/draw.wesl";
inline constexpr std::string_view OIT_RESOLVE_PIPELINE_LABEL = "oit_resolve_pipeline";
inline constexpr std::string_view OIT_RESOLVE_BIND_GROUP_LABEL = "oit_resolve_bind_group";
inline constexpr std::uint32_t OIT_REQUIRED_STORAGE_BUFFERS = 3;
inline constexpr std::string_view OIT_NOT_LOADED_GPU =
    "OrderIndependentTransparencyPlugin not loaded. GPU lacks support: DownlevelFlags(FRAGMENT_WRITABLE_STORAGE).";
inline constexpr std::string_view OIT_NOT_LOADED_DEVICE =
    "OrderIndependentTransparencyPlugin not loaded. RenderDevice lacks support: max_storage_buffers_per_shader_stage < "
    "OIT_REQUIRED_STORAGE_BUFFERS.";

// The support check on plain values: none when the GPU can run OIT, else
// the warning that names what is missing.
std::optional<std::string_view> oit_support_refusal(std::uint32_t downlevel_flags,
                                                    std::uint32_t max_storage_buffers_per_shader_stage);
// The check on the render adapter and device; with `warn` the refusal is
// logged at warning level (the device limit with its two values as fields).
// The mesh-view layout set-up asks without warnings.
bool check_oit_support(const render::RenderAdapter& adapter, const render::RenderDevice& device, bool warn);

struct OitResolvePipelineKey {
  gpu_core::TextureFormat format = gpu_core::TextureFormat::Rgba8UnormSrgb;
  std::uint32_t sorted_fragment_max_count = 8;
  bool depth_prepass = false;
  friend bool operator==(const OitResolvePipelineKey&, const OitResolvePipelineKey&) = default;
};

// "oit_resolve_pipeline": the resolve layout (and the depth layout without a
// prepass), the fullscreen triangle, the resolve shader with
// SORTED_FRAGMENT_MAX_COUNT (and DEPTH_PREPASS), one blended colour target
// of the key's format, no depth state, one sample.
render::RenderPipelineDescriptor oit_resolve_pipeline_descriptor(const OitResolvePipelineKey& key,
                                                                 const OitResolveLayouts& layouts,
                                                                 const FullscreenShader& fullscreen,
                                                                 const fw::Handle<render::Shader>& shader);

// The pipeline each view last got, by render-world entity.
struct OitResolveSpecializationCache {
  std::unordered_map<fw::Entity, std::pair<OitResolvePipelineKey, render::CachedRenderPipelineId>> views;
};

using OitResolveViews =
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, const OrderIndependentTransparencySettings&,
                         fw::Has<DepthPrepass>>,
              fw::With<render::ExtractedCamera>>;

// Render, Queue: every OIT view gets OitResolvePipelineId; a pipeline is
// queued only for a view new to the cache or whose key changed. Views that
// no longer match leave the cache (a returning view queues anew).
void specialize_oit_resolve_pipelines(fw::Commands commands, fw::Res<render::PipelineCache> cache,
                                      fw::Res<OitResolveLayouts> layouts, fw::Res<FullscreenShader> fullscreen,
                                      fw::Res<fw::AssetServer> assets, fw::Local<OitResolveSpecializationCache> state,
                                      OitResolveViews views);

// Render, PrepareBindGroups: the shared "oit_resolve_bind_group" (view
// uniforms at 0 with one View record, nodes, heads, counter), rebuilt every
// frame once all four buffers exist; until then an older one stays.
void create_oit_resolve_bind_group(fw::Commands commands, fw::Res<OitResolveLayouts> layouts,
                                   fw::Res<render::RenderDevice> device, fw::Res<render::ViewUniforms> view_uniforms,
                                   fw::Res<render::PipelineCache> cache, fw::Res<OitBuffers> buffers);

// "volmar_core_pipeline/oit/draw.wesl" and ".../oit/resolve/oit_resolve.wesl".
std::span<const render::EmbeddedShader> oit_shader_library();

class OitResolvePlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::oit::resolve::OitResolvePlugin"; }
};

}  // namespace kelvo::render_passes
