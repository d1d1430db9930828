#include "multi_threaded_executor.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "fw/core/task_pool.hpp"
#include "fw/ecs/schedule.hpp"
#include "main_thread_route.hpp"

namespace fw::detail {

namespace {

// A body shorter than this runs on the dispatcher: waking a helper or
// recruiting one from the pool costs about as much.
constexpr float HAND_OFF_NS = 4000.0f;
// Short bodies the dispatcher runs itself before what it queued meanwhile
// is offered to helpers: a bound on how long a queued body waits for one.
constexpr std::uint32_t SHORT_INLINE_BEFORE_OFFER = 8;
// A short body is timed again every this many runs.
constexpr std::uint8_t RETIME_EVERY = 32;
// How long a helper with nothing to run stays, looking for work, while its
// run is in flight. While bodies run elsewhere it stays long: they may
// release more work, and the run ends when they do. On a virtual machine
// short of cores, a body is stalled now and then for milliseconds, and
// helpers that left during such a stall were missing from the next run,
// which recruited them again through wake-ups, each of which took 0.1-4 ms
// to run the woken thread and could leave it sharing a core with a running
// body: the median run took about three times as long as with every helper
// kept. Bounded
// all the same, and short while only the dispatcher works (it runs a long
// body itself or applies commands), so every pool thread is not kept
// spinning for nothing.
constexpr auto HELPER_SPIN_WHILE_BODIES_RUN = std::chrono::milliseconds(20);
constexpr auto HELPER_SPIN_IN_RUN = std::chrono::microseconds(200);
// How long helpers stay after their run has ended, counted from its end:
// a schedule run again at once (one after another in a frame, or in a loop)
// is served at its first queued body. About as long as an idle pool thread
// looks for work anyway before it sleeps.
constexpr auto HELPER_SPIN_AFTER_RUN = std::chrono::microseconds(100);
// Whole runs a helper may sit through without a body before it leaves.
constexpr std::uint64_t IDLE_RUNS_BEFORE_LEAVING = 8;

// How long the dispatcher looks for a completion before it sleeps. It
// waits only for bodies of its own run that other threads are running, so
// the spin lasts no longer than the run (its thread would run those bodies
// itself under the single-threaded executor). On a virtual machine short of
// cores, a sleeping dispatcher took 0.4-9 ms to run again after the last
// body woke it, while the run had nothing else left to do (traced over
// 1,541 runs of 300 x 20 us bodies: 215 waited over 200 us for it, 12 % of
// the whole time); with a 50 us spin that happened whenever one of the last
// bodies was stalled. The bound is the helpers' while bodies run: a body
// longer than that costs a wake-up small beside it.
constexpr auto DISPATCHER_SPIN = HELPER_SPIN_WHILE_BODIES_RUN;

using Bits = std::vector<std::uint64_t>;

// A spin hint that keeps the core. A yield on a busy machine can hand the
// core to another process for a whole time slice (milliseconds), which at the
// end of a run costs far more than the wake-up the spin saves.
inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The executor whose run is in flight, if any: helpers of a run that has
// ended move on to it directly instead of through the pool's queue, where
// its recruits wait for the end of its dispatcher's walk and, with no pool
// thread awake, for a wake-up call (traced: three schedules of 100 x 20 us
// bodies one after another took 14 % longer than one of them run three
// times). The raw pointer is the hint spinning helpers read; the owner is
// taken under the lock only to move.
struct RunInFlight {
  std::mutex mutex;
  std::weak_ptr<MultiThreadedExecutor> executor;
  std::atomic<const void*> hint{nullptr};
};
RunInFlight& run_in_flight() {
  static RunInFlight r;
  return r;
}

bool test(const Bits& b, std::size_t i) { return (b[i / 64] >> (i % 64)) & 1u; }
void set(Bits& b, std::size_t i) { b[i / 64] |= 1ull << (i % 64); }

}  // namespace

void MultiThreadedExecutor::prepare(Schedule& s, World& world) {
  const std::size_t n = s.order_.size();
  const std::size_t words = (n + 63) / 64;
  node_of_.assign(s.order_.begin(), s.order_.end());
  pos_of_.assign(s.nodes_.size(), 0);
  for (std::uint32_t k = 0; k < n; ++k) pos_of_[node_of_[k]] = k;
  slots_.assign(n, {});
  for (std::uint32_t k = 0; k < n; ++k) {
    const Schedule::Node& node = s.nodes_[node_of_[k]];
    slots_[k] = Slot{.system = node.system.get(),
                     .exclusive = node.system->is_exclusive(),
                     .main_thread = node.system->meta().main_thread_only,
                     .deferred = node.system->meta().has_deferred,
                     .has_conditions = !node.conditions.empty(),
                     .has_set_conditions = !s.condition_sets_[node_of_[k]].empty()};
  }

  // Every earlier position a body must follow, then only those not implied
  // by a later kept one: completion of a position implies completion of
  // everything it waited for (a skipped position counts as complete only
  // once its own list is), so the transitive cover is enough.
  std::vector<Bits> closure(n, Bits(words, 0));
  deps_.assign(n, {});
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::size_t i = node_of_[k];
    SystemMeta& mk = s.nodes_[i].system->meta();
    Bits covered(words, 0);
    for (std::uint32_t j = k; j-- > 0;) {
      if (test(covered, j)) continue;
      const std::size_t nj = node_of_[j];
      // sync_from_ holds every predecessor through an edge; reach covers
      // ignore-deferred edges too.
      const bool ordered = test(s.reach_[nj], i);
      if (!ordered && !systems_must_be_ordered(mk, s.nodes_[nj].system->meta(), world)) continue;
      deps_[k].push_back(j);
      set(covered, j);
      for (std::size_t w = 0; w < words; ++w) covered[w] |= closure[j][w];
    }
    closure[k] = std::move(covered);
  }

