/*
 * Checks when render_system presents a window's swap-chain texture and when it holds on to it. The
 * fixture configures a surface on a headless render app, spawns ExtractedWindow records with
 * textures acquired from it, and imitates a pass by spending the record's first-use flag. Each
 * test then runs the render system, directly or through app.update, and compares the surface's
 * present count with what is left in the record.
 */
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "kelvo/render/core/render_graph.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::render_app;
using testing::render_world;

// The surface is declared after the app, so it is destroyed first, while the render world that
// supplied its instance and device still exists.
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

  // Ends the test through fw::fatal if no texture can be had, since an ASSERT macro cannot be used
  // in a function returning a value.
  gpu_api::SurfaceTexture acquire() {
    auto r = surface->get_current_texture_view();
    auto* ok = std::get_if<gpu_api::SurfaceAcquireSuccess>(&r);
    if (!ok) fw::fatal("no surface texture");
    return std::move(ok->texture);
  }
  fw::Entity window(bool with_texture, bool initial) {
    ExtractedWindow w;
    if (with_texture) w.attach_swap_chain_texture(acquire());
    w.awaiting_first_present = initial;
    return render().spawn(std::move(w)).id();
  }
  // What a pass does through the output attachment over the swap-chain
  // view: the attachment holds the record's flag and spends it on first use.
  void write(fw::Entity w) {
    // The copied pointer shares its flag with the record, so render_system sees the change. A
    // second write finds the flag already false and alters nothing.
    std::shared_ptr<std::atomic<bool>> attachment_flag = record(w).swap_chain_first_use;
    attachment_flag->exchange(false);
  }
  const ExtractedWindow& record(fw::Entity w) { return *render().get<ExtractedWindow>(w); }

  fw::App app = render_app();
  std::optional<gpu_api::Surface> surface;
};

TEST_F(Presentation, a_new_window_presents_once_unwritten) {
  const fw::Entity w = window(true, true);
  render_system(render());
  EXPECT_EQ(presented(), 1u);
  EXPECT_FALSE(record(w).awaiting_first_present);
  EXPECT_FALSE(record(w).swap_chain_texture->has_value());
  render().get_mut<ExtractedWindow>(w)->write().attach_swap_chain_texture(acquire());
  render_system(render());
  // The initial flag is spent, so the second texture, also unwritten, is not presented and the
  // count stays at 1.
  EXPECT_EQ(presented(), 1u);
  EXPECT_TRUE(record(w).swap_chain_texture->has_value());  // kept for the window code
}

TEST_F(Presentation, a_written_view_presents_once_however_many_passes_wrote_it) {
  const fw::Entity w = window(true, false);
  write(w);
  write(w);
  render_system(render());
  EXPECT_EQ(presented(), 1u);
  EXPECT_FALSE(record(w).swap_chain_texture->has_value());
}

TEST_F(Presentation, an_unwritten_texture_is_kept_for_a_later_frame) {
  const fw::Entity w = window(true, false);
  render_system(render());
  EXPECT_EQ(presented(), 0u);
  EXPECT_TRUE(record(w).swap_chain_texture->has_value());
  // The same texture is written only now, without a new acquire, which shows that the kept one is
  // still usable.
  write(w);
  render_system(render());
  EXPECT_EQ(presented(), 1u);
}

TEST_F(Presentation, a_missing_texture_still_clears_the_initial_flag) {
  const fw::Entity w = window(false, true);
  // With no texture there is nothing to present, yet the flag must still be cleared.
  render_system(render());
  EXPECT_EQ(presented(), 0u);
  EXPECT_FALSE(record(w).awaiting_first_present);
}

TEST_F(Presentation, the_scheduled_render_system_sees_windows_made_after_its_first_frames) {
  app.update();  // the frame system keeps its queries from here on
  const fw::Entity w = window(true, false);
  write(w);
  app.update();
  EXPECT_EQ(presented(), 1u);
  EXPECT_FALSE(record(w).swap_chain_texture->has_value());
}

}  // namespace
}  // namespace kelvo::render
