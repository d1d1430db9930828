/*
 * Runs the composition table in a small app whose systems only write their names to a log, then
 * checks the order in that log against the table's constraints. run_once builds the app, composes
 * the table and runs each of the three schedules once; expect_every_constraint_holds compares the
 * logs with the table. The same check is repeated with reversed registration and with a system
 * owned by a plugin, and a last test composes with most owners absent.
 */
#include "kelvo/game/app/composition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fw/app/app.hpp"

namespace kelvo::game::app {
namespace {

// The one piece of state the logging systems share. Each takes it mutably and appends its name, so
// the vector records the execution order.
struct Log {
  std::vector<std::string> names;
};

// Every row becomes a placeholder that logs its table name; the physics
// step's three sets get one placeholder each, in their order.
void add_physics_placeholders(fw::App& app) {
  // The physics plugin is not added here, so the test must fill and chain its sets itself. Without
  // these names in the log, the two FixedUpdate constraints would be skipped and the count of 64
  // would drop to 62.
  std::vector<fw::Label> sets;
  for (const char* set : {"PhysicsSet::Register", "PhysicsSet::ApplyMotion", "PhysicsSet::Feedback"}) {
    const std::string name = set;
    sets.push_back(system_label(name));
    app.add_systems(schedule_label(GameSchedule::FixedUpdate),
                    fw::SystemConfigs(fw::system("physics " + name, [name](fw::ResMut<Log> log) {
                      log.write().names.push_back(name);
                    })).in_set(sets.back()));
  }
  app.configure_sets(schedule_label(GameSchedule::FixedUpdate), fw::SetConfigs::of(sets, fw::SetConfigs::Chain::Chained));
}

// Every row is supplied as a system under its full name but logs the short table name, which is
// what the checks look up. Every registration is reported as done without registering anything.
CompositionHooks placeholder_hooks() {
  CompositionHooks hooks;
  hooks.system = [](std::string_view row) {
    const std::string name(row);
    return SystemSource::add(fw::system(system_name(row), [name](fw::ResMut<Log> log) {
      log.write().names.push_back(name);
    }));
  };
  hooks.other = [](fw::App&, CallKind, std::string_view) { return true; };
  return hooks;
}

// The same calls with the registration order turned around, so that no
// constraint holds by the order of addition alone.
std::vector<CompositionCall> reversed(std::vector<CompositionCall> table) {
  std::reverse(table.begin(), table.end());
  for (auto& call : table) {
    // A chain's row order is its meaning, so only the rows of ordinary calls are turned around.
    if (call.kind != CallKind::AddChain) std::reverse(call.systems.begin(), call.systems.end());
  }
  return table;
}

// The optional callback runs before compose, as a plugin would that has already added its systems
// when the composition orders them.
std::map<GameSchedule, std::vector<std::string>> run_once(const std::vector<CompositionCall>& table,
                                                          const CompositionHooks& hooks,
                                                          void (*before)(fw::App&) = nullptr) {
  fw::App app;
  app.insert_resource(Log{});
  if (before) before(app);
  add_physics_placeholders(app);
  compose(app, table, hooks);
  std::map<GameSchedule, std::vector<std::string>> out;
  for (auto s : {GameSchedule::Startup, GameSchedule::FixedUpdate, GameSchedule::Update}) {
    app.world().run_schedule(schedule_label(s));
    out[s] = std::move(app.world().resource_mut<Log>().write().names);
    // A moved-from vector is valid but its content is unspecified, so it is cleared before the
    // next schedule logs into it.
    app.world().resource_mut<Log>().write().names.clear();
  }
  return out;
}

// Takes its expectations from composition_table itself, so a reversed run is still held to the
// original rows. It returns void because the fatal ASSERT macros need that.
void expect_every_constraint_holds(const std::vector<CompositionCall>& table,
                                   const std::map<GameSchedule, std::vector<std::string>>& runs) {
  std::size_t checked = 0;
  for (const auto& call : composition_table()) {
    if (call.kind != CallKind::AddSystems && call.kind != CallKind::AddChain) continue;
    const std::vector<std::string>& order = runs.at(call.schedule);
    // Position in the log, or -1 for a name that did not run in this schedule.
    auto at = [&](std::string_view name) {
      const auto it = std::find(order.begin(), order.end(), name);
      return it == order.end() ? -1 : static_cast<int>(it - order.begin());
    };
    for (std::size_t i = 0; i < call.systems.size(); ++i) {
      const SystemRow& row = call.systems[i];
      const int me = at(row.name);
      ASSERT_GE(me, 0) << row.name << " did not run in its schedule";
      EXPECT_EQ(std::count(order.begin(), order.end(), row.name), 1) << row.name;
      for (const Constraint& c : row.constraints) {
        const int other = at(c.target);
        if (other < 0) continue;  // in another schedule or not in the table
        ++checked;
        if (c.kind == Constraint::Kind::After) {
          EXPECT_GT(me, other) << row.name << " after " << c.target;
        } else {
          EXPECT_LT(me, other) << row.name << " before " << c.target;
        }
      }
      if (call.kind == CallKind::AddChain && i > 0) {
        ++checked;
        // Stricter than the order alone: each member must come directly after the one before it,
        // with no other system logged between them.
        EXPECT_EQ(at(call.systems[i - 1].name) + 1, me) << "chain at " << row.name;
      }
    }
  }
  (void)table;
  // Every ordering the table states between its own rows (the five chain
  // members after the city surfaces of the scene group among them) and the
  // chain's four links; the driver seat's two orders among them.
  EXPECT_EQ(checked, 64u);
}

TEST(Composition, the_table_holds_43_calls_and_every_system_once) {
  const auto& table = composition_table();
  ASSERT_EQ(table.size(), 43u);
  std::set<std::string_view> names;
  std::size_t rows = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].number, i + 1);
    for (const auto& row : table[i].systems) {
      ++rows;
      // Two rows of one name would share a label, and every constraint on that name would then
      // reach both.
      EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
    }
  }
  EXPECT_EQ(rows, 74u);
}

