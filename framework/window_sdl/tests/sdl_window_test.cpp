// The SDL back end on a real X server: the test starts its own Xvfb (from
// Debian's xvfb package), points DISPLAY at it and drives the window with
// SDL's own event queue.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "fw/app.hpp"
#include "fw/input.hpp"
#include "fw/testing/xvfb.hpp"
#include "fw/window.hpp"
#include "fw/window_sdl/sdl_backend.hpp"

namespace {

using fw::testing::Xvfb;

// Runs a query over the world for the entity marked PrimaryWindow. With no match the result is
// Entity::PLACEHOLDER; with several, the last one visited wins.
fw::Entity primary(fw::App& app) {
  auto q = app.world().query<fw::Entity, fw::With<fw::PrimaryWindow>>();
  fw::Query<fw::Entity, fw::With<fw::PrimaryWindow>> pq(app.world(), q, app.world().last_change_tick(),
                                                       app.world().change_tick());
  fw::Entity out = fw::Entity::PLACEHOLDER;
  pq.for_each([&](fw::Entity e) { out = e; });
  return out;
}

TEST(SdlBackend, without_a_display_the_plugin_stays_headless) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because the pointer from getenv may no longer be valid once the environment changes.
  const std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // Both variables are gone, so the factory returns before it starts SDL.
  EXPECT_EQ(fw::desktop_window_backend(), nullptr);
  fw::App app;
  fw::WindowPlugin wp;
  wp.backend_factory = &fw::desktop_window_backend;
  app.add_plugins(fw::InputPlugin{}, wp);
  // A factory that returns none must leave the plugin with its headless back end, not with a
  // missing one.
  EXPECT_NE(std::dynamic_pointer_cast<fw::HeadlessBackend>(app.world().resource<fw::WindowBackendResource>().backend),
            nullptr);
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

TEST(SdlBackend, under_xvfb_a_window_opens_takes_keys_and_resizes_and_closes_cleanly) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start (Debian package xvfb)";
  // Has to come before the plugin is added, since desktop_window_backend reads DISPLAY to decide
  // whether to start SDL.
  x.make_current();
  std::uint32_t sdl_id = 0;
  {
    fw::App app;
    fw::WindowPlugin wp;
    wp.backend_factory = &fw::desktop_window_backend;
    fw::Window window_settings;
    window_settings.title = "Kelvo window test";
    wp.primary_window = window_settings;
    app.add_plugins(fw::InputPlugin{}, wp);
    // A null result here means that the plugin fell back to another back end.
    auto sdl = std::dynamic_pointer_cast<fw::SdlBackend>(app.world().resource<fw::WindowBackendResource>().backend);
    ASSERT_NE(sdl, nullptr);
    app.update();
    const fw::Entity window = primary(app);
    sdl_id = sdl->sdl_window_id(window);
    ASSERT_NE(sdl_id, 0u);
    SDL_Window* native = SDL_GetWindowFromID(sdl_id);
    ASSERT_NE(native, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(native), "Kelvo window test");
    const auto* raw = app.world().get<fw::RawHandleWrapper>(window);
    ASSERT_NE(raw, nullptr);
    // Shows that handles_of took its X11 branch; its fallback would have stored a headless handle.
    EXPECT_TRUE(std::holds_alternative<fw::RawWindowHandleXlib>(raw->handles->lock().unwrap()->window));

    // A key press through SDL's own queue reaches ButtonInput.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    // Without a known window id pump_events would drop the key. The zeroed struct also leaves
    // `repeat` at 0, which is needed for the press to count.
    key.key.windowID = sdl_id;
    key.key.state = SDL_PRESSED;
    key.key.keysym.scancode = SDL_SCANCODE_W;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    app.update();
    EXPECT_TRUE(app.world().resource<fw::ButtonInput<fw::KeyCode>>().pressed(fw::KeyCode::KeyW));

    // A resize reaches the record and the messages.
    SDL_Event resize{};
    resize.type = SDL_WINDOWEVENT;
    resize.window.windowID = sdl_id;
    resize.window.event = SDL_WINDOWEVENT_RESIZED;
    // The native window is not resized, only the event says 800 x 600. pump_events scales these
    // points by the window's current pixel ratio, so the pixel sizes expected below hold for a
    // ratio of 1.
    resize.window.data1 = 800;
    resize.window.data2 = 600;
    ASSERT_EQ(SDL_PushEvent(&resize), 1);
    fw::MessageCursor<fw::WindowResized> cursor;
    app.update();
    const fw::Window* record = app.world().get<fw::Window>(window);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->physical_width(), 800u);
    EXPECT_EQ(record->physical_height(), 600u);
    bool resized = false;
    for (const auto& m : cursor.read(app.world().resource<fw::Messages<fw::WindowResized>>()))
      resized = resized || (m.window == window && m.width == 800.0f);
    EXPECT_TRUE(resized);

    // The close button: the entity goes, the app exits, the native window is destroyed.
    SDL_Event close_ev{};
    close_ev.type = SDL_WINDOWEVENT;
    close_ev.window.windowID = sdl_id;
    close_ev.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&close_ev), 1);
    app.update();
    app.update();
    EXPECT_EQ(app.world().get<fw::Window>(window), nullptr);
    EXPECT_EQ(app.should_exit(), fw::AppExit::Success);
    // Checked while the app and `sdl` are still alive, so the window must have gone through
    // close_window and not through the back end's destructor.
    EXPECT_EQ(SDL_GetWindowFromID(sdl_id), nullptr);
  }
}

}  // namespace