  // Conditions: read-only, evaluated on the dispatcher once the writers of
  // what they read have ended.
  auto conflicts_before = [&](const std::vector<std::unique_ptr<System>>& conds, std::uint32_t k) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t j = 0; j < k; ++j) {
      const SystemMeta& mj = s.nodes_[node_of_[j]].system->meta();
      for (const auto& c : conds) {
        if (systems_must_be_ordered(c->meta(), mj, world)) {
          out.push_back(j);
          break;
        }
      }
    }
    return out;
  };
  cond_deps_.assign(n, {});
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto& conds = s.nodes_[node_of_[k]].conditions;
    if (!conds.empty()) cond_deps_[k] = conflicts_before(conds, k);
  }
  set_cond_conflicts_.assign(s.sets_.size(), {});
  for (std::size_t si = 0; si < s.sets_.size(); ++si) {
    if (s.sets_[si].conditions.empty()) continue;
    Bits b(words, 0);
    for (std::uint32_t j : conflicts_before(s.sets_[si].conditions, static_cast<std::uint32_t>(n))) set(b, j);
    set_cond_conflicts_[si] = std::move(b);
  }

  state_ = std::make_unique<std::atomic<std::uint8_t>[]>(n);
  pending_.assign(n, 0);
  ticks_.assign(n, Tick{});
  timed_.assign(n, 0);
  cost_ns_.assign(n, -1.0f);
  countdown_.assign(n, 0);
  // Every position is queued at most once per run and a run ends with the
  // queue drained, so n slots hold a run's queue whatever the counters are.
  ready_.assign(n, 0);
  pool_threads_ = ComputeTaskPool::is_initialized() ? ComputeTaskPool::get().thread_num() : 0;
  prepared_ = true;
}

bool MultiThreadedExecutor::complete(std::uint32_t pos) {
  const std::uint8_t st = state_[pos].load(std::memory_order_acquire);
  if (st == Done) return true;
  if (st != Skipped) return false;
  if (!all_complete(deps_[pos])) return false;
  // Only the dispatcher writes skipped positions.
  state_[pos].store(Done, std::memory_order_relaxed);
  return true;
}

bool MultiThreadedExecutor::all_complete(const std::vector<std::uint32_t>& positions) {
  for (std::uint32_t p : positions)
    if (!complete(p)) return false;
  return true;
}

// The dispatcher runs queued bodies while it waits, then looks for a
// completion for a moment, then sleeps until a body ends.
template <class Pred>
void MultiThreadedExecutor::wait_until(Pred&& pred) {
  auto settled = [&] { return pred() || has_ready() || failed_.load(std::memory_order_acquire); };
  while (!pred()) {
    if (failed_.load(std::memory_order_acquire)) throw std::runtime_error("parallel system failed");
    offer_queue();
    if (run_body_here()) continue;
    if (spin_until(settled)) continue;
    std::unique_lock lock(mutex_);
    // With run_body's fence: either the body that ends sees the flag and
    // notifies under the lock, or this check sees its completion.
    dispatcher_sleeping_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!settled()) wake_dispatcher_.wait(lock);
    dispatcher_sleeping_.store(false, std::memory_order_relaxed);
  }
}

