/*
 * Forwards an extracted config's dimensions and near and far distances, with the viewport size and
 * projection kind, to the framework's cluster_factors.
 */
#include "kelvo/lit_renderer/lights/cluster_config.hpp"

#include "fw/scene/cluster.hpp"

namespace kelvo::lit_renderer {

fw::Vec4 cluster_factors(const ExtractedClusterConfig& config, float viewport_width, float viewport_height,
                         bool orthographic) noexcept {
  return fw::cluster_factors(config.dimensions, config.near, config.far, viewport_width, viewport_height,
                             orthographic);
}

}  // namespace kelvo::lit_renderer
