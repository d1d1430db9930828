#pragma once
// Volumetric fog: the fog volumes (fw::FogVolume) ray-marched per pixel over
// every 3D view that carries fw::VolumetricFog, after the main pass, lit by
// the volumetric directional lights through their cascades and by the
// volumetric point and spot lights of each step's cluster.
//
// Frame flow, render world:
// - extraction copies the camera settings, the volumes (with their global
//   transforms) and the volumetric-light markers, but only while some light
//   carries fw::VolumetricLight; in the first frame without one the copies,
//   the views' pipelines and volume lists are removed, so no fog is drawn;
// - Prepare: per fog view two pipelines (textureless and textured) from the
//   view's cached mesh key, and one 336-byte VolumetricFog record per (view,
//   volume) in one dynamic uniform buffer with the view's list of them;
// - CreateViews, before the cameras are sorted: every 3D camera's depth
//   texture becomes sampleable once any view has fog (the pass reads it);
// - Core3d after MainPass: one render pass per volume, drawing the unit cube
//   hull (camera outside) or a full-screen plane (camera inside or the cube
//   cut by the near plane).
//
// Blending: the pipeline blends with straight alpha (written when that was
// the GPU core's only blend; it now takes any factors, and this pass has not
// moved to the premultiplied "add colour, keep the target's alpha" blend).
// The shader therefore hands out its colour divided by its coverage; with a
// coverage of exactly zero (no density along the ray) nothing is added, and
// the target's alpha moves towards 1 where it was below.
//
// Failure: pipelines still compiling, no uniform buffer yet, hull meshes not
// prepared: no fog that frame, silently. Missing render-world counterparts
// are broken invariants and stop the program.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/asset/handle.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/volumetric_fog.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/view/view_target.hpp"

namespace kelvo::lit_renderer::volumetric_fog {

inline constexpr std::string_view VOLUMETRIC_FOG_SHADER_PATH = "volmar_pbr/volumetric_fog/volumetric_fog.wesl";
inline constexpr std::string_view VOLUMETRIC_LIGHTING_PIPELINE_LABEL = "volumetric lighting pipeline";
inline constexpr std::string_view VOLUMETRIC_LIGHTING_PASS_LABEL = "volumetric lighting pass";
inline constexpr std::string_view VOLUMETRIC_LIGHTING_GROUP = "volumetric_lighting";
inline constexpr std::string_view VOLUMETRIC_VIEW_LAYOUT_LABEL = "volumetric lighting view bind group layout";
inline constexpr std::string_view VOLUMETRIC_FOG_NOT_SYNCED = "Volumetric fog entity wasn't synced.";
inline constexpr std::string_view FOG_VOLUME_NOT_SYNCED = "Fog volume entity wasn't synced.";
inline constexpr std::string_view VOLUMETRIC_LIGHT_NOT_SYNCED = "Volumetric light entity wasn't synced.";
inline constexpr std::string_view HULL_WITHOUT_POSITION = "Failed to get vertex layout for volumetric fog hull";
inline constexpr std::string_view ALIGNMENT_TOO_SMALL = "Alignment must be at least 32!";
inline constexpr std::uint64_t VOLUMETRIC_FOG_RECORD_SIZE = 336;

// ---------------------------------------------------------------- layouts

// The two flags of a volumetric view layout; the value 0..3 indexes them.
struct VolumetricViewLayoutKey {
  std::uint32_t bits = 0;
  static constexpr std::uint32_t MULTISAMPLED = 1;
  static constexpr std::uint32_t DENSITY_TEXTURE = 2;
  constexpr bool contains(std::uint32_t flag) const noexcept { return (bits & flag) == flag; }
};

// The names of the set flags in ascending bit order: "multisampled",
// "density texture".
std::vector<std::string_view> volumetric_fog_layout_flag_names(VolumetricViewLayoutKey key);
// The base label, followed for a key with flags by " (" the names joined by
// ", " and ")".
std::string volumetric_view_layout_label(VolumetricViewLayoutKey key);
// Binding 0 the 336-byte record (dynamic offset, vertex and fragment), 1 the
// depth texture (multisampled with the flag), and with DENSITY_TEXTURE 2 the
// filterable 3D texture and 3 its filtering sampler.
render::BindGroupLayoutDescriptor volumetric_view_layout(VolumetricViewLayoutKey key);

// ---------------------------------------------------------------- pipelines

struct VolumetricLightingPipelineKey {
  fw::MeshVertexBufferLayoutRef hull_layout;  // interned: compared by identity
  fw::TextureFormat color_format = fw::TextureFormat::Rgba8UnormSrgb;
  std::uint32_t view_layout_key = 0;  // MeshViewLayoutKey bits
  bool density_texture = false;
  friend bool operator==(const VolumetricLightingPipelineKey&, const VolumetricLightingPipelineKey&) = default;
};

struct VolumetricLightingPipelineKeyHash {
  std::size_t operator()(const VolumetricLightingPipelineKey& k) const noexcept;
};

// Render-world resource, made at render start-up after the mesh pipeline.
struct VolumetricLightingPipeline {
  using Key = VolumetricLightingPipelineKey;

