/*
 * Decides whether a system's body must change threads, and blocks the caller on a shared
 * completion record until it has run there.
 */
#include "main_thread_route.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"

namespace fw::detail {

std::optional<MainThreadExecutor> main_thread_route(System& sys, const World& world) {
  if (!sys.meta().main_thread_only) return std::nullopt;
  const MainThreadExecutor* executor = world.get_resource<MainThreadExecutor>();
  // The owner gets no route: waiting for a body posted to itself would block the thread that has
  // to run it.
  if (!executor || executor->is_owner_thread()) return std::nullopt;
  return *executor;
}

void run_through(MainThreadExecutor& executor, UniqueFunction<void()> body) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  // The closure owns its completion record, so waking this thread never
  // touches a frame that has already returned.
  auto done = std::make_shared<Done>();
  executor.spawn([done, body = std::move(body)]() mutable {
    std::exception_ptr error;
    try {
      body();
    } catch (...) {
      // Held rather than let out, because done must be set even when the body throws, or the
      // caller would wait forever.
      error = std::current_exception();
    }
    {
      std::lock_guard lock(done->mutex);
      done->error = error;
      done->done = true;
    }
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  // The predicate also covers a body that ended before this wait began.
  done->cv.wait(lock, [&] { return done->done; });
  if (done->error) std::rethrow_exception(done->error);
}

}  // namespace fw::detail
