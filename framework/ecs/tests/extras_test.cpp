/*
 * Runs small worlds through parameter sets, one-shot systems, hierarchy walks, parallel iteration,
 * parameter groups and whole-entity reads. Systems that produce a value leave it in a resource,
 * Out or Runs, which the test reads back from its own World. The fatal cases match message text
 * that spells out system, type and field names, so renaming one of those here means changing the
 * expected string too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "fw/ecs.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"

namespace {

using fw::Entity;

struct Hp {
  int v = 0;
};
struct Player {};
struct Out {
  std::vector<int> v;
};

// Both members reach Hp, the first one mutably, so they go through a ParamSet and are fetched one
// after the other. The second loop sees what the first wrote: 1 and 5 become 2 and 6, and only the
// Player entity's 2 is pushed.
void param_set_user(fw::ParamSet<fw::Query<fw::Mut<Hp>>, fw::Query<const Hp&, fw::With<Player>>> set,
                    fw::ResMut<Out> out) {
  for (auto hp : set.get<0>()) hp.write().v += 1;
  for (const Hp& hp : set.get<1>()) out.write().v.push_back(hp.v);
}

TEST(ParamSet, ConflictingMembersUsedOneAtATime) {
  fw::World w;
  w.insert_resource(Out{});
  w.spawn(Hp{1}, Player{});
  w.spawn(Hp{5});
  fw::run_system_once(w, fw::sys<param_set_user>);
  EXPECT_EQ(w.resource<Out>().v, (std::vector<int>{2}));
}

struct Runs {
  int n = 0;
};
// The count lives in the Local, not in Runs, so n exceeds 1 only if the same system state is
// reused between runs.
void count_runs(fw::ResMut<Runs> r, fw::Local<int> local) {
  ++*local;
  r.write().n = *local;
}

TEST(OneShot, RegisteredSystemKeepsItsState) {
  fw::World w;
  w.insert_resource(Runs{});
  const fw::SystemId id = w.register_system(fw::sys<count_runs>);
  w.run_system(id);
  w.run_system(id);
  fw::CommandQueue q;
  fw::Commands c(q, w.entities());
  c.run_system(id);
  // The queued run happens here, as the third one, and continues the same Local as the two direct
  // runs.
  w.apply_commands(q);
  EXPECT_EQ(w.resource<Runs>().n, 3);
  EXPECT_FATAL(w.run_system(fw::SystemId{9}), "System 9 is not registered");
}

TEST(Hierarchy, DescendantsPreOrderAndAncestors) {
  fw::World w;
  const Entity root = w.spawn_empty().id();
  const Entity a = w.spawn(fw::ChildOf{root}).id();
  const Entity b = w.spawn(fw::ChildOf{root}).id();
  const Entity a1 = w.spawn(fw::ChildOf{a}).id();
  const Entity a2 = w.spawn(fw::ChildOf{a}).id();
  const Entity a11 = w.spawn(fw::ChildOf{a1}).id();
  fw::SystemState<fw::Query<const fw::Children&>, fw::Query<const fw::ChildOf&>> st(w);
  auto [children, parents] = st.get(w);
  // Each child's whole subtree comes before its next sibling, so a11 precedes a2, and siblings
  // keep their spawn order. The root itself is left out.
  EXPECT_EQ(fw::descendants(children, root), (std::vector<Entity>{a, a1, a11, a2, b}));
  EXPECT_EQ(fw::ancestors(parents, a11), (std::vector<Entity>{a1, a, root}));
}

TEST(Query, ParForEachVisitsEveryRowOnce) {
  fw::testing::init_task_pools();
  fw::World w;
  for (int i = 0; i < 1000; ++i) w.spawn(Hp{i});
  fw::QueryState<fw::Mut<Hp>> s(w);
  fw::Query q(w, s, fw::Tick{0}, w.change_tick());
  // Atomic because the closure may run on several threads at once; the row's own value needs no
  // such care while each row is visited once.
  std::atomic<int> calls{0};
  q.par_for_each(64, [&](fw::Mut<Hp> hp) {
    hp.write().v += 1;
    ++calls;
  });
  EXPECT_EQ(calls.load(), 1000);
  long sum = 0;
  q.for_each([&](fw::Mut<Hp> hp) { sum += hp->v; });
  // The values 0 to 999 each gained 1, so they sum to 500500; a skipped or repeated row would
  // change that.
  EXPECT_EQ(sum, 1000L * 1001 / 2);
}

}  // namespace

namespace groups {
struct Keys {
  int pressed = 0;
};
struct Device {};
struct InputParams {
  fw::Res<Keys> keys;
  fw::Query<const Hp&> hps;
};
struct RenderParams {
  fw::Res<Keys> keys;
  fw::Res<Device> render_device;
};
}  // namespace groups

FW_SYSTEM_PARAM_GROUP(groups::InputParams, keys, hps)
FW_SYSTEM_PARAM_GROUP(groups::RenderParams, keys, render_device)

namespace {

void uses_group(groups::InputParams in, fw::ResMut<Out> out) {
  // With pressed at 3 and one Hp entity this pushes 4, which shows that both fields of the group
  // were fetched.
  out.write().v.push_back(in.keys->pressed + static_cast<int>(in.hps.count()));
}
void uses_render(groups::RenderParams) {}

TEST(ParamGroups, FetchAndFieldPathInErrors) {
  fw::World w;
  w.insert_resource(Out{});
  w.insert_resource(groups::Keys{3});
  w.spawn(Hp{});
  fw::run_system_once(w, fw::sys<uses_group>);
  EXPECT_EQ(w.resource<Out>().v, (std::vector<int>{4}));
  // Keys is present and Device was never inserted, so the error path must name render_device, not
  // just the group.
  EXPECT_FATAL(fw::run_system_once(w, fw::sys<uses_render>),
               "System {anonymous}::uses_render: parameter groups::RenderParams::render_device: Resource does not exist");
}

}  // namespace

namespace {

struct Armor {
  int v = 2;
};
void entity_ref_with_writer(fw::Query<fw::EntityRef> all, fw::Query<fw::Mut<Hp>> hp) {
  (void)all;
  (void)hp;
}

TEST(Query, EntityRefReadsEveryComponentAndConflictsWithWriters) {
  fw::World w;
  const Entity e = w.spawn(Hp{1}, Armor{}).id();
  w.spawn(Armor{5});
  fw::QueryState<fw::EntityRef> s(w);
  fw::Query q(w, s, fw::Tick{0}, w.change_tick());
  int hp = 0, armor = 0;
  for (fw::EntityRef r : q) {
    // The second entity has no Hp, so this lookup can give null; both have Armor, which allows the
    // unchecked read below (2 + 5 = 7).
    if (auto* h = r.get<Hp>()) hp += h->v;
    armor += r.get<Armor>()->v;
  }
  EXPECT_EQ(hp, 1);
  EXPECT_EQ(armor, 7);
  EXPECT_TRUE(q.get(e)->contains<Hp>());
  // An EntityRef query counts as reading Hp too, so it clashes with the writer, and the later
  // parameter is the one reported.
  EXPECT_FATAL(fw::run_system_once(w, fw::sys<entity_ref_with_writer>),
               "System {anonymous}::entity_ref_with_writer: parameter 1 accesses {anonymous}::Hp in a way that "
               "conflicts with parameter 0; make them disjoint with With/Without or use ParamSet");
}

}  // namespace
