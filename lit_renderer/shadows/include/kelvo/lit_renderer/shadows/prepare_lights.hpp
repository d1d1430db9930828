#pragma once
// Light preparation, render world, CreateViews: once a frame it turns the
// extracted lights into what the lit shaders read (one 6,656-byte Lights
// block per camera view in LightMeta, the clustered light list in
// GlobalClusterableObjectMeta) and builds the frame's shadow textures and
// shadow views. Point and spot views persist and are rebuilt only when their
// light changed; directional cascade views belong to one camera and are
// refreshed every frame. Shadow phases, light keys and specialised shadow
// pipelines of views that are no longer live are dropped at the end.
//
// The decisions by position (slots, shadow maps, cascade layers) are
// prepare_light_frame's (light_frame.hpp); this system gathers its inputs
// and acts on its result. A frame without a Lights writer (no camera view
// yet) changes nothing. All entity changes are queued commands.
//
// Two choices keep every frame valid:
// cascade viewports use the directional texture's size clamped to the
// device's 2D limit (the texture's own size), and a shadowed sun without
// cascades for a visible camera view logs one error and casts no cascades
// in that view for the frame instead of stopping.

#include <array>
#include <memory>
#include <mutex>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/light.hpp"
#include "kelvo/lit_renderer/lights/cluster_config.hpp"
#include "kelvo/lit_renderer/lights/light_frame.hpp"
#include "kelvo/lit_renderer/lights/diffuse_irradiance_grid.hpp"
#include "kelvo/lit_renderer/lights/primary_directional_transmission.hpp"
#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/lit_renderer/shadows/shadow_views.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/render_resource/buffer_vec.hpp"
#include "kelvo/render/render_resource/gpu_record.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/view_components.hpp"

namespace kelvo::lit_renderer {
struct LightsBlock {
  ViewLightsUniform lights;
};
}  // namespace kelvo::lit_renderer

namespace kelvo::render {
// The Lights block as 416 vec4<u32>: the bytes of write_view_lights.
template <>
struct GpuRecordTraits<lit_renderer::LightsBlock> {
  static const gpu_core::layout::Type* layout();
  static void write(const lit_renderer::LightsBlock& v, gpu_core::layout::RecordWriter out);
};
}  // namespace kelvo::render

namespace kelvo::lit_renderer {

struct LightMeta {
  render::DynamicUniformBuffer<LightsBlock> view_gpu_lights;
};

// The clustered light list. Storage form: every light, at least one record;
// uniform form: exactly 204. The form is fixed when the resource is made.
struct GlobalClusterableObjectMeta {
  explicit GlobalClusterableObjectMeta(bool storage);
  bool storage_mode = true;
  render::RawBufferVec<std::uint32_t> gpu_clustered_lights;
  std::unordered_map<fw::Entity, std::uint32_t> entity_to_index;
  std::uint32_t record_count = 0;
};

// The last prepared frame's light counts, kept in both worlds through one
// shared record (the render world may run on its own thread).
struct LightRenderReport {
  LightFrameCounts counts{};
  std::uint32_t directional_lights = 0;
  std::uint32_t shadow_views = 0;   // live shadow phase keys
  std::uint64_t frames = 0;         // runs that had a Lights writer
  bool storage_mode = true;
  fw::UVec3 cluster_grid{0u, 0u, 0u};  // the first clustered view's grid
  std::size_t cluster_indices = 0;     // object indices over every view
  std::size_t shadow_items = 0;        // items queued into the shadow phases
};
struct LightRenderSummary {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<LightRenderReport> report = std::make_shared<LightRenderReport>();
  LightRenderReport read() const {
    std::lock_guard guard(*lock);
    return *report;
  }
};

struct PrepareLightsState {
  LightFrameWarnings warnings;
  LightFrame frame;
  std::unordered_set<render::RetainedViewEntity, render::RetainedViewEntityHash> live_shadow_mapping_lights;
};

using CameraViewQuery =
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, fw::Option<const ExtractedClusterConfig&>,
                         fw::Option<const fw::RenderLayers&>, fw::Has<render::NoIndirectDrawing>,
                         fw::Option<const fw::AmbientLight&>>,
              fw::With<render::ExtractedCamera>>;
using PointLightPrepareQuery =
    fw::Query<std::tuple<fw::Entity, const fw::MainEntity&, const ExtractedPointLight&,
                         fw::Mut<PointAndSpotLightViewEntities>, fw::Option<const fw::RenderLayers&>,
                         fw::Option<const fw::CubemapFrusta&>, fw::Option<const fw::Frustum&>>>;
using ChangedPointLightQuery =
    fw::Query<fw::Entity, fw::With<ExtractedPointLight>,
              fw::Or<fw::Changed<ExtractedPointLight>, fw::Changed<fw::CubemapFrusta>, fw::Changed<fw::Frustum>,
                     fw::Changed<fw::RenderLayers>>>;
// Every light with cascade views, extracted this frame or not: a light that
// lost its record still has its views of vanished cameras retired.
using DirectionalLightPrepareQuery =
    fw::Query<std::tuple<fw::Entity, fw::Option<const fw::MainEntity&>, fw::Option<const ExtractedDirectionalLight&>,
                         fw::Mut<DirectionalLightViewEntities>, fw::Option<const fw::RenderLayers&>>>;
using RectLightPrepareQuery = fw::Query<std::tuple<fw::Entity, const ExtractedRectLight&, fw::Option<const fw::RenderLayers&>>>;

void prepare_lights(fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                    fw::ResMut<render::TextureCache> texture_cache, fw::ResMut<LightMeta> light_meta,
                    fw::ResMut<GlobalClusterableObjectMeta> global_light_meta, fw::ResMut<ShadowPhases> shadow_phases,
                    fw::Option<fw::ResMut<LightKeyCache>> light_key_cache,
                    fw::Option<fw::ResMut<SpecializedShadowMaterialPipelineCache>> shadow_pipeline_cache,
                    fw::Option<fw::Res<fw::AmbientLight>> ambient_light,
                    fw::Option<fw::Res<fw::PointLightShadowMap>> point_shadow_map,
                    fw::Option<fw::Res<fw::DirectionalLightShadowMap>> directional_shadow_map,
                    fw::Option<fw::Res<render::GpuPreprocessingSupport>> gpu_preprocessing,
                    fw::Option<fw::Res<render::SortedCameras>> sorted_cameras,
                    fw::Option<fw::Res<PrimaryDirectionalTransmission>> transmission,
                    fw::Option<fw::Res<DiffuseIrradianceGrid>> irradiance,
                    fw::Option<fw::Res<LightRenderSummary>> summary, CameraViewQuery views,
                    PointLightPrepareQuery point_lights, ChangedPointLightQuery changed_point_lights,
                    DirectionalLightPrepareQuery directional_lights, RectLightPrepareQuery rect_lights,
                    fw::Query<const ShadowView&> shadow_views, fw::Local<PrepareLightsState> state);

// PrimaryDirectionalTransmission as the Lights block's ground grid.
GpuGroundGrid transmission_grid(const PrimaryDirectionalTransmission& transmission);

}  // namespace kelvo::lit_renderer
