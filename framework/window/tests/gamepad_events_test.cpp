#include <gtest/gtest.h>

#include "fw/app.hpp"
#include "fw/input.hpp"
#include "fw/window.hpp"

namespace {

// A backend's controller events become one gamepad entity per device, with
// its buttons and axes; a disconnect takes the Gamepad away, a reconnect of
// the same device brings it back on the same entity.
TEST(GamepadEvents, backend_devices_become_gamepad_entities) {
  fw::App app;
  auto backend = std::make_shared<fw::HeadlessBackend>();
  app.insert_resource(fw::WindowBackendResource{backend});
  app.add_plugins(fw::InputPlugin{}, fw::GamepadPlugin{}, fw::WindowPlugin{});
  using namespace fw::backend_event;
  backend->post(GamepadConnected{7, "Pad", 0x045e, std::nullopt});
  backend->post(GamepadButtonChanged{7, fw::GamepadButton::of(fw::GamepadButtonKind::South), 1.0f});
  backend->post(GamepadAxisChanged{7, fw::GamepadAxis::of(fw::GamepadAxisKind::LeftStickX), -0.5f});
  backend->post(GamepadButtonChanged{99, fw::GamepadButton::of(fw::GamepadButtonKind::East), 1.0f});  // unknown device
  app.update();
  const auto& devices = app.world().resource<fw::GamepadDevices>().entities;
  ASSERT_EQ(devices.size(), 1u);
  const fw::Entity pad = devices.at(7);
  const fw::Gamepad* g = app.world().get<fw::Gamepad>(pad);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->name, "Pad");
  EXPECT_EQ(g->vendor_id, std::optional<std::uint16_t>(0x045e));
  EXPECT_TRUE(g->pressed(fw::GamepadButton::of(fw::GamepadButtonKind::South)));
  EXPECT_EQ(g->left_stick().x, -0.5f);

  backend->post(GamepadDisconnected{7});
  app.update();
  EXPECT_EQ(app.world().get<fw::Gamepad>(pad), nullptr);
  backend->post(GamepadConnected{7, "Pad", std::nullopt, std::nullopt});
  app.update();
  EXPECT_NE(app.world().get<fw::Gamepad>(pad), nullptr);
  EXPECT_EQ(app.world().resource<fw::GamepadDevices>().entities.at(7), pad);
}

}  // namespace
