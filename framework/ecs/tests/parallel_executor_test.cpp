#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fw/ecs.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"

namespace {

using fw::Entity;

template <int N>
struct C {
  std::uint64_t v = 0;
};
template <int N>
struct R {
  std::uint64_t v = 0;
};
struct Msg {
  std::uint64_t v = 0;
};

// Enough arithmetic that a body outlasts a hand-off, so bodies really go to
// other threads rather than running on the dispatcher.
std::uint64_t churn(std::uint64_t x) {
  for (int i = 0; i < 3000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
  return x;
}

// Restores the process-wide override when a test ends.
struct OverrideGuard {
  std::optional<fw::ExecutorKind> saved = fw::executor_override();
  ~OverrideGuard() { fw::set_executor_override(saved); }
};

// One random system: its body reads and writes what its parameters declare,
// mixing in its id so that any change of order changes the result.
using AddFn = std::function<fw::SystemConfigs(const std::string& name, std::uint64_t id)>;

template <int A, int B>
fw::SystemConfigs query_read_write(const std::string& name, std::uint64_t id) {
  return fw::system(name, [id](fw::Query<std::tuple<const C<A>&, fw::Mut<C<B>>>> q) {
    for (auto [a, b] : q) b.write().v = churn(b->v * 31 + a.v + id);
  });
}
template <int A, int RB>
fw::SystemConfigs changed_into_resource(const std::string& name, std::uint64_t id) {
  return fw::system(name, [id](fw::Query<const C<A>&, fw::Changed<C<A>>> q, fw::ResMut<R<RB>> r) {
    std::uint64_t sum = r->v;
    for (const C<A>& a : q) sum = sum * 131 + a.v;
    r.write().v = churn(sum + id);
  });
}
template <int RA, int RB>
fw::SystemConfigs resource_to_resource(const std::string& name, std::uint64_t id) {
  return fw::system(name, [id](fw::Res<R<RA>> a, fw::ResMut<R<RB>> b) { b.write().v = churn(b->v * 7 + a->v + id); });
}
template <int RA, int A, int B>
fw::SystemConfigs spawner(const std::string& name, std::uint64_t id) {
  return fw::system(name, [id](fw::Res<R<RA>> r, fw::Commands cmd) {
    if ((r->v + id) % 3 != 0) cmd.spawn(C<A>{r->v + id}, C<B>{id});
  });
}
template <int A, int B>
fw::SystemConfigs inserter(const std::string& name, std::uint64_t id) {
  return fw::system(name, [id](fw::Query<std::tuple<Entity, const C<A>&>, fw::Without<C<B>>> q, fw::Commands cmd) {
    for (auto [e, a] : q)
      if ((a.v ^ id) % 2 == 0) cmd.entity(e).insert(C<B>{a.v + id});
  });
}
template <int A>
fw::SystemConfigs despawner(const std::string& name, std::uint64_t id) {
  return fw::system(name, [id](fw::Query<std::tuple<Entity, const C<A>&>> q, fw::Commands cmd) {
    for (auto [e, a] : q)
      if ((a.v + id) % 5 == 0) cmd.entity(e).despawn();
  });
}
template <int RA>
fw::SystemConfigs message_writer(const std::string& name, std::uint64_t id) {
  return fw::system(name, [id](fw::Res<R<RA>> r, fw::MessageWriter<Msg> w) { w.write(Msg{churn(r->v + id)}); });
}
template <int RB>
fw::SystemConfigs message_reader(const std::string& name, std::uint64_t id) {
  return fw::system(name, [id](fw::MessageReader<Msg> m, fw::ResMut<R<RB>> r) {
    std::uint64_t sum = r->v;
    for (const Msg& x : m.read()) sum = sum * 17 + x.v;
    r.write().v = sum + id;
  });
}
template <int RA>
fw::SystemConfigs exclusive(const std::string& name, std::uint64_t id) {
  return fw::system(name, [id](fw::World& w) {
    w.resource_mut<R<RA>>().write().v += id;
    w.spawn(C<0>{id});
  });
}
template <int RA>
fw::SystemConfigs world_reader(const std::string& name, std::uint64_t id) {
  return fw::system(name, [id](const fw::World& w, fw::Local<std::uint64_t> seen) {
    *seen = churn(*seen + w.get_resource<R<RA>>()->v + id);
  });
}

const std::vector<AddFn>& kinds() {
  static const std::vector<AddFn> all = {
      query_read_write<0, 1>, query_read_write<1, 2>, query_read_write<2, 3>, query_read_write<3, 0>,
      query_read_write<0, 2>, query_read_write<4, 5>, query_read_write<5, 4>, changed_into_resource<1, 0>,
      changed_into_resource<2, 1>, changed_into_resource<4, 2>, resource_to_resource<0, 1>,
      resource_to_resource<1, 2>, resource_to_resource<2, 3>, resource_to_resource<3, 0>, spawner<0, 0, 1>,
      spawner<2, 2, 4>, inserter<0, 2>, inserter<1, 5>, despawner<3>, message_writer<1>, message_writer<2>,
      message_reader<3>, exclusive<1>, world_reader<2>,
  };
  return all;
}

struct Graph {
  std::vector<fw::SystemConfigs> configs;
};

enum class RandomSet { A, B };

// A random schedule: random systems, random before/after edges (always from
// an earlier to a later system, so no cycle), random run conditions on
// systems and sets, and random chains.
void add_random_graph(fw::Schedule& s, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const int count = 12 + static_cast<int>(rng() % 20);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    const std::string name = "s" + std::to_string(i);
    names.push_back(name);
    fw::SystemConfigs c = kinds()[rng() % kinds().size()](name, seed * 1000u + static_cast<std::uint32_t>(i));
    if (i > 0 && rng() % 4 == 0)
      c = std::move(c).after(fw::Label::intern("system " + names[rng() % static_cast<std::size_t>(i)]));
    if (rng() % 6 == 0) c = std::move(c).run_if([](fw::Res<R<3>> r) { return r->v % 3 != 1; });
    if (rng() % 5 == 0) c = std::move(c).in_set(i < count / 2 ? RandomSet::A : RandomSet::B);  // A before B keeps edges forward
    s.add_systems(std::move(c));
  }
  // Edges to later systems through before().
  for (int k = 0; k < count / 4; ++k) {
    const int from = static_cast<int>(rng() % static_cast<std::uint32_t>(count - 1));
    const int to = from + 1 + static_cast<int>(rng() % static_cast<std::uint32_t>(count - from - 1));
    s.add_systems(fw::SystemConfigs(fw::system("edge" + std::to_string(k), [](fw::Local<int> n) { ++*n; }))
                      .after(fw::Label::intern("system " + names[static_cast<std::size_t>(from)]))
                      .before(fw::Label::intern("system " + names[static_cast<std::size_t>(to)])));
  }
  s.configure_sets(fw::set(RandomSet::A).run_if([](fw::Res<R<0>> r) { return r->v % 2 == 0; }));
  if (rng() % 2) s.configure_sets(fw::set(RandomSet::B).after(RandomSet::A));
  if (rng() % 3 == 0) {
    s.add_systems(fw::chain(query_read_write<1, 3>("c0", seed), spawner<1, 3, 5>("c1", seed + 1),
                            changed_into_resource<3, 2>("c2", seed + 2)));
  }
}

std::string dump(fw::World& w) {
  std::ostringstream out;
  out << "tick " << w.change_tick().value << "\n";
  auto component = [&](auto tag) {
    using T = decltype(tag);
    fw::SystemState<fw::Query<std::tuple<Entity, fw::Ref<T>>>> state(w);
    auto [q] = state.get(w);
    for (auto [e, r] : q) out << e.to_bits() << " " << r->v << "@" << r.added().value << "/" << r.last_changed().value << "\n";
  };
  component(C<0>{}), component(C<1>{}), component(C<2>{}), component(C<3>{}), component(C<4>{}), component(C<5>{});
  auto res = [&](auto tag) {
    using T = decltype(tag);
    auto t = *w.resource_ticks<T>();
    out << w.resource<T>().v << "@" << t.added.value << "/" << t.changed.value << "\n";
  };
  res(R<0>{}), res(R<1>{}), res(R<2>{}), res(R<3>{});
  return out.str();
}

std::string run_graph(std::uint32_t seed, fw::ExecutorKind kind, int frames) {
  fw::set_executor_override(kind);
  fw::World w;
  w.insert_resource(R<0>{seed}), w.insert_resource(R<1>{2}), w.insert_resource(R<2>{3}), w.insert_resource(R<3>{5});
  w.insert_resource(fw::Messages<Msg>{});
  for (std::uint64_t i = 0; i < 40; ++i) {
    auto e = w.spawn(C<0>{i}, C<1>{i * 3});
    if (i % 3 == 0) e.insert(C<2>{i});
    if (i % 4 == 0) e.insert(C<4>{i}, C<5>{i + 1});
  }
  fw::Schedule s(fw::Label::intern("Random"));
  add_random_graph(s, seed);
  for (int f = 0; f < frames; ++f) {
    w.resource_mut<fw::Messages<Msg>>().bypass_change_detection().update();
    s.run(w);
    w.clear_trackers();
  }
  return dump(w);
}

TEST(ParallelExecutor, random_graphs_give_the_single_threaded_world_bit_for_bit) {
  fw::testing::init_task_pools();
  OverrideGuard guard;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    const std::string single = run_graph(seed, fw::ExecutorKind::SingleThreaded, 4);
    const std::string multi = run_graph(seed, fw::ExecutorKind::MultiThreaded, 4);
    ASSERT_EQ(single, multi) << "seed " << seed;
    ASSERT_EQ(multi, run_graph(seed, fw::ExecutorKind::MultiThreaded, 4)) << "seed " << seed << ", second run";
  }
}

