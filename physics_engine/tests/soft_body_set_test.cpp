/*
 * Checks the bare container of soft bodies: slots, generations, the modified list and the index
 * from rigid bodies to their attachments. Insertions take slots from a free list and extend the
 * storage when it runs out. A removal frees the slot and makes old handles stale, and it marks the
 * attachment index dirty when the body had attachments. The index is brought up to date only when
 * a rebuild is asked for.
 */
#include "kelvo/physics/soft/soft_body_set.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace kelvo::physics {
namespace {

// The memory layout is fixed at compile time: adding, resizing or reordering a field that shifts
// one of these offsets or the size stops the build before any test runs.
static_assert(sizeof(SoftParticle) == 92);
static_assert(offsetof(SoftParticle, target) == 4);
static_assert(offsetof(SoftParticle, reference_position) == 52);
static_assert(offsetof(SoftParticle, external_force) == 72);
static_assert(offsetof(SoftParticle, source_particle) == 84);

TEST(SoftBodySet, new_set_holds_four_free_slots_and_nothing_else) {
  const SoftBodySet set;
  // The slots exist before the first insertion, chained into a free list that starts at slot 0.
  EXPECT_EQ(set.bodies.slot_count(), 4u);
  EXPECT_EQ(set.bodies.free_head(), std::optional<std::uint32_t>(0));
  EXPECT_EQ(set.len(), 0u);
  EXPECT_TRUE(set.modified.empty());
  EXPECT_TRUE(set.attachment_index.empty());
  EXPECT_EQ(set.attachment_index_dirty, 0);
}

TEST(SoftBodySet, four_bodies_fit_without_growth_and_the_fifth_lands_in_slot_four_of_eight) {
  SoftBodySet set;
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(set.insert(SoftBody{}).index, i);
    EXPECT_EQ(set.bodies.slot_count(), 4u);
  }
  const SoftBodyHandle fifth = set.insert(SoftBody{});
  EXPECT_EQ(fifth.index, 4u);
  // The store doubles when the free list is empty, which leaves slots 5 to 7 free.
  EXPECT_EQ(set.bodies.slot_count(), 8u);
  EXPECT_EQ(set.modified.size(), 5u);
  EXPECT_EQ(set.modified.back(), fifth);
}

TEST(SoftBodySet, removed_slot_is_reused_with_a_newer_generation_and_the_old_handle_goes_stale) {
  SoftBodySet set;
  SoftBodyHandle h[4];
  for (auto& x : h) x = set.insert(SoftBody{});
  // All four slots were taken, so this is the only free one and the next insertion has to use it.
  ASSERT_TRUE(set.remove(h[2]).has_value());
  const SoftBodyHandle again = set.insert(SoftBody{});
  EXPECT_EQ(again.index, 2u);
  EXPECT_EQ(again.generation, h[2].generation + 1);
  EXPECT_EQ(set.get(h[2]), nullptr);
  EXPECT_NE(set.get(again), nullptr);
  // The stale handle names the slot but not its new occupant, so the removal is refused and the
  // new body stays.
  EXPECT_FALSE(set.remove(h[2]).has_value());
}

TEST(SoftBodySet, slots_are_reused_last_freed_first) {
  SoftBodySet set;
  SoftBodyHandle h[4];
  for (auto& x : h) x = set.insert(SoftBody{});
  // The free list works as a stack: 1 goes on first and 3 on top of it, so 3 comes off first.
  set.remove(h[1]);
  set.remove(h[3]);
  EXPECT_EQ(set.insert(SoftBody{}).index, 3u);
  EXPECT_EQ(set.insert(SoftBody{}).index, 1u);
}

TEST(SoftBodySet, a_new_body_is_enabled_without_proxy_or_lists) {
  const SoftBody b;
  EXPECT_EQ(b.enabled, 1);
  EXPECT_TRUE(b.root_proxy.is_invalid());
  EXPECT_EQ(b.changed + b.tear_pending + b.rest_shape_changed + b.attachments_changed + b.collider_sync_pending, 0);
  EXPECT_TRUE(b.particles.empty() && b.clusters.empty() && b.cells.empty() && b.surface_triangles.empty());
}

TEST(SoftBodySet, removing_a_body_with_attachments_dirties_the_index_and_a_rebuild_lists_them_in_order) {
  SoftBodySet set;
  const RigidBodyHandle rb{7, 0}, other{9, 2};
  SoftBody with;
  // rb is held at positions 0 and 2 and other at position 1, so the index gets two keys and the
  // list for rb has to skip the middle entry.
  with.attachments = {{rb, 0, {}, {}}, {other, 1, {}, {}}, {rb, 2, {}, {}}};
  const SoftBodyHandle a = set.insert(SoftBody{});
  const SoftBodyHandle b = set.insert(with);
  set.rebuild_attachment_index();
  ASSERT_EQ(set.attachment_index.size(), 2u);
  const std::vector<AttachmentIndexEntry> want{{b.index, b.generation, 0}, {b.index, b.generation, 2}};
  EXPECT_EQ(set.attachment_index.at(rb), want);
  // This body has no attachments, so no entry refers to it and the index stays valid.
  set.remove(a);
  EXPECT_EQ(set.attachment_index_dirty, 0);
  set.remove(b);
  EXPECT_EQ(set.attachment_index_dirty, 1);
  set.rebuild_attachment_index();
  EXPECT_TRUE(set.attachment_index.empty());
  EXPECT_EQ(set.attachment_index_dirty, 0);
}

}  // namespace
}  // namespace kelvo::physics
