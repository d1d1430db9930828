#pragma once
// The ambient light's way into the render world: the main world's global
// AmbientLight resource, and the AmbientLight component a camera carries to
// override it for its own view. prepare_lights reads both there; without
// these copies every view would be lit by the default ambient light, whatever
// the program set.

#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/light.hpp"

namespace kelvo::lit_renderer {

// ExtractSchedule: copies the global ambient light into the render world
// when it changed (the first run sees it added), inserting it the first
// time. A program without one leaves the render world's as it is.
void extract_global_ambient_light(fw::Commands commands, fw::Extract<fw::Option<fw::Res<fw::AmbientLight>>> ambient);

// ExtractSchedule: every synchronised main entity's AmbientLight onto its
// render entity, every frame (a camera's override is small and few cameras
// carry one); a render entity whose main entity lost its AmbientLight loses
// the copy, so the view goes back to the global light.
void extract_camera_ambient_lights(
    fw::Commands commands, fw::Extract<fw::Query<std::tuple<const fw::SubEntity&, const fw::AmbientLight&>>> lights,
    fw::Extract<fw::Query<const fw::AmbientLight&>> main_lights,
    fw::Query<std::tuple<fw::Entity, const fw::MainEntity&>, fw::With<fw::AmbientLight>> copies);

}  // namespace kelvo::lit_renderer
