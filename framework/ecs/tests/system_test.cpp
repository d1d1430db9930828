/*
 * Exercises systems, commands, queries and schedules by running small worlds and comparing what
 * the systems recorded. Most tests follow one path: insert recording resources, add free-function
 * systems to a schedule, run it a fixed number of times, then compare the recorded list with the
 * expected one, so both the order and the number of runs matter. Log is the record shared by many
 * of them; because its writers take it mutably, the order of its lines is the order the systems
 * ran in. Misuse is checked through the exact fatal message. Later groups move the change tick by
 * hand to reach the wrap of the 32-bit counter, and read the ambiguity report a schedule builds.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fw/ecs.hpp"
#include "fw/testing/fatal.hpp"

namespace {

using fw::Entity;

struct Score {
  int v = 0;
};
// Systems append to this through ResMut; a test that compares a second run on its own clears the
// lines first.
struct Log {
  std::vector<std::string> lines;
};
struct Hp {
  int v = 0;
};
struct Player {};

// ---- change detection across two systems and frames ----

struct Seen {
  std::vector<std::string> frames;  // one line per frame: what the reader saw
};

enum class WriteMode { None, Write, Bypass, SetIfNeqSame, SetIfNeqDiff };
// Script for writer: entry `frame` of per_frame says what to do in the current run. The index is
// not checked, so a schedule may run at most as many times as there are entries.
struct Plan {
  std::vector<WriteMode> per_frame;
  std::size_t frame = 0;
};

// Applies the mode of the current frame to each Hp. The mode is copied out before the frame
// counter moves on.
void writer(fw::ResMut<Plan> plan, fw::Query<fw::Mut<Hp>> q) {
  const WriteMode m = plan->per_frame[plan->frame];
  // Bypassing keeps the step to the next frame from marking Plan as changed.
  plan.bypass_change_detection().frame++;
  for (auto hp : q) {
    switch (m) {
      case WriteMode::None: break;
      case WriteMode::Write: hp.write().v += 1; break;
      case WriteMode::Bypass: hp.bypass_change_detection().v += 1; break;
      // Builds a value equal to the stored one, so the comparison finds no difference and neither
      // value nor tick should move.
      case WriteMode::SetIfNeqSame: hp.set_if_neq(Hp{hp->v}); break;
      case WriteMode::SetIfNeqDiff: hp.set_if_neq(Hp{hp->v + 1}); break;
    }
  }
}
// Equality for set_if_neq. It has to live in Hp's own namespace so that argument-dependent lookup
// finds it from the library's template.
bool operator==(const Hp& a, const Hp& b) { return a.v == b.v; }

// Reports the same change in two ways: through the Changed and Added filters, which count
// entities, and through Ref, which adds one mark per entity. A single freshly spawned Hp gives
// "changed=1 added=1 c"; a disagreement between filter and Ref would show within one line.
void reader(fw::ResMut<Seen> seen, fw::Query<fw::Ref<Hp>> q, fw::Query<Entity, fw::Changed<Hp>> changed,
            fw::Query<Entity, fw::Added<Hp>> added) {
  std::string line = "changed=" + std::to_string(changed.count()) + " added=" + std::to_string(added.count());
  for (auto r : q) line += r.is_changed() ? " c" : " -";
  seen.write().frames.push_back(line);
}

TEST(ChangeDetection, across_two_systems_and_frames) {
  fw::World w;
  w.insert_resource(Seen{});
  w.insert_resource(Plan{{WriteMode::None, WriteMode::Write, WriteMode::Bypass, WriteMode::None,
                          WriteMode::SetIfNeqSame, WriteMode::SetIfNeqDiff, WriteMode::None}});
  w.spawn(Hp{0});
  fw::Schedule s(fw::Label::intern("Frame"));
  // The chain puts writer first, so reader sees a write in the frame that made it, not one frame
  // later.
  s.add_systems(fw::chain(fw::sys<writer>, fw::sys<reader>));
  // Seven runs for the seven entries of the plan.
  for (int i = 0; i < 7; ++i) s.run(w);
  const std::vector<std::string> expected = {
      "changed=1 added=1 c",  // first run: everything is new
      "changed=1 added=0 c",  // write marks
      "changed=0 added=0 -",  // bypass does not
      "changed=0 added=0 -",  // nothing
      "changed=0 added=0 -",  // set_if_neq with an equal value
      "changed=1 added=0 c",  // set_if_neq with a different value
      "changed=0 added=0 -",  // seen once only
  };
  EXPECT_EQ(w.resource<Seen>().frames, expected);
  // Write, Bypass and SetIfNeqDiff add one each, which makes 3: the bypassed write is stored
  // although reader never saw it as a change. The only entity spawned has index 0, generation 1.
  EXPECT_EQ(w.get<Hp>(Entity::from_raw(0, 1))->v, 3);
}

// ---- removal tracking ----

struct Removed {
  std::vector<std::vector<Entity>> per_run;
};
// Pushes an entry on each run, even an empty one, so the index into per_run is the number of the
// run.
void watch_removed(fw::RemovedComponents<Hp> removed, fw::ResMut<Removed> out) {
  out.write().per_run.push_back(removed.read());
}

TEST(RemovalDetection, sees_despawn_and_remove_once_within_two_frames) {
  fw::World w;
  w.insert_resource(Removed{});
  const Entity a = w.spawn(Hp{1}).id();
  const Entity b = w.spawn(Hp{2}).id();
  const Entity c = w.spawn(Hp{3}).id();
  fw::Schedule s(fw::Label::intern("Frame"));
  s.add_systems(fw::sys<watch_removed>);
  // Both ways of losing Hp happen before the system has run for the first time, and its first run
  // must still report them, in the order they happened.
  w.despawn(a);
  w.remove<Hp>(b);
  s.run(w);  // frame 1
  w.clear_trackers();
  s.run(w);  // frame 2: nothing new
  w.despawn(c);
  w.clear_trackers();  // end of frame 2: c stays visible during frame 3
  s.run(w);
  w.clear_trackers();
  // Two clears in a row take the removal of c past its two frames. The system also read it in the
  // run before, so the fourth entry is empty.
  w.clear_trackers();
  s.run(w);
  const auto& r = w.resource<Removed>().per_run;
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], (std::vector<Entity>{a, b}));
  EXPECT_TRUE(r[1].empty());
  EXPECT_EQ(r[2], (std::vector<Entity>{c}));
  EXPECT_TRUE(r[3].empty());
}

// ---- commands between chained systems, not in an unchained group ----

struct Count {
  std::vector<std::size_t> seen;
};
// Queues the spawn; no Hp exists until the queue is applied to the world.
void spawner(fw::Commands c) { c.spawn(Hp{7}); }
void counter(fw::Query<const Hp&> q, fw::ResMut<Count> out) { out.write().seen.push_back(q.count()); }

// The count taken by counter tells whether spawner's queue was applied between the two: 1 if there
// was a sync point, 0 if not. Each case gets its own world, so nothing spawned earlier can add to
// the count.
TEST(Commands, applied_between_chained_systems_only) {
  struct Case {
    const char* name;
    int mode;  // 0 chain, 1 chain_ignore_deferred, 2 unordered group, 3 after only
    std::size_t seen_first_run;
  };
  // An order alone is not enough: chain_ignore_deferred orders the pair yet gives 0. A plain chain
  // and a lone after() both bring the sync point with them.
  const Case cases[] = {{"chain", 0, 1}, {"chain_ignore_deferred", 1, 0}, {"unordered", 2, 0}, {"after", 3, 1}};
  for (const auto& c : cases) {
    fw::World w;
    w.insert_resource(Count{});
    fw::Schedule s(fw::Label::intern("Frame"));
    switch (c.mode) {
      case 0: s.add_systems(fw::chain(fw::sys<spawner>, fw::sys<counter>)); break;
      case 1: s.add_systems(fw::chain_ignore_deferred(fw::sys<spawner>, fw::sys<counter>)); break;
      case 2: s.add_systems(fw::systems(fw::sys<spawner>, fw::sys<counter>)); break;
      // counter is registered first here, so a result of 1 also shows that after() overrides
      // registration order.
      case 3: s.add_systems(fw::SystemConfigs(fw::sys<counter>).after(fw::sys<spawner>), fw::sys<spawner>); break;
    }
    s.run(w);
    EXPECT_EQ(w.resource<Count>().seen.at(0), c.seen_first_run) << c.name;
    // The end of the run applies everything in every case.
    EXPECT_EQ(w.query<const Hp&>().matched_tables().size() > 0, true);
  }
}

// ---- Single ----

struct Ran {
  int n = 0;
};
// The Single parameter decides whether the body runs at all: with zero or several players the
// system is skipped without an error, and ran keeps its count.
void single_player(fw::Single<fw::Mut<Hp>, fw::With<Player>> p, fw::ResMut<Ran> ran) {
  p->write().v += 1;
  ran.write().n++;
}
// Wrapping Single in Option turns the skip into an empty value, so this system runs each time and
// logs "none" for both zero and two players.
void optional_single(fw::Option<fw::Single<const Hp&, fw::With<Player>>> p, fw::ResMut<Log> log) {
  log.write().lines.push_back(p ? std::to_string((*p)->v) : "none");
}

TEST(Single, skips_unless_exactly_one_matches) {
  fw::World w;
  w.insert_resource(Ran{});
  w.insert_resource(Log{});
  fw::Schedule s(fw::Label::intern("Frame"));
  // Registration order puts the increment before the read, which is why the run with one player
  // logs "1" and not "0".
  s.add_systems(fw::sys<single_player>, fw::sys<optional_single>);
  s.run(w);  // zero players
  EXPECT_EQ(w.resource<Ran>().n, 0);
  const Entity p = w.spawn(Hp{0}, Player{}).id();
  s.run(w);  // one
  EXPECT_EQ(w.resource<Ran>().n, 1);
  EXPECT_EQ(w.get<Hp>(p)->v, 1);
  // A second match makes the parameter as unusable as no match: the count stays at 1.
  w.spawn(Hp{0}, Player{});
  s.run(w);  // two
  EXPECT_EQ(w.resource<Ran>().n, 1);
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"none", "1", "none"}));
}

// ---- run conditions ----

struct Flag {
  bool on = false;
};
// A run condition is an ordinary system that returns bool.
bool flag_on(fw::Res<Flag> f) { return f->on; }
struct CondCount {
  int evaluated = 0;
};
void log_a(fw::ResMut<Log> l) { l.write().lines.push_back("a"); }
void log_b(fw::ResMut<Log> l) { l.write().lines.push_back("b"); }
void log_c(fw::ResMut<Log> l) { l.write().lines.push_back("c"); }
void log_d(fw::ResMut<Log> l) { l.write().lines.push_back("d"); }

enum class Phase { Input, Sim };

TEST(RunConditions, system_set_and_group_conditions) {
  fw::World w;
  w.insert_resource(Log{});
  w.insert_resource(Flag{false});
  w.insert_resource(CondCount{});
  fw::Schedule s(fw::Label::intern("Frame"));
  // A group condition is one system, evaluated at most once per run.
  auto counted = fw::system("counted", [](fw::Res<Flag> f, fw::Local<int> calls) {
    // The Local carries over from run to run. It is at least 1 by the time the result is formed,
    // which leaves the flag to decide.
    ++*calls;
    return f->on && *calls > 0;
  });
  // The condition belongs to the chain as a whole, so log_a and log_b run together or not at all.
  s.add_systems(fw::chain(fw::sys<log_a>, fw::sys<log_b>).run_if(counted));
  s.add_systems(fw::SystemConfigs(fw::sys<log_c>).run_if(fw::sys<flag_on>));
  s.add_systems(fw::SystemConfigs(fw::sys<log_d>).in_set(Phase::Sim));
  // The condition sits on the set and reaches log_d through its membership. Being negated, it lets
  // log_d run exactly when the flag is off, the opposite of the other three.
  s.configure_sets(fw::set(Phase::Sim).run_if(fw::not_(fw::sys<flag_on>)));
  s.run(w);
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"d"}));
  w.resource_mut<Flag>().write().on = true;
  // Drops the "d" of the first run so that the next comparison covers the second run alone.
  w.resource_mut<Log>().write().lines.clear();
  s.run(w);
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RunConditions, library_conditions) {
  fw::World w;
  w.insert_resource(Log{});
  fw::Schedule s(fw::Label::intern("Frame"));
  s.add_systems(fw::SystemConfigs(fw::sys<log_a>).run_if(fw::resource_exists<Flag>()),
                fw::SystemConfigs(fw::sys<log_b>).run_if(fw::resource_changed<Flag>()),
                fw::SystemConfigs(fw::sys<log_c>).run_if(fw::any_with_component<Player>()),
                fw::SystemConfigs(fw::sys<log_d>).run_if(fw::or_(fw::resource_added<Flag>(), fw::resource_equals(Flag{true}))));
  // With neither a Flag nor a Player in the world all four conditions must come out false; a
  // missing resource is not fatal to those that look at its value or ticks.
  s.run(w);
  EXPECT_TRUE(w.resource<Log>().lines.empty());
  // The flag is off, so resource_equals(Flag{true}) fails and log_d runs through the
  // resource_added half of or_.
  w.insert_resource(Flag{false});
  s.run(w);
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"a", "b", "d"}));
  w.resource_mut<Log>().write().lines.clear();
  w.spawn(Player{});
  // Flag was inserted before the previous run, so it is no longer changed or added and "b" and "d"
  // drop out; "a" stays because the resource exists, and the new Player brings in "c".
  s.run(w);
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"a", "c"}));
}
// Needed by resource_equals, which compares the stored Flag with the given one.
bool operator==(const Flag& a, const Flag& b) { return a.on == b.on; }

// ---- ordering ----

enum class Stage { One, Two, Inner };
void s1(fw::ResMut<Log> l) { l.write().lines.push_back("s1"); }
void s2(fw::ResMut<Log> l) { l.write().lines.push_back("s2"); }
void s3(fw::ResMut<Log> l) { l.write().lines.push_back("s3"); }
void s4(fw::ResMut<Log> l) { l.write().lines.push_back("s4"); }
// Never added to a schedule; it serves as a target for an ordering that has nothing to bind to.
void absent_system() {}

// Runs the schedule once in a new world and returns the names in execution order. Errors in the
// ordering surface here, since the schedule is run here and not while it is being configured.
std::vector<std::string> order_of(fw::Schedule& s) {
  fw::World w;
  w.insert_resource(Log{});
  s.run(w);
  return w.resource<Log>().lines;
}

TEST(Ordering, table) {
  using V = std::vector<std::string>;
  {
    fw::Schedule s(fw::Label::intern("T"));  // registration order breaks ties
    s.add_systems(fw::sys<s3>, fw::sys<s1>, fw::sys<s2>);
    EXPECT_EQ(order_of(s), (V{"s3", "s1", "s2"}));
  }
  {
    fw::Schedule s(fw::Label::intern("T"));  // before / after a system
    // The constraints give s3, s2, s1, the reverse of the registration order, so a tie-break
    // cannot produce the result by accident.
    s.add_systems(fw::SystemConfigs(fw::sys<s1>).after(fw::sys<s2>), fw::sys<s2>,
                  fw::SystemConfigs(fw::sys<s3>).before(fw::sys<s2>));
    EXPECT_EQ(order_of(s), (V{"s3", "s2", "s1"}));
  }
  {
    fw::Schedule s(fw::Label::intern("T"));  // sets, nested sets, set ordering
    s.configure_sets(fw::chain_sets(Stage::One, Stage::Two));
    s.configure_sets(fw::set(Stage::Inner).in_set(Stage::One));
    // s2 belongs to One only through Inner, yet must precede Two. Within One, s2 and s4 have no
    // order between them and keep registration order, as do s1 and s3 within Two.
    s.add_systems(fw::SystemConfigs(fw::sys<s1>).in_set(Stage::Two), fw::SystemConfigs(fw::sys<s2>).in_set(Stage::Inner),
                  fw::SystemConfigs(fw::sys<s3>).in_set(Stage::Two), fw::SystemConfigs(fw::sys<s4>).in_set(Stage::One));
    EXPECT_EQ(order_of(s), (V{"s2", "s4", "s1", "s3"}));
  }
  {
    // An empty set between two others still orders them: One before the
    // empty Inner before Two puts One's systems first, whatever the
    // registration order; so does a system ordered before an empty set.
    fw::Schedule s(fw::Label::intern("T"));
    s.configure_sets(fw::chain_sets(Stage::One, Stage::Inner, Stage::Two));
    // s3 is in no set; its place before s1 follows only through the empty Inner. Between s2 and s3
    // nothing is stated, so registration order decides.
    s.add_systems(fw::SystemConfigs(fw::sys<s1>).in_set(Stage::Two), fw::SystemConfigs(fw::sys<s2>).in_set(Stage::One),
                  fw::SystemConfigs(fw::sys<s3>).before(fw::label(Stage::Inner)));
    EXPECT_EQ(order_of(s), (V{"s2", "s3", "s1"}));
  }
  {
    fw::Schedule s(fw::Label::intern("T"));  // absent targets: no effect
    s.add_systems(fw::SystemConfigs(fw::sys<s2>).after(fw::sys<absent_system>).before(fw::label(Stage::Inner)),
                  fw::sys<s1>);
    EXPECT_EQ(order_of(s), (V{"s2", "s1"}));
  }
  {
    // A system's key configured into a set after the system was added
    // elsewhere: the set's ordering reaches it.
    fw::Schedule s(fw::Label::intern("T"));
    s.add_systems(fw::sys<s1>, fw::sys<s2>);
    // A system's key can be configured like a set. Putting s1 in Two and s2 in One reverses the
    // order they were added in.
    s.configure_sets(fw::SetConfigs(fw::sys<s1>.key()).in_set(Stage::Two));
    s.configure_sets(fw::SetConfigs(fw::sys<s2>.key()).in_set(Stage::One));
    s.configure_sets(fw::chain_sets(Stage::One, Stage::Two));
    EXPECT_EQ(order_of(s), (V{"s2", "s1"}));
  }
  {
    fw::Schedule s(fw::Label::intern("Cyclic"));
    s.add_systems(fw::SystemConfigs(fw::sys<s1>).after(fw::sys<s2>), fw::SystemConfigs(fw::sys<s2>).after(fw::sys<s1>));
    // The message walks the cycle and ends on the system it began with.
    EXPECT_FATAL(order_of(s), "Schedule Cyclic has a dependency cycle: {anonymous}::s1 -> {anonymous}::s2 -> {anonymous}::s1");
  }
}

// ---- parameters ----

void needs_missing(fw::Res<Flag>) {}
struct Msg {
  int v;
};
// The body is empty because the failure comes earlier, when the parameter is fetched from a world
// where Msg was never set up.
void reads_messages(fw::MessageReader<Msg>) {}

// Fetching fails before the body runs, and the message names the system, the full parameter type
// and the reason.
TEST(Params, invalid_parameter_is_fatal_with_its_name) {
  fw::World w;
  EXPECT_FATAL(fw::run_system_once(w, fw::sys<needs_missing>),
               "System {anonymous}::needs_missing: parameter fw::Res<{anonymous}::Flag>: Resource does not exist");
  EXPECT_FATAL(fw::run_system_once(w, fw::sys<reads_messages>),
               "System {anonymous}::reads_messages: parameter fw::MessageReader<{anonymous}::Msg>: Message not initialized");
}

// Both queries can match the same entity, one writing Hp and the other reading it.
void conflicting(fw::Query<fw::Mut<Hp>> a, fw::Query<const Hp&> b) {
  (void)a;
  (void)b;
}
// No entity both has and lacks Player, so the two queries cannot meet on one Hp even though their
// component access overlaps.
void disjoint(fw::Query<fw::Mut<Hp>, fw::With<Player>> a, fw::Query<const Hp&, fw::Without<Player>> b) {
  (void)a;
  (void)b;
}

TEST(Params, conflicting_queries_are_fatal_unless_disjoint) {
  fw::World w;
  // Parameters are numbered from 0, and the later one of the pair is the one reported.
  EXPECT_FATAL(fw::run_system_once(w, fw::sys<conflicting>),
               "System {anonymous}::conflicting: parameter 1 accesses {anonymous}::Hp in a way that conflicts with parameter 0; "
               "make them disjoint with With/Without or use ParamSet");
  // Returning normally is the whole check: a conflict would be fatal.
  fw::run_system_once(w, fw::sys<disjoint>);
}

void bump_local(fw::Local<int> n, fw::ResMut<Log> log) {
  ++*n;
  log.write().lines.push_back(std::to_string(*n));
}

TEST(Params, local_is_per_system_instance) {
  fw::World w;
  w.insert_resource(Log{});
  fw::Schedule s(fw::Label::intern("T"));
  // The same function added twice makes two instances with a Local each, hence 1, 1, 2, 2. A
  // shared counter would give 1, 2, 3, 4.
  s.add_systems(fw::sys<bump_local>);
  s.add_systems(fw::sys<bump_local>);
  s.run(w);
  s.run(w);
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"1", "1", "2", "2"}));
}

// How a Local's value was made.
enum class Made { by_default, from_world, by_constructor };
// Offers all three ways of being made; the test expects from_world to win over the constructor
// that takes the world.
struct DeclaresBoth {
  Made made = Made::by_default;
  DeclaresBoth() = default;
  explicit DeclaresBoth(fw::World&) : made(Made::by_constructor) {}
  static DeclaresBoth from_world(fw::World&) {
    // Starts from the default constructor and then overwrites the mark, so each way of making the
    // value leaves a different one.
    DeclaresBoth d;
    d.made = Made::from_world;
    return d;
  }
};
// Without from_world, the constructor taking the world must be preferred to the default one.
struct TakesTheWorld {
  Made made = Made::by_default;
  TakesTheWorld() = default;
  explicit TakesTheWorld(fw::World&) : made(Made::by_constructor) {}
};
// An aggregate whose member could be made from the world.
struct MaybeQuery {
  // Has to stay empty: the type itself does not take a world, although its member could be built
  // from one, so the Local must be default-made.
  std::optional<fw::QueryState<const Hp&>> state;
};

TEST(Params, local_is_made_from_the_world_when_its_type_takes_it_and_kept_between_runs) {
  fw::World w;
  w.spawn(Hp{1});
  std::vector<const void*> states;
  std::vector<std::size_t> matched;
  std::vector<Made> made;
  bool maybe_empty = false;
  bool same_world = false;
  fw::Schedule s(fw::Label::intern("T"));
  // The lambda captures the recording variables by reference; they are declared before the
  // schedule and so outlive it.
  s.add_systems(fw::system("kept", [&](fw::World& world, fw::Local<fw::QueryState<const Hp&>> hp,
                                       fw::Local<DeclaresBoth> both, fw::Local<TakesTheWorld> takes,
                                       fw::Local<MaybeQuery> maybe) {
    // The address identifies the object: equal addresses in both runs mean the state was kept, not
    // rebuilt.
    states.push_back(&*hp);
    same_world = hp->world_id() == world.id();
    // Brings the kept state up to date with tables created since it last looked. Without this the
    // second run would miss the (Hp, Player) table and count 1 instead of 2.
    hp->update_archetypes(world);
    fw::Query<const Hp&> q(world, *hp, {}, world.change_tick());
    matched.push_back(q.count());
    made = {both->made, takes->made};
    maybe_empty = !maybe->state.has_value();
  }));
  s.run(w);
  w.spawn(Hp{2}, Player{});  // a table the kept state has not matched yet
  s.run(w);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0], states[1]) << "one state for every run";
  EXPECT_TRUE(same_world);
  EXPECT_EQ(matched, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(made, (std::vector<Made>{Made::from_world, Made::by_constructor}));
  EXPECT_TRUE(maybe_empty);
}

TEST(Params, system_state_and_wrong_world) {
  fw::World w, other;
  w.insert_resource(Score{3});
  w.spawn(Hp{1});
  // Prepares the three parameters for this world once; later calls to get reuse them.
  fw::SystemState<fw::Res<Score>, fw::Query<const Hp&>, fw::Commands> st(w);
  {
    auto [score, q, cmd] = st.get(w);
    EXPECT_EQ(score->v, 3);
    EXPECT_EQ(q.count(), 1u);
    // The spawn waits in the state's own queue until apply, so the count above could not include
    // it.
    cmd.spawn(Hp{2});
  }
  st.apply(w);
  // One entity spawned directly and one from the applied queue.
  EXPECT_EQ(std::get<1>(st.get(w)).count(), 2u);
  EXPECT_FATAL(st.get(other), "SystemState used with a World it was not created for");
}

// Always returns an error, to follow where a system's result goes.
fw::SystemResult failing() { return fw::unexpected(fw::SystemError{"boom"}); }

TEST(Params, returned_errors_go_to_the_handler) {
  fw::World w;
  std::vector<std::string> got;
  // The handler is a resource of the world and receives the system's name along with the error, so
  // a failing system is reported through it instead of ending the run.
  w.insert_resource(fw::SystemErrorHandler{[&](const std::string& n, const fw::SystemError& e) {
    got.push_back(n + " failed: " + e.message);
  }});
  fw::run_system_once(w, fw::sys<failing>);
  EXPECT_EQ(got, (std::vector<std::string>{"{anonymous}::failing failed: boom"}));
}

// ---- exclusive systems and schedules by label ----

struct Inner {};
// Takes the whole world, which lets it run another schedule from inside a system. It logs first,
// so its line precedes those of the nested schedule.
void exclusive(fw::World& w) {
  w.resource_mut<Log>().write().lines.push_back("exclusive sees " + std::to_string(w.query<const Hp&>().matched_tables().size() ? 1 : 0));
  w.run_schedule(fw::label<Inner>());
}

TEST(Exclusive, is_a_sync_point_and_runs_schedules_by_label) {
  fw::World w;
  w.insert_resource(Log{});
  // Puts a schedule in the world's own store under the label, where run_schedule finds it.
  fw::schedule_entry(w, fw::label<Inner>()).add_systems(fw::sys<s4>);
  fw::Schedule s(fw::Label::intern("T"));
  // The two are not chained; the 1 in the log shows that spawner's queue is still applied before
  // an exclusive system starts.
  s.add_systems(fw::sys<spawner>, fw::sys<exclusive>);
  s.run(w);
  EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"exclusive sees 1", "s4"}));
  // A missing label is fatal to run_schedule, while try_run_schedule reports it by returning
  // false.
  EXPECT_FATAL(w.run_schedule(fw::Label::intern("Nope")), "The schedule with the label Nope was not found.");
  EXPECT_FALSE(w.try_run_schedule(fw::Label::intern("Nope")));
}

}  // namespace

namespace {

struct Val {
  int v = 0;
};
struct Changes {
  std::vector<int> seen;
};
// Counts the rows that pass Changed and records the count on each run, zero included, so a missed
// run cannot be mistaken for an unchanged value.
void watch_changed(fw::Query<const Val&, fw::Changed<Val>> q, fw::ResMut<Changes> out) {
  int n = 0;
  q.for_each([&](const Val&) { ++n; });
  out.write().seen.push_back(n);
}

// A system that has not run for longer than the maximum age still reports
// an old write as unchanged after the counter wraps, once ticks are checked.
TEST(ChangeDetection, survives_tick_wrap_with_check_change_ticks) {
  fw::World w;
  w.insert_resource(Changes{});
  const Entity e = w.spawn(Val{1}).id();
  fw::Schedule s(fw::Label::intern("T"));
  s.add_systems(fw::sys<watch_changed>);
  s.run(w);  // sees the spawn
  w.set_change_tick_for_test(fw::Tick{0xFFFFFFF0u});
  s.run(w);  // counter jumped: ticks are clamped after this run
  // Unclamped, the spawn's tick of about 1 would seem 31 ticks old here, and the system's last run
  // near 0xFFFFFFF0 would be 48 old, so the spawn would pass for a change made since.
  w.set_change_tick_for_test(fw::Tick{0x20});  // wrapped around
  s.run(w);  // the old write must not look new
  w.get_mut<Val>(e)->write().v = 2;
  s.run(w);  // a real write after the wrap is seen
  EXPECT_EQ(w.resource<Changes>().seen, (std::vector<int>{1, 0, 0, 1}));
}

// A schedule resting in the store is clamped by the world's check that
// another schedule's run makes: without it the resting system's old last run
// would look recent after the wrap and hide a write made before it.
TEST(ChangeDetection, stored_schedules_are_clamped_when_another_schedule_checks_ticks) {
  fw::World w;
  w.insert_resource(Changes{});
  const Entity e = w.spawn(Val{1}).id();
  fw::schedule_entry(w, fw::Label::intern("Watch")).add_systems(fw::sys<watch_changed>);
  // Has no systems: running it serves only to trigger the world's tick check.
  fw::schedule_entry(w, fw::Label::intern("Idle"));
  w.run_schedule(fw::Label::intern("Watch"));  // sees the spawn; last run is a small tick
  w.set_change_tick_for_test(fw::Tick{0x80000010u});
  w.get_mut<Val>(e)->write().v = 2;  // a write half a counter later
  w.set_change_tick_for_test(fw::Tick{0xFFFFFFFBu});
  w.run_schedule(fw::Label::intern("Idle"));  // its check clamps the resting Watch too
  // At 8 the write is 0x7FFFFFF8 ticks old. Watch's last run, left at a small tick such as 2,
  // would seem only 6 old and so later than the write, which would then be missed.
  w.set_change_tick_for_test(fw::Tick{8});     // wrapped around
  w.run_schedule(fw::Label::intern("Watch"));  // the write is still news to Watch
  EXPECT_EQ(w.resource<Changes>().seen, (std::vector<int>{1, 1}));
}

TEST(Ticks, tick_upkeep_runs_once_per_clamp_even_when_added_twice) {
  // Static, because a lambda without captures can still reach these; the counter is reset below so
  // that a repeated run of the test starts from zero.
  static int calls = 0;
  static fw::Tick seen{};
  calls = 0;
  fw::World w;
  const fw::World::TickUpkeep upkeep = [](fw::World&, fw::Tick now) {
    ++calls;
    seen = now;
  };
  w.add_tick_upkeep(upkeep);
  // Adds the same function again, which must not lead to a second call per clamp.
  w.add_tick_upkeep(upkeep);
  EXPECT_FALSE(w.check_change_ticks());  // the counter has not moved far enough
  EXPECT_EQ(calls, 0);
  w.set_change_tick_for_test(fw::Tick{0xC0000000u});
  EXPECT_TRUE(w.check_change_ticks());
  EXPECT_EQ(calls, 1);
  // The upkeep is handed the current tick, the one the clamp is measured from.
  EXPECT_EQ(seen.value, 0xC0000000u);
}

}  // namespace

namespace {

struct Shared {
  int v = 0;
};
enum class Sets { Specialize, Other };
void writer_a(fw::ResMut<Shared> s) { s.write().v++; }
void writer_b(fw::ResMut<Shared> s) { s.write().v++; }
void reader_c(fw::Res<Shared> s) { (void)s; }
// Touches Log alone, so it conflicts with none of the systems on Shared and must not appear in the
// report.
void unrelated(fw::Res<Log> l) { (void)l; }

TEST(Ambiguity, report_lists_conflicting_unordered_pairs_and_honours_exemptions) {
  fw::World w;
  w.insert_resource(Shared{});
  w.insert_resource(Log{});
  {
    fw::Schedule s(fw::Label::intern("Amb"));
    // Warn lets the run go on, so the list can be read afterwards.
    s.set_build_settings({.ambiguity_detection = fw::ScheduleBuildSettings::Ambiguity::Warn});
    // Of the three pairs on Shared, writer_b and reader_c are ordered by after() and left out;
    // writer_a has no order with either and is reported with both.
    s.add_systems(fw::sys<writer_a>, fw::sys<writer_b>, fw::SystemConfigs(fw::sys<reader_c>).after(fw::sys<writer_b>),
                  fw::sys<unrelated>);
    s.run(w);
    EXPECT_EQ(s.ambiguities(),
              (std::vector<std::string>{"{anonymous}::writer_a and {anonymous}::writer_b (conflict on a resource)",
                                        "{anonymous}::writer_a and {anonymous}::reader_c (conflict on a resource)"}));
  }
  {
    // A set exempt against itself reports nothing for its members.
    fw::Schedule s(fw::Label::intern("Amb"));
    s.set_build_settings({.ambiguity_detection = fw::ScheduleBuildSettings::Ambiguity::Error});
    s.configure_sets(fw::set(Sets::Specialize).ambiguous_with(Sets::Specialize));
    s.add_systems(fw::systems(fw::sys<writer_a>, fw::sys<writer_b>).in_set(Sets::Specialize));
    // Under Error a reported pair would be fatal, so finishing this run already shows that the
    // exemption holds.
    s.run(w);
    EXPECT_TRUE(s.ambiguities().empty());
  }
  {
    fw::Schedule s(fw::Label::intern("Amb"));
    s.set_build_settings({.ambiguity_detection = fw::ScheduleBuildSettings::Ambiguity::Error});
    s.add_systems(fw::sys<writer_a>, fw::sys<writer_b>);
    // Only the start is compared, since the text goes on after the count.
    EXPECT_FATAL_PREFIX(s.run(w), "Schedule Amb has 1 ambiguous system pair(s):");
  }
  {
    // A resource the world allows is passed over by the report only.
    fw::World allowing;
    allowing.insert_resource(Shared{});
    fw::AllowedAmbiguities allowed;
    allowed.allow_resource<Shared>();
    // Allowing the same resource twice must leave a single entry.
    allowed.allow_resource<Shared>();
    EXPECT_EQ(allowed.resources.size(), 1u);
    // The allowance is read from the world as a resource, so it has to be in place before the run
    // that builds the report.
    allowing.insert_resource(std::move(allowed));
    fw::Schedule s(fw::Label::intern("Amb"));
    s.set_build_settings({.ambiguity_detection = fw::ScheduleBuildSettings::Ambiguity::Error});
    s.add_systems(fw::sys<writer_a>, fw::sys<writer_b>);
    s.run(allowing);
    EXPECT_TRUE(s.ambiguities().empty());
    // Both writers still ran, one increment each.
    EXPECT_EQ(allowing.resource<Shared>().v, 2);
  }
}

}  // namespace