// Systems on disjoint data really overlap: two bodies that each wait for the
// other to start can only both finish when they run at the same time.
TEST(ParallelExecutor, disjoint_systems_run_at_the_same_time) {
  fw::testing::init_task_pools();
  if (fw::ComputeTaskPool::get().thread_num() < 1) GTEST_SKIP() << "no compute thread";
  OverrideGuard guard;
  fw::set_executor_override(fw::ExecutorKind::MultiThreaded);
  std::atomic<int> started{0};
  std::atomic<bool> met{false};
  auto meet = [&] {
    started.fetch_add(1);
    for (int i = 0; i < 2'000'000 && started.load() < 2; ++i) std::this_thread::yield();
    if (started.load() >= 2) met = true;
  };
  fw::World w;
  w.spawn(C<0>{1}, C<1>{2});
  fw::Schedule s(fw::Label::intern("Meet"));
  s.add_systems(fw::system("a", [&](fw::Query<fw::Mut<C<0>>>) { meet(); }),
                fw::system("b", [&](fw::Query<fw::Mut<C<1>>>) { meet(); }));
  s.run(w);
  EXPECT_TRUE(met.load());
}

// Systems of one conflicting group never overlap, whatever their cost: a
// resource writer against the others, a command user against the others
// (the entity allocator). The two groups may overlap each other.
struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<int> worst{0};
  void body() {
    const int now = inside.fetch_add(1) + 1;
    if (now > worst.load()) worst = now;
    churn(1);
    inside.fetch_sub(1);
  }
};

