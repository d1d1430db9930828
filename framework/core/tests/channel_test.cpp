/*
 * Exercises channels from both ends: the error each failed operation reports, blocking and waking
 * across threads, and disconnection when one side is dropped. Ends are dropped by moving them into
 * a local whose scope closes at once. The threaded tests join their workers before they finish,
 * and one of them lets the waiting main thread run work for another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "fw/core/channel.hpp"
#include "fw/core/thread.hpp"
#include "fw/testing/fatal.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Channel, try_operations_table) {
  // Each row: the channel state reached by a few steps, then the texts the
  // errors show.
  {
    SCOPED_TRACE("full bounded channel");
    auto [tx, rx] = fw::bounded<int>(1);
    ASSERT_TRUE(tx.try_send(1).has_value());
    auto r = tx.try_send(2);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_full());
    // A failed send hands the message back, so the caller can retry or keep it.
    EXPECT_EQ(r.error().value(), 2);
    EXPECT_EQ(fw::display(r.error()), "sending into a full channel");
    EXPECT_EQ(fw::debug(r.error()), "Full(..)");
  }
  {
    SCOPED_TRACE("receiver gone");
    // Capacity 2 with nothing queued rules out a full channel as the cause of the failure.
    auto [tx, rx] = fw::bounded<std::string>(2);
    { auto gone = std::move(rx); }
    auto r = tx.try_send("x");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_disconnected());
    EXPECT_EQ(fw::display(r.error()), "sending into a closed channel");
    // The blocking send returns an error here instead of waiting for room that can never come.
    auto s = tx.send("y");
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().value, "y");
    EXPECT_EQ(fw::display(s.error()), "sending into a closed channel");
    EXPECT_TRUE(tx.is_closed());
  }
  {
    SCOPED_TRACE("empty, then senders gone after a last message");
    auto [tx, rx] = fw::unbounded<int>();
    EXPECT_EQ(rx.try_recv().error(), fw::TryRecvError::Empty);
    EXPECT_EQ(fw::display(rx.try_recv().error()), "receiving from an empty channel");
    // Senders can be copied, and the channel stays connected until both copies are gone.
    auto tx2 = tx;
    ASSERT_TRUE(tx2.send(7).has_value());
    { auto a = std::move(tx); }
    { auto b = std::move(tx2); }
    EXPECT_EQ(rx.try_recv().value(), 7);  // drained before the disconnect shows
    EXPECT_EQ(rx.try_recv().error(), fw::TryRecvError::Disconnected);
    EXPECT_EQ(fw::display(fw::TryRecvError::Disconnected), "receiving from an empty and closed channel");
    EXPECT_FALSE(rx.recv().has_value());
    EXPECT_EQ(fw::display(rx.recv().error()), "receiving from an empty and closed channel");
    // Disconnection takes precedence over the timeout, as no message can arrive any more.
    EXPECT_EQ(rx.recv_timeout(fw::Duration::from_millis(1)).error(), fw::RecvTimeoutError::Disconnected);
  }
  {
    SCOPED_TRACE("timeout");
    auto [tx, rx] = fw::bounded<int>(1);
    // tx is still alive, so an empty channel leads to a timeout and not to a disconnect.
    auto r = rx.recv_timeout(fw::Duration::from_millis(5));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fw::RecvTimeoutError::Timeout);
    EXPECT_EQ(fw::display(r.error()), "timed out waiting on receive operation");
  }
  {
    SCOPED_TRACE("oneshot takes one message, then reads as closed");
    auto [tx, rx] = fw::oneshot<std::unique_ptr<int>>();
    ASSERT_TRUE(tx.try_send(std::make_unique<int>(3)).has_value());
    // The second send reports disconnected, not full, although the first message has not been
    // received yet.
    auto second = tx.try_send(std::make_unique<int>(4));
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().is_disconnected());
    EXPECT_EQ(*rx.recv().value(), 3);
  }
  // A capacity of zero is a fatal stop, not a returned error.
  EXPECT_FATAL((void)fw::bounded<int>(0), "bounded channel capacity must be at least 1");
}

// Capacity 1 is filled first, so the producer's send of 2 has to wait for the first recv().
TEST(Channel, blocking_send_waits_for_room_and_wakes_on_receiver_drop) {
  auto [tx, rx] = fw::bounded<int>(1);
  ASSERT_TRUE(tx.send(1).has_value());
  std::atomic<bool> sent{false};
  // The producer works on its own copy of tx. The original outlives the loop, so the loop can end
  // only through the receiver being dropped.
  std::thread producer([&, tx = tx]() mutable {
    EXPECT_TRUE(tx.send(2).has_value());  // blocks until the receiver makes room
    sent = true;
    int n = 3;
    while (tx.send(n).has_value()) ++n;  // ends once the receiver is dropped below
  });
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.recv().value(), 2);
  // The ten seconds are an upper limit that keeps a broken wake-up from hanging the test here.
  EXPECT_TRUE(rx.recv_timeout(fw::Duration::from_secs(10)).has_value());  // 3 arrives
  { auto gone = std::move(rx); }  // wakes the producer blocked on its next send
  // Joining before the check means sent has its final value.
  producer.join();
  EXPECT_TRUE(sent);
}

// No message is ever sent, so recv() can return only because the last sender went away.
TEST(Channel, recv_blocks_until_last_sender_disconnects) {
  auto [tx, rx] = fw::bounded<int>(1);
  auto h = fw::spawn_thread("sender", [tx = std::move(tx)]() mutable {
    // The pause makes it likely that recv() is already waiting; the outcome is the same if it is
    // not.
    std::this_thread::sleep_for(5ms);
    auto dropped = std::move(tx);
  });
  EXPECT_FALSE(rx.recv().has_value());
  EXPECT_TRUE(h.join().has_value());
}

// The worker waits for a closure that must run on the main thread while the main thread waits for
// the worker. A plain recv() here would leave both stuck; recv_while runs the executor's work as
// it waits.
TEST(Channel, recv_while_runs_main_thread_work) {
  fw::MainThreadExecutor executor;
  auto [tx, rx] = fw::bounded<std::string>(1);
  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> ran_on_main{false};
  auto h = fw::spawn_thread("render", [executor, &ran_on_main, main_id, tx = std::move(tx)]() mutable {
    auto [done_tx, done_rx] = fw::oneshot<int>();
    // The reference captures stay valid because the worker blocks below until this closure has
    // sent its reply.
    executor.spawn([&, done_tx]() mutable {
      // Recorded before the reply is sent, so the flag is set by the time the worker goes on.
      ran_on_main = std::this_thread::get_id() == main_id;
      (void)done_tx.send(1);
    });
    (void)done_rx.recv();  // only returns when the main thread ran the closure
    (void)tx.send("sub-app");
  });
  auto r = rx.recv_while(executor);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "sub-app");
  EXPECT_TRUE(ran_on_main);
  EXPECT_TRUE(h.join().has_value());
  EXPECT_FALSE(rx.recv_while(executor).has_value());  // sender gone: disconnected
}

}  // namespace
