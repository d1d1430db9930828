#include "kelvo/render/core/render_graph.hpp"

#include <tuple>
#include <vector>

#include "fw/ecs/query.hpp"
#include "kelvo/render/core/gpu_readback.hpp"
#include "kelvo/render/core/screenshot.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "render_frame_queries.hpp"

namespace kelvo::render {

fw::Schedule render_graph_schedule() {
  fw::Schedule s(fw::label<RenderGraph>());
  s.configure_sets(fw::chain_sets(RenderGraphSystems::Begin, RenderGraphSystems::Render, RenderGraphSystems::Submit,
                                  RenderGraphSystems::Finish));
  return s;
}

void render_system(fw::World& world) {
  RenderCameraQuery cameras(world);
  RenderWindowQuery windows(world);
  render_frame(world, cameras, windows);
}

void render_frame(fw::World& world, RenderCameraQuery& camera_state, RenderWindowQuery& window_state) {
  world.schedule_scope(fw::label<RenderGraph>(), [](fw::World& w, fw::Schedule& s) { s.run(w); });

  const RenderDevice& device = world.resource<RenderDevice>();
  const RenderQueue& queue = world.resource<RenderQueue>();
  gpu_api::CommandEncoder encoder = device.device.create_command_encoder("");
  screenshot::submit_screenshot_commands(world, encoder);
  gpu_readback::submit_readback_commands(world, encoder);
  queue.queue.submit(std::move(encoder).finish());

  // Windows a pass drew into this frame, from the cameras targeting them.
  std::vector<fw::Entity> drawn;
  {
    camera_state.update_archetypes(world);
    fw::Query<std::tuple<const ViewTarget&, const ExtractedCamera&>> cameras(world, camera_state, {},
                                                                            world.change_tick());
    for (auto [target, camera] : cameras) {
      if (!camera.target || camera.target->kind != NormalizedRenderTarget::Kind::Window) continue;
      if (!target.out_texture || target.out_texture->first_use->load()) continue;
      drawn.push_back(camera.target->window);
    }
  }
  world.increment_change_tick();
  window_state.update_archetypes(world);
  fw::Query<std::tuple<fw::Entity, fw::Mut<ExtractedWindow>>> windows(world, window_state, world.last_change_tick(),
                                                                      world.change_tick());
  for (auto [entity, window] : windows) {
    bool received = false;
    for (fw::Entity d : drawn)
      if (d == entity) {
        received = true;
        break;
      }
    if (!received) received = window->needs_initial_present;
    if (!received) continue;
    ExtractedWindow& w = window.write();
    if (auto texture = std::exchange(*w.swap_chain_texture, std::nullopt)) queue.queue.present(std::move(*texture));
    w.needs_initial_present = false;
  }

  screenshot::collect_screenshots(world);
}

}  // namespace kelvo::render
