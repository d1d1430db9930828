/*
 * Copies ambient lights into the render world: the global resource only when it has changed, the
 * per-camera components on every run.
 */
#include "kelvo/lit_renderer/lights/extract_ambient_light.hpp"

namespace kelvo::lit_renderer {

void extract_global_ambient_light(fw::Commands commands, fw::Extract<fw::Option<fw::Res<fw::AmbientLight>>> ambient) {
  if (auto& light = *ambient; light && (*light).is_changed()) commands.insert_resource(**light);
}

void extract_camera_ambient_lights(
    fw::Commands commands, fw::Extract<fw::Query<std::tuple<const fw::SubEntity&, const fw::AmbientLight&>>> lights,
    fw::Extract<fw::Query<const fw::AmbientLight&>> main_lights,
    fw::Query<std::tuple<fw::Entity, const fw::MainEntity&>, fw::With<fw::AmbientLight>> copies) {
  // Drops copies whose main entity no longer has the component; the insert loop visits only
  // existing sources and would leave them behind.
  for (auto [entity, main] : copies)
    if (!(*main_lights).get(main.entity)) commands.entity(entity).remove<fw::AmbientLight>();
  for (auto [link, light] : *lights) commands.entity(link.entity).insert(light);
}

}  // namespace kelvo::lit_renderer
