/*
 * Runs the render graph schedule, submits the screenshot copies and buffer readbacks, presents the
 * windows and then starts reading the screenshots back. The order matters: the copies need what
 * the graph drew and go in before presentation gives the swap chain textures away, and a
 * screenshot buffer is mapped only after the submit that fills it.
 */
#include "kelvo/render/core/render_graph.hpp"

#include <tuple>
#include <vector>

#include "fw/ecs/query.hpp"
#include "kelvo/render/core/gpu_readback.hpp"
#include "kelvo/render/core/screenshot.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/core/window_render.hpp"
#include "render_frame_queries.hpp"

namespace kelvo::render {

fw::Schedule render_graph_schedule() {
  fw::Schedule s(fw::label<RenderGraph>());
  s.configure_sets(fw::chain_sets(RenderGraphSystems::Begin, RenderGraphSystems::Render, RenderGraphSystems::Submit,
                                  RenderGraphSystems::Finish));
  return s;
}

void render_system(fw::World& world) {
  RenderWindowQuery windows(world);
  render_frame(world, windows);
}

void render_frame(fw::World& world, RenderWindowQuery& window_state) {
  world.schedule_scope(fw::label<RenderGraph>(), [](fw::World& w, fw::Schedule& s) { s.run(w); });

  const RenderDevice& device = world.resource<RenderDevice>();
  const RenderQueue& queue = world.resource<RenderQueue>();
  gpu_api::CommandEncoder encoder = device.device.create_command_encoder("");
  encode_screenshot_copies(world, encoder);
  gpu_readback::submit_readback_commands(world, encoder);
  (void)queue.submit(std::move(encoder).finish());

  world.increment_change_tick();
  window_state.update_archetypes(world);
  fw::Query<std::tuple<fw::Entity, fw::Mut<ExtractedWindow>>> windows(world, window_state, world.last_change_tick(),
                                                                      world.change_tick());
  std::uint64_t presented = 0;
  for (auto [entity, window] : windows) {
    (void)entity;
    // A texture no pass wrote stays for a later frame: its contents are
    // undefined, and the window shows its previous image meanwhile.
    if (!window->awaiting_first_present && !window->swap_chain_written()) continue;
    // Taken after the check above, so that a window skipped this frame is not marked as changed.
    ExtractedWindow& w = window.write();
    // The exchange empties the slot, so a texture is presented at most once.
    if (auto texture = std::exchange(*w.swap_chain_texture, std::nullopt)) {
      queue.queue.present(std::move(*texture));
      ++presented;
    }
    // The first present goes out even if no pass drew; from then on the window waits for a written
    // texture.
    w.awaiting_first_present = false;
  }
  // A frame that presented nothing leaves the counters unmarked.
  if (presented != 0)
    if (auto counts = world.get_resource_mut<WindowFrameCounts>()) counts->write().presented += presented;

  start_screenshot_readbacks(world);
  // The frame's last GPU call: a frame mark when the calls are recorded.
  world.resource<RenderDevice>().device.inner()->core().mark_frame_end();
}

}  // namespace kelvo::render
