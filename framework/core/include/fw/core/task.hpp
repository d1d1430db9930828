#pragma once
// The handle of a unit of work spawned on a task pool.
//   is_finished()  never blocks
//   poll_once()    the result if finished (never blocks); an exception the
//                  work threw is rethrown here
//   block()        waits; if the work has not started, the caller runs it
//   detach()       lets the work run to the end, result discarded
// Dropping a Task cancels the work if it has not started; if it has, the work
// finishes and its result is discarded. Dropping never blocks.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "fw/core/fatal.hpp"
#include "fw/core/unique_function.hpp"

namespace fw {

template <class T>
using TaskOutput = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

void log_detached_task_stop(std::exception_ptr e) noexcept;

enum class TaskStatus : int { Pending, Running, Done, Cancelled };

template <class T>
struct TaskState {
  explicit TaskState(UniqueFunction<T()> f) : fn(std::move(f)) {}

  std::atomic<TaskStatus> status{TaskStatus::Pending};
  std::atomic<bool> detached{false};
  UniqueFunction<T()> fn;
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<TaskOutput<T>> result;
  std::exception_ptr error;

  bool claim() {
    auto expected = TaskStatus::Pending;
    return status.compare_exchange_strong(expected, TaskStatus::Running, std::memory_order_acq_rel);
  }

  // Runs the work if nobody claimed it yet.
  void execute() {
    if (!claim()) return;
    std::optional<TaskOutput<T>> out;
    std::exception_ptr err;
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        out.emplace();
      } else {
        out.emplace(fn());
      }
    } catch (...) {
      err = std::current_exception();
    }
    fn.reset();
    if (err && detached.load(std::memory_order_acquire)) log_detached_task_stop(err);
    {
      std::lock_guard lock(mutex);
      result = std::move(out);
      error = err;
      status.store(TaskStatus::Done, std::memory_order_release);
    }
    done_cv.notify_all();
  }

  void wait_done() {
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return status.load(std::memory_order_acquire) == TaskStatus::Done; });
  }

  TaskOutput<T> take() {
    std::lock_guard lock(mutex);
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
    if (!result) fatal("task result was already taken");
    TaskOutput<T> out = std::move(*result);
    result.reset();
    return out;
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      cancel();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { cancel(); }

  bool valid() const { return state_ != nullptr; }
  bool is_finished() const { return state_->status.load(std::memory_order_acquire) == detail::TaskStatus::Done; }

  std::optional<TaskOutput<T>> poll_once() {
    if (!is_finished()) return std::nullopt;
    return state_->take();
  }

  TaskOutput<T> block() {
    state_->execute();
    state_->wait_done();
    return state_->take();
  }

  void detach() {
    if (!state_) return;
    state_->detached.store(true, std::memory_order_release);
    // A stop that happened before the detach is reported now.
    if (is_finished()) {
      std::lock_guard lock(state_->mutex);
      if (state_->error) detail::log_detached_task_stop(state_->error);
    }
    state_.reset();
  }

  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}

private:
  void cancel() {
    if (!state_) return;
    auto expected = detail::TaskStatus::Pending;
    if (state_->status.compare_exchange_strong(expected, detail::TaskStatus::Cancelled, std::memory_order_acq_rel))
      state_->fn.reset();  // the queued job sees Cancelled and never touches fn
    state_.reset();
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace fw