template <class Pred>
bool MultiThreadedExecutor::spin_until(Pred&& pred) {
  const auto until = std::chrono::steady_clock::now() + DISPATCHER_SPIN;
  for (unsigned i = 1;; ++i) {
    if (pred()) return true;
    relax();
    if (i % 32 == 0 && std::chrono::steady_clock::now() > until) return false;
  }
}

void MultiThreadedExecutor::wait_all_dispatched() {
  wait_until([this] { return in_flight_.load(std::memory_order_acquire) == 0; });
}

// Moves the deferred work of positions [fold_from_, upto) into the
// schedule's pending list, in order: the single-threaded executor records it
// as each system ends, and the order of application is the order of runs.
void MultiThreadedExecutor::fold_pending(std::uint32_t upto) {
  Schedule& s = *schedule_;
  for (std::uint32_t p = fold_from_; p < upto; ++p) {
    if (!pending_[p]) continue;
    pending_[p] = 0;
    const std::size_t i = node_of_[p];
    if (!(s.pending_bits_[i / 64] & (1ull << (i % 64)))) {
      s.pending_bits_[i / 64] |= 1ull << (i % 64);
      s.pending_order_.push_back(i);
    }
  }
  fold_from_ = upto;
}

bool MultiThreadedExecutor::has_ready() const noexcept {
  // Head first: it never passes the tail, so a later tail keeps this >= 0.
  const std::uint64_t head = ready_head_.load(std::memory_order_relaxed);
  return ready_tail_.load(std::memory_order_acquire) > head;
}

// Claims the next queued body without the mutex: every helper that sees work
// races for it, and a lock here made each of them queue behind the others
// and behind the dispatcher's next push, so the dispatcher fed the helpers
// slower than they ran.
bool MultiThreadedExecutor::run_body_here() {
  std::uint64_t head = ready_head_.load(std::memory_order_relaxed);
  do {
    if (head >= ready_tail_.load(std::memory_order_acquire)) return false;
  } while (!ready_head_.compare_exchange_weak(head, head + 1, std::memory_order_relaxed));
  // The acquire of the tail above saw this slot written. The counters only
  // grow, so a claim made with values from an earlier run fails its exchange.
  run_body(ready_[head % ready_.size()]);
  return true;
}

// The body, timed when the dispatcher asked for it; records whether it
// left deferred work.
void MultiThreadedExecutor::call_body(std::uint32_t pos) {
  System& sys = *slots_[pos].system;
  if (timed_[pos]) {
    const auto t0 = std::chrono::steady_clock::now();
    sys.run_at(*world_, ticks_[pos]);
    cost_ns_[pos] = std::chrono::duration<float, std::nano>(std::chrono::steady_clock::now() - t0).count();
  } else {
    sys.run_at(*world_, ticks_[pos]);
  }
  pending_[pos] = sys.has_pending() ? 1 : 0;
}

void MultiThreadedExecutor::run_body(std::uint32_t pos) noexcept {
  try {
    call_body(pos);
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::current_exception();
    failed_.store(true, std::memory_order_release);
  }
  // No lock unless the dispatcher sleeps: every body's end taking the lock
  // made the helpers queue behind each other and behind the dispatcher.
  state_[pos].store(Done, std::memory_order_release);
  in_flight_.fetch_sub(1, std::memory_order_acq_rel);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (dispatcher_sleeping_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(mutex_);
    wake_dispatcher_.notify_one();
  }
}

// A body on the dispatcher itself: no other thread reads its state before
// the dispatcher publishes it, so no lock; an error leaves through the
// dispatch loop. A main-thread-only body of a schedule running away from the
// world's main thread goes to that thread's executor; the dispatcher waits,
// with queued bodies offered to helpers first.
void MultiThreadedExecutor::run_inline(std::uint32_t pos) {
  if (slots_[pos].main_thread) {
    if (auto executor = main_thread_route(*slots_[pos].system, *world_)) {
      offer_queue();
      run_through(*executor, [this, pos] { call_body(pos); });
      state_[pos].store(Done, std::memory_order_release);
      return;
    }
  }
  call_body(pos);
  state_[pos].store(Done, std::memory_order_relaxed);
}

