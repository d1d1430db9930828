#pragma once
// A camera's shadow filtering method on its way into the render world: the
// view's mesh pipeline key reads the render entity's copy to choose the
// shadow filter the lit shaders are built with. Without the copy every view
// filters with the default (Gaussian), whatever the camera asked for.

#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/light.hpp"

namespace kelvo::lit_renderer {

// ExtractSchedule: every synchronised main entity's ShadowFilteringMethod
// onto its render entity, every frame (one small component on few cameras),
// through deferred commands applied together at the end of extraction; a
// render entity whose main entity lost the component (or is gone) loses the
// copy, so its view goes back to the default filter.
void extract_shadow_filtering_methods(
    fw::Commands commands,
    fw::Extract<fw::Query<std::tuple<const fw::SubEntity&, const fw::ShadowFilteringMethod&>>> methods,
    fw::Extract<fw::Query<const fw::ShadowFilteringMethod&>> main_methods,
    fw::Query<std::tuple<fw::Entity, const fw::MainEntity&>, fw::With<fw::ShadowFilteringMethod>> copies);

}  // namespace kelvo::lit_renderer
