/*
 * Runs one registered system twice directly and once through a command queue; its Local carries
 * over, so the count reaches 3. An id that was never registered stops with a fatal error.
 */
#include <gtest/gtest.h>

#include "fw/ecs.hpp"
#include "fw/testing/fatal.hpp"

namespace {

struct Runs {
  int n = 0;
};
void count_runs(fw::ResMut<Runs> r, fw::Local<int> local) {
  ++*local;
  r.write().n = *local;
}

TEST(OneShot, registered_system_keeps_its_state) {
  fw::World w;
  w.insert_resource(Runs{});
  const fw::SystemId id = w.register_system(fw::sys<count_runs>);
  w.run_system(id);
  w.run_system(id);
  fw::CommandQueue q;
  fw::Commands c(q, w.entities());
  c.run_system(id);
  w.apply_commands(q);
  EXPECT_EQ(w.resource<Runs>().n, 3);
  EXPECT_FATAL(w.run_system(fw::SystemId{9}), "System 9 is not registered");
}

}  // namespace
