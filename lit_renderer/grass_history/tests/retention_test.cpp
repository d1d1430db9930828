// Retention records: completion sets the flag and releases; a record
// dropped unrun still gives back its bytes and its lease, once.

#include "kelvo/lit_renderer/grass_history/retention.hpp"

#include <gtest/gtest.h>

#include "kelvo/lit_renderer/grass_history/snapshot_format.hpp"

namespace kelvo::lit_renderer::grass_history {
namespace {

// Checks that a retention record holds its bytes and its source lease while it lives and gives
// both back exactly once, whether its callback runs or is destroyed unrun. The fixture carries
// what a record touches: the tracker, the retained byte counter and the completion flag. The
// counter starts at 100, not 0, so a release that clears it or subtracts twice shows up.
struct Held {
  SharedSourceTracker tracker = make_source_tracker();
  RetainedBytes retained = std::make_shared<std::atomic<std::uint64_t>>(100);
  CompletionFlag flag = std::make_shared<std::atomic<bool>>(false);

  OwnedSourceLease lease_of(std::vector<SourceRequest> requests) {
    // One lock covers planning and reserving, so the plan cannot go stale between the two.
    auto guard = lock_tracker(*tracker, TRACKER_LOCK);
    const SourcePlan plan = plan_source_admission(*guard, requests, SOURCE_BYTE_CAP, SOURCE_DISTINCT_CAP);
    return reserve(*guard, plan, tracker);
  }
  std::size_t tracked() { return lock_tracker(*tracker, "look")->entries.size(); }
};

TEST(GpuRetention, a_completed_record_sets_its_flag_and_gives_everything_back) {
  Held h;
  gpu_api::SubmittedWorkDoneCallback callback =
      retention_callback(GpuRetention({}, h.lease_of({{3, 30}, {4, 40}}), h.retained, h.flag, 4096));
  EXPECT_EQ(h.retained->load(), 4196u);
  EXPECT_EQ(h.tracked(), 2u);
  callback();
  EXPECT_TRUE(h.flag->load());
  EXPECT_EQ(h.retained->load(), 100u);
  EXPECT_EQ(h.tracked(), 0u);
  // Destroying the callback after it ran must not subtract the 4096 bytes again.
  callback = {};
  EXPECT_EQ(h.retained->load(), 100u) << "released once";
}

TEST(GpuRetention, a_record_dropped_unrun_releases_its_bytes_and_both_lease_identities_once) {
  Held h;
  {
    // The lease of {3, 4} twice: one record drops unrun, the other stays.
    GpuRetention kept({}, h.lease_of({{3, 30}, {4, 40}}), h.retained, h.flag, 10);
    {
      gpu_api::SubmittedWorkDoneCallback unrun =
          retention_callback(GpuRetention({}, h.lease_of({{3, 30}, {4, 40}}), h.retained, h.flag, 20));
      // 100 + 10 + 20, as both records are alive.
      EXPECT_EQ(h.retained->load(), 130u);
      EXPECT_EQ(lock_tracker(*h.tracker, "look")->entries.at(3).references, 2u);
    }
    EXPECT_FALSE(h.flag->load());
    EXPECT_EQ(h.retained->load(), 110u);
    // Declared after kept and so destroyed before it, which unlocks the tracker before kept's
    // lease is released.
    auto guard = lock_tracker(*h.tracker, "look");
    EXPECT_EQ(guard->entries.at(3).references, 1u);
    EXPECT_EQ(guard->entries.at(4).references, 1u);
    // 30 + 40: bytes count once per identity, so the second lease had added references only.
    EXPECT_EQ(guard->owned_bytes, 70u);
  }
  EXPECT_EQ(h.retained->load(), 100u);
  EXPECT_EQ(h.tracked(), 0u);
}

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
