#include "fw/core/task_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"

namespace fw {

namespace detail {

void log_detached_task_stop(std::exception_ptr e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    try {
      FW_ERROR("fw::tasks", "detached task stopped: {}", ex.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      FW_ERROR("fw::tasks", "detached task stopped: unknown exception");
    } catch (...) {
    }
  }
}

}  // namespace detail

TaskPool::TaskPool(TaskPoolOptions options) : name_(std::move(options.thread_name)), idle_spin_(options.idle_spin) {
  const std::size_t n = std::max<std::size_t>(1, options.num_threads);
  threads_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    try {
      threads_.emplace_back([this, i] {
        // Linux keeps 15 bytes of a thread name.
        std::string thread_name = name_ + " (" + std::to_string(i) + ")";
        pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
        worker_loop();
      });
    } catch (const std::system_error&) {
      fatal("failed to spawn thread");
    }
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_spinning_.store(true, std::memory_order_relaxed);
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::push(detail::QueuedJob job, bool wake) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_relaxed);
  }
  if (wake) {
    cv_.notify_one();
    watchers_.notify_all();
  }
}

void TaskPool::wake_workers(std::size_t n) {
  if (n >= threads_.size()) {
    cv_.notify_all();
  } else {
    for (std::size_t i = 0; i < n; ++i) cv_.notify_one();
  }
  watchers_.notify_all();
}

bool TaskPool::try_run_one(const void* scope) {
  detail::QueuedJob job;
  std::size_t wakes = 0;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    auto it = queue_.begin();
    if (scope != nullptr) {
      auto own = std::find_if(queue_.begin(), queue_.end(), [&](const detail::QueuedJob& j) { return j.scope == scope; });
      if (own != queue_.end()) it = own;
    }
    wakes = take_locked(it, job);
  }
  pass_wakes_on(wakes);
  job.run();
  return true;
}

// Each taker wakes at most two: a chain of single wake-ups would start the
// last of eight helpers seven wake-ups late, a tree of two starts it three
// late, and no taker pays for more than two.
std::size_t TaskPool::take_locked(std::deque<detail::QueuedJob>::iterator it, detail::QueuedJob& job) {
  constexpr std::size_t WAKES_PER_TAKER = 2;
  job = std::move(*it);
  queue_.erase(it);
  queued_.store(queue_.size(), std::memory_order_relaxed);
  const std::size_t wakes = std::min({WAKES_PER_TAKER, wakes_owed_, queue_.size()});
  wakes_owed_ = std::min(wakes_owed_ - wakes, queue_.size() - wakes);
  return wakes;
}

// Outside the lock: a woken worker goes straight for it. A wake-up that
// finds nobody asleep is not lost work: every worker awake checks the queue
// under the lock before it sleeps.
void TaskPool::pass_wakes_on(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) cv_.notify_one();
}

// A worker asleep must be woken for the next job, and a core the system has
// parked for its idleness can take milliseconds to come back (on a virtual
// machine the host decides when): longer than a frame's whole parallel
// schedule. Work on a compute pool comes in bursts a few microseconds apart
// (one system run or scope after another), so a worker looks a little longer
// before it sleeps. It yields between looks: on a busy machine the core goes
// to whoever has work, the thread feeding this pool first.
void TaskPool::spin_while_idle() {
  const auto until = std::chrono::steady_clock::now() + idle_spin_;
  looking_.fetch_add(1, std::memory_order_relaxed);
  for (unsigned i = 1; queued_.load(std::memory_order_relaxed) == 0 && !stop_spinning_.load(std::memory_order_relaxed);
       ++i) {
    std::this_thread::yield();
    if (i % 8 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  looking_.fetch_sub(1, std::memory_order_relaxed);
}

void TaskPool::worker_loop() {
  for (;;) {
    if (idle_spin_.count() > 0) spin_while_idle();
    detail::QueuedJob job;
    std::size_t wakes = 0;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      wakes = take_locked(queue_.begin(), job);
    }
    pass_wakes_on(wakes);
    // Scope jobs catch their own exceptions and task jobs store them; a
    // throw that still gets here must not take the worker down.
    try {
      job.run();
    } catch (...) {
      detail::log_detached_task_stop(std::current_exception());
    }
  }
}

TaskPoolThreadCounts TaskPoolThreadCounts::for_cores(std::size_t cores) {
  cores = std::max<std::size_t>(1, cores);
  auto quarter = [&] {
    auto q = static_cast<std::size_t>(std::lround(static_cast<double>(cores) * 0.25));
    return std::clamp<std::size_t>(q, 1, 4);
  };
  TaskPoolThreadCounts c;
  c.io = quarter();
  c.async_compute = quarter();
  c.compute = cores > c.io + c.async_compute ? cores - c.io - c.async_compute : 1;
  return c;
}

TaskPoolThreadCounts TaskPoolThreadCounts::for_this_machine() {
  return for_cores(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {
std::atomic<TaskPool*> g_pools[3];
constexpr auto COMPUTE_IDLE_SPIN = std::chrono::microseconds(100);
std::mutex g_init_mutex;
}  // namespace

void init_task_pools(const TaskPoolThreadCounts& counts) {
  std::lock_guard lock(g_init_mutex);
  // Pools live until process exit on purpose: tasks may still be finishing
  // while statics are destroyed, and a second App in the same process reuses
  // them.
  // Only the compute pool's workers look before they sleep: its work comes
  // in bursts, async compute and IO work seldom and often blocks.
  const TaskPoolOptions specs[3] = {{counts.compute, "Compute", COMPUTE_IDLE_SPIN},
                                    {counts.async_compute, "AsyncCompute", {}},
                                    {counts.io, "IO", {}}};
  for (int i = 0; i < 3; ++i) {
    if (g_pools[i].load() != nullptr) continue;
    g_pools[i].store(new TaskPool(specs[i]));
  }
}

namespace detail {

TaskPool* global_pool(int which) { return g_pools[which].load(std::memory_order_acquire); }

TaskPool& global_pool_or_fatal(int which, std::string_view name) {
  TaskPool* p = global_pool(which);
  if (p == nullptr) fatal(std::string(name) + " has not been initialized");
  return *p;
}

}  // namespace detail
}  // namespace fw
