#pragma once
// The render world's cluster extraction for CPU clustering: every camera
// with the framework's Clusters gets, on its render-world counterpart, the
// element list of its CPU assignment (ExtractedClusterableObjects) and its
// ExtractedClusterConfig; an inactive camera loses both; a camera whose
// clusters are in GPU mode is skipped with an error. The global cluster
// settings are copied over each frame.
//
// Failure: a camera whose counterpart is not in the render world stops with
// "Clusters entity wasn't synced.".

#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/scene/clustered_decal.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/light_probe.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/lit_renderer/lights/cluster_bindings.hpp"
#include "kelvo/lit_renderer/lights/cluster_config.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* CLUSTERS_ENTITY_NOT_SYNCED = "Clusters entity wasn't synced.";

// The element list as a render-world component.
struct ViewClusterableObjects {
  ExtractedClusterableObjects elements;
};

using ClusterCameraQuery = fw::Query<std::tuple<const fw::SubEntity&, const fw::Clusters&, const fw::Camera&>>;
using ClusterableObjectQuery =
    fw::Query<std::tuple<fw::Option<const fw::SubEntity&>, fw::Has<fw::PointLight>, fw::Has<fw::SpotLight>,
                         fw::Has<fw::RectLight>, fw::Has<fw::ClusteredDecal>, fw::Has<fw::EnvironmentMapLight>,
                         fw::Has<fw::IrradianceVolume>>>;

void extract_clusters(fw::Commands commands, fw::Extract<ClusterCameraQuery> cameras,
                      fw::Extract<ClusterableObjectQuery> objects,
                      fw::Extract<fw::Option<fw::Res<fw::GlobalClusterSettings>>> settings,
                      fw::Query<fw::Entity> render_entities);

}  // namespace kelvo::lit_renderer
