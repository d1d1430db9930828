#pragma once
// The parallel executor of a schedule. It walks the schedule's order on the
// calling thread (the dispatcher) exactly as the single-threaded executor
// does: conditions are evaluated, sync points applied, parameters validated
// and change ticks taken there, in order. Only the system bodies leave the
// dispatcher: a body starts once every earlier system it must follow has
// ended (an explicit edge, or access that conflicts: a component or resource
// one of them writes, the whole world, the entity allocator). Everything a
// system can observe is therefore what the single-threaded order gives it,
// bit for bit, whatever the number of threads.
//
// Exclusive systems and systems with a `MainThread` parameter always run on
// the dispatcher.
//
// Cost: a body that took less than a hand-off to another thread costs (a
// few microseconds) runs on the dispatcher at once; longer bodies go to a
// ready queue served by helpers recruited from the compute task pool, at
// most one per pool thread and recruited once the dispatcher is about to
// wait (or ends its walk; earlier only pool threads that are awake), and by
// the dispatcher whenever it waits. The dispatcher wakes at most one pool
// thread per recruit; the recruits wake each other.
// A dispatcher with nothing to run looks for a completion for up to 20 ms
// before it sleeps (it waits only while bodies of its run are running), so
// the end of a run does not wait for the dispatcher to be woken.
// Helpers stay while their run is in flight (without work, up to 20 ms,
// or 200 us while the dispatcher runs a long body itself or applies
// commands and nothing else runs) and for 100 us after it ends, so the
// next run of the schedule is served without recruiting; one that saw 8
// whole runs go by without work leaves, and all leave at once when other
// work is queued on the pool, so a nested schedule or a parallel query
// finds the pool free.
// Durations are measured on every run of a long body and on one run in 32
// of a short one, so a body that grows is noticed within a few frames.
//
// Failure: a fatal stop or exception in a body ends the dispatch; the
// bodies already started finish, then the first error is rethrown on the
// calling thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "fw/ecs/tick.hpp"

namespace fw {
class Schedule;
class TaskPool;
class System;
class World;
}  // namespace fw

namespace fw::detail {

class MultiThreadedExecutor : public std::enable_shared_from_this<MultiThreadedExecutor> {
public:
  // Rebuilds the dependency lists; call after every build of the schedule.
  void prepare(Schedule& schedule, World& world);
  bool prepared() const noexcept { return prepared_; }
  void invalidate() noexcept { prepared_ = false; }
  // One run of the schedule's systems; the caller applies final commands.
  void run(Schedule& schedule, World& world);

private:
  enum : std::uint8_t { Idle, Queued, Done, Skipped };
  using Bits = std::vector<std::uint64_t>;

  bool complete(std::uint32_t pos);
  bool all_complete(const std::vector<std::uint32_t>& positions);
  template <class Pred>
  void wait_until(Pred&& pred);
  template <class Pred>
  bool spin_until(Pred&& pred);
  void wait_all_dispatched();
  void fold_pending(std::uint32_t upto);
  bool has_ready() const noexcept;
  bool run_body_here();
  void call_body(std::uint32_t pos);
  void run_body(std::uint32_t pos) noexcept;
  void run_inline(std::uint32_t pos);
  void push_ready(std::uint32_t pos);
  void offer_queue();
  // only_looking: only pool threads awake looking for work, without a
  // wake-up call.
  void recruit_helpers(bool only_looking = false);
  // A recruit's job: returns the executor it moves on to, if any.
  std::shared_ptr<MultiThreadedExecutor> helper_loop(std::uint64_t& idle_runs);
  // A helper that leaves another executor's ended run joins this one's.
  bool join_run();
  std::shared_ptr<MultiThreadedExecutor> serve(std::uint64_t& idle_runs);
  void publish_in_run(bool in_run);
  void publish_helper_counts() noexcept;
  bool other_pool_work(const TaskPool& pool) const noexcept;
  bool spun_long_enough(std::chrono::steady_clock::time_point idle_since, std::uint64_t idle_runs) const noexcept;
  void finish_run();

  bool prepared_ = false;
  std::size_t pool_threads_ = 0;
  // Plan, by position in the schedule's order.
  struct Slot {
    System* system = nullptr;
    bool exclusive = false;
    bool main_thread = false;  // body stays on the dispatcher
    bool deferred = false;  // may leave commands for a sync point
    bool has_conditions = false;
    bool has_set_conditions = false;
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> node_of_, pos_of_;
  std::vector<std::vector<std::uint32_t>> deps_;       // earlier positions the body waits for
  std::vector<std::vector<std::uint32_t>> cond_deps_;  // earlier positions the system's conditions wait for
  std::vector<Bits> set_cond_conflicts_;               // by set: positions its conditions conflict with

  // Per run.
  Schedule* schedule_ = nullptr;
  World* world_ = nullptr;
  std::unique_ptr<std::atomic<std::uint8_t>[]> state_;
  std::vector<std::uint8_t> pending_;  // the body left deferred work (written before Done)
  std::vector<Tick> ticks_;
  std::vector<std::uint8_t> timed_;     // measure this run's duration
  std::vector<float> cost_ns_;          // last measured duration, < 0 unknown
  std::vector<std::uint8_t> countdown_;  // runs until a short body is timed again
  std::uint32_t fold_from_ = 0;
  std::uint32_t short_inline_since_offer_ = 0;
  bool looking_recruited_ = false;  // this run's walk recruited the looking pool threads
  std::atomic<std::uint32_t> in_flight_{0};
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;

  // The ready queue: slots [head, tail) of ready_ (modulo its size) wait for
  // a thread. The dispatcher alone writes slots and the tail; claimers
  // advance the head. Neither is reset between runs.
  std::vector<std::uint32_t> ready_;
  std::atomic<std::uint64_t> ready_head_{0}, ready_tail_{0};

  // Shared with helpers, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_dispatcher_;
  std::atomic<bool> dispatcher_sleeping_{false};  // set under mutex_, read by bodies that end
  bool running_ = false;
  std::size_t helpers_started_ = 0;  // recruited, job not yet begun
  std::size_t helpers_active_ = 0;   // inside helper_loop
  std::atomic<std::uint32_t> helpers_spinning_{0};
  std::atomic<std::uint32_t> helpers_total_{0};  // started + active, read without the lock as a hint
  std::atomic<std::uint32_t> helpers_queued_{0};  // started, as a hint
  // Read by helpers without the lock: runs begun, whether one is in flight,
  // and when the last one ended (steady clock, its own units).
  std::atomic<std::uint64_t> runs_started_{0};
  std::atomic<bool> in_run_{false};
  // The dispatcher runs a body that is not known to be short, or applies
  // commands: no work comes from it for a while.
  std::atomic<bool> dispatcher_busy_{false};
  std::atomic<std::int64_t> last_end_{0};
};

}  // namespace fw::detail
