// The refresh worker's schedule under a test clock and a scripted fetch,
// then the real thread against a loopback HTTPS server.

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "cache_fixture.hpp"
#include "fw/core/thread.hpp"
#include "kelvo/game/asset_cache/refresh_worker.hpp"
#include "kelvo/platform/https_test_server.hpp"

namespace kelvo::game::asset_cache {
namespace {

using namespace testing;
using Timeout = fw::RecvTimeoutError;

// Start of the test clock; deadlines below are written as offsets from it. It is far larger than
// six hours, so a deadline counted from a check time of zero is long past.
constexpr std::uint64_t T0 = 1700000000;

// Drives the worker without a thread or real waiting. Clock and fetch are callbacks that read the
// fixture's fields when called, so a test changes the time or the next outcome by setting a field
// between passes.
class WorkerClock : public ::testing::Test {
protected:
  WorkerClock() {
    auto [tx, rx] = fw::unbounded<std::string>();
    notices_ = std::make_unique<fw::Receiver<std::string>>(std::move(rx));
    worker_ = std::make_unique<RefreshWorker>(
        root_.path(), std::move(tx), [this] { return now_; },
        [this](const std::string& name) -> fw::Expected<bool, FetchError> {
          // The name is noted before the outcome is chosen, so failed fetches are counted as well.
          // Moving the clock here lets a test see whether the worker uses the time before or after
          // the fetch. An error takes precedence over the changed flag and stays set until a test
          // resets it.
          fetched_.push_back(name);
          now_ += fetch_takes_;
          if (next_error_) return fw::unexpected(FetchError{*next_error_});
          return next_changed_;
        });
  }

  // One pass at the current time with what the queue gave.
  bool pass(fw::Expected<CacheRequest, Timeout> got) {
    // Same order as a real pass: the plan fixes what is due and how long to wait, then the queue's
    // result is handled against that plan. The result is false when the loop should end.
    const auto plan = worker_->plan(now_);
    return worker_->handle(std::move(got), plan, now_);
  }
  // Stands for a wait that ran out with no request, the case in which due names are fetched.
  bool timeout() { return pass(fw::unexpected(Timeout::Timeout)); }
  bool refresh(const std::string& name) { return pass(CacheRequest{RefreshRequest{name}}); }
  // Throws for a name that has no deadline, so a missing entry fails the test instead of reading
  // as zero.
  std::uint64_t deadline(const std::string& name) const { return worker_->schedule().at(name); }
  // Empties the queue without blocking, so each call shows just the notices posted since the one
  // before.
  std::vector<std::string> drain_notices() {
    std::vector<std::string> out;
    while (auto n = notices_->try_recv()) out.push_back(*n);
    return out;
  }