TEST(ParallelExecutor, conflicting_systems_never_overlap) {
  fw::testing::init_task_pools();
  OverrideGuard guard;
  fw::set_executor_override(fw::ExecutorKind::MultiThreaded);
  Overlap writers, spawners;
  fw::World w;
  w.insert_resource(R<0>{});
  fw::Schedule s(fw::Label::intern("Conflicts"));
  for (int i = 0; i < 8; ++i)
    s.add_systems(fw::system("w" + std::to_string(i), [&](fw::ResMut<R<0>>) { writers.body(); }));
  for (int i = 0; i < 8; ++i) s.add_systems(fw::system("c" + std::to_string(i), [&](fw::Commands) { spawners.body(); }));
  for (int f = 0; f < 5; ++f) s.run(w);
  EXPECT_EQ(writers.worst.load(), 1);
  EXPECT_EQ(spawners.worst.load(), 1);
}

// A MainThread body stays on the thread that runs the schedule, however long
// it takes, while a body without it may leave.
TEST(ParallelExecutor, main_thread_bodies_stay_on_the_calling_thread) {
  fw::testing::init_task_pools();
  OverrideGuard guard;
  fw::set_executor_override(fw::ExecutorKind::MultiThreaded);
  const std::thread::id caller = std::this_thread::get_id();
  int off_main = 0;
  fw::World w;
  w.spawn(C<0>{1});
  fw::Schedule s(fw::Label::intern("MainThread"));
  s.add_systems(fw::system("window", [&](fw::Query<fw::Mut<C<0>>>, fw::MainThread) {
    churn(9);
    if (std::this_thread::get_id() != caller) ++off_main;
  }));
  for (int f = 0; f < 5; ++f) s.run(w);
  EXPECT_EQ(off_main, 0);
}

