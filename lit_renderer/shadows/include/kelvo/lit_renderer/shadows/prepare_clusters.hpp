#pragma once
// Render world, PrepareResources: each view's cluster element list packed
// into its two cluster buffers (uniform or storage form, as the clustered
// light list) against this frame's clustered light indices and the view's
// gathered light probes (a probe the view did not keep is left out), uploaded, and
// put on the view as ViewClusterBuffers, replacing last frame's.

#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "kelvo/lit_renderer/cluster/view_cluster_buffers.hpp"
#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"
#include "kelvo/lit_renderer/lights/cluster_config.hpp"
#include "kelvo/lit_renderer/lights/extract_clusters.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/lit_renderer/view_counts/lit_view_counts.hpp"

namespace kelvo::lit_renderer {

// The packed lists and counters of a view, kept beside its buffers.
struct ViewClusterCounts {
  std::size_t indices = 0;
  std::size_t clusters = 0;
};

// The packed form of one view's list as ViewClusterBuffers ready to upload.
ViewClusterBuffers cluster_buffers_of(const ViewClusterBindings& packed);

// Counts the views it gives cluster buffers into LitViewCounts when that
// resource exists.
void prepare_clusters(fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                      fw::Res<GlobalClusterableObjectMeta> global_light_meta,
                      fw::Option<fw::Res<LightRenderSummary>> summary, fw::Option<fw::Res<LitViewCounts>> view_counts,
                      fw::Query<std::tuple<fw::Entity, const ViewClusterableObjects&,
                                           fw::Option<const ExtractedClusterConfig&>,
                                           fw::Option<const RenderViewEnvironmentMaps&>,
                                           fw::Option<const RenderViewIrradianceVolumes&>>>
                          views);

}  // namespace kelvo::lit_renderer