TEST(Composition, placeholders_satisfy_every_constraint_in_the_executed_order) {
  expect_every_constraint_holds(composition_table(), run_once(composition_table(), placeholder_hooks()));
}

TEST(Composition, constraints_hold_when_registration_order_is_reversed) {
  const auto table = reversed(composition_table());
  expect_every_constraint_holds(table, run_once(table, placeholder_hooks()));
}

TEST(Composition, a_system_added_by_a_plugin_under_its_own_name_takes_the_row_constraints) {
  CompositionHooks hooks = placeholder_hooks();
  // The old hook is copied first, since a lambda that called hooks.system itself would end up
  // calling itself.
  auto inner = hooks.system;
  hooks.system = [inner](std::string_view row) {
    return row == "shahrdari::run_fireworks" ? SystemSource::by_plugin("plugin::update_fireworks") : inner(row);
  };
  const auto table = reversed(composition_table());
  const auto runs = run_once(table, hooks, [](fw::App& app) {
    // The plugin's own system, added before the composition.
    app.add_systems(schedule_label(GameSchedule::Update), fw::system("plugin::update_fireworks", [](fw::ResMut<Log> log) {
                      // Logs the row's name instead of its own, so the checks find it where they
                      // look for run_fireworks and can show that the row's two constraints reached
                      // the plugin's system.
                      log.write().names.push_back("shahrdari::run_fireworks");
                    }));
  });
  expect_every_constraint_holds(table, runs);
}

TEST(Composition, absent_owners_add_nothing_and_their_constraints_are_no_ops) {
  CompositionHooks hooks = placeholder_hooks();
  auto inner = hooks.system;
  const std::set<std::string_view> built = {"look_control", "render_scene::report_status",
                                            "graphics::apply_graphics_options", "vehicle::update_lamps",
                                            "world::stream_ground", "districts::stream_detail_districts"};
  hooks.system = [inner, built](std::string_view row) {
    return built.contains(row) ? inner(row) : SystemSource::absent();
  };
  hooks.other = [](fw::App&, CallKind, std::string_view type) { return type == "CityMesh"; };
  fw::App app;
  app.insert_resource(Log{});
  const CompositionResult result = compose(app, composition_table(), hooks);
  // Two registrations of CityMesh plus the six systems.
  EXPECT_EQ(result.added.size(), 8u);
  // The table holds 74 systems and 8 registered types, 82 entries in all. With 8 added, the other
  // 74 must be listed as absent.
  EXPECT_EQ(result.added.size() + result.absent.size(), 74u + 8u);
  app.world().run_schedule(schedule_label(GameSchedule::Update));
  const auto& names = app.world().resource<Log>().names;
  ASSERT_EQ(names.size(), 6u);
  auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  // The surviving orders still join up: the graphics options come before the lamps, and the lamps
  // before the report, although the report's other five listed predecessors are absent.
  EXPECT_LT(at("graphics::apply_graphics_options"), at("vehicle::update_lamps"));
  EXPECT_LT(at("vehicle::update_lamps"), at("render_scene::report_status"));
  // These two are not neighbours in the table's chain. The two members between them are absent, so
  // the order comes from the chain closing over the gap.
  EXPECT_LT(at("world::stream_ground"), at("districts::stream_detail_districts"));
}

}  // namespace
}  // namespace kelvo::game::app