// Queues a body. Helpers are recruited here only from pool threads that
// are awake looking for work, and only once a pool's worth is queued; the
// rest wait until the dispatcher is about to wait, to run a body that may be
// long itself, or has finished its walk (offer_queue). Waking a sleeping
// pool thread lets the kernel run the woken thread on the waker's core, and
// a dispatcher preempted in the middle of its walk feeds nobody: under load
// that cost whole time slices (frames of 300 x 20 us bodies whose walk,
// normally 30 us, took 0.7-19 ms with every helper starved). Recruited at
// the walk's end, sleeping helpers find every body already queued.
//
// Only the dispatcher pushes, so the slot and the tail need no lock; the
// release of the tail publishes the slot, the state and the in-flight count
// to the helper that claims it.
void MultiThreadedExecutor::push_ready(std::uint32_t pos) {
  state_[pos].store(Queued, std::memory_order_relaxed);
  in_flight_.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t tail = ready_tail_.load(std::memory_order_relaxed);
  ready_[tail % ready_.size()] = pos;
  ready_tail_.store(tail + 1, std::memory_order_release);
  // Once a run: each recruit takes the lock that helpers starting take.
  if (!looking_recruited_ && tail + 1 - std::min(tail + 1, ready_head_.load(std::memory_order_relaxed)) >= pool_threads_ &&
      helpers_total_.load(std::memory_order_relaxed) < pool_threads_ && ComputeTaskPool::get().looking_workers() > 0) {
    looking_recruited_ = true;
    recruit_helpers(/*only_looking=*/true);
  }
}

// Before the dispatcher waits or runs a body itself: what it queued goes to
// helpers. No lock once every pool thread is recruited.
void MultiThreadedExecutor::offer_queue() {
  short_inline_since_offer_ = 0;
  if (has_ready() && helpers_total_.load(std::memory_order_relaxed) < pool_threads_) recruit_helpers();
}

void MultiThreadedExecutor::recruit_helpers(bool only_looking) {
  std::size_t more = 0;
  {
    std::lock_guard lock(mutex_);
    // Only the dispatcher recruits, and it alone writes the tail.
    const std::uint64_t tail = ready_tail_.load(std::memory_order_relaxed);
    const std::size_t queued = static_cast<std::size_t>(tail - std::min(tail, ready_head_.load(std::memory_order_relaxed)));
    const std::size_t helpers = helpers_started_ + helpers_active_;
    const std::size_t idle = helpers_spinning_.load(std::memory_order_relaxed);
    more = std::min(queued > idle ? queued - idle : 0, pool_threads_ - std::min(helpers, pool_threads_));
    helpers_started_ += more;
    publish_helper_counts();
  }
  // Idle runs count across moves, so a helper that finds no body in any of
  // them leaves as it would in one executor.
  auto job = [self = shared_from_this()] {
    std::uint64_t idle_runs = 0;
    for (auto next = self->helper_loop(idle_runs); next && next->join_run();) next = next->serve(idle_runs);
  };
  if (only_looking) {
    const std::size_t queued = ComputeTaskPool::get().spawn_detached_to_looking(more, job);
    if (queued == more) return;
    std::lock_guard lock(mutex_);
    helpers_started_ -= more - queued;
    publish_helper_counts();
    return;
  }
  // At most one wake-up call here, none if pool threads are looking: the
  // pool's threads that take the first copies wake the others. Under load one
  // wake-up held the dispatcher, the only thread that feeds the helpers, for
  // milliseconds (traced: median 2.2-2.9 ms, while queueing took 1.4 us).
  ComputeTaskPool::get().spawn_detached(more, job);
}

std::shared_ptr<MultiThreadedExecutor> MultiThreadedExecutor::helper_loop(std::uint64_t& idle_runs) {
  {
    std::lock_guard lock(mutex_);
    --helpers_started_;
    // A helper that starts after its run has ended leaves at once.
    if (running_) ++helpers_active_;
    publish_helper_counts();
    if (!running_) return nullptr;
  }
  return serve(idle_runs);
}

