#pragma once
// The render world's light extraction system. Once a frame, in
// ExtractSchedule, it copies the main world's point, spot, directional and
// rectangle lights onto their render-world counterparts as the records of
// extracted_lights.hpp (through the conversions of light_extraction.hpp),
// refreshes the shadow visibility subviews of every visible shadow-casting
// light and sweeps those of the rest (shadow_subviews.hpp), and forwards the
// two shadow-map size settings when they change.
//
// Change-driven: a light is yielded only in runs where one of its listed
// components was added or changed since this system's previous run (the
// first run yields every light); between such runs its render records stay
// as they are. Every render-world write is a queued command.
//
// Failure: a directional light (visible or not) whose counterpart is not in
// the render world stops with "Light entity wasn't synced."; a visible
// rectangle light likewise with "RectLight entity wasn't synced.".

#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/light_frusta.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/lit_renderer/lights/shadow_subviews.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* LIGHT_ENTITY_NOT_SYNCED = "Light entity wasn't synced.";
inline constexpr const char* RECT_LIGHT_ENTITY_NOT_SYNCED = "RectLight entity wasn't synced.";
inline constexpr const char* RECT_LIGHT_LUTS_WARNING =
    "RectLight will not work properly because the `area_light_luts` feature is not enabled: "
    "this build leaves out the area-light lookup tables, so rectangle lights are lit without them.";

// System-local state of extract_lights.
struct ExtractLightsState {
  RefreshedShadowLights refreshed;
  bool rect_warning_considered = false;
};

using PointLightExtractQuery = fw::Query<
    std::tuple<fw::Entity, const fw::SubEntity&, const fw::PointLight&, const fw::CubemapVisibleEntities&,
               const fw::GlobalTransform&, const fw::ViewVisibility&, const fw::CubemapFrusta&,
               fw::Option<const fw::RenderLayers&>, fw::Has<fw::VolumetricLight>>,
    fw::Or<fw::Changed<fw::PointLight>, fw::Changed<fw::CubemapVisibleEntities>, fw::Changed<fw::GlobalTransform>,
           fw::Changed<fw::ViewVisibility>, fw::Changed<fw::RenderLayers>, fw::Changed<fw::CubemapFrusta>,
           fw::Changed<fw::VolumetricLight>>>;

using SpotLightExtractQuery = fw::Query<
    std::tuple<fw::Entity, const fw::SubEntity&, const fw::SpotLight&, const fw::VisibleMeshEntities&,
               const fw::GlobalTransform&, const fw::ViewVisibility&, const fw::Frustum&,
               fw::Option<const fw::RenderLayers&>, fw::Has<fw::VolumetricLight>>,
    fw::Or<fw::Changed<fw::SpotLight>, fw::Changed<fw::VisibleMeshEntities>, fw::Changed<fw::GlobalTransform>,
           fw::Changed<fw::ViewVisibility>, fw::Changed<fw::RenderLayers>, fw::Changed<fw::Frustum>,
           fw::Changed<fw::VolumetricLight>>>;

// Without a CascadeShadowConfig the builder's defaults apply.
using DirectionalLightExtractQuery = fw::Query<
    std::tuple<fw::Entity, const fw::SubEntity&, const fw::DirectionalLight&, const fw::CascadesVisibleEntities&,
               const fw::Cascades&, fw::Option<const fw::CascadeShadowConfig&>, const fw::CascadesFrusta&,
               const fw::GlobalTransform&, const fw::ViewVisibility&, fw::Option<const fw::RenderLayers&>,
               fw::Has<fw::VolumetricLight>, fw::Has<render::OcclusionCulling>, fw::Option<const fw::SunDisk&>>,
    fw::Without<fw::SpotLight>,
    fw::Or<fw::Changed<fw::DirectionalLight>, fw::Changed<fw::CascadesVisibleEntities>, fw::Changed<fw::Cascades>,
           fw::Changed<fw::CascadeShadowConfig>, fw::Changed<fw::CascadesFrusta>, fw::Changed<fw::GlobalTransform>,
           fw::Changed<fw::ViewVisibility>, fw::Changed<fw::RenderLayers>, fw::Changed<fw::VolumetricLight>,
           fw::Changed<render::OcclusionCulling>, fw::Changed<fw::SunDisk>>>;

using RectLightExtractQuery = fw::Query<
    std::tuple<fw::Entity, const fw::SubEntity&, const fw::RectLight&, const fw::GlobalTransform&,
               const fw::ViewVisibility&, fw::Option<const fw::RenderLayers&>>,
    fw::Or<fw::Changed<fw::RectLight>, fw::Changed<fw::GlobalTransform>, fw::Changed<fw::ViewVisibility>,
           fw::Changed<fw::RenderLayers>>>;

void extract_lights(fw::Commands commands,
                    fw::Extract<fw::Option<fw::Res<fw::PointLightShadowMap>>> point_shadow_map,
                    fw::Extract<fw::Option<fw::Res<fw::DirectionalLightShadowMap>>> directional_shadow_map,
                    fw::Extract<PointLightExtractQuery> point_lights, fw::Extract<SpotLightExtractQuery> spot_lights,
                    fw::Extract<DirectionalLightExtractQuery> directional_lights,
                    fw::Extract<RectLightExtractQuery> rect_lights,
                    fw::Extract<fw::Query<const fw::SubEntity&>> render_links, fw::Query<fw::Entity> render_entities,
                    ShadowSubviewRecordQuery subview_records, fw::Local<ExtractLightsState> state);

}  // namespace kelvo::lit_renderer
