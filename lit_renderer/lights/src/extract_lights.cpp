/*
 * Copies the visible lights of the main world onto their linked render entities, one light type
 * after another. The shadow map settings are read first, because point and spot records scale
 * their normal bias by the map size. Lights with shadows on also refresh their shadow subviews,
 * and the set of refreshed entities gathered on the way is handed to the sweep, which therefore
 * has to come last. A hidden light loses its extracted component but keeps its render entity.
 */
#include "kelvo/lit_renderer/lights/extract_lights.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/lit_renderer/lights/light_extraction.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::light";

// A light without the component gets default-constructed layers, so the render entity always
// receives a value and an older one cannot linger.
fw::RenderLayers layers_of(const fw::Option<const fw::RenderLayers&>& layers) {
  return layers ? *layers : fw::RenderLayers{};
}

// Camera main entity -> render entity; cameras without one are left out.
template <class T>
std::vector<std::pair<fw::Entity, T>> by_render_camera(const std::vector<std::pair<fw::Entity, T>>& per_camera,
                                                       fw::Query<const fw::SubEntity&>& links) {
  std::vector<std::pair<fw::Entity, T>> out;
  out.reserve(per_camera.size());
  for (const auto& [camera, value] : per_camera) {
    // The lists arrive keyed by main-world camera and leave keyed by render entity, in the same
    // order and with the values copied.
    auto link = links.get(camera);
    if (!link) continue;
    out.emplace_back(link->get().entity, value);
  }
  return out;
}

}  // namespace

