/*
 * Runs a whole fw::App with the controls plugin for three updates and follows a key press and a
 * wheel event from the message queue to the Controls component. Messages are written between
 * updates, so the following update is the one that reads them.
 */
#include "kelvo/engine/controls/controls_plugin.hpp"

#include <gtest/gtest.h>

#include "fw/app/main_schedule.hpp"
#include "fw/input/input_plugin.hpp"
#include "fw/input/keyboard.hpp"

namespace kelvo::engine::controls {
namespace {

TEST(SorvikControlsPlugin, installs_input_and_updates_controls_each_frame) {
  fw::App app;
  app.add_plugins(fw::InputPlugin{});
  app.add_plugins(SorvikControlsPlugin{});
  EXPECT_EQ(app.get_added_plugins<fw::InputPlugin>().size(), 1u);  // not added twice
  EXPECT_TRUE(app.is_plugin_added<fw::GamepadPlugin>());
  ASSERT_TRUE(app.world().contains_resource<InputCapture>());
  ASSERT_TRUE(app.world().contains_resource<Suppressed>());

  const fw::Entity window = app.world().spawn(fw::Window{}, fw::PrimaryWindow{}).id();
  const fw::Entity player = app.world().spawn(*Controls::make(ActionBindings::defaults())).id();
  app.update();  // first frame: never stable
  app.world().write_message(fw::KeyboardInput{fw::KeyCode::Space, fw::ButtonState::Pressed, false, window});
  // 80 pixels become the 2 zoom steps expected below, which means 40 pixels per line.
  app.world().write_message(fw::MouseWheel{fw::MouseScrollUnit::Pixel, 0.0f, 80.0f, window});
  app.update();
  const Controls& c = *app.world().get<Controls>(player);
  EXPECT_TRUE(c.action("jump").active);
  EXPECT_EQ(c.action("jump").presses, 1);
  EXPECT_EQ(c.action("zoom").value.y, 2.0f);
  app.update();
  EXPECT_EQ(app.world().get<Controls>(player)->action("zoom").value.y, 0.0f);  // events consumed
  // Space is still held and nothing took the press, so the count neither grows nor resets.
  EXPECT_EQ(app.world().get<Controls>(player)->action("jump").presses, 1);
}

}  // namespace
}  // namespace kelvo::engine::controls
