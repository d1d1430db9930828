/*
 * Keeps windows in memory in place of a native window system: records, queued events and requested
 * waits share one state behind a lock, which each method here takes. Events enter through post(),
 * possibly from another thread, and leave through pump_events(); wait_for_events() looks at the
 * queue without taking from it.
 */
#include <chrono>
#include <thread>

#include "fw/core/instant.hpp"
#include "fw/window/window_backend.hpp"

namespace fw {

RawHandles HeadlessBackend::create_window(Entity entity, const Window& window) {
  auto s = state_->lock().unwrap();
  s->windows.push_back(Record{entity, window});
  return RawHandles{RawWindowHandleHeadless{}, RawDisplayHandleHeadless{}};
}

// An entity without a record changes nothing.
void HeadlessBackend::update_window(Entity entity, const Window& window) {
  auto s = state_->lock().unwrap();
  for (Record& r : s->windows)
    if (r.entity == entity) r.window = window;
}

void HeadlessBackend::close_window(Entity entity) {
  auto s = state_->lock().unwrap();
  std::erase_if(s->windows, [&](const Record& r) { return r.entity == entity; });
  // Events still queued for a closed window would reach a dead entity.
  std::erase_if(s->queue, [&](const BackendEvent& e) {
    return std::visit(
        [&](const auto& ev) {
          // Event types with no window member stay queued whichever window closes.
          if constexpr (requires { ev.window; }) {
            return ev.window == entity;
          } else {
            return false;
          }
        },
        e);
  });
}

std::vector<BackendEvent> HeadlessBackend::pump_events() {
  // Copy and clear happen under one lock, so an event posted meanwhile stays for the next pump.
  auto s = state_->lock().unwrap();
  std::vector<BackendEvent> out(s->queue.begin(), s->queue.end());
  s->queue.clear();
  return out;
}

bool HeadlessBackend::wait_for_events(Duration timeout, bool wake_on_device) {
  const Instant start = Instant::now();
  bool first = true;
  for (;;) {
    {
      auto s = state_->lock().unwrap();
      // Recorded once per call, not once per polling step.
      if (first) s->waits.push_back(timeout);
      first = false;
      for (const BackendEvent& e : s->queue)
        if (wake_on_device || !is_device_event(e)) return true;
    }
    // The lock is released by now; held through the sleep, it would block post(). A zero timeout
    // still checks the queue once.
    const Duration left = timeout - start.elapsed();
    if (left <= Duration::zero()) return false;
    // Polls in short steps: events come from other threads through post().
    const Duration step = left < Duration::from_millis(1) ? left : Duration::from_millis(1);
    std::this_thread::sleep_for(std::chrono::nanoseconds(step.as_nanos()));
  }
}

void HeadlessBackend::post(BackendEvent e) {
  auto s = state_->lock().unwrap();
  s->queue.push_back(std::move(e));
}

std::vector<HeadlessBackend::Record> HeadlessBackend::windows() const {
  auto s = state_->lock().unwrap();
  return s->windows;
}

std::vector<Duration> HeadlessBackend::waits() const {
  auto s = state_->lock().unwrap();
  return s->waits;
}

}  // namespace fw
