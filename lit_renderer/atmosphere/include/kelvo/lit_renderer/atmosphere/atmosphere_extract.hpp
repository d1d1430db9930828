#pragma once
// Which atmosphere each 3D camera sees, and the per-view records of it.
//
// extract_view_atmospheres (extraction schedule): a 3D camera with
// `AtmosphereSettings` while any `fw::Atmosphere` exists gets, on its render
// entity, `ExtractedAtmosphere` of the nearest atmosphere (ties go to the
// smaller entity) and its `GpuAtmosphereSettings` (guarded: zero sizes and
// counts raised to 1, one warning per camera for the run). Any other 3D
// camera loses the seven per-view atmosphere components, so the atmosphere
// passes skip it from that frame on. On a device the atmosphere refused
// (`AtmosphereRefused` in the render world) every camera is such a camera:
// nothing would make its tables, and lit pipelines keyed for the atmosphere
// would wait for them forever.
//
// write_gpu_atmospheres (render schedule, Prepare): `GpuAtmosphere` from
// each view's `ExtractedAtmosphere`.
//
// Threads: render-world systems; writes are deferred commands.

#include <tuple>
#include <unordered_set>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/atmosphere.hpp"
#include "fw/scene/camera.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_settings.hpp"

namespace kelvo::lit_renderer {

// The inverse of the atmosphere entity's translation and per-axis scale
// (its rotation dropped; a negative determinant mirrors x).
fw::Mat4 world_to_atmosphere(const fw::GlobalTransform& transform);

// Cameras whose settings were already guarded with a warning.
struct GuardedAtmosphereCameras {
  std::unordered_set<fw::Entity> warned;
};

using AtmosphereCameras =
    fw::Extract<fw::Query<std::tuple<fw::Entity, const fw::SubEntity&, const fw::GlobalTransform&,
                                     fw::Option<const AtmosphereSettings&>>,
                          fw::With<fw::Camera3d>>>;
using AtmosphereEntities =
    fw::Extract<fw::Query<std::tuple<fw::Entity, const fw::Atmosphere&, const fw::GlobalTransform&>>>;

// Render-world resource: the device lacks what the atmosphere's passes need.
struct AtmosphereRefused {};

void extract_view_atmospheres(fw::Commands commands, AtmosphereCameras cameras, AtmosphereEntities atmospheres,
                              fw::Local<GuardedAtmosphereCameras> guarded,
                              fw::Option<fw::Res<AtmosphereRefused>> refused);

void write_gpu_atmospheres(fw::Commands commands,
                           fw::Query<std::tuple<fw::Entity, const ExtractedAtmosphere&>> views);

}  // namespace kelvo::lit_renderer