// A body the dispatcher runs itself (here a MainThread one) may be long, so
// what it queued before goes to helpers first: the queued body can only end
// the wait if another thread takes it while the dispatcher is busy.
TEST(ParallelExecutor, bodies_queued_before_a_long_one_on_the_dispatcher_go_to_helpers) {
  fw::testing::init_task_pools();
  if (fw::ComputeTaskPool::get().thread_num() < 1) GTEST_SKIP() << "no compute thread";
  OverrideGuard guard;
  fw::set_executor_override(fw::ExecutorKind::MultiThreaded);
  std::atomic<bool> ran{false};
  bool seen = false;
  fw::World w;
  w.spawn(C<0>{1}, C<1>{2});
  fw::Schedule s(fw::Label::intern("OfferFirst"));
  s.add_systems(fw::system("queued", [&](fw::Query<fw::Mut<C<0>>>) { ran = true; }),
                fw::system("window", [&](fw::Query<fw::Mut<C<1>>>, fw::MainThread) {
                  for (int i = 0; i < 2'000'000 && !ran.load(); ++i) std::this_thread::yield();
                  seen = ran.load();
                }));
  s.run(w);
  EXPECT_TRUE(seen);
}

// A dispatcher that finds nothing to run sleeps once it has looked for a
// completion for a while (about 20 ms); the body that ends must wake it.
// Bodies here end well before, around and after that moment, in a chain
// (each waits for the one before) and side by side; a lost wake-up leaves
// the run waiting forever.
TEST(ParallelExecutor, a_dispatcher_asleep_is_woken_by_the_body_it_waits_for) {
  fw::testing::init_task_pools();
  OverrideGuard guard;
  fw::set_executor_override(fw::ExecutorKind::MultiThreaded);
  fw::World w;
  w.spawn(C<0>{1}, C<1>{2}, C<2>{3});
  std::atomic<int> length_us{10};
  auto body = [&] { std::this_thread::sleep_for(std::chrono::microseconds(length_us.load())); };
  fw::Schedule s(fw::Label::intern("Sleeps"));
  s.add_systems(fw::system("first", [&](fw::Query<fw::Mut<C<0>>>) { body(); }),
                fw::system("second", [&](fw::Query<std::tuple<const C<0>&, fw::Mut<C<1>>>>) { body(); }),
                fw::system("beside", [&](fw::Query<fw::Mut<C<2>>>) { body(); }));
  for (int run = 0; run < 150; ++run) {
    length_us = 10 + (run * 7) % 140;
    s.run(w);
  }
  for (int length : {18'000, 19'800, 20'200, 23'000}) {
    length_us = length;
    s.run(w);
  }
  SUCCEED();
}

TEST(ParallelExecutor, a_fatal_stop_in_a_body_reaches_the_caller_after_the_others_end) {
  fw::testing::init_task_pools();
  OverrideGuard guard;
  fw::set_executor_override(fw::ExecutorKind::MultiThreaded);
  fw::World w;
  w.spawn(C<0>{1}, C<1>{2});
  std::atomic<int> finished{0};
  fw::Schedule s(fw::Label::intern("Stops"));
  s.add_systems(fw::system("long", [&](fw::Query<fw::Mut<C<1>>>) {
                  churn(5);
                  finished.fetch_add(1);
                }),
                fw::system("stops", [](fw::Query<fw::Mut<C<0>>>) { fw::fatal("body stopped"); }));
  EXPECT_FATAL(s.run(w), "body stopped");
  EXPECT_EQ(finished.load(), 1);
}

