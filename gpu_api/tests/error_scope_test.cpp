/*
 * Tests the stack of error scopes that each thread has on a device's error sink, and the handler
 * that receives what no scope takes. A pushed scope keeps the first error that matches its filter
 * until it is popped, either by the handle or when the handle is destroyed. Pops must name the top
 * level of the calling thread's stack, otherwise they are fatal. The last tests check how nested
 * causes are laid out as text.
 */
#include <thread>

#include "fixture.hpp"

namespace kelvo::gpu_api::testing {
namespace {

using ErrorScopes = ApiTest;

TEST_F(ErrorScopes, scope_keeps_the_first_of_two_errors) {
  auto scope = device().push_error_scope(ErrorScopeFilter::Validation);
  // The faults sit on two different entry points, so the order of the two calls below decides
  // which error is first, not the order of injection.
  core().inject_fault("device_create_buffer", gpu_core::validation_error("first"));
  core().inject_fault("device_create_sampler", gpu_core::validation_error("second"));
  (void)buffer(16, gpu_core::buffer_usage::COPY_DST);
  (void)device().create_sampler({});
  auto e = std::move(scope).pop().poll();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text(), "Validation Error\n\nCaused by:\n  In Device::create_buffer\n    first\n");
  EXPECT_EQ(e->source->operation, std::string("Device::create_buffer"));
}

TEST_F(ErrorScopes, nested_scopes_pop_in_reverse_order_only) {
  // Goes under the handle API to the sink, where a scope is the index returned by its push and the
  // caller has to name that index when popping.
  auto& sink = *device().error_sink();
  EXPECT_EQ(sink.push_error_scope(ErrorScopeFilter::Validation), 0u);
  EXPECT_EQ(sink.push_error_scope(ErrorScopeFilter::Validation), 1u);
  EXPECT_EQ(sink.push_error_scope(ErrorScopeFilter::Validation), 2u);
  // Level 2 is on top, so naming 1 is a mismatch. The refused pop must leave the stack as it was,
  // or the pops of 2, 1 and 0 that follow would fail.
  EXPECT_FATAL((void)sink.pop_error_scope(1), "Mismatched pop_error_scope call: error scopes must be popped in reverse order.");
  (void)sink.pop_error_scope(2);
  (void)sink.pop_error_scope(1);
  (void)sink.pop_error_scope(0);
  EXPECT_FATAL((void)sink.pop_error_scope(0),
               "Mismatched pop_error_scope call: no error scope for this thread. Error scopes are thread-local.");
}

TEST_F(ErrorScopes, popping_on_a_thread_that_never_pushed_is_fatal) {
  // This thread does have a level 0, so the pop below can fail only because the other thread's
  // stack is a separate one.
  auto scope = device().push_error_scope(ErrorScopeFilter::Validation);
  std::string message;
  std::thread t([&] {
    // The exception has to be caught inside the thread: one that leaves a thread's function ends
    // the process. The text is compared after the join.
    try {
      (void)device().error_sink()->pop_error_scope(0);
    } catch (const fw::Fatal& f) {
      message = f.message();
    }
  });
  t.join();
  EXPECT_EQ(message, "Mismatched pop_error_scope call: no error scope for this thread. Error scopes are thread-local.");
}

TEST_F(ErrorScopes, dropped_handle_pops_once_and_discards) {
  auto seen = install_recording_handler();
  {
    auto scope = device().push_error_scope(ErrorScopeFilter::Validation);
    core().inject_fault("device_create_buffer", gpu_core::validation_error("kept by the scope"));
    (void)buffer(16, gpu_core::buffer_usage::COPY_DST);
  }
  EXPECT_TRUE(seen->empty());
  // The scope is gone: the next error reaches the handler.
  core().inject_fault("device_create_buffer", gpu_core::validation_error("after"));
  (void)buffer(16, gpu_core::buffer_usage::COPY_DST);
  EXPECT_EQ(seen->size(), 1u);
  // Popped first, then dropped: only one pop happens.
  auto outer = device().push_error_scope(ErrorScopeFilter::Validation);
  {
    // If the destructor popped again after the explicit pop, it would hit the outer level, and the
    // outer pop after this block would be fatal.
    auto inner = device().push_error_scope(ErrorScopeFilter::Validation);
    (void)std::move(inner).pop().poll();
  }
  (void)std::move(outer).pop().poll();
}

TEST_F(ErrorScopes, second_poll_of_a_pop_future_is_fatal) {
  auto scope = device().push_error_scope(ErrorScopeFilter::Validation);
  // Popping consumes the handle; the future then hands out its result once, even when that result
  // is empty.
  auto future = std::move(scope).pop();
  (void)future.poll();
  EXPECT_FATAL((void)future.poll(), "`ReadyFuture` polled after completion");
}

TEST_F(ErrorScopes, replaced_handler_is_released_and_the_new_one_used) {
  auto first = std::make_shared<int>(0);
  auto second = std::make_shared<int>(0);
  // The closure copies the shared pointer, so the counter's lifetime shows whether the sink still
  // owns this handler.
  device().set_error_handler(std::make_shared<const UncapturedErrorHandler>([first](Error) { ++*first; }));
  std::weak_ptr<int> first_alive = first;
  device().set_error_handler(std::make_shared<const UncapturedErrorHandler>([second](Error) { ++*second; }));
  // With the local owner gone, only a handler kept by the sink could hold the counter alive.
  first.reset();
  EXPECT_TRUE(first_alive.expired());
  core().inject_fault("device_create_buffer", gpu_core::validation_error("x"));
  (void)buffer(16, gpu_core::buffer_usage::COPY_DST);
  EXPECT_EQ(*second, 1);
}

TEST_F(ErrorScopes, handler_may_report_again_without_deadlock) {
  int calls = 0;
  // The handler needs its own copy of the device, which refers back to the sink that owns the
  // handler. That ring is broken by the null handler at the end of the test.
  auto dev = device();
  device().set_error_handler(std::make_shared<const UncapturedErrorHandler>([&calls, dev](Error) {
    // Pushing and popping from inside the handler takes the sink again, so the sink must not hold
    // its lock while it calls the handler.
    if (++calls == 1) {
      auto scope = dev.push_error_scope(ErrorScopeFilter::Validation);
      (void)std::move(scope).pop().poll();
    }
  }));
  core().inject_fault("device_create_buffer", gpu_core::validation_error("x"));
  (void)buffer(16, gpu_core::buffer_usage::COPY_DST);
  EXPECT_EQ(calls, 1);
  device().set_error_handler(nullptr);
}

TEST_F(ErrorScopes, queue_errors_land_in_the_device_scope) {
  auto scope = device().push_error_scope(ErrorScopeFilter::Validation);
  auto b = buffer(16, gpu_core::buffer_usage::COPY_DST);
  auto data = bytes(32);
  // 32 bytes do not fit the 16-byte buffer, so a real refusal by the core is tested here, without
  // an injected fault.
  queue().write_buffer(b, 0, data);
  auto e = std::move(scope).pop().poll();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->source->operation, std::string("Queue::write_buffer"));
  // A search for the text backwards from position 0 can match only at the start, which makes this
  // a prefix test; the core's own wording after it is left open.
  EXPECT_EQ(e->text().rfind("Validation Error\n\nCaused by:\n  In Queue::write_buffer\n    ", 0), 0u);
}

TEST_F(ErrorScopes, collection_members_share_a_level_and_sources_indent) {
  auto leaf = gpu_core::validation_error("outer", gpu_core::validation_error("cause"));
  auto collection = gpu_core::error_collection({leaf, gpu_core::validation_error("second")});
  // The collection adds no line of its own: "outer" and "second" stand at four spaces, and the
  // cause of "outer" at six. An empty label leaves out the label part.
  EXPECT_EQ(describe_error(ContextError{"", "Queue::submit", collection}),
            "Validation Error\n\nCaused by:\n  In Queue::submit\n    outer\n      cause\n    second\n");
}

TEST_F(ErrorScopes, poll_device_failure_is_fatal_with_description) {
  auto lost = gpu_core::device_lost_error("Device was lost");
  EXPECT_FATAL(handle_fatal_error(lost, "Device::poll"),
               "Error in Device::poll: Validation Error\n\nCaused by:\n  Device was lost\n");
}

}  // namespace
}  // namespace kelvo::gpu_api::testing
