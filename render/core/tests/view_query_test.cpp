/*
 * Checks when a pass that queries the current view runs and what it is handed. The pass runs if
 * CurrentView names a live entity that matches the query, and is skipped otherwise; a Seen
 * resource records the runs and the fetched values. The fixture holds the world, the schedule and
 * the pass, and each run resets that record before it returns a copy. The later tests look at
 * validation itself: the message given for a skip, and the fatal error when a matching view meets
 * a missing resource.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fw/ecs/query_any_of.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/render/core/render_context.hpp"

namespace kelvo::render {
namespace {

struct Target {
  int value = 0;
};
struct Depth {
  int value = 0;
};
struct Shadow {};
struct Extra {};
// Not inserted into any world here, so a system that asks for it as a resource cannot pass
// validation.
struct Needed {};
struct PassSchedule {};

// The run count is needed to read the rest: an empty depth with one run means that the view had
// none, while with no runs the pass was skipped.
struct Seen {
  int runs = 0;
  std::optional<fw::Entity> view;
  std::optional<int> target, depth;
  bool shadow = false;
};

// One pass: required Target, optional Depth, presence of Shadow, the view
// entity; filtered to views without Extra.
void pass(ViewQuery<std::tuple<fw::Entity, const Target&, fw::Option<const Depth&>, fw::Has<Shadow>>, fw::Without<Extra>> view,
          fw::ResMut<Seen> seen) {
  // The data comes in the order of the query's terms: the entity, the required reference, the
  // optional one and the presence flag.
  auto& [entity, target, depth, shadow] = view.data();
  Seen& s = seen.write();
  ++s.runs;
  s.view = entity;
  EXPECT_EQ(entity, view.entity());
  s.target = target.value;
  // The number itself is copied, so the record keeps no reference to a component after the pass
  // ends.
  s.depth = depth ? std::optional<int>(depth->value) : std::nullopt;
  s.shadow = shadow;
}

struct Fixture {
  fw::World world;
  fw::Schedule schedule{fw::label<PassSchedule>()};
  Fixture() {
    // The pass takes this resource as a parameter, so it has to exist before the first run.
    world.insert_resource(Seen{});
    schedule.add_systems(fw::system("pass", &pass));
  }
  Seen run() {
    // Without the reset, runs would add up over several calls, and values from an earlier run
    // would remain after a skipped one.
    world.resource_mut<Seen>().write() = Seen{};
    schedule.run(world);
    return world.resource<Seen>();
  }
};

TEST(ViewQuery, fetch_table) {
  struct Case {
    const char* name;
    bool current;
    bool target, depth, shadow, extra;
    bool runs;
  };
  // Depth and Shadow change what the pass sees but not whether it runs. A missing current view, a
  // missing Target or the presence of Extra each prevents the run.
  const Case cases[] = {
      {"no_current_view", false, true, true, false, false, false},
      {"required_and_optional", true, true, true, false, false, true},
      {"optional_absent_still_runs", true, true, false, false, false, true},
      {"presence_flag_true", true, true, false, true, false, true},
      {"required_missing_skips", true, false, true, false, false, false},
      {"filtered_out_skips", true, true, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    fw::EntityWorldMut e = f.world.spawn_empty();
    if (c.target) e.insert(Target{7});
    if (c.depth) e.insert(Depth{3});
    if (c.shadow) e.insert(Shadow{});
    if (c.extra) e.insert(Extra{});
    const fw::Entity view = e.id();
    // In the row without a current view the entity itself would match, so the missing resource
    // alone causes the skip.
    if (c.current) f.world.insert_resource(CurrentView{view});
    const Seen seen = f.run();
    EXPECT_EQ(seen.runs, c.runs ? 1 : 0);
    // A skipped pass fetched nothing, so there are no values to compare.
    if (!c.runs) continue;
    EXPECT_EQ(seen.view, view);
    EXPECT_EQ(seen.target, 7);
    EXPECT_EQ(seen.depth, c.depth ? std::optional<int>(3) : std::nullopt);
    EXPECT_EQ(seen.shadow, c.shadow);
  }
}

// A one-of term: the pass runs for a view with either target kind and sees
// which one it has; a view with neither skips it.
TEST(ViewQuery, a_one_of_term_needs_at_least_one_member) {
  struct Case {
    const char* name;
    bool target, depth;
    int runs;
  };
  const Case cases[] = {
      {"neither_skips", false, false, 0},
      {"first_only", true, false, 1},
      {"second_only", false, true, 1},
      {"both", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fw::World world;
    world.insert_resource(Seen{});
    fw::Schedule schedule{fw::label<PassSchedule>()};
    schedule.add_systems(fw::system(
        "one_of_pass", [](ViewQuery<fw::AnyOf<const Target&, const Depth&>> view, fw::ResMut<Seen> seen) {
          // Each member arrives as something that may be empty, so both are tested before use. The
          // query matches as soon as one is there.
          auto& [target, depth] = view.data();
          Seen& s = seen.write();
          ++s.runs;
          if (target) s.target = target->value;
          if (depth) s.depth = depth->value;
        }));
    fw::EntityWorldMut e = world.spawn_empty();
    if (c.target) e.insert(Target{7});
    if (c.depth) e.insert(Depth{3});
    world.insert_resource(CurrentView{e.id()});
    schedule.run(world);
    const Seen& seen = world.resource<Seen>();
    EXPECT_EQ(seen.runs, c.runs);
    EXPECT_EQ(seen.target, c.target ? std::optional<int>(7) : std::nullopt);
    EXPECT_EQ(seen.depth, c.depth ? std::optional<int>(3) : std::nullopt);
  }
}

TEST(ViewQuery, a_despawned_view_or_a_reused_index_does_not_match) {
  Fixture f;
  const fw::Entity old = f.world.spawn(Target{1}).id();
  f.world.insert_resource(CurrentView{old});
  EXPECT_EQ(f.run().runs, 1);
  f.world.despawn(old);
  // CurrentView still names the despawned entity; that counts as a skip, not as an error.
  EXPECT_EQ(f.run().runs, 0);
  // The index comes back with a new generation; the stale id still misses.
  const fw::Entity reused = f.world.spawn(Target{2}).id();
  // The rest of the test means something only if the index really was reused, so this is a
  // condition for going on.
  ASSERT_EQ(reused.index(), old.index());
  ASSERT_NE(reused, old);
  EXPECT_EQ(f.run().runs, 0);
  f.world.resource_mut<CurrentView>().write().entity = reused;
  // Once CurrentView holds the new id, the pass sees the value of the new entity, 2 and not 1.
  EXPECT_EQ(f.run().target, 2);
}

TEST(ViewQuery, a_component_added_after_initialisation_is_seen_at_the_next_fetch) {
  Fixture f;
  const fw::Entity view = f.world.spawn(Depth{5}).id();
  f.world.insert_resource(CurrentView{view});
  EXPECT_EQ(f.run().runs, 0);  // initialises the query before Target exists on any table
  // This gives the entity a combination of components that the query has not met, so the query
  // must take in new tables before it fetches.
  f.world.entity(view).insert(Target{9});
  const Seen seen = f.run();
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.depth, 5);
}

TEST(ViewQuery, skips_report_the_two_messages) {
  fw::World world;
  // The state is built by hand so that the validator can be called directly; a schedule run would
  // show the skip but not its message.
  fw::QueryState<const Target&> state(world);
  fw::ParamValidation v = validate_view_query(state, world);
  EXPECT_EQ(v.kind, fw::ParamValidation::Kind::Skip);
  EXPECT_EQ(v.message, "CurrentView resource not present");
  // This entity is alive but has only a Depth, so it fails the required Target.
  world.insert_resource(CurrentView{world.spawn(Depth{}).id()});
  v = validate_view_query(state, world);
  EXPECT_EQ(v.kind, fw::ParamValidation::Kind::Skip);
  EXPECT_EQ(v.message, "Current view entity does not match query");
}

TEST(ViewQuery, a_matching_view_with_a_missing_resource_is_an_error_not_a_skip) {
  fw::World world;
  world.insert_resource(CurrentView{world.spawn(Target{}).id()});
  fw::Schedule s(fw::label<PassSchedule>());
  s.add_systems(fw::system("needs_resource", [](ViewQuery<const Target&>, fw::Res<Needed>) {}));
  // The view matches, so validation goes on to the resource, and its absence is fatal.
  EXPECT_FATAL_PREFIX(s.run(world), "System needs_resource");
  // Without a current view the same system is skipped before its resource
  // is looked at.
  world.remove_resource<CurrentView>();
  // Passes by returning: if the resource were checked first, this run would end in the same fatal
  // error.
  s.run(world);
}

}  // namespace
}  // namespace kelvo::render
