#pragma once
// A headless primary window for frame tests, and a stand-in pass in the
// render graph that writes every view's output through its attachment while
// `draw` is set (spending the attachment's first use, as a real pass does).

#include <memory>

#include "fw/ecs/system.hpp"
#include "fw/window/window.hpp"
#include "fw/window/window_events.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/view/view_target.hpp"

namespace kelvo::render::testing {

inline fw::RawHandleWrapper headless_handles() {
  return fw::RawHandleWrapper{std::make_shared<fw::Mutex<fw::RawHandles>>(fw::RawHandles{})};
}

inline fw::Entity spawn_headless_primary_window(fw::App& app, std::uint32_t width, std::uint32_t height) {
  app.add_message<fw::WindowResized>();
  fw::Window record;
  record.resolution = fw::WindowResolution(width, height);
  return app.world().spawn(std::move(record), headless_handles(), fw::PrimaryWindow{}).id();
}

inline void add_output_writer(fw::App& app, std::shared_ptr<bool> draw) {
  app.sub_app(fw::RenderApp{}).add_systems(
      RenderGraph{}, fw::SystemConfigs(fw::system("test::write_outputs", [draw](fw::Query<const ViewTarget&> targets) {
                       if (!*draw) return;
                       for (const ViewTarget& t : targets)
                         if (t.output) (void)t.output->get_attachment();
                     })).in_set(RenderGraphSystems::Render));
}

}  // namespace kelvo::render::testing