  std::shared_ptr<const MeshViewLayoutParams> mesh_view_layouts;
  std::array<render::BindGroupLayoutDescriptor, 4> volumetric_view_bind_group_layouts;
  fw::Handle<render::Shader> shader;

  // Group 0 the mesh view main layout of the key's view layout key, group 1
  // the volumetric layout of (multisampled bit) + 2 × density; one vertex
  // buffer of the position at location 0 (a hull without one stops the
  // program); back faces culled, no depth test, one sample.
  render::RenderPipelineDescriptor specialize(const Key& key) const;
};

// The definitions of a key, in order: SHADOW_FILTER_METHOD_HARDWARE_2X2,
// MULTISAMPLED (view bit 0), ATMOSPHERE (view bit 6), DENSITY_TEXTURE.
render::ShaderDefs volumetric_fog_shader_defs(const VolumetricLightingPipelineKey& key);

using VolumetricLightingPipelines =
    render::SpecializedRenderPipelines<VolumetricLightingPipeline, VolumetricLightingPipelineKeyHash>;

// View component: the view's two pipelines.
struct ViewVolumetricFogPipelines {
  render::CachedRenderPipelineId textureless;
  render::CachedRenderPipelineId textured;
};

// Render-world resource: the plane (2 × 2 facing +Z) and the unit cube.
struct FogHullMeshes {
  fw::Handle<fw::Mesh> plane;
  fw::Handle<fw::Mesh> cube;
};

// The two hull meshes as the plugin adds them.
fw::Mesh fog_plane_mesh();
fw::Mesh fog_cube_mesh();

// ---------------------------------------------------------------- uniforms

// One (view, volume) record, the shader's VolumetricFog struct.
struct VolumetricFog {
  fw::Mat4 clip_from_local = fw::Mat4::IDENTITY;
  fw::Mat4 uvw_from_world = fw::Mat4::IDENTITY;
  std::array<fw::Vec4, 6> far_planes{};
  fw::Vec3 fog_color{};
  fw::Vec3 light_tint{};
  fw::Vec3 ambient_color{};
  float ambient_intensity = 0;
  std::uint32_t step_count = 0;
  float bounding_radius = 0;
  float absorption = 0;
  float scattering = 0;
  float density_factor = 0;
  fw::Vec3 density_texture_offset{};
  float scattering_asymmetry = 0;
  float light_intensity = 0;
  float jitter_strength = 0;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

// The geometric part of a record for one volume seen from one view.
struct VolumeInView {
  fw::Mat4 clip_from_local;
  fw::Mat4 uvw_from_world;
  std::array<fw::Vec4, 6> far_planes;
  float bounding_radius = 0;
  bool exterior = false;
};
VolumeInView volume_in_view(const fw::Affine3A& local_from_world, const fw::Affine3A& world_from_view,
                            const fw::Mat4& clip_from_view);

// The whole record of (view settings, volume, geometry).
VolumetricFog volumetric_fog_record(const fw::VolumetricFog& settings, const fw::FogVolume& volume,
                                    const VolumeInView& geometry);

struct ViewFogVolume {
  std::optional<fw::AssetId<fw::Image>> density_image;
  std::uint32_t uniform_offset = 0;
  bool exterior = false;
};

// View component: the view's volumes in fog-volume order.
struct ViewVolumetricFog {
  std::vector<ViewFogVolume> volumes;
};

struct FogVolumeUniformBuffer {
  render::DynamicUniformBuffer<VolumetricFog> buffer;
};

// The inverse volume transforms, kept between frames for their storage.
struct InverseVolumeTransforms {
  std::vector<fw::Affine3A> local_from_world;
};

// Main and render world resource, one shared record: what the last frame's
// uniform preparation saw (fog views, fog volumes, the largest step count
// of a fog view), for the program's exit summary.
struct VolumetricFogSummary {
  struct Counts {
    std::atomic<std::uint64_t> views{0}, volumes{0}, steps{0};
  };
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};
// "volumetric fog: V views, U volumes, S steps".
std::string volumetric_fog_summary_line(const VolumetricFogSummary& summary);

// Render, Prepare. Counts into VolumetricFogSummary when it exists.
void prepare_uniforms(fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                      fw::ResMut<FogVolumeUniformBuffer> uniforms,
                      fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, const fw::VolumetricFog&>> views,
                      fw::Query<std::tuple<const fw::FogVolume&, const fw::GlobalTransform&>> volumes,
                      fw::Local<InverseVolumeTransforms> inverses, fw::Option<fw::Res<VolumetricFogSummary>> summary);

// ---------------------------------------------------------------- systems

// ExtractSchedule.
void extract_fog(fw::Commands commands,
                 fw::Extract<fw::Query<std::tuple<fw::Entity, fw::Option<const fw::SubEntity&>, const fw::VolumetricFog&>>>
                     fog_cameras,
                 fw::Extract<fw::Query<std::tuple<fw::Entity, fw::Option<const fw::SubEntity&>, const fw::FogVolume&,
                                                  const fw::GlobalTransform&>>>
                     fog_volumes,
                 fw::Extract<fw::Query<std::tuple<fw::Entity, fw::Option<const fw::SubEntity&>>,
                                       fw::With<fw::VolumetricLight>>>
                     volumetric_lights);

// RenderStartup after the mesh pipeline (nothing without one).
void init_lighting_pipeline(fw::World& render_world);

// Render, Prepare: both pipelines for every fog view with a cached mesh key.
void prepare_pipelines(fw::Commands commands, fw::Res<render::PipelineCache> pipeline_cache,
                       fw::ResMut<VolumetricLightingPipelines> pipelines,
                       fw::Option<fw::Res<VolumetricLightingPipeline>> pipeline,
                       fw::Option<fw::Res<MeshViewKeyCache>> keys, fw::Res<FogHullMeshes> hulls,
                       fw::Option<fw::Res<render::RenderAssets<render::RenderMesh>>> meshes,
                       fw::Query<std::tuple<fw::Entity, const render::ExtractedView&>, fw::With<fw::VolumetricFog>> views);

// Render, CreateViews before the cameras are sorted.
void enable_depth_sampling(fw::Query<fw::Entity, fw::With<fw::VolumetricFog>> fog_views,
                           fw::Query<fw::Mut<fw::Camera3d>> cameras);

using LightingPassView =
    render::ViewQuery<std::tuple<const render::ViewTarget&, const render::ViewDepthStencilTexture&,
                                 const ViewVolumetricFogPipelines&, const ViewVolumetricFog&,
                                 const MeshViewBindGroup&, fw::Option<const render::Msaa&>>>;

// Core3d, after MainPass and before EarlyPostProcess.
void run_lighting_pass(LightingPassView view, fw::Res<render::PipelineCache> pipeline_cache,
                       fw::Option<fw::Res<VolumetricLightingPipeline>> pipeline,
                       fw::Res<FogVolumeUniformBuffer> uniforms,
                       fw::Option<fw::Res<render::RenderAssets<render::GpuImage>>> images,
                       fw::Option<fw::Res<render::MeshAllocator>> allocator, fw::Res<FogHullMeshes> hulls,
                       fw::Option<fw::Res<render::RenderAssets<render::RenderMesh>>> meshes,
                       render::RenderContext context);

// volumetric_fog.wesl, compiled in.
std::span<const render::EmbeddedShader> volumetric_fog_shader_library();

class VolumetricFogPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_pbr::volumetric_fog::VolumetricFogPlugin"; }
};

FW_TYPE_PATH(ViewVolumetricFogPipelines, "volmar_pbr::volumetric_fog::ViewVolumetricFogPipelines")
FW_TYPE_PATH(ViewVolumetricFog, "volmar_pbr::volumetric_fog::ViewVolumetricFog")

}  // namespace kelvo::lit_renderer::volumetric_fog