// Tasks that can only end if all of them run at once (the caller takes
// one): whether every pool thread is free for queued work.
bool every_pool_thread_meets(fw::TaskPool& pool) {
  const std::size_t tasks = pool.thread_num() + 1;
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> met{0};
  pool.scope([&](fw::Scope<void>& scope) {
    for (std::size_t t = 0; t < tasks; ++t) scope.spawn([&] {
        started.fetch_add(1);
        for (int i = 0; i < 2'000'000 && started.load() < tasks; ++i) std::this_thread::yield();
        if (started.load() >= tasks) met.fetch_add(1);
      });
  });
  return met.load() == tasks;
}

// Helpers stay with a finished run for a moment, to serve the schedule's next
// run; work queued on the pool meanwhile must still get every pool thread.
// Each run before the tasks kept every pool thread busy as a helper.
TEST(ParallelExecutor, a_finished_runs_helpers_give_every_pool_thread_back_to_queued_work) {
  fw::testing::init_task_pools();
  fw::TaskPool& pool = fw::ComputeTaskPool::get();
  OverrideGuard guard;
  fw::set_executor_override(fw::ExecutorKind::MultiThreaded);
  fw::World w;
  w.spawn(C<0>{1}, C<1>{2}, C<2>{3}, C<3>{4}, C<4>{5}, C<5>{6}, C<6>{7}, C<7>{8});
  fw::Schedule s(fw::Label::intern("GiveBack"));
  s.add_systems(fw::system("c0", [](fw::Query<fw::Mut<C<0>>> q) { for (auto c : q) c.write().v = churn(c->v); }),
                fw::system("c1", [](fw::Query<fw::Mut<C<1>>> q) { for (auto c : q) c.write().v = churn(c->v); }),
                fw::system("c2", [](fw::Query<fw::Mut<C<2>>> q) { for (auto c : q) c.write().v = churn(c->v); }),
                fw::system("c3", [](fw::Query<fw::Mut<C<3>>> q) { for (auto c : q) c.write().v = churn(c->v); }),
                fw::system("c4", [](fw::Query<fw::Mut<C<4>>> q) { for (auto c : q) c.write().v = churn(c->v); }),
                fw::system("c5", [](fw::Query<fw::Mut<C<5>>> q) { for (auto c : q) c.write().v = churn(c->v); }),
                fw::system("c6", [](fw::Query<fw::Mut<C<6>>> q) { for (auto c : q) c.write().v = churn(c->v); }),
                fw::system("c7", [](fw::Query<fw::Mut<C<7>>> q) { for (auto c : q) c.write().v = churn(c->v); }));
  for (int round = 0; round < 20; ++round) {
    for (int f = 0; f < 3; ++f) s.run(w);
    ASSERT_TRUE(every_pool_thread_meets(pool)) << "round " << round;
  }
}

