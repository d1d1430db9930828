// The capture log: only awaiting entities get a record, once, and a lock
// poisoned while held is fatal at the next use.

#include "kelvo/render/view/window/screenshot/screenshot_capture_log.hpp"

#include <gtest/gtest.h>

#include "fw/core/fatal.hpp"
#include "fw/testing/fatal.hpp"

namespace kelvo::render::screenshot {
namespace {

TEST(ScreenshotCaptureLog, an_awaiting_entity_gets_one_record_and_then_leaves_awaiting) {
  const ScreenshotCaptureLog log;
  const ScreenshotCaptureLog shared = log;  // the other world's copy
  const fw::Entity a = fw::Entity::from_raw(3, 1), b = fw::Entity::from_raw(4, 1);
  log.await(a);
  EXPECT_TRUE(shared.is_awaiting(a));
  shared.record({b, fw::TextureFormat::Rgba8UnormSrgb, 1, 2, 3});
  EXPECT_FALSE(log.find(b).has_value()) << "not awaited: nothing kept";
  const ScreenshotCaptureRecord first{a, fw::TextureFormat::Bgra8UnormSrgb, 60, 1180, 800};
  shared.record(first);
  EXPECT_EQ(log.find(a), first);
  EXPECT_FALSE(log.is_awaiting(a));
  shared.record({a, fw::TextureFormat::Bgra8UnormSrgb, 61, 1180, 800});
  EXPECT_EQ(log.find(a), first) << "a second capture is not recorded unless put back";
  log.await(a);
  shared.record({a, fw::TextureFormat::Bgra8UnormSrgb, 62, 64, 32});
  EXPECT_EQ(log.find(a)->frame, 62u) << "put back: the newer record replaces the older";
}

TEST(ScreenshotCaptureLog, a_poisoned_lock_stops_the_next_use) {
  const ScreenshotCaptureLog log;
  // A stop while the lock is held poisons it.
  EXPECT_FATAL(
      {
        auto held = log.lock_for_tests().lock().unwrap();
        fw::fatal("stopped while holding the log");
      },
      "stopped while holding the log");
  EXPECT_FATAL(log.record({fw::Entity::from_raw(1, 1), fw::TextureFormat::Rgba8Unorm, 0, 1, 1}),
               "called `Result::unwrap()` on an `Err` value");
}

}  // namespace
}  // namespace kelvo::render::screenshot
