// Source planning under the caps (the last failing reason wins),
// reservation and release, the capacity predicate, the text forms and the
// named lock acquisitions.

#include "kelvo/lit_renderer/grass_history/source_accounting.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fw/testing/fatal.hpp"
#include "kelvo/lit_renderer/grass_history/snapshot_format.hpp"

namespace kelvo::lit_renderer::grass_history {
namespace {

// Exercises the accounting of source buffers in three steps: a plan is computed from the tracker
// and a list of requests, a reservation turns an admitted plan into a lease, and releasing the
// lease takes its references away again. The tracker keeps a size and a reference count per
// identity, plus the sum of the sizes. Planning only reads it, so the table of cases works on
// trackers filled by hand, while reservations are made under the tracker's lock. The wait
// predicate puts a check of the byte backlog in front of the same planning.
constexpr std::uint64_t MAX64 = std::numeric_limits<std::uint64_t>::max();

SourcePlan plan(const SourceTracker& t, std::vector<SourceRequest> requests) {
  return plan_source_admission(t, requests, SOURCE_BYTE_CAP, SOURCE_DISTINCT_CAP);
}

// Identities run from 1 to n without repeats, so n is also the distinct count.
std::vector<SourceRequest> distinct(std::uint32_t n, std::uint64_t size) {
  std::vector<SourceRequest> r;
  for (std::uint32_t i = 1; i <= n; ++i) r.push_back({i, size});
  return r;
}

TEST(SourcePlanning, rows_of_caps_and_reasons) {
  SourceTracker empty;
  SourceTracker tracked;
  tracked.entries[7] = {100, 2};
  // Filled by hand, so the sum has to be kept equal to the entry's size. An entry is its size,
  // then its references.
  tracked.owned_bytes = 100;
  SourceTracker saturated;
  saturated.entries[9] = {50, MAX64};
  saturated.owned_bytes = 50;
  SourceTracker nearly_full;
  // Leaves room for 5 more bytes, so a new source of 10 overflows the sum.
  nearly_full.entries[1] = {MAX64 - 5, 1};
  nearly_full.owned_bytes = MAX64 - 5;
  struct Row {
    const char* what;
    const SourceTracker* tracker;
    std::vector<SourceRequest> requests;
    const char* reason;
    std::uint64_t new_bytes;
    std::size_t new_distinct;
    // Empty when owned plus new bytes do not fit in 64 bits.
    std::optional<std::uint64_t> prospective;
  };
  // A refused plan still reports its totals. Checks go on after a failure, so 129 sources at the
  // byte cap end with the distinct reason. When the new bytes overflow among themselves, as in
  // MAX64 + 2, new_bytes is 0 and not the wrapped 1.
  const Row rows[] = {
      {"empty request list", &tracked, {}, "admitted", 0, 0, 100},
      {"exactly the byte cap", &empty, {{1, SOURCE_BYTE_CAP - 8}, {2, 8}}, "admitted", SOURCE_BYTE_CAP, 2, SOURCE_BYTE_CAP},
      {"one byte over the cap", &empty, {{1, SOURCE_BYTE_CAP - 8}, {2, 9}}, "source byte cap", SOURCE_BYTE_CAP + 1, 2,
       SOURCE_BYTE_CAP + 1},
      {"128 distinct", &empty, distinct(128, 1), "admitted", 128, 128, 128},
      {"129 distinct", &empty, distinct(129, 1), "source distinct cap", 129, 129, 129},
      {"129 distinct over the byte cap too: the later check wins", &empty, distinct(129, SOURCE_BYTE_CAP),
       "source distinct cap", 129 * SOURCE_BYTE_CAP, 129, 129 * SOURCE_BYTE_CAP},
      {"tracked with the same size", &tracked, {{7, 100}}, "admitted", 0, 0, 100},
      {"tracked with another size", &tracked, {{7, 101}}, "retained source size mismatch", 0, 0, 100},
      {"one identity with two sizes", &empty, {{3, 10}, {3, 20}}, "duplicate source size mismatch", 20, 1, 20},
      {"saturated references", &saturated, {{9, 50}}, "source refcount overflow", 0, 0, 50},
      {"owned plus new overflows", &nearly_full, {{2, 10}}, "source bytes overflow", 10, 1, std::nullopt},
      {"new bytes overflow", &empty, {{1, MAX64}, {2, 2}}, "source bytes overflow", 0, 2, std::nullopt},
  };
  for (const Row& r : rows) {
    const SourcePlan p = plan(*r.tracker, r.requests);
    EXPECT_STREQ(p.reason, r.reason) << r.what;
    EXPECT_EQ(p.admitted, std::string_view(r.reason) == "admitted") << r.what;
    EXPECT_EQ(p.new_bytes, r.new_bytes) << r.what;
    EXPECT_EQ(p.new_distinct, r.new_distinct) << r.what;
    EXPECT_EQ(p.prospective_bytes, r.prospective) << r.what;
  }
  // References go from 2 to 3 while no bytes are added. Refused plans list theirs too: of two
  // sizes the later one stands, with a single reference, and a count that would overflow shows as
  // 0.
  EXPECT_EQ(plan(tracked, {{7, 100}}).prospective_refs, (std::vector<PlannedReference>{{7, 100, 3}}));
  EXPECT_EQ(plan(empty, {{3, 10}, {3, 20}}).prospective_refs, (std::vector<PlannedReference>{{3, 20, 1}}));
  EXPECT_EQ(plan(saturated, {{9, 50}}).prospective_refs, (std::vector<PlannedReference>{{9, 50, 0}}));
}

TEST(SourcePlanning, two_reservations_released_leave_the_tracker_empty_and_a_third_release_stops) {
  const SharedSourceTracker tracker = make_source_tracker();
  // Identity 1 is named twice but counts once per reservation: 10 + 20 gives 30 bytes, and the two
  // leases together give it 2 references.
  std::vector<SourceRequest> requests{{1, 10}, {2, 20}, {1, 10}};
  std::optional<OwnedSourceLease> a, b;
  for (auto* lease : {&a, &b}) {
    auto guard = lock_tracker(*tracker, TRACKER_LOCK);
    const SourcePlan p = plan(*guard, requests);
    ASSERT_TRUE(p.admitted);
    lease->emplace(reserve(*guard, p, tracker));
  }
  {
    auto guard = lock_tracker(*tracker, "look");
    EXPECT_EQ(guard->owned_bytes, 30u);
    EXPECT_EQ(guard->entries.at(1).references, 2u);
  }
  // Copied now, because the lease is gone after the reset.
  const std::vector<std::uint32_t> ids = a->identities();
  a.reset();
  b.reset();
  {
    auto guard = lock_tracker(*tracker, "look");
    EXPECT_TRUE(guard->entries.empty());
    EXPECT_EQ(guard->owned_bytes, 0u);
  }
  // Built straight from the ids without a reservation, so the tracker has no entries left for it
  // to release.
  OwnedSourceLease third(ids, tracker);
  EXPECT_FATAL(third.release(), "owned source release identity");
}

TEST(SourcePlanning, a_poisoned_tracker_stops_each_acquisition_with_its_name) {
  const SharedSourceTracker tracker = make_source_tracker();
  try {
    auto guard = lock_tracker(*tracker, PREFLIGHT_LOCK);
    // Throws while the guard is held. Unwinding through the guard poisons the tracker, and a later
    // acquisition then stops under the name it passes in.
    fw::fatal("stop while held");
  } catch (const fw::Fatal&) {
  }
  for (const char* name : {PREFLIGHT_LOCK, RECHECK_LOCK, TRACKER_LOCK, WAIT_ADMISSION_LOCK, RELEASE_LOCK})
    EXPECT_FATAL((void)lock_tracker(*tracker, name), name);
}

TEST(SourcePlanning, the_predicate_refuses_above_the_cap_without_locking_and_plans_at_it) {
  const SharedSourceTracker tracker = make_source_tracker();
  auto retained = std::make_shared<std::atomic<std::uint64_t>>(0);
  // 3 × 1 + lease: backlog exactly at the cap, then one above.
  SourceWaitAdmission at{HISTORY_ALLOCATION_CAP - 3, 1, 1, retained, tracker, {{1, 10}}};
  EXPECT_TRUE(at());
  // The copy shares the counter and the tracker through their pointers, so only the lease size
  // sets the two apart.
  SourceWaitAdmission above = at;
  above.lease_bytes += 1;
  {
    // Held here: the predicate must not try to take it.
    auto guard = lock_tracker(*tracker, "held");
    EXPECT_FALSE(above());
  }
  retained->store(MAX64 - 1);  // the wrapping sum lands below the counter
  // A backlog equal to the cap added to MAX64 - 1 wraps to cap - 2, which would look as if it
  // fitted, so the wrap has to be caught by itself.
  EXPECT_FALSE(at());
  retained->store(0);
  SourceWaitAdmission too_many = at;
  // The byte backlog is acceptable again here; the refusal comes from the plan, with 129 distinct
  // sources against a cap of 128.
  too_many.requests = distinct(129, 1);
  EXPECT_FALSE(too_many());
}

TEST(SourcePlanning, text_forms) {
  SourceTracker empty;
  EXPECT_EQ(to_text(plan(empty, {{4, 100}})),
            "SourcePlan { owned_bytes: 0, owned_distinct: 0, new_bytes: 100, new_distinct: 1, prospective_bytes: "
            "Some(100), prospective_distinct: 1, prospective_refs: [(4, 100, 1)], admitted: true, reason: \"admitted\" }");
  SourceTracker huge;
  huge.entries[1] = {MAX64, 1};
  huge.owned_bytes = MAX64;
  // MAX64 + 1 has no 64-bit sum, and the text says None where a wrapped value would read 0.
  EXPECT_NE(to_text(plan(huge, {{2, 1}})).find("prospective_bytes: None"), std::string::npos);
  PreparedSourceReceipt r;
  r.slot = 3;
  r.asset = render::MeshId(fw::AssetIndex{5, 1});
  r.source_buffer = "BufferId(12)";
  r.first_vertex = 40;
  r.vertices = 10;
  r.stride = 48;
  r.position_offset = 0;
  r.entity = fw::Entity::from_raw(9, 2);
  r.reset_epoch = 7;
  const std::string t = to_text(std::span<const PreparedSourceReceipt>(&r, 1));
  // Searching backwards from position 0 can only match there, so this tests the prefix. The
  // asset's own text comes next and is not checked.
  EXPECT_EQ(t.rfind("[PreparedSourceReceipt { slot: 3, asset: ", 0), 0u) << t;
  EXPECT_NE(t.find(", source_buffer: \"BufferId(12)\", first_vertex: 40, vertices: 10, stride: 48, position_offset: 0, "
                   "entity: 9v2, reset_epoch: 7, world_from_local: Mat4 { x_axis: Vec4(1.0, 0.0, 0.0, 0.0), "),
            std::string::npos)
      << t;
  EXPECT_EQ(t.substr(t.size() - 3), " }]");
}

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
