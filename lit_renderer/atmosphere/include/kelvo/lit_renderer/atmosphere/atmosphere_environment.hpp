#pragma once
// The atmosphere's sky probe, main-world side: an entity given
// `fw::AtmosphereEnvironmentMapLight` gets a zeroed Rgba16Float cube image
// (6 layers, each side the requested size rounded up to a power of two,
// 0 and 1 giving 1, with a "Non-power-of-two" warning when rounding
// changed it), `AtmosphereEnvironmentMap` naming it, and the generated
// environment-map light that has the light-probe machinery filter it.
// `clear_atmosphere_environment_map` takes the three components away again.
// The generated light and the environment-map light made from it copy the
// intensity once, when they are made: `sync_atmosphere_environment_map_light`
// carries later changes of the sky light (dimming by clouds or the clock)
// into both, or the lighting would keep the first value for ever.
//
// The probe pass draws the cube in 8 x 8 tiles per face; its workgroup
// count rounds up, so faces of 1, 2 or 4 texels are drawn too.
//
// Threads: observers on the main world; writes are deferred commands.

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/observer.hpp"
#include "fw/ecs/query.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/scene/atmosphere.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/light_probe.hpp"

namespace kelvo::lit_renderer {

struct AtmosphereEnvironmentMap {
  fw::Handle<fw::Image> environment_map;
  fw::UVec2 size;
};

fw::UVec2 atmosphere_environment_map_size(fw::UVec2 requested);
// The zeroed six-layer cube image of `size`, usable as copy source,
// sampled and storage texture, viewed as a cube, kept in both worlds.
fw::Image atmosphere_environment_map_image(fw::UVec2 size);
// Workgroups of the probe pass over a cube of `size` (8 x 8 tiles, z the face).
fw::UVec3 environment_probe_workgroups(fw::UVec2 size);

using AtmosphereEnvironmentLights =
    fw::Query<std::tuple<const fw::AtmosphereEnvironmentMapLight&, fw::Option<const AtmosphereEnvironmentMap&>>>;
void setup_atmosphere_environment_map(fw::On<fw::Insert, fw::AtmosphereEnvironmentMapLight> on,
                                      AtmosphereEnvironmentLights lights, fw::Commands commands,
                                      fw::ResMut<fw::Assets<fw::Image>> images);
void clear_atmosphere_environment_map(fw::On<fw::Remove, fw::AtmosphereEnvironmentMapLight> on, fw::Commands commands);

using AtmosphereEnvironmentLightSync =
    fw::Query<std::tuple<const fw::AtmosphereEnvironmentMapLight&, fw::Option<fw::Mut<fw::GeneratedEnvironmentMapLight>>,
                         fw::Option<fw::Mut<fw::EnvironmentMapLight>>>,
              fw::With<AtmosphereEnvironmentMap>, fw::Changed<fw::AtmosphereEnvironmentMapLight>>;
// Main world, PostUpdate: writes only values that differ, so an unchanged
// light marks nothing changed downstream.
void sync_atmosphere_environment_map_light(AtmosphereEnvironmentLightSync lights);

}  // namespace kelvo::lit_renderer
