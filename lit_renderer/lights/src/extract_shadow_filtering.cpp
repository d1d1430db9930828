/*
 * Mirrors each linked entity's shadow filtering method onto its render entity on every run.
 */
#include "kelvo/lit_renderer/lights/extract_shadow_filtering.hpp"

namespace kelvo::lit_renderer {

void extract_shadow_filtering_methods(
    fw::Commands commands,
    fw::Extract<fw::Query<std::tuple<const fw::SubEntity&, const fw::ShadowFilteringMethod&>>> methods,
    fw::Extract<fw::Query<const fw::ShadowFilteringMethod&>> main_methods,
    fw::Query<std::tuple<fw::Entity, const fw::MainEntity&>, fw::With<fw::ShadowFilteringMethod>> copies) {
  // Removes copies whose source lost the component. The insert loop below sees only sources that
  // still have it, so it cannot clear them.
  for (auto [entity, main] : copies)
    if (!(*main_methods).get(main.entity)) commands.entity(entity).remove<fw::ShadowFilteringMethod>();
  for (auto [link, method] : *methods) commands.entity(link.entity).insert(method);
}

}  // namespace kelvo::lit_renderer
