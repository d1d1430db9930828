/*
 * Runs the thread that keeps cached assets fresh. Each pass computes the next deadline, waits that
 * long for a request, and then handles either the request or one due asset. The schedule belongs
 * to this thread alone and needs no lock; readers reach it through the channel. The loop ends when
 * the request channel is disconnected.
 */
#include "kelvo/game/asset_cache/refresh_worker.hpp"

#include <limits>
#include <utility>

#include "fw/core/log.hpp"
#include "kelvo/game/asset_cache/store.hpp"

namespace kelvo::game::asset_cache {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing with the maximum minus b keeps the test itself from overflowing.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

RefreshWorker::RefreshWorker(std::filesystem::path cache_root, fw::Sender<std::string> notices, UnixClock clock,
                             FetchFn fetch)
    : cache_root_(std::move(cache_root)), notices_(std::move(notices)), clock_(std::move(clock)), fetch_(std::move(fetch)) {}

// Picks the first due name in map order and the shortest wait. At now 1000 with deadlines 900 and
// 1300, the first is due and the wait is 0, since the subtraction is made only for deadlines still
// ahead.
RefreshWorker::Plan RefreshWorker::plan(std::uint64_t now) const {
  Plan p;
  for (const auto& [name, deadline] : schedule_) {
    if (!p.due && deadline <= now) p.due = name;
    const std::uint64_t left = deadline > now ? deadline - now : 0;
    if (left < p.wait_secs) p.wait_secs = left;
  }
  return p;
}

bool RefreshWorker::handle(fw::Expected<CacheRequest, fw::RecvTimeoutError> got, const Plan& plan, std::uint64_t now) {
  if (!got) {
    if (got.error() == fw::RecvTimeoutError::Disconnected) return false;
    // Due work runs only when no request came in, so waiting readers go before scheduled
    // refreshes. One name is fetched per pass, and the next pass plans anew.
    if (plan.due) fetch_now(*plan.due, nullptr);
    return true;
  }
  CacheRequest request = std::move(*got);
  if (auto* r = std::get_if<RefreshRequest>(&request)) {
    on_refresh(r->name, now);
  } else {
    on_fetch(std::move(std::get<FetchRequest>(request)));
  }
  return true;
}

bool RefreshWorker::run_once(fw::Receiver<CacheRequest>& requests) {
  const std::uint64_t now = clock_();
  const Plan p = plan(now);
  // The wait is at most six hours, far inside the nanosecond range.
  auto got = requests.recv_timeout(fw::Duration::from_secs(static_cast<std::int64_t>(p.wait_secs)));
  return handle(std::move(got), p, now);
}

void RefreshWorker::on_refresh(const std::string& name, std::uint64_t now) {
  // A name already scheduled keeps its deadline, so a repeated request cannot bring forward or
  // delay its check.
  if (schedule_.contains(name)) return;
  const Record record = load_record(cache_root_, name);
  // A check dated in the future means the clock went back: check now.
  const std::uint64_t deadline = record.checked > now ? now : saturating_add(record.checked, REFRESH_INTERVAL_SECS);
  schedule_.emplace(name, deadline);
}

void RefreshWorker::on_fetch(FetchRequest request) {
  // The reader gave up waiting: nothing to do for it.
  if (request.reply.is_closed()) return;
  const Record record = load_record(cache_root_, request.name);
  // The same blob test as in the reader, so that the two agree on whether a fetch is needed.
  if (!record.revoked && !read_verified_blob(cache_root_, request.name, record)) {
    fetch_now(request.name, &request.reply);
    return;
  }
  // A blob arrived meanwhile, or the asset is withdrawn: no request needed.
  (void)request.reply.try_send(FetchReply{});
}

void RefreshWorker::fetch_now(const std::string& name, fw::Sender<FetchReply>* reply) {
  auto result = fetch_(name);
  if (reply != nullptr) {
    // A reader that has gone drops the reply.
    if (result) {
      (void)reply->try_send(FetchReply{});
    } else {
      (void)reply->try_send(fw::unexpected(CacheIoError{result.error().message}));
    }
  } else if (result && *result) {
    (void)notices_.try_send(name);
  }
  // The clock is read again because the fetch may have taken many seconds. A failed fetch is
  // scheduled by the retry interval instead.
  const std::uint64_t after = clock_();
  schedule_[name] = saturating_add(after, result ? REFRESH_INTERVAL_SECS : RETRY_INTERVAL_SECS);
}

void run_refresh_worker(fw::Receiver<CacheRequest> requests, fw::Sender<std::string> notices,
                        std::filesystem::path cache_root, const WorkerSettings& settings) {
  platform::HttpError error;
  auto client = platform::HttpClient::create(
      platform::HttpClientSettings{.connect_timeout = std::chrono::milliseconds(3000),
                                   .request_timeout = std::chrono::milliseconds(20000),
                                   .extra_ca_pem = settings.extra_ca_pem},
      &error);
  // Returning destroys the receiver, so later sends fail: readers still serve intact blobs, but
  // on-demand fetches end in an I/O error.
  if (!client) {
    FW_WARN("kelvo::asset_cache", "asset cache refresh worker stopped: {}", error.message);
    return;
  }
  const std::string base = settings.server_base;
  // The fetch function holds client by reference, which works because client is declared before
  // the worker and outlives it.
  RefreshWorker worker(
      cache_root, std::move(notices), system_unix_secs,
      [&client, base, cache_root](const std::string& name) { return fetch_asset(*client, base, cache_root, name); });
  while (worker.run_once(requests)) {
  }
}

}  // namespace kelvo::game::asset_cache