// The dispatcher wakes one pool thread at most and the recruits wake each
// other; one wake-up dropped on the way leaves a helper missing. Every body
// here can only end when all of them run at once, one per pool thread plus
// the dispatcher, and the runs come after pauses long enough for every pool
// thread to fall asleep as well as back to back.
TEST(ParallelExecutor, bodies_that_need_every_pool_thread_at_once_end_in_every_run) {
  fw::testing::init_task_pools();
  OverrideGuard guard;
  fw::set_executor_override(fw::ExecutorKind::MultiThreaded);
  const std::size_t bodies = fw::ComputeTaskPool::get().thread_num() + 1;
  std::atomic<std::size_t> arrived{0};
  std::atomic<std::size_t> missed{0};
  auto meet = [&] {
    arrived.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (arrived.load() < bodies && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    if (arrived.load() < bodies) missed.fetch_add(1);
    // Never short enough to be run on the dispatcher as it walks.
    const auto busy_until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (std::chrono::steady_clock::now() < busy_until) {
    }
  };
  fw::World w;
  fw::Schedule s(fw::Label::intern("AllAtOnce"));
  for (std::size_t b = 0; b < bodies; ++b) s.add_systems(fw::system("meet" + std::to_string(b), [&] { meet(); }));
  for (int run = 0; run < 60; ++run) {
    arrived = 0;
    s.run(w);
    ASSERT_EQ(missed.load(), 0u) << "run " << run;
    if (run % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}


// Helpers race for each queued body, stay with the schedule between runs
// and leave after a pause or after runs that gave them nothing; whichever
// happens, every body runs exactly once a run and every run ends. Bodies
// here are just long enough to be queued; the pauses between runs fall
// before, around and well after how long helpers stay.
TEST(ParallelExecutor, every_body_runs_once_a_run_whether_helpers_stay_or_leave_between_runs) {
  fw::testing::init_task_pools();
  OverrideGuard guard;
  fw::set_executor_override(fw::ExecutorKind::MultiThreaded);
  constexpr int BODIES = 48;
  std::vector<std::atomic<int>> ran(BODIES);
  fw::World w;
  fw::Schedule s(fw::Label::intern("RaceAndStay"));
  for (int b = 0; b < BODIES; ++b)
    s.add_systems(fw::system("race" + std::to_string(b), [&ran, b] {
      ran[static_cast<std::size_t>(b)].fetch_add(1);
      const auto busy_until = std::chrono::steady_clock::now() + std::chrono::microseconds(8);
      while (std::chrono::steady_clock::now() < busy_until) {
      }
    }));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const int pauses_us[] = {0, 0, 0, 30, 90, 110, 250, 2'000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 25'000};
  int runs = 0;
  for (int round = 0; round < 12 && std::chrono::steady_clock::now() < give_up; ++round) {
    for (int pause : pauses_us) {
      s.run(w);
      ++runs;
      if (pause) std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
  }
  for (int b = 0; b < BODIES; ++b) ASSERT_EQ(ran[static_cast<std::size_t>(b)].load(), runs) << "body " << b;
}

// Schedules run one after another, each with its own executor: helpers of
// one that has ended move to the next one's run. Whatever moves, every body
// of every schedule runs once a run, including a schedule run from inside a
// body of another (on a world of its own) and schedules dropped while their
// helpers may still be spinning; after such runs queued pool work still
// gets every pool thread.
TEST(ParallelExecutor, helpers_moving_between_schedules_run_every_body_once_a_run) {
  fw::testing::init_task_pools();
  fw::TaskPool& pool = fw::ComputeTaskPool::get();
  OverrideGuard guard;
  fw::set_executor_override(fw::ExecutorKind::MultiThreaded);
  constexpr int BODIES = 24;
  auto busy = [] {
    const auto busy_until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < busy_until) {
    }
  };
  auto fill = [&](fw::Schedule& s, std::vector<std::atomic<int>>& ran, const std::string& name) {
    for (int b = 0; b < BODIES; ++b)
      s.add_systems(fw::system(name + std::to_string(b), [&ran, b, busy] {
        ran[static_cast<std::size_t>(b)].fetch_add(1);
        busy();
      }));
  };
  std::vector<std::atomic<int>> ran_inner(BODIES);
  fw::World inner_world;
  fw::Schedule inner(fw::Label::intern("MoveInner"));
  fill(inner, ran_inner, "inner");
  int inner_runs = 0;
  int runs = 0;
  for (int round = 0; round < 8; ++round) {
    std::vector<std::atomic<int>> ran_a(BODIES), ran_b(BODIES), ran_c(BODIES);
    fw::World w;
    fw::Schedule a(fw::Label::intern("MoveFirst"));
    fw::Schedule b(fw::Label::intern("MoveUpdate"));
    fw::Schedule c(fw::Label::intern("MoveLast"));
    fill(a, ran_a, "a");
    fill(b, ran_b, "b");
    fill(c, ran_c, "c");
    b.add_systems(fw::system("runs_inner", [&] {
      inner.run(inner_world);
      ++inner_runs;
    }));
    constexpr int FRAMES = 30;
    for (int f = 0; f < FRAMES; ++f) {
      a.run(w);
      b.run(w);
      c.run(w);
      if (f % 10 == 9) std::this_thread::sleep_for(std::chrono::microseconds(150));
    }
    runs += FRAMES;
    for (auto* ran : {&ran_a, &ran_b, &ran_c})
      for (int k = 0; k < BODIES; ++k) ASSERT_EQ((*ran)[static_cast<std::size_t>(k)].load(), FRAMES) << "round " << round << " body " << k;
    ASSERT_TRUE(every_pool_thread_meets(pool)) << "round " << round;
  }
  ASSERT_EQ(inner_runs, runs);
  for (int k = 0; k < BODIES; ++k) ASSERT_EQ(ran_inner[static_cast<std::size_t>(k)].load(), runs) << "inner body " << k;
}

}  // namespace