  TempRoot root_;
  std::uint64_t now_ = T0;
  std::uint64_t fetch_takes_ = 0;
  std::optional<std::string> next_error_;
  bool next_changed_ = false;
  std::vector<std::string> fetched_;
  std::unique_ptr<fw::Receiver<std::string>> notices_;
  // Declared last and therefore destroyed first: its callbacks use the fields above.
  std::unique_ptr<RefreshWorker> worker_;
};

TEST_F(WorkerClock, an_empty_schedule_waits_the_full_interval) {
  const auto plan = worker_->plan(now_);
  EXPECT_FALSE(plan.due.has_value());
  // Six hours in seconds, the longest wait a plan gives.
  EXPECT_EQ(plan.wait_secs, 21600u);
  EXPECT_TRUE(timeout());
  EXPECT_TRUE(fetched_.empty());
}

TEST_F(WorkerClock, refresh_deadlines_follow_the_last_check) {
  // The deadline is computed from the saved record, so the records must be on disk before the
  // refresh requests. Checked ten seconds ago gives T0 - 10 + 21600 = T0 + 21590.
  ASSERT_TRUE(save_record(root_.path(), "recent.ksp", Record{T0 - 10, "", std::nullopt, false}).has_value());
  ASSERT_TRUE(save_record(root_.path(), "future.ksp", Record{T0 + 999, "", std::nullopt, false}).has_value());
  refresh("recent.ksp");
  EXPECT_EQ(deadline("recent.ksp"), T0 + 21590);
  EXPECT_EQ(worker_->plan(now_).wait_secs, 21590u);
  EXPECT_FALSE(worker_->plan(now_).due.has_value());
  // A clock that went back never makes the wait longer than six hours.
  EXPECT_EQ(worker_->plan(T0 - 100).wait_secs, 21600u);

  // A check dated in the future (the clock went back): due now.
  refresh("future.ksp");
  // Adding six hours to the recorded time would give T0 + 22599; a check time ahead of the clock
  // is not trusted and the name is due at once.
  EXPECT_EQ(deadline("future.ksp"), T0);
  auto plan = worker_->plan(now_);
  EXPECT_EQ(plan.due, "future.ksp");
  EXPECT_EQ(plan.wait_secs, 0u);

  // Never checked: its deadline lies long past.
  refresh("never.ksp");
  // Without a record the check time is zero, so the deadline is 0 + 21600.
  EXPECT_EQ(deadline("never.ksp"), 21600u);

  // The nearest deadline decides the wait, never more than six hours.
  now_ = T0 + 21000;
  // Two deadlines have passed by now, and the wait stops at zero where an unsigned subtraction
  // would wrap. For recent.ksp alone it would be 590.
  EXPECT_EQ(worker_->plan(now_).wait_secs, 0u);
}

TEST_F(WorkerClock, a_due_name_is_fetched_and_rescheduled_by_its_outcome) {
  // A refresh request only enters the name in the schedule; the fetch happens on the next timeout.
  refresh("clouds.wesl");  // never checked: due
  fetch_takes_ = 7;
  next_error_ = "checksum mismatch";
  EXPECT_TRUE(timeout());
  EXPECT_EQ(fetched_, std::vector<std::string>{"clouds.wesl"});
  // The retry counts from the clock read after the fetch.
  EXPECT_EQ(deadline("clouds.wesl"), T0 + 7 + 600);
  EXPECT_TRUE(drain_notices().empty());

  // A second Refresh keeps the retry deadline.
  refresh("clouds.wesl");
  EXPECT_EQ(deadline("clouds.wesl"), T0 + 7 + 600);
  // The clock already stands at T0 + 7 because the fetch moved it, which leaves the whole
  // ten-minute retry delay.
  EXPECT_EQ(worker_->plan(now_).wait_secs, 600u);

  // Not yet due: a timeout fetches nothing.
  now_ = T0 + 7 + 599;
  EXPECT_TRUE(timeout());
  EXPECT_EQ(fetched_.size(), 1u);

  // Due again; answered 304: no notice, six hours on.
  now_ = T0 + 7 + 600;
  next_error_.reset();
  next_changed_ = false;
  EXPECT_TRUE(timeout());
  EXPECT_EQ(fetched_.size(), 2u);
  // The second fetch also takes seven seconds, and the six hours count from its end: T0 + 607 + 7
  // + 21600.
  EXPECT_EQ(deadline("clouds.wesl"), T0 + 7 + 600 + 7 + 21600);
  EXPECT_TRUE(drain_notices().empty());

  // A changed blob in the background posts one notice.
  now_ = deadline("clouds.wesl");
  next_changed_ = true;
  // A deadline equal to the current time already counts as due.
  EXPECT_TRUE(timeout());
  EXPECT_EQ(drain_notices(), std::vector<std::string>{"clouds.wesl"});
}

TEST_F(WorkerClock, fetch_requests_are_answered_and_dropped_as_their_readers_need) {
  // The reader has gone: nothing happens.
  {
    auto [tx, rx] = fw::oneshot<FetchReply>();
    { auto gone = std::move(rx); }
    // A dropped receiver shows that nobody waits for the answer. The request is skipped and leaves
    // no deadline, yet the loop goes on.
    EXPECT_TRUE(pass(CacheRequest{FetchRequest{"gone.ksp", tx}}));
    EXPECT_TRUE(fetched_.empty());
    EXPECT_TRUE(worker_->schedule().empty());
  }
  // A blob arrived meanwhile: success without a request.
  {
    hold(root_.path(), "held.ksp", "bytes", digest("bytes"));
    auto [tx, rx] = fw::oneshot<FetchReply>();
    EXPECT_TRUE(pass(CacheRequest{FetchRequest{"held.ksp", tx}}));
    // The answer is sent before the pass returns, so try_recv is enough. The outer value says that
    // an answer came, the inner one that it was a success.
    EXPECT_TRUE(rx.try_recv().value().has_value());
    EXPECT_TRUE(fetched_.empty());
    EXPECT_TRUE(worker_->schedule().empty());
  }
  // Withdrawn: success without a request.
  {
    // Revoked and without a blob: success tells the reader that the request is settled, not that
    // there are bytes to read.
    ASSERT_TRUE(save_record(root_.path(), "revoked.ksp", Record{5, "", std::nullopt, true}).has_value());
    auto [tx, rx] = fw::oneshot<FetchReply>();
    EXPECT_TRUE(pass(CacheRequest{FetchRequest{"revoked.ksp", tx}}));
    EXPECT_TRUE(rx.try_recv().value().has_value());
    EXPECT_TRUE(fetched_.empty());
  }
  // Fetched: the answer carries the outcome, no notice is posted.
  {
    // With this flag a background refresh would post a notice. Here the waiting reader gets the
    // outcome directly, so the notice queue must stay empty.
    next_changed_ = true;
    auto [tx, rx] = fw::oneshot<FetchReply>();
    EXPECT_TRUE(pass(CacheRequest{FetchRequest{"new.ksp", tx}}));
    EXPECT_TRUE(rx.try_recv().value().has_value());
    EXPECT_EQ(deadline("new.ksp"), T0 + 21600);
    EXPECT_TRUE(drain_notices().empty());
  }
  {
    next_error_ = "oversized cell";
    auto [tx, rx] = fw::oneshot<FetchReply>();
    EXPECT_TRUE(pass(CacheRequest{FetchRequest{"bad.ksp", tx}}));
    const FetchReply reply = rx.try_recv().value();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, "oversized cell");
    // A failed fetch for a reader also enters the schedule, with the ten-minute retry instead of
    // six hours.
    EXPECT_EQ(deadline("bad.ksp"), T0 + 600);
  }
  // Of the five requests, the abandoned, held and revoked ones never reached the fetch.
  EXPECT_EQ(fetched_, (std::vector<std::string>{"new.ksp", "bad.ksp"}));
}

TEST_F(WorkerClock, deadlines_saturate_and_a_closed_queue_ends_the_loop) {
  // With the clock at the largest value, adding six hours to the check time would wrap round to
  // 21594 and make the name due at once. The sum has to stop at the maximum.
  now_ = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(save_record(root_.path(), "late.ksp", Record{now_ - 5, "", std::nullopt, false}).has_value());
  refresh("late.ksp");
  EXPECT_EQ(deadline("late.ksp"), std::numeric_limits<std::uint64_t>::max());
  // A disconnected queue is what makes a pass return false, unlike a timeout, which keeps the loop
  // running.
  EXPECT_FALSE(pass(fw::unexpected(Timeout::Disconnected)));
}

TEST(RefreshWorkerThread, answers_a_fetch_over_https_and_ends_when_the_readers_are_gone) {
  TempRoot root;
  platform::testing::TestAuthority ca("worker test authority");
  const std::string bytes = "{\"travel\":[]}";
  // The ETag is the body's digest in quotes; the stored blob is named by the same digest without
  // them.
  platform::testing::HttpsTestServer server(ca.issue_server_identity("127.0.0.1"), [&](const auto&) {
    platform::testing::TestResponse r{.body = bytes};
    r.headers.emplace_back("ETag", "\"" + digest(bytes) + "\"");
    return r;
  });
  auto [req_tx, req_rx] = fw::bounded<CacheRequest>(REQUEST_QUEUE_CAPACITY);
  auto [note_tx, note_rx] = fw::unbounded<std::string>();
  // The thread gets its own copy of the path. The lambda is mutable because both channel ends are
  // moved out of it into the worker.
  auto thread = fw::spawn_thread("", [rx = std::move(req_rx), tx = std::move(note_tx), root = root.path(),
                                      settings = WorkerSettings{server.origin(), ca.certificate_pem()}]() mutable {
    run_refresh_worker(std::move(rx), std::move(tx), root, settings);
  });
  {
    auto [reply_tx, reply_rx] = fw::oneshot<FetchReply>();
    ASSERT_TRUE(req_tx.try_send(FetchRequest{"city-travel.json", std::move(reply_tx)}).has_value());
    // Blocks until the worker answers, so the blob is already on disk when the folder is listed
    // below.
    const auto reply = reply_rx.recv();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->has_value());
  }
  EXPECT_EQ(blob_files(root.path(), "city-travel.json"), std::set<std::string>{digest(bytes)});
  EXPECT_EQ(server.request_count(), 1u);
  { auto last = std::move(req_tx); }
  // The last request sender has just been destroyed. While one was alive the worker would keep
  // waiting and this join would not return.
  EXPECT_TRUE(thread.join().has_value());
  EXPECT_TRUE(note_rx.is_closed());
}

TEST(RefreshWorkerThread, a_client_that_cannot_be_built_closes_the_queue) {
  TempRoot root;
  auto [req_tx, req_rx] = fw::bounded<CacheRequest>(REQUEST_QUEUE_CAPACITY);
  auto [note_tx, note_rx] = fw::unbounded<std::string>();
  // The extra certificate is not valid PEM, so the HTTPS client cannot be made and the worker
  // returns before serving a request.
  auto thread = fw::spawn_thread("", [rx = std::move(req_rx), tx = std::move(note_tx), root = root.path()]() mutable {
    run_refresh_worker(std::move(rx), std::move(tx), root, WorkerSettings{"https://127.0.0.1:1", "no certificate here"});
  });
  EXPECT_TRUE(thread.join().has_value());
  // The receiver went with the thread, so a later send fails at once instead of queueing a request
  // nobody would answer.
  EXPECT_TRUE(req_tx.is_closed());
  EXPECT_FALSE(req_tx.try_send(RefreshRequest{"a.ksp"}).has_value());
}

}  // namespace
}  // namespace kelvo::game::asset_cache
