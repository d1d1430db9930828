/*
 * Checks path hashing, history trimming, store order and deferred recording. The first three tests
 * call the types directly. The last one runs an app whose system records through the `Diagnostics`
 * parameter, then reads the store after two updates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/diagnostic/diagnostics.hpp"
#include "fw/diagnostic/diagnostics_plugin.hpp"

namespace {

TEST(DiagnosticPath, hashes_its_text_with_fnv1a_64) {
  struct Case {
    std::string text;
    std::uint64_t hash;
  };
  // With no bytes to mix in, the empty text yields the FNV-1a offset basis, which a
  // default-constructed path holds too.
  const std::vector<Case> cases = {
      {"", 0xcbf29ce484222325ull},
      {"a", 0xaf63dc4c8601ec8cull},
      {"foobar", 0x85944171f73967e8ull},
  };
  for (const auto& c : cases) {
    const fw::DiagnosticPath p(c.text);
    EXPECT_EQ(p.as_str(), c.text);
    EXPECT_EQ(p.hash(), c.hash) << c.text;
  }
  EXPECT_EQ(fw::DiagnosticPath::from_components("render", "a", "elapsed_cpu").as_str(), "render/a/elapsed_cpu");
  // Equality compares hash and text, so how a path was built does not matter.
  EXPECT_EQ(fw::DiagnosticPath("x"), fw::DiagnosticPath::from_components("x"));
}

TEST(Diagnostic, keeps_the_newest_120_measurements) {
  fw::Diagnostic d(fw::DiagnosticPath("fps"), "ms");
  EXPECT_FALSE(d.measurement().has_value());
  // Values 0 to 129 go in; the last ten appends each drop the oldest, 0 to 9, leaving 10 to 129.
  for (int i = 0; i < 130; ++i) d.add_measurement({fw::Instant::from_raw_nanos(i), double(i)});
  ASSERT_EQ(d.history().size(), 120u);
  EXPECT_EQ(d.history().front().value, 10.0);
  EXPECT_EQ(*d.value(), 129.0);
  // Shrinking drops from the front at once, leaving 127, 128 and 129.
  d.with_max_history_length(3);
  ASSERT_EQ(d.history().size(), 3u);
  EXPECT_EQ(d.history().front().value, 127.0);
}

TEST(DiagnosticsStore, iterates_in_insertion_order_and_replaces_in_place) {
  fw::DiagnosticsStore store;
  for (const char* name : {"c", "a", "b"}) store.add(fw::Diagnostic(fw::DiagnosticPath(name)));
  // The path is already present, so the new diagnostic takes over the second position instead of
  // moving to the end.
  store.add(fw::Diagnostic(fw::DiagnosticPath("a"), "ms"));
  std::vector<std::string> order;
  for (const auto& [path, d] : store) order.push_back(path.as_str() + ":" + d.suffix());
  EXPECT_EQ(order, (std::vector<std::string>{"c:", "a:ms", "b:"}));

  store.add_measurement(fw::DiagnosticPath("a"), {fw::Instant::from_raw_nanos(5), 2.5});
  // An unregistered path is ignored and gets no entry, hence the null lookup below.
  store.add_measurement(fw::DiagnosticPath("missing"), {fw::Instant::from_raw_nanos(5), 1.0});
  EXPECT_EQ(store.get_measurement(fw::DiagnosticPath("a"))->value, 2.5);
  EXPECT_EQ(store.get(fw::DiagnosticPath("missing")), nullptr);
  // Disabling keeps the stored 2.5 but blocks both directions: 9.0 is not appended, and
  // get_measurement returns nothing.
  store.get_mut(fw::DiagnosticPath("a"))->is_enabled = false;
  store.add_measurement(fw::DiagnosticPath("a"), {fw::Instant::from_raw_nanos(6), 9.0});
  EXPECT_EQ(store.get(fw::DiagnosticPath("a"))->history().size(), 1u);
  EXPECT_FALSE(store.get_measurement(fw::DiagnosticPath("a")).has_value());
}

struct Frames {};

TEST(Diagnostics, measurements_reach_the_store_at_the_sync_point) {
  fw::App app;
  app.add_plugins(fw::DiagnosticsPlugin{});
  fw::register_diagnostic(app, fw::Diagnostic(fw::DiagnosticPath("frames")));
  fw::register_diagnostic(app, fw::Diagnostic(fw::DiagnosticPath("off")));
  app.world().resource_mut<fw::DiagnosticsStore>().write().get_mut(fw::DiagnosticPath("off"))->is_enabled = false;
  // Counts how often a value function runs, which also supplies the recorded values: 1, then 2.
  int calls = 0;
  app.add_systems(fw::Update{}, fw::system("measure", [&calls](fw::Diagnostics diagnostics) {
                    diagnostics.add_measurement(fw::DiagnosticPath("frames"), [&] { return ++calls; });
                    diagnostics.add_measurement(fw::DiagnosticPath("off"), [&] { return ++calls + 100; });
                    diagnostics.add_measurement(fw::DiagnosticPath("unknown"), [&] { return ++calls + 200; });
                  }));
  app.update();
  app.update();
  const fw::DiagnosticsStore& store = app.world().resource<fw::DiagnosticsStore>();
  // Only the enabled, registered diagnostic computes and keeps its values.
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(store.get(fw::DiagnosticPath("frames"))->history().size(), 2u);
  // The second update's value is the newest; a call for "off" or "unknown" would have pushed the
  // counter further.
  EXPECT_EQ(*store.get(fw::DiagnosticPath("frames"))->value(), 2.0);
  EXPECT_TRUE(store.get(fw::DiagnosticPath("off"))->history().empty());
  EXPECT_EQ(store.size(), 2u);
}

}  // namespace
