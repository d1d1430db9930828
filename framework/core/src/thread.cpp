/*
 * Runs a callable on a named thread and carries the reason for a failed stop back to whoever joins
 * it. The thread body and the handle share one string: empty means a normal end, anything else is
 * the error join() returns. Dropping or overwriting a handle detaches its thread.
 */
#include "fw/core/thread.hpp"

#include <pthread.h>

#include <system_error>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"

namespace fw {

JoinHandle& JoinHandle::operator=(JoinHandle&& o) noexcept {
  if (this != &o) {
    // Assigning over a joinable std::thread would call std::terminate.
    if (thread_.joinable()) thread_.detach();
    name_ = std::move(o.name_);
    thread_ = std::move(o.thread_);
    stop_ = std::move(o.stop_);
  }
  return *this;
}

JoinHandle::~JoinHandle() {
  if (thread_.joinable()) thread_.detach();
}

void JoinHandle::detach() {
  if (thread_.joinable()) thread_.detach();
}

Expected<void, std::string> JoinHandle::join() {
  if (thread_.joinable()) thread_.join();
  // The text is not cleared, so a repeated join() reports the same error.
  if (stop_ && !stop_->empty()) return unexpected(*stop_);
  return {};
}

JoinHandle spawn_thread(std::string name, UniqueFunction<void()> fn) {
  JoinHandle h;
  h.name_ = name;
  h.stop_ = std::make_shared<std::string>();
  // The body owns its copy of the name and a share of the string, so it can outlive the handle.
  auto body = [name, stop = h.stop_, fn = std::move(fn)]() mutable {
    // Linux keeps 15 bytes of a thread name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    std::string what;
    try {
      fn();
    } catch (const Fatal& f) {
      what = f.what();
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    if (!what.empty()) {
      *stop = what;
      FW_ERROR("fw::thread", "thread '{}' stopped: {}", name, what);
    }
  };
  try {
    h.thread_ = std::thread(std::move(body));
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  return h;
}

}  // namespace fw
