#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::render_app;
using testing::render_world;

class Presentation : public ::testing::Test {
protected:
  void SetUp() override {
    app.update();  // Ready
    surface.emplace(std::move(*instance().create_surface_unsafe(gpu_core::SurfaceTarget{gpu_core::SurfaceTarget::Kind::Window, 7})));
    gpu_core::SurfaceConfiguration config;
    config.width = 8;
    config.height = 8;
    surface->configure(render().resource<RenderDevice>().device, config);
  }
  fw::World& render() { return render_world(app); }
  const gpu_api::Instance& instance() { return render().resource<RenderInstance>().instance; }
  std::uint64_t presented() { return instance().core().surface_presented_count(surface->id()); }

  gpu_api::SurfaceTexture acquire() {
    auto r = surface->get_current_texture_view();
    auto* ok = std::get_if<gpu_api::SurfaceAcquireSuccess>(&r);
    if (!ok) fw::fatal("no surface texture");
    return std::move(ok->texture);
  }
  fw::Entity window(bool with_texture, bool initial) {
    ExtractedWindow w;
    if (with_texture) w.swap_chain_texture->emplace(acquire());
    w.needs_initial_present = initial;
    return render().spawn(std::move(w)).id();
  }
  ViewTarget view_target(std::optional<bool> output_first_use) {
    auto tex = [&](const char* label) {
      return cache.get(render().resource<RenderDevice>(),
                       gpu_api::TextureDescriptor{.label = label,
                                                  .size = {1, 1, 1},
                                                  .format = gpu_core::TextureFormat::Rgba8Unorm,
                                                  .usage = gpu_core::texture_usage::RENDER_ATTACHMENT});
    };
    ViewTarget t(ColorAttachment(tex("a"), std::nullopt, std::nullopt, std::nullopt),
                 ColorAttachment(tex("b"), std::nullopt, std::nullopt, std::nullopt));
    if (output_first_use) {
      t.out_texture = ViewTarget::OutputTexture{};
      t.out_texture->first_use->store(*output_first_use);
    }
    return t;
  }
  void camera(fw::Entity target_window, std::optional<bool> output_first_use) {
    render().spawn(view_target(output_first_use),
                   ExtractedCamera{NormalizedRenderTarget{NormalizedRenderTarget::Kind::Window, target_window}});
  }
  const ExtractedWindow& record(fw::Entity w) { return *render().get<ExtractedWindow>(w); }

  fw::App app = render_app();
  std::optional<gpu_api::Surface> surface;
  TextureCache cache;
};

TEST_F(Presentation, a_new_window_presents_once_without_cameras) {
  const fw::Entity w = window(true, true);
  render_system(render());
  EXPECT_EQ(presented(), 1u);
  EXPECT_FALSE(record(w).needs_initial_present);
  EXPECT_FALSE(record(w).swap_chain_texture->has_value());
  record(w).swap_chain_texture->emplace(acquire());
  render_system(render());
  EXPECT_EQ(presented(), 1u);
  EXPECT_TRUE(record(w).swap_chain_texture->has_value());  // kept for the window code
}

TEST_F(Presentation, two_cameras_into_one_window_present_once) {
  const fw::Entity w = window(true, false);
  camera(w, false);
  camera(w, false);
  render_system(render());
  EXPECT_EQ(presented(), 1u);
}

TEST_F(Presentation, cameras_without_output_or_without_a_pass_do_not_present) {
  const fw::Entity w = window(true, false);
  camera(w, std::nullopt);  // renders into an image
  camera(w, true);          // no pass took the output this frame
  render_system(render());
  EXPECT_EQ(presented(), 0u);
  EXPECT_TRUE(record(w).swap_chain_texture->has_value());
}

TEST_F(Presentation, a_missing_texture_still_clears_the_initial_flag) {
  const fw::Entity w = window(false, true);
  render_system(render());
  EXPECT_EQ(presented(), 0u);
  EXPECT_FALSE(record(w).needs_initial_present);
}

TEST_F(Presentation, the_scheduled_render_system_sees_windows_and_cameras_made_after_its_first_frames) {
  app.update();  // the frame system keeps its queries from here on
  const fw::Entity w = window(true, false);
  camera(w, false);
  app.update();
  EXPECT_EQ(presented(), 1u);
  EXPECT_FALSE(record(w).swap_chain_texture->has_value());
}

}  // namespace
}  // namespace kelvo::render
