#pragma once
// Thread pools for parallel work. Three process-global pools exist:
// ComputeTaskPool (frame-critical parallel work), AsyncComputeTaskPool
// (work that may span frames) and IoTaskPool (blocking reads). They are
// created once by init_task_pools (the app's TaskPoolPlugin, or
// fw::testing::init_task_pools in tests) and live until process exit;
// using one before that is fatal: "{pool name} has not been initialized".
//
// Scopes borrow: a scope's tasks may reference the caller's stack, because
// scope() returns only after every task of it has ended. The waiting thread
// runs tasks of its own scope first, then any other task of the pool, so a
// pool thread that opens a nested scope never idles and never deadlocks on
// its own children.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw/core/main_thread_executor.hpp"
#include "fw/core/signal.hpp"
#include "fw/core/task.hpp"
#include "fw/core/unique_function.hpp"

namespace fw {

class TaskPool;

template <class T>
class Scope;

namespace detail {

struct QueuedJob {
  UniqueFunction<void()> run;
  const void* scope = nullptr;  // the scope it belongs to, or none
};

struct DeduceScopeType {};

template <class M>
struct ScopeArgOf;
template <class C, class R, class T>
struct ScopeArgOf<R (C::*)(Scope<T>&) const> {
  using type = T;
};
template <class C, class R, class T>
struct ScopeArgOf<R (C::*)(Scope<T>&)> {
  using type = T;
};

template <class T, class F>
struct ScopeType {
  using type = T;
};
template <class F>
struct ScopeType<DeduceScopeType, F> {
  using type = typename ScopeArgOf<decltype(&std::decay_t<F>::operator())>::type;
};

}  // namespace detail

struct TaskPoolOptions {
  std::size_t num_threads = 1;
  std::string thread_name = "TaskPool";
  // How long a worker that found the queue empty keeps looking before it
  // sleeps. Zero: it sleeps at once (right for pools whose work comes
  // seldom or blocks).
  std::chrono::microseconds idle_spin{0};
};

// Spawns on a scope. Results come back in spawn order.
template <class T>
class Scope {
public:
  using Output = TaskOutput<T>;

  template <class F>
  void spawn(F&& f);

  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

private:
  friend class TaskPool;
  explicit Scope(TaskPool& pool) : pool_(pool) {}

  TaskPool& pool_;
  // Spawns made by the body on the calling thread do not wake workers one by
  // one: the caller wakes as many as it needs once the body returns (a futex
  // wake per tiny task costs more than the task).
  std::thread::id body_thread_ = std::this_thread::get_id();
  bool in_body_ = true;
  std::size_t deferred_ = 0;
  std::mutex mutex_;
  std::deque<std::optional<Output>> results_;  // deque: slots stay put while spawning
  std::size_t pending_ = 0;
  std::exception_ptr first_error_;
  detail::Watchers watchers_;
};

class TaskPool {
public:
  explicit TaskPool(TaskPoolOptions options);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  std::size_t thread_num() const { return threads_.size(); }
  // Workers looking for work before they sleep (TaskPoolOptions::idle_spin);
  // read without the lock, a hint.
  std::size_t looking_workers() const noexcept { return looking_.load(std::memory_order_relaxed); }
  // Jobs waiting for a worker; read without the lock, a hint. A job that
  // holds a pool thread while it waits for work of its own leaves when
  // others are queued (more than it queued itself), so the pool's other work
  // does not wait behind it.
  bool has_queued() const noexcept { return queued_count() != 0; }
  std::size_t queued_count() const noexcept { return queued_.load(std::memory_order_relaxed); }
  const std::string& name() const { return name_; }

  template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
  Task<R> spawn(F&& f) {
    auto state = std::make_shared<detail::TaskState<R>>(UniqueFunction<R()>(std::forward<F>(f)));
    push({[state] { state->execute(); }, nullptr});
    return Task<R>(std::move(state));
  }

