#pragma once
// The tower clock: every frame its hands show the town-hall time, and its
// dials glow when the scene's sky is dark. The glow follows the sky (the
// weather preset, or the HUD's sky clock when set), not the wall clock.
//
// Cost per frame: one quaternion per hand; the shared dial material is
// compared with its target first and written only when it differs, so a
// steady sky never marks it modified (and it is not prepared for the GPU
// again). Nothing happens before the fixtures exist.

#include "fw/asset/assets.hpp"
#include "fw/color/color.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/quat.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/scenery/clock_fixtures.hpp"
#include "kelvo/game/scenery/town_hall_time.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::shahrdari {

// One full turn of the hand, in ms.
double hand_period_ms(HandKind kind) noexcept;
// The hand's rotation about +Z at this time of day: clockwise seen from +Z,
// identity at twelve o'clock.
fw::Quat hand_rotation(HandKind kind, double time_of_day_ms) noexcept;
// How far a hand with this rotation has turned clockwise from twelve
// o'clock, in degrees from 0 up to 360.
double clockwise_degrees(const fw::Quat& rotation) noexcept;
// The dial's emissive colour for a daylight factor (1 day, 0 night).
fw::LinearRgba dial_emissive(float daylight) noexcept;

// Writes the dial material's emissive when it differs from `target`; true
// when it wrote. A missing material is left alone.
bool write_dial_emissive(fw::Assets<lit_renderer::StandardMaterial>& materials,
                         const fw::Handle<lit_renderer::StandardMaterial>& handle, const fw::LinearRgba& target);

// Every frame.
void update_clock(fw::Option<fw::Res<WallClock>> clock, fw::Res<Weather> weather,
                  fw::Query<std::tuple<const ClockHand&, fw::Mut<fw::Transform>>> hands,
                  fw::Query<const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&, fw::With<ClockDial>> dials,
                  fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials);

}  // namespace kelvo::game::shahrdari
