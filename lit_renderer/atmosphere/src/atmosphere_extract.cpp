/*
 * Carries atmosphere data onto the render entities of cameras. A camera with settings gets the
 * nearest atmosphere, with its inverse transform and radii, and its own guarded settings; a camera
 * that doesn't qualify loses what earlier runs and later stages attached. A separate system then
 * repacks the extracted record into the form used as a uniform.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_extract.hpp"

#include <vector>

#include "fw/core/log.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_passes.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::atmosphere";

// Points into the queried component, so a candidate must not outlive the extraction run that made
// it.
struct Candidate {
  fw::Entity entity;
  const fw::Atmosphere* atmosphere;
  fw::GlobalTransform transform;
  fw::Vec3 position;
};

}  // namespace

// Uses only axis lengths and translation, so rotation is dropped. Lengths are never negative, so a
// mirrored transform carries its sign on x: a scale of (2, -3, 1) has determinant -6 and becomes
// (-2, 3, 1). An axis of length zero leaves the matrix without an inverse.
fw::Mat4 world_to_atmosphere(const fw::GlobalTransform& transform) {
  const fw::Vec3 x(transform.value.matrix3.x_axis);
  const fw::Vec3 y(transform.value.matrix3.y_axis);
  const fw::Vec3 z(transform.value.matrix3.z_axis);
  const float d = fw::Mat3{x, y, z}.determinant();
  // NaN stays NaN: the sign multiplies it through.
  const float sign = d < 0.0f ? -1.0f : (d >= 0.0f ? 1.0f : d);
  const fw::Vec3 scale{sign * x.length(), y.length(), z.length()};
  const fw::Mat4 m = fw::Mat4::from_cols({scale.x, 0, 0, 0}, {0, scale.y, 0, 0}, {0, 0, scale.z, 0},
                                         fw::Vec4{transform.translation(), 1.0f});
  return m.inverse();
}

void extract_view_atmospheres(fw::Commands commands, AtmosphereCameras cameras, AtmosphereEntities atmospheres,
                              fw::Local<GuardedAtmosphereCameras> guarded,
                              fw::Option<fw::Res<AtmosphereRefused>> refused) {
  std::vector<Candidate> list;
  for (auto [entity, atmosphere, transform] : *atmospheres) list.push_back({entity, &atmosphere, transform, transform.translation()});

  for (auto [camera, link, transform, settings] : *cameras) {
    // Has to come before the search, because list.front() needs a non-empty list. Dropping the
    // derived components as well keeps old textures and bind groups from staying on the view.
    if (!settings || list.empty() || refused) {
      commands.entity(link.entity)
          .remove<ExtractedAtmosphere, GpuAtmosphereSettings, GpuAtmosphere, AtmosphereTextures,
                  AtmosphereTransformsOffset, RenderSkyPipelineId, AtmosphereBindGroups>();
      continue;
    }
    const fw::Vec3 eye = transform.translation();
    const Candidate* chosen = &list.front();
    for (std::size_t i = 1; i < list.size(); ++i) {
      const float current = (chosen->position - eye).length();
      const float other = (list[i].position - eye).length();
      // On equal distances the lesser entity wins, so with finite positions the choice doesn't
      // depend on the order the query yields.
      if (other < current || (other == current && list[i].entity < chosen->entity)) chosen = &list[i];
    }
    const fw::Atmosphere& a = *chosen->atmosphere;
    commands.entity(link.entity)
        .insert(ExtractedAtmosphere{world_to_atmosphere(chosen->transform), a.inner_radius, a.outer_radius,
                                    a.ground_albedo, a.medium.untyped_id()});
    GpuAtmosphereSettings gpu = GpuAtmosphereSettings::from_settings(*settings);
    // The guard stands left of the && so that it runs for each camera that gets here, while the
    // insert succeeds once per camera and so limits the warning to one.
    if (guard_atmosphere_settings(gpu) && guarded->warned.insert(camera).second)
      FW_WARN(LOG_TARGET, ATMOSPHERE_SETTINGS_GUARDED, camera.index());
    commands.entity(link.entity).insert(gpu);
  }
}

void write_gpu_atmospheres(fw::Commands commands, fw::Query<std::tuple<fw::Entity, const ExtractedAtmosphere&>> views) {
  for (auto [entity, extracted] : views)
    commands.entity(entity).insert(GpuAtmosphere{extracted.ground_albedo, extracted.inner_radius,
                                                 extracted.outer_radius, extracted.world_to_atmosphere});
}

}  // namespace kelvo::lit_renderer
