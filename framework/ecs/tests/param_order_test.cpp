/*
 * Runs two systems and builds a cached SystemState whose queries both touch Hp, one writing and
 * one reading, and checks the fatal text each one gives. The conflict does not depend on what a
 * system does with its parameters, so the bodies are empty. Positions in the text count from 0 and
 * include parameters that take no part in the conflict.
 */
#include <gtest/gtest.h>

#include <string>

#include "fw/ecs.hpp"
#include "fw/testing/fatal.hpp"

namespace {

struct Hp {
  int v = 0;
};

// The conflict text names parameters by their declared position, so the
// states must be built first to last whatever order the compiler evaluates
// call arguments in.
void third_conflicts_with_second(fw::Commands c, fw::Query<fw::Mut<Hp>> a, fw::Query<const Hp&> b) {
  (void)c;
  (void)a;
  (void)b;
}
// The clash is between positions 0 and 2; the Local between them still takes up position 1.
void third_conflicts_with_first(fw::Query<const Hp&> a, fw::Local<int> n, fw::Query<fw::Mut<Hp>> b, fw::Commands c) {
  (void)a;
  (void)c;
  (void)n;
  (void)b;
}

TEST(ParamOrder, conflict_text_names_declared_positions) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*run)(fw::World&);
    std::string expected;
  };
  const Case cases[] = {
      {"system, three parameters",
       [](fw::World& w) { fw::run_system_once(w, fw::sys<third_conflicts_with_second>); },
       "System {anonymous}::third_conflicts_with_second: parameter 2 accesses {anonymous}::Hp in a way that "
       "conflicts with parameter 1; make them disjoint with With/Without or use ParamSet"},
      {"system, four parameters",
       [](fw::World& w) { fw::run_system_once(w, fw::sys<third_conflicts_with_first>); },
       "System {anonymous}::third_conflicts_with_first: parameter 2 accesses {anonymous}::Hp in a way that "
       "conflicts with parameter 0; make them disjoint with With/Without or use ParamSet"},
      {"cached state, three parameters",
       [](fw::World& w) { fw::SystemState<fw::Commands, fw::Query<fw::Mut<Hp>>, fw::Query<const Hp&>> s(w); },
       "System SystemState: parameter 2 accesses {anonymous}::Hp in a way that conflicts with parameter 1; "
       "make them disjoint with With/Without or use ParamSet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, so nothing registered by an earlier one carries over.
    fw::World w;
    EXPECT_FATAL(c.run(w), c.expected);
  }
}

}  // namespace
