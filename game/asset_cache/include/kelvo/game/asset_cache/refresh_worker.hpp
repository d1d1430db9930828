#pragma once
// The refresh worker: the one thread that does every network request of the
// cache, one at a time. It answers Fetch requests of readers that found no
// usable blob, revalidates every served name six hours after its last check
// (ten minutes after a failed attempt), and posts the name of every blob
// that a background revalidation replaced on the change-notice queue.
//
// Each pass of the loop handles at most one request or one due name, so
// waiting requests always go before due names. The worker sleeps in the
// queue wait between events, never longer than six hours.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "fw/core/channel.hpp"
#include "fw/core/expected.hpp"
#include "kelvo/game/asset_cache/fetch.hpp"
#include "kelvo/game/asset_cache/messages.hpp"

namespace kelvo::game::asset_cache {

// From a completed check to the next, and the longest single wait.
inline constexpr std::uint64_t REFRESH_INTERVAL_SECS = 21600;
// From a failed fetch to the next attempt.
inline constexpr std::uint64_t RETRY_INTERVAL_SECS = 600;

// The fetch as the worker sees it: the name in, changed or an error out.
using FetchFn = std::function<fw::Expected<bool, FetchError>(const std::string& name)>;

// The loop's state and its steps, apart from the thread and the waiting, so
// that the schedule can be driven with a test clock.
class RefreshWorker {
public:
  RefreshWorker(std::filesystem::path cache_root, fw::Sender<std::string> notices, UnixClock clock, FetchFn fetch);

  struct Plan {
    std::optional<std::string> due;  // first entry whose deadline has come
    std::uint64_t wait_secs = REFRESH_INTERVAL_SECS;
  };
  Plan plan(std::uint64_t now) const;

  // Handles what the queue wait produced; false once the queue is closed.
  // `now` is the time the pass started with.
  bool handle(fw::Expected<CacheRequest, fw::RecvTimeoutError> got, const Plan& plan, std::uint64_t now);

  // One whole pass: read the clock, plan, wait on the queue, handle.
  bool run_once(fw::Receiver<CacheRequest>& requests);

  // Name to deadline in UNIX seconds; entries are never removed.
  const std::map<std::string, std::uint64_t>& schedule() const { return schedule_; }

private:
  void on_refresh(const std::string& name, std::uint64_t now);
  void on_fetch(FetchRequest request);
  void fetch_now(const std::string& name, fw::Sender<FetchReply>* reply);

  std::filesystem::path cache_root_;
  fw::Sender<std::string> notices_;
  UnixClock clock_;
  FetchFn fetch_;
  std::map<std::string, std::uint64_t> schedule_;
};

struct WorkerSettings {
  // HTTPS origin of the asset server, without a trailing slash.
  std::string server_base;
  // Certificates trusted in addition to the system store (tests).
  std::string extra_ca_pem;
};

// The body of the worker thread: builds the HTTP client (connection timeout
// 3 s, request timeout 20 s, no redirects) and loops until every sender of
// the request queue is gone. When the client cannot be built it returns at
// once, which closes the queue for every reader.
void run_refresh_worker(fw::Receiver<CacheRequest> requests, fw::Sender<std::string> notices,
                        std::filesystem::path cache_root, const WorkerSettings& settings);

}  // namespace kelvo::game::asset_cache