void extract_lights(fw::Commands commands,
                    fw::Extract<fw::Option<fw::Res<fw::PointLightShadowMap>>> point_shadow_map,
                    fw::Extract<fw::Option<fw::Res<fw::DirectionalLightShadowMap>>> directional_shadow_map,
                    fw::Extract<PointLightExtractQuery> point_lights, fw::Extract<SpotLightExtractQuery> spot_lights,
                    fw::Extract<DirectionalLightExtractQuery> directional_lights,
                    fw::Extract<RectLightExtractQuery> rect_lights,
                    fw::Extract<fw::Query<const fw::SubEntity&>> render_links, fw::Query<fw::Entity> render_entities,
                    ShadowSubviewRecordQuery subview_records, fw::Local<ExtractLightsState> state) {
  // 1: the settings, forwarded when they changed (the first run sees them added).
  fw::PointLightShadowMap point_settings;
  // Both settings keep their default values when the resource is absent, so the sizes used below
  // are always defined.
  fw::DirectionalLightShadowMap directional_settings;
  if (auto& point = *point_shadow_map) {
    point_settings = **point;
    if ((*point).is_changed()) commands.insert_resource(point_settings);
  }
  if (auto& directional = *directional_shadow_map) {
    directional_settings = **directional;
    if ((*directional).is_changed()) commands.insert_resource(directional_settings);
  }
  ExtractLightsState& s = *state;
  // The state outlives the run, so the set is emptied here; entries from the previous run would
  // otherwise count as refreshed in the sweep.
  s.refreshed.clear();
  fw::Query<const fw::SubEntity&>& links = *render_links;
  // Captures the query by reference and is used only within this call. An entity without a link
  // gives nullopt.
  const RenderEntityLookup render_entity_of = [&links](fw::Entity main) -> std::optional<fw::Entity> {
    auto link = links.get(main);
    if (!link) return std::nullopt;
    return link->get().entity;
  };
  auto exists = [&render_entities](fw::Entity e) { return render_entities.contains(e); };

  // A: point lights.
  for (auto [entity, link, light, faces, transform, visibility, frusta, layers, volumetric] : *point_lights) {
    const fw::Entity render_entity = link.entity;
    if (!visibility.get()) {
      // Point and spot lights share ExtractedPointLight, so both loops remove the same component.
      // A missing render entity is passed over here, whereas the directional loop treats it as
      // fatal.
      if (exists(render_entity)) commands.entity(render_entity).remove<ExtractedPointLight>();
      continue;
    }
    // With shadows off nothing is added to s.refreshed, so subviews made for this light earlier
    // reach the sweep unrefreshed.
    if (light.shadows_enabled) {
      const std::vector<ShadowSubview> subviews = point_shadow_subviews(entity, faces);
      refresh_shadow_subviews(render_entity, subviews, render_entity_of, subview_records, s.refreshed, commands);
    }
    commands.entity(render_entity)
        .insert(extract_point_light(light, transform.value, volumetric, point_settings.size), fw::CubemapFrusta(frusta),
                fw::MainEntity{entity}, layers_of(layers));
  }

  // B: spot lights; their texel factor uses the directional size.
  for (auto [entity, link, light, meshes, transform, visibility, frustum, layers, volumetric] : *spot_lights) {
    const fw::Entity render_entity = link.entity;
    if (!visibility.get()) {
      if (exists(render_entity)) commands.entity(render_entity).remove<ExtractedPointLight>();
      continue;
    }
    if (light.shadows_enabled) {
      const std::vector<ShadowSubview> subviews = spot_shadow_subviews(entity, meshes);
      refresh_shadow_subviews(render_entity, subviews, render_entity_of, subview_records, s.refreshed, commands);
    }
    // Besides the record, the entity gets the single frustum of a spot light, where a point light
    // gets its cubemap frusta.
    commands.entity(render_entity)
        .insert(extract_spot_light(light, transform.value, volumetric, directional_settings.size),
                fw::Frustum(frustum), fw::MainEntity{entity}, layers_of(layers));
  }

  // C: directional lights.
  for (auto [entity, link, light, visible, cascades, config, frusta, transform, visibility, layers, volumetric,
             occlusion_culling, sun_disk] : *directional_lights) {
    const fw::Entity render_entity = link.entity;
    if (!visibility.get()) {
      if (!exists(render_entity)) fw::fatal(LIGHT_ENTITY_NOT_SYNCED);
      commands.entity(render_entity)
          .remove<ExtractedDirectionalLight, render::RenderExtractedShadowMapVisibleEntities>();
      continue;
    }
    // A light without a config uses the builder's defaults. The same config feeds the record and
    // the subview count below, which keeps the two in agreement.
    const fw::CascadeShadowConfig cascade_config = config ? *config : fw::CascadeShadowConfigBuilder{}.build();
    std::optional<fw::SunDisk> disk;
    if (sun_disk) disk = *sun_disk;
    ExtractedDirectionalLight record = extract_directional_light(light, transform.value, cascade_config, volumetric,
                                                                 disk, occlusion_culling);
    // extract_directional_light leaves cascades and frusta empty. They are filled only for
    // shadow-casting lights, and before the record is moved into the insert command. Cameras
    // without a render entity drop out of both lists.
    if (light.shadows_enabled) {
      record.cascades = by_render_camera(cascades.cascades, links);
      record.frusta = by_render_camera(frusta.frusta, links);
      // The number of cascade bounds tells how many cascades need subviews.
      const std::vector<ShadowSubview> subviews =
          directional_shadow_subviews(entity, visible, cascade_config.bounds.size());
      refresh_shadow_subviews(render_entity, subviews, render_entity_of, subview_records, s.refreshed, commands);
    }
    if (!exists(render_entity)) fw::fatal(LIGHT_ENTITY_NOT_SYNCED);
    commands.entity(render_entity).insert(std::move(record), fw::MainEntity{entity}, layers_of(layers));
  }

  // D: rectangle lights. The warning is considered once per system, before
  // the visibility test, whatever the log level lets through.
  for (auto [entity, link, light, transform, visibility, layers] : *rect_lights) {
    // The flag lives in the system's local state, so later runs and further rectangle lights skip
    // the warning.
    if (!s.rect_warning_considered) {
      s.rect_warning_considered = true;
      FW_WARN(LOG_TARGET, "{}", RECT_LIGHT_LUTS_WARNING);
    }
    const fw::Entity render_entity = link.entity;
    if (!visibility.get()) {
      if (exists(render_entity)) commands.entity(render_entity).remove<ExtractedRectLight>();
      continue;
    }
    // Rectangle lights make no subviews here, yet their render entity is entered in the set that
    // the sweep receives.
    s.refreshed.insert(render_entity);
    if (!exists(render_entity)) fw::fatal(RECT_LIGHT_ENTITY_NOT_SYNCED);
    commands.entity(render_entity)
        .insert(extract_rect_light(light, transform.value), fw::MainEntity{entity}, layers_of(layers));
  }

  // 5
  sweep_shadow_subviews(subview_records, s.refreshed, commands);
}

}  // namespace kelvo::lit_renderer
