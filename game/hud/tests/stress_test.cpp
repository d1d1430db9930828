/*
 * Drives the HUD command path at two levels. The first test fills a HudInbox by hand through a
 * bounded channel and checks how many messages one apply_hud_commands call takes. The second runs
 * a real HudLink against a FakeHost: a writer thread feeds lines to the link while the test thread
 * drains the inbox, and the catalogs sent back through BridgeFrame::send show how many "init"
 * commands got through.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_host.hpp"
#include "kelvo/game/hud/bridge.hpp"

namespace kelvo::game::hud {
namespace {

TEST(BridgeLimits, ignored_messages_count_toward_the_256_of_a_frame) {
  // Nothing drains the channel while the test fills it, so the capacity has to hold at least 256
  // messages.
  auto [tx, rx] = fw::bounded<JsonValue>(INBOX_CAPACITY);
  HudInbox inbox{std::make_unique<fw::Mutex<fw::Receiver<JsonValue>>>(std::move(rx))};
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(tx.try_send(*parse_json(R"({"init":[]})")));
  ASSERT_TRUE(tx.try_send(*parse_json(R"(["ini"])")));
  int catalogs = 0;
  BridgeFrame frame;
  frame.send = [&](std::string_view, const JsonValue&) { ++catalogs; };
  EXPECT_EQ(apply_hud_commands(inbox, frame), 256u);
  // This valid command waits behind a spent frame: the count stays 0 until the next call, which
  // takes this one message and sends the catalog.
  ASSERT_TRUE(tx.try_send(*parse_json(R"(["init"])")));
  EXPECT_EQ(catalogs, 0);
  EXPECT_EQ(apply_hud_commands(inbox, frame), 1u);
  EXPECT_EQ(catalogs, 1);
  // A closed queue looks like an empty one.
  { auto drop = std::move(tx); }
  EXPECT_EQ(apply_hud_commands(inbox, frame), 0u);
}

// One million malformed lines from the HUD, with a valid "init" after every
// thousandth: the reader and the bridge keep going, and every valid command
// is applied exactly once.
TEST(BridgeStress, a_million_malformed_lines_with_interleaved_valid_commands) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::vector<std::string> malformed = {
      R"({"a":)",
      R"(["init")",
      "[1,2,3]",
      R"({"init":[]})",
      R"(["ini"])",
      R"(["initXXXXXXXXXXXXXXXXXXXXX"])",
      R"(["setSkyClock",[1e400]])",
      "[\"init\xff\"]",
      "[\"\xc0\xaf\"]",
      "99999999999999999999999999999999999999e99999",
      R"(["queueVenueFrontage",[1,[1e999],1,1,[1,300]]])",
      R"(["addMouseLook",[1e308,-1e308]])",
      deep,
      "",
      "\r",
      "[\"init\",]",
      "[\"init\"] [\"init\"]",
      "nul",
      "\"\\ud800\"",
      R"(["setGraphicsOptions",["{\"viewRange\":1e999999}"]])",
  };
  constexpr int MALFORMED = 1'000'000;
  constexpr int EVERY = 1000;
  constexpr int VALID = MALFORMED / EVERY;

  testing::FakeHost host;
  HudLink link(HudEnvironment{.port = host.port(), .token = "ffffffffffffffffffffffffffffffff"});
  // The inbox has to be taken first, because start() is called on the moved link.
  HudInbox inbox = link.take_inbox();
  std::move(link).start();
  ASSERT_TRUE(host.accept());
  ASSERT_EQ(host.read_line(), "ffffffffffffffffffffffffffffffff");

  // Writing needs its own thread so that this one can keep draining the inbox meanwhile. A failed
  // write ends the thread early, and the count then falls short of VALID.
  std::thread writer([&] {
    std::string batch;
    for (int i = 0; i < MALFORMED; ++i) {
      // The 20 entries repeat in turn, so each is sent 50,000 times.
      batch += malformed[static_cast<std::size_t>(i) % malformed.size()];
      batch += '\n';
      if ((i + 1) % EVERY == 0) batch += "[\"init\",[]]\n";
      if (batch.size() > (1 << 16)) {
        if (!host.write(batch)) return;
        batch.clear();
      }
    }
    host.write(batch);
  });

  int catalogs = 0;
  BridgeFrame frame;
  frame.send = [&](std::string_view kind, const JsonValue&) {
    if (kind == "catalog") ++catalogs;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  std::size_t frames = 0;
  // The deadline turns a lost command into a failed count instead of an endless loop.
  while (catalogs < VALID && std::chrono::steady_clock::now() < deadline) {
    if (apply_hud_commands(inbox, frame) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++frames;
  }
  writer.join();
  EXPECT_EQ(catalogs, VALID);
  // Nothing valid is left over, and the link is still open for more.
  EXPECT_EQ(apply_hud_commands(inbox, frame), 0u);
  ASSERT_TRUE(host.write("[\"init\"]\n"));
  // Polls for roughly ten seconds at least, and stops as soon as the extra catalog arrives.
  for (int i = 0; i < 10000 && catalogs == VALID; ++i) {
    apply_hud_commands(inbox, frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(catalogs, VALID + 1);
  EXPECT_GT(frames, 0u);
  host.close();
}

}  // namespace
}  // namespace kelvo::game::hud
