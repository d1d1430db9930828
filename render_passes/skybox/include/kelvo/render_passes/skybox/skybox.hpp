#pragma once
// The skybox of 3D cameras: every frame each camera's fw::Skybox goes to
// its render-world view with a SkyboxUniforms record (brightness times the
// camera's exposure, the inverse rotation as a matrix), the view gets a
// specialised pipeline (SkyboxPipelineId) and, when its image is a prepared
// cube texture, a bind group (SkyboxBindGroup). The main opaque 3D pass
// draws it after its phases; its depth is the far plane, so it shows only
// where nothing nearer was drawn.
//
// Failure: an image that is not a cube texture warns once per run and is
// never drawn; a missing or still loading image, or missing buffers, only
// remove the bind group for the frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/mat4.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/skybox.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/uniform_component.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view SKYBOX_SHADER_PATH = "volmar_core_pipeline/skybox/skybox.wesl";
inline constexpr std::string_view SKYBOX_BIND_GROUP_LAYOUT_LABEL = "skybox_bind_group_layout";
inline constexpr std::string_view SKYBOX_BIND_GROUP_LABEL = "skybox_bind_group";
inline constexpr std::string_view SKYBOX_PIPELINE_LABEL = "skybox_pipeline";
inline constexpr std::uint64_t SKYBOX_UNIFORMS_SIZE = 80;

// The view's record: brightness at byte 0, transform at byte 16.
struct SkyboxUniforms {
  float brightness = 0.0f;
  fw::Mat4 transform = fw::Mat4::IDENTITY;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

// brightness × the exposure factor (the default exposure's without an
// Exposure), and the matrix of the inverse rotation.
SkyboxUniforms skybox_uniforms(const fw::Skybox& skybox, const fw::Exposure* exposure);

// View components the skybox preparation gives a view: its pipeline, and
// its bind group with the view's offset into the skybox uniforms.
struct SkyboxPipelineId {
  render::CachedRenderPipelineId id;
};
struct SkyboxBindGroup {
  render::BindGroup bind_group;
  std::uint32_t uniform_offset = 0;
};

struct SkyboxPipelineKey {
  fw::TextureFormat color_format = fw::TextureFormat::Rgba8UnormSrgb;
  fw::TextureFormat depth_format = fw::TextureFormat::Depth32Float;
  std::uint32_t samples = 1;
  friend bool operator==(const SkyboxPipelineKey&, const SkyboxPipelineKey&) = default;
};
struct SkyboxPipelineKeyHash {
  std::size_t operator()(const SkyboxPipelineKey& k) const noexcept {
    return (static_cast<std::size_t>(k.color_format) * 131u + static_cast<std::size_t>(k.depth_format)) * 31u + k.samples;
  }
};

// 0 cube texture (float, filterable), 1 filtering sampler (fragment), 2 the
// view record (vertex and fragment, dynamic, 784 bytes), 3 the skybox record
// (fragment, dynamic, 80 bytes).
render::BindGroupLayoutDescriptor skybox_bind_group_layout();

struct SkyboxPipeline {
  using Key = SkyboxPipelineKey;
  render::BindGroupLayoutDescriptor layout;
  fw::Handle<render::Shader> shader;

  // "skybox_pipeline": vertex skybox_vertex without buffers, fragment
  // skybox_fragment into one target of the key's colour format (no
  // blending, all channels); the key's depth format with writes off and
  // greater-or-equal; the key's sample count.
  render::RenderPipelineDescriptor specialize(const SkyboxPipelineKey& key) const;
};

using SkyboxPipelines = render::SpecializedRenderPipelines<SkyboxPipeline, SkyboxPipelineKeyHash>;

// The warning for an image of another view dimension (none: "None").
std::string skybox_dimension_warning(fw::Entity entity, const fw::Handle<fw::Image>& image,
                                     std::optional<fw::TextureViewDimension> dimension);
// The dimension a prepared image's view has (the texture's own view rule
// when the image names none).
std::optional<fw::TextureViewDimension> prepared_view_dimension(const render::GpuImage& image);
// Clears the warn-once flag (tests).
void reset_skybox_warning();

// Render world, RenderStartup: SkyboxPipeline over the embedded shader.
void init_skybox_pipeline(fw::World& render_world);

// ExtractSchedule: (skybox copy, SkyboxUniforms) onto every camera's twin.
void extract_skyboxes(fw::World& render_world);

// Render, Prepare: every skybox view's pipeline id for its key.
void prepare_skybox_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> cache, fw::ResMut<SkyboxPipelines> pipelines,
    fw::Res<SkyboxPipeline> pipeline,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, const render::Msaa&>, fw::With<fw::Skybox>> views);

// Render, PrepareBindGroups: SkyboxBindGroup made anew, or removed.
void prepare_skybox_bind_groups(
    fw::Commands commands, fw::Res<SkyboxPipeline> pipeline, fw::Res<render::PipelineCache> cache,
    fw::Res<render::RenderDevice> device, fw::Res<render::RenderAssets<render::GpuImage>> images,
    fw::Res<render::ViewUniforms> view_uniforms, fw::Res<render::ComponentUniforms<SkyboxUniforms>> skybox_uniforms,
    fw::Query<std::tuple<fw::Entity, const fw::Skybox&, const render::DynamicUniformIndex<SkyboxUniforms>&>> views);

// The module "volmar_core_pipeline/skybox/skybox.wesl".
std::span<const render::EmbeddedShader> skybox_shader_library();

class SkyboxPlugin : public fw::Plugin {
public:
  // Removing a camera's skybox removes these from its view together.
  using SyncedComponents = std::tuple<fw::Skybox, SkyboxUniforms, SkyboxPipelineId, SkyboxBindGroup>;
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::skybox::SkyboxPlugin"; }
};

FW_TYPE_PATH(SkyboxUniforms, "volmar_core_pipeline::skybox::SkyboxUniforms")
FW_TYPE_PATH(SkyboxPipelineId, "volmar_core_pipeline::skybox::SkyboxPipelineId")
FW_TYPE_PATH(SkyboxBindGroup, "volmar_core_pipeline::skybox::SkyboxBindGroup")

}  // namespace kelvo::render_passes