bool MultiThreadedExecutor::join_run() {
  std::lock_guard lock(mutex_);
  if (!running_ || helpers_started_ + helpers_active_ >= pool_threads_) return false;
  ++helpers_active_;
  publish_helper_counts();
  return true;
}

// Publishes this executor's run to helpers of others, or withdraws it. A
// schedule run inside another's body replaces the outer one until it ends;
// the outer run's later recruits go through the pool.
void MultiThreadedExecutor::publish_in_run(bool in_run) {
  RunInFlight& r = run_in_flight();
  std::lock_guard lock(r.mutex);
  if (in_run) {
    r.executor = weak_from_this();
    r.hint.store(this, std::memory_order_relaxed);
  } else if (r.hint.load(std::memory_order_relaxed) == this) {
    r.executor.reset();
    r.hint.store(nullptr, std::memory_order_relaxed);
  }
}

std::shared_ptr<MultiThreadedExecutor> MultiThreadedExecutor::serve(std::uint64_t& idle_runs) {
  TaskPool& pool = ComputeTaskPool::get();
  // Runs this helper saw begin while it looked for work, since its last
  // body: counted as seen, not as begun, so a helper whose thread the host
  // stalled through many runs does not leave the moment it runs again, to
  // be recruited with wake-ups for the next run.
  std::uint64_t last_seen = runs_started_.load(std::memory_order_relaxed);
  const RunInFlight& in_flight = run_in_flight();
  for (;;) {
    if (run_body_here()) {
      last_seen = runs_started_.load(std::memory_order_relaxed);
      idle_runs = 0;
      continue;
    }
    helpers_spinning_.fetch_add(1, std::memory_order_relaxed);
    // Stays across the end of the run (see HELPER_SPIN_AFTER_RUN): the next
    // run of this schedule is served without a trip through the pool's queue
    // and this executor's lock (traced: 13-60 us per helper at a run's
    // start) nor wake-up calls. The plan of the next run is published to it
    // by the tail's release like any queued body. Once the run has ended,
    // another executor's run moves it at once.
    const auto idle_since = std::chrono::steady_clock::now();
    bool leave = false;
    bool move = false;
    for (unsigned i = 1; !has_ready(); ++i) {
      if (other_pool_work(pool)) {
        leave = true;
        break;
      }
      if (!in_run_.load(std::memory_order_relaxed)) {
        const void* other = in_flight.hint.load(std::memory_order_relaxed);
        if (other != nullptr && other != this) {
          leave = move = true;
          break;
        }
      }
      // Mostly pause, a yield now and then. On a virtual machine a vCPU that
      // pauses in a loop lets the host give its core to another vCPU of the
      // machine (possibly one whose thread runs a body of this run), where
      // one that spins plainly competes with them: always-spinning threads
      // on this work had shorter stalls pausing. The yield keeps a loaded
      // machine's dispatcher, which feeds the helpers, from waiting behind
      // one on a shared core.
      relax();
      if (i % 64 == 0) {
        const std::uint64_t started = runs_started_.load(std::memory_order_relaxed);
        if (started != last_seen) {
          last_seen = started;
          ++idle_runs;
        }
        if (spun_long_enough(idle_since, idle_runs)) {
          leave = true;
          break;
        }
        std::this_thread::yield();
      }
    }
    helpers_spinning_.fetch_sub(1, std::memory_order_relaxed);
    // A body seen queued and claimed first by another thread is no reason
    // to leave: the helper used to, and the next run recruited it again
    // (traced: a leave in one run of ten, most of those that remained).
    if (!leave) continue;
    {
      std::lock_guard lock(mutex_);
      if (has_ready()) continue;
      --helpers_active_;
      publish_helper_counts();
    }
    // The dispatcher is not woken: it waits only for bodies to end, and it
    // runs queued bodies itself before it sleeps.
    if (!move) return nullptr;
    // The other run counts as one seen begin.
    ++idle_runs;
    std::lock_guard lock(run_in_flight().mutex);
    return run_in_flight().executor.lock();
  }
}

// Under the lock, for readers without it.
void MultiThreadedExecutor::publish_helper_counts() noexcept {
  helpers_total_.store(static_cast<std::uint32_t>(helpers_started_ + helpers_active_), std::memory_order_relaxed);
  helpers_queued_.store(static_cast<std::uint32_t>(helpers_started_), std::memory_order_relaxed);
}