  // Queues `n` detached runs of `job`, each on its own copy, and sees that a
  // worker comes for each. The caller makes at most one wake-up call, none
  // when workers are looking for work already: on a virtual machine one
  // wake-up of an idle core can hold the caller for milliseconds, and the
  // caller is often the only thread that feeds the workers it recruits. The
  // rest are woken by the workers that take copies (each wakes up to two more
  // while copies wait), so the cost lands on threads about to start anyway.
  // What a run throws is logged.
  template <class F>
  void spawn_detached(std::size_t n, const F& job) {
    if (n == 0) return;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      const std::size_t looking = spare_looking_locked(n);
      for (std::size_t i = 0; i < n; ++i) queue_.push_back({UniqueFunction<void()>(job), nullptr});
      queued_.store(queue_.size(), std::memory_order_relaxed);
      wake = looking == 0;
      wakes_owed_ += n - (wake ? 1 : looking);
    }
    if (wake) wake_workers(1);
  }

  // Queues up to `n` detached runs of `job`, as many as there are workers
  // looking for work, without a wake-up call: the caller keeps its core (a
  // woken thread may be run on the waker's core). A looking worker checks
  // the queue again before it sleeps, so the runs are taken; one that fell
  // asleep just before they were queued takes them at the next wake-up.
  // Returns how many were queued.
  template <class F>
  std::size_t spawn_detached_to_looking(std::size_t n, const F& job) {
    std::lock_guard lock(mutex_);
    n = spare_looking_locked(n);
    for (std::size_t i = 0; i < n; ++i) queue_.push_back({UniqueFunction<void()>(job), nullptr});
    queued_.store(queue_.size(), std::memory_order_relaxed);
    return n;
  }

  // Runs `body(scope)` on the calling thread, then helps until every task it
  // spawned has ended. Returns their results in spawn order (nothing for
  // Scope<void>). The first exception any task (or the body) threw is
  // rethrown here after all have ended.
  template <class T = detail::DeduceScopeType, class F>
  auto scope(F&& body) {
    using U = typename detail::ScopeType<T, F>::type;
    return run_scope<U>(std::forward<F>(body), nullptr);
  }
  // The same, but while it waits the calling thread runs the executor's
  // closures instead of pool tasks: a scope task that blocks until the main
  // thread serves it (the render hand-over does exactly that) would deadlock
  // if the main thread itself had picked that task up. The pool's own threads
  // run the scope's tasks.
  template <class T = detail::DeduceScopeType, class F>
  auto scope_with_external(MainThreadExecutor& executor, F&& body) {
    using U = typename detail::ScopeType<T, F>::type;
    return run_scope<U>(std::forward<F>(body), &executor);
  }

  // Runs one queued job on the calling thread, preferring jobs of `scope`.
  bool try_run_one(const void* scope = nullptr);

  detail::Watchers& watchers() { return watchers_; }

private:
  template <class T>
  friend class Scope;

  void push(detail::QueuedJob job, bool wake = true);
  // Up to n looking workers that no queued job has claimed yet, under the
  // lock. A worker counted as looking checks the queue under the lock before
  // it sleeps and takes one job, the first queued: jobs already waiting
  // have claimed as many lookers as there are of them.
  std::size_t spare_looking_locked(std::size_t n) const noexcept {
    const std::size_t looking = looking_.load(std::memory_order_relaxed);
    return std::min(n, looking > queue_.size() ? looking - queue_.size() : 0);
  }
  // Takes the job at `it` under the lock; returns how many sleeping workers
  // the taker must wake for detached copies still waiting.
  std::size_t take_locked(std::deque<detail::QueuedJob>::iterator it, detail::QueuedJob& job);
  void pass_wakes_on(std::size_t n);
  // Wakes up to n idle workers (and every waiter watching the pool).
  void wake_workers(std::size_t n);
  void worker_loop();
  void spin_while_idle();

  template <class U, class F>
  auto run_scope(F&& body, MainThreadExecutor* executor) {
    Scope<U> scope(*this);
    std::exception_ptr body_error;
    try {
      body(scope);
    } catch (...) {
      body_error = std::current_exception();
    }
    scope.in_body_ = false;
    // The caller runs one task itself unless it only serves an executor.
    if (scope.deferred_ > 0) wake_workers(executor ? scope.deferred_ : scope.deferred_ - 1);
    {
      detail::Signal signal;
      detail::Watching on_pool(watchers_, signal);
      detail::Watching on_scope(scope.watchers_, signal);
      std::optional<detail::Watching> on_executor;
      if (executor) on_executor.emplace(executor->watchers(), signal);
      for (;;) {
        const auto seen = signal.epoch();
        {
          std::lock_guard lock(scope.mutex_);
          if (scope.pending_ == 0) break;
        }
        if (executor) {
          if (executor->try_tick()) continue;
        } else if (try_run_one(&scope)) {
          continue;
        }
        signal.wait_change(seen);
      }
    }
    if (body_error) std::rethrow_exception(body_error);
    if (scope.first_error_) std::rethrow_exception(scope.first_error_);
    if constexpr (std::is_void_v<U>) {
      return;
    } else {
      std::vector<U> out;
      out.reserve(scope.results_.size());
      for (auto& r : scope.results_) out.push_back(std::move(*r));
      return out;
    }
  }

