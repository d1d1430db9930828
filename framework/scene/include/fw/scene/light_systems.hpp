#pragma once
// The main world's light systems, in PostUpdate after transform propagation
// and the camera frusta (numbers in framework/scene/LIGHTS.md):
//  - UpdateDirectionalLightCascades: per shadow-casting directional light
//    and active camera, one orthographic cascade per cascade bound, holding
//    that bound's slice of the camera frustum (with the overlap),
//    texel-snapped so the shadow does not shimmer as the camera moves;
//  - UpdateLightFrusta: the cube-map frusta of point lights, the frustum of
//    spot lights and the cascade frusta of directional lights;
//  - CheckLightVisibility (after the cameras' visibility check): a point or
//    spot light whose range sphere no camera sees is not visible; each
//    light's shadow casters per face, spot view or cascade;
//  - AssignLightsToClusters: the CPU cluster assignment of every camera
//    with a ClusterConfig (fw/scene/cluster.hpp): visible point, spot and
//    rectangle lights by their range, and, when GlobalClusterSettings says
//    the lists are storage buffers, visible reflection probes, irradiance
//    volumes and clustered decals by the bounding sphere of their box.
//
// Shadow casters are entities with an Aabb and a GlobalTransform, visible
// in the hierarchy, without NotShadowCaster, on a layer of the light.

#include <cstdint>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/projection.hpp"

namespace fw {

enum class LightSystems {
  UpdateDirectionalLightCascades,
  UpdateLightFrusta,
  CheckLightVisibility,
  AssignLightsToClusters,
};

// The cascades of one directional light seen from one camera. Cascade i
// covers view depths [near_i, bounds[i]] with near_0 = minimum_distance and
// near_i = bounds[i-1] (1 - overlap). Empty for a custom projection.
std::vector<Cascade> build_directional_light_cascades(const CascadeShadowConfig& config,
                                                      const Mat4& world_from_camera, const Projection& projection,
                                                      const Affine3A& light_transform,
                                                      std::uint32_t shadow_map_size);

// Adds the light systems, the shadow-map size resources and the global
// cluster settings. ScenePlugin adds it.
class LightPlugin : public Plugin {
public:
  void build(App& app) override;
};

}  // namespace fw