// Work queued on the pool that is not this executor's own recruits (a
// lingering helper leaving for its own recruit would only take it again).
bool MultiThreadedExecutor::other_pool_work(const TaskPool& pool) const noexcept {
  const std::size_t queued = pool.queued_count();
  return queued != 0 && queued > helpers_queued_.load(std::memory_order_relaxed);
}

// Idle time counts from the later of the helper's last body and the last
// run's end: a helper idle at the tail of one run gets its full stay after
// that run ends. A helper that sat through several whole runs without a
// body leaves: the schedule's runs do without it (short bodies run on the
// dispatcher), and runs one after another would otherwise keep every pool
// thread spinning. Not after one run: a helper whose thread the host
// stalled through a run would leave, and be woken again for the next.
bool MultiThreadedExecutor::spun_long_enough(std::chrono::steady_clock::time_point idle_since,
                                             std::uint64_t idle_runs) const noexcept {
  if (idle_runs > IDLE_RUNS_BEFORE_LEAVING) return true;
  const auto ended = std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(last_end_.load(std::memory_order_relaxed)));
  const auto idle = std::chrono::steady_clock::now() - std::max(ended, idle_since);
  if (!in_run_.load(std::memory_order_relaxed)) return idle > HELPER_SPIN_AFTER_RUN;
  // The short stay is only for a dispatcher that runs a body that may be
  // long itself, or applies commands, while no body runs elsewhere: no work
  // comes for a while. A dispatcher asleep is waiting for bodies, or has
  // just been woken by the last one and is about to go on: on a virtual
  // machine its wake-up alone took milliseconds, and helpers that left
  // meanwhile missed the next run. Otherwise it walks, and queues work or
  // ends the run next; it takes longer only when the host stalls it.
  // Helpers idle through a stalled last body used to leave in the moment
  // between its end and the run's (traced: about one a run, each recruited
  // again with wake-ups for the next run, which then took twice the median).
  const bool only_dispatcher_busy = dispatcher_busy_.load(std::memory_order_relaxed) &&
                                    in_flight_.load(std::memory_order_relaxed) == 0 &&
                                    !dispatcher_sleeping_.load(std::memory_order_relaxed);
  if (only_dispatcher_busy) return idle > HELPER_SPIN_IN_RUN;
  return idle > HELPER_SPIN_WHILE_BODIES_RUN;
}

