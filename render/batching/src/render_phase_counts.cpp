#include "kelvo/render/batching/render_phase_counts.hpp"

#include "fw/ecs/schedule.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render {

void publish_render_phase_counts(fw::Res<RenderPhaseCounts> counts, fw::Option<fw::Res<CpuInstanceBuffer>> cpu) {
  RenderPhaseCounts::Counts& c = *counts->counts;
  c.cpu_batching = static_cast<bool>(cpu);
  c.views = c.pending_views.exchange(0);
  c.batches = c.pending_batches.exchange(0);
}

void count_phase_map(fw::SubApp& render_app) {
  fw::World& world = render_app.world();
  if (!world.contains_resource<RenderPhaseCounts>()) {
    world.insert_resource(RenderPhaseCounts{});
    render_app.add_systems(Render{}, fw::SystemConfigs(fw::sys<&publish_render_phase_counts>).in_set(RenderSystems::Cleanup));
  }
  world.resource<RenderPhaseCounts>().counts->phase_maps++;
}

}  // namespace kelvo::render