  std::string name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<detail::QueuedJob> queue_;
  // The queue's length, written under the lock, for idle workers to poll
  // without taking it.
  std::atomic<std::size_t> queued_{0};
  // Wake-ups still owed to detached copies in the queue, under the lock;
  // never more than the queue holds, zero once it is empty.
  std::size_t wakes_owed_ = 0;
  bool stopping_ = false;
  std::atomic<bool> stop_spinning_{false};
  std::atomic<std::size_t> looking_{0};
  std::chrono::microseconds idle_spin_{0};
  std::vector<std::thread> threads_;
  detail::Watchers watchers_;
};

template <class T>
template <class F>
void Scope<T>::spawn(F&& f) {
  std::optional<Output>* slot;
  const bool defer = in_body_ && std::this_thread::get_id() == body_thread_;
  {
    std::lock_guard lock(mutex_);
    slot = &results_.emplace_back();
    ++pending_;
  }
  if (defer) ++deferred_;
  pool_.push({[this, slot, fn = UniqueFunction<T()>(std::forward<F>(f))]() mutable {
                std::exception_ptr err;
                try {
                  if constexpr (std::is_void_v<T>) {
                    fn();
                    slot->emplace();
                  } else {
                    slot->emplace(fn());
                  }
                } catch (...) {
                  err = std::current_exception();
                }
                // The work's captures die before the scope can end: they may
                // reference the caller's stack.
                fn.reset();
                std::lock_guard lock(mutex_);
                if (err && !first_error_) first_error_ = std::move(err);
                // Dropped before the lock is: the waiter may end the scope and
                // its copy of the error the moment it sees the count reach
                // zero, and the last reference frees the exception.
                err = nullptr;
                // Only the last task wakes the waiter (it sleeps on nothing
                // else of this scope); under the lock, so the waiter cannot
                // see zero and end the scope before this notification is done.
                if (--pending_ == 0) watchers_.notify_all();
              },
              this},
             !defer);
}

// Thread counts per pool for a machine: IO and async compute get 25% of the
// cores each (at least 1, at most 4), compute gets the rest (at least 1).
struct TaskPoolThreadCounts {
  std::size_t compute = 1;
  std::size_t async_compute = 1;
  std::size_t io = 1;

  static TaskPoolThreadCounts for_cores(std::size_t cores);
  static TaskPoolThreadCounts for_this_machine();
};

// Creates the three global pools; a second call is a no-op.
void init_task_pools(const TaskPoolThreadCounts& counts = TaskPoolThreadCounts::for_this_machine());

namespace detail {
TaskPool* global_pool(int which);
TaskPool& global_pool_or_fatal(int which, std::string_view name);
}  // namespace detail

class ComputeTaskPool {
public:
  static constexpr std::string_view NAME = "ComputeTaskPool";
  static TaskPool& get() { return detail::global_pool_or_fatal(0, NAME); }
  static bool is_initialized() { return detail::global_pool(0) != nullptr; }
};

class AsyncComputeTaskPool {
public:
  static constexpr std::string_view NAME = "AsyncComputeTaskPool";
  static TaskPool& get() { return detail::global_pool_or_fatal(1, NAME); }
  static bool is_initialized() { return detail::global_pool(1) != nullptr; }
};

class IoTaskPool {
public:
  static constexpr std::string_view NAME = "IoTaskPool";
  static TaskPool& get() { return detail::global_pool_or_fatal(2, NAME); }
  static bool is_initialized() { return detail::global_pool(2) != nullptr; }
};

}  // namespace fw
