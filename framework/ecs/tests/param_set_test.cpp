/*
 * Puts two queries that clash over Hp in one ParamSet and uses them in turn.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fw/ecs.hpp"

namespace {

struct Hp {
  int v = 0;
};
struct Player {};
struct Out {
  std::vector<int> v;
};

void param_set_user(fw::ParamSet<fw::Query<fw::Mut<Hp>>, fw::Query<const Hp&, fw::With<Player>>> set,
                    fw::ResMut<Out> out) {
  for (auto hp : set.get<0>()) hp.write().v += 1;
  for (const Hp& hp : set.get<1>()) out.write().v.push_back(hp.v);
}

TEST(ParamSet, conflicting_members_used_one_at_a_time) {
  fw::World w;
  w.insert_resource(Out{});
  w.spawn(Hp{1}, Player{});
  w.spawn(Hp{5});
  fw::run_system_once(w, fw::sys<param_set_user>);
  // The Player's 1 was raised to 2; the other entity went from 5 to 6, but the second query skips
  // it.
  EXPECT_EQ(w.resource<Out>().v, (std::vector<int>{2}));
}

}  // namespace
