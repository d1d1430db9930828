#pragma once
// Main-thread-only systems of a schedule that runs on another thread. A
// world that holds a MainThreadExecutor names the thread such systems belong
// to (the executor's owner); when a schedule of that world runs elsewhere
// (the render world on the render thread), the body is posted to the
// executor and the calling thread waits until the owner has run it. The
// owner must tick the executor meanwhile (the render hand-over waits in a
// scope that does), or the caller waits forever.

#include <optional>

#include "fw/core/main_thread_executor.hpp"
#include "fw/core/unique_function.hpp"

namespace fw {
class System;
class World;
}  // namespace fw

namespace fw::detail {

// The executor `sys` must run through when called on this thread: the
// world's MainThreadExecutor when the system is main-thread-only and this
// thread is not the executor's owner; nothing otherwise.
std::optional<MainThreadExecutor> main_thread_route(System& sys, const World& world);

// Runs `body` on the executor's owner thread and waits for it; what the body
// threw is rethrown here.
void run_through(MainThreadExecutor& executor, UniqueFunction<void()> body);

}  // namespace fw::detail
