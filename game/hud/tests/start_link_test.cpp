/*
 * Runs start_hud_link against a fake host and follows one message out, one command in and the
 * bridge's reply; g_outbox is set once per process and never cleared, so the test gets its link
 * from the first successful start.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake_host.hpp"
#include "kelvo/game/hud/bridge.hpp"
#include "kelvo/game/hud/link.hpp"

namespace kelvo::game::hud {
namespace {

// The whole process-wide path: environment, outbox, link thread, inbox,
// bridge replying through send_to_hud.
TEST(HudLinkFromEnvironment, token_then_messages_both_ways) {
  testing::FakeHost host;
  const std::string token = "A0b1C2d3E4f5A6b7C8d9E0f1A2b3C4d5";
  ::setenv("KELVO_HUD_PORT", fmt::format("+{}", host.port()).c_str(), 1);
  ::setenv("KELVO_HUD_TOKEN", token.c_str(), 1);
  std::optional<HudInbox> inbox = start_hud_link();
  ::unsetenv("KELVO_HUD_TOKEN");
  ASSERT_TRUE(inbox.has_value());
  ASSERT_TRUE(host.accept());
  EXPECT_EQ(host.read_line(), token);

  send_to_hud("state", JsonValue(JsonValue::Object{{"z", JsonValue(1u)}, {"a", JsonValue(0.1f)}}));
  // 0.1f is not exactly 0.1, and its digits show once it is written as a double. Keys are sorted.
  EXPECT_EQ(host.read_line(), R"(["state",{"a":0.10000000149011612,"z":1}])");

  ASSERT_TRUE(host.write("[\"init\"]\n"));
  BridgeFrame frame;  // replies go through send_to_hud
  std::size_t taken = 0;
  // The command arrives on another thread, so the queue is polled for up to about 10 seconds.
  for (int i = 0; i < 2000 && taken == 0; ++i) {
    taken = apply_hud_commands(*inbox, frame);
    if (taken == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(taken, 1u);
  // This frame has no text callbacks, so the catalog falls back to an empty array and an empty
  // object.
  EXPECT_EQ(host.read_line(), R"(["catalog",["[]","{}"]])");

  host.close();
}

}  // namespace
}  // namespace kelvo::game::hud