// Every body has ended; idle helpers are not waited for. Waiting for them
// made the run end only once each had been given a core again to see the
// news: on a loaded machine that took longer than the bodies. One still
// spinning when the next run starts serves it; between runs it reads only
// the queue counters, and the plan is published to it by the tail's release
// like any queued body.
void MultiThreadedExecutor::finish_run() {
  last_end_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  in_run_.store(false, std::memory_order_relaxed);
  if (pool_threads_ != 0) publish_in_run(false);
  // Left set when a body or command application threw.
  dispatcher_busy_.store(false, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  running_ = false;
}

void MultiThreadedExecutor::run(Schedule& s, World& world) {
  const std::size_t n = node_of_.size();
  // Pools made after the plan (a schedule run before TaskPoolPlugin built)
  // are picked up here rather than at the next rebuild.
  if (pool_threads_ == 0 && ComputeTaskPool::is_initialized()) pool_threads_ = ComputeTaskPool::get().thread_num();
  schedule_ = &s;
  world_ = &world;
  for (std::size_t k = 0; k < n; ++k) state_[k].store(Idle, std::memory_order_relaxed);
  std::fill(pending_.begin(), pending_.end(), 0);
  fold_from_ = 0;
  looking_recruited_ = false;
  failed_.store(false, std::memory_order_relaxed);
  error_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  runs_started_.fetch_add(1, std::memory_order_relaxed);
  in_run_.store(true, std::memory_order_relaxed);
  if (pool_threads_ != 0) publish_in_run(true);

  std::exception_ptr dispatch_error;
  try {
    std::vector<std::int8_t>& set_result = s.set_result_;
    set_result.assign(s.sets_.size(), -1);
    bool deferred_since_sync = false;
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::size_t i = node_of_[k];
      const Slot& slot = slots_[k];
      bool skip = false;
      if (slot.has_set_conditions) for (std::size_t si : s.condition_sets_[i]) {
        if (set_result[si] < 0) {
          const Bits& conflicts = set_cond_conflicts_[si];
          wait_until([&] {
            for (std::uint32_t j = 0; j < k; ++j)
              if (test(conflicts, j) && !complete(j)) return false;
            return true;
          });
          bool ok = true;
          for (auto& c : s.sets_[si].conditions) ok = s.evaluate(*c, world) && ok;
          set_result[si] = ok ? 1 : 0;
        }
        if (set_result[si] == 0) {
          skip = true;
          break;
        }
      }
      if (!skip && slot.has_conditions) {
        wait_until([&] { return all_complete(cond_deps_[k]); });
        for (auto& c : s.nodes_[i].conditions) {
          if (!s.evaluate(*c, world)) {
            skip = true;
            break;
          }
        }
      }
      if (skip) {
        state_[k].store(Skipped, std::memory_order_relaxed);
        continue;
      }

      System& sys = *slot.system;
      const bool exclusive = slot.exclusive;
      if (exclusive) {
        wait_all_dispatched();
      } else if (!deps_[k].empty()) {
        wait_until([&] { return all_complete(deps_[k]); });
      }
      // Sync point: the commands of a predecessor that left some, and
      // before an exclusive system everything pending.
      bool sync = exclusive && s.settings_.auto_insert_apply_deferred;
      // Nothing can be pending unless a body since the last sync left work
      // (or may have: one still running on the pool) or an earlier run left
      // some: skip the predecessor scan.
      if (!sync && (deferred_since_sync || !s.pending_order_.empty())) {
        const Bits& from = s.sync_from_[i];
        for (std::size_t w = 0; !sync && w < from.size(); ++w) {
          std::uint64_t bits = from[w];
          while (bits && !sync) {
            const std::size_t p = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
            bits &= bits - 1;
            sync = (s.pending_bits_[w] >> (p % 64) & 1u) || pending_[pos_of_[p]];
          }
        }
      }
      if (sync) {
        wait_all_dispatched();
        fold_pending(k);
        if (!s.pending_order_.empty()) {
          dispatcher_busy_.store(true, std::memory_order_relaxed);
          s.apply_pending(world);
          dispatcher_busy_.store(false, std::memory_order_relaxed);
        }
        deferred_since_sync = false;
      }

      if (!sys.is_initialized()) sys.initialize(world);
      ParamValidation v = sys.validate(world);
      switch (v.kind) {
        case ParamValidation::Kind::Ok: break;
        case ParamValidation::Kind::Skip:
          sys.meta().skip_reason = std::move(v.message);
          state_[k].store(Skipped, std::memory_order_relaxed);
          continue;
        case ParamValidation::Kind::Invalid: fatal("System " + sys.name() + ": parameter " + v.message);
      }
      ticks_[k] = world.increment_change_tick();
      const float cost = cost_ns_[k];
      const bool short_body = cost >= 0.0f && cost < HAND_OFF_NS;
      if (short_body) {
        if (countdown_[k] == 0) countdown_[k] = RETIME_EVERY;
        timed_[k] = --countdown_[k] == 0;
      } else {
        timed_[k] = 1;
      }
      if (exclusive || slot.main_thread || short_body || pool_threads_ == 0) {
        // Queued bodies do not wait behind one that may be long, nor behind
        // more than a few short ones.
        if (!short_body || ++short_inline_since_offer_ >= SHORT_INLINE_BEFORE_OFFER) offer_queue();
        if (!short_body) dispatcher_busy_.store(true, std::memory_order_relaxed);
        run_inline(k);
        if (!short_body) dispatcher_busy_.store(false, std::memory_order_relaxed);
        // Ended here: whether it left commands is known.
        deferred_since_sync = deferred_since_sync || pending_[k];
      } else {
        deferred_since_sync = deferred_since_sync || slot.deferred;
        push_ready(k);
      }
    }
    wait_all_dispatched();
  } catch (...) {
    dispatch_error = std::current_exception();
  }
  if (dispatch_error) {
    // Let what already started end before the error leaves the run.
    while (in_flight_.load(std::memory_order_acquire) != 0) {
      if (!run_body_here()) std::this_thread::yield();
    }
  }
  finish_run();
  // Not kept: a helper may drop the last reference to this executor.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  if (dispatch_error) std::rethrow_exception(dispatch_error);
  fold_pending(static_cast<std::uint32_t>(n));
}

}  // namespace fw::detail
