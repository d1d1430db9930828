// Lightmap slabs: first-fit allocation in both slab sizes, release and
// reuse, and sync_lightmap_store over several frames (visibility, removal,
// pending resolution, and re-allocation when a holder's lightmap changes).

#include "kelvo/lit_renderer/lightmap/lightmap.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fw/testing/log_capture.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/texture/texture_plugin.hpp"

namespace kelvo::lit_renderer {
namespace {

using Pair = std::pair<std::uint32_t, std::uint16_t>;

// Equal numbers give equal ids, so prepare(1) and lightmap(1) refer to the same key in images.
fw::AssetId<fw::Image> image_id(std::uint32_t i) { return fw::AssetId<fw::Image>::from_index(i, 0); }

// Each test gets a fresh fixture with no prepared images; a test that loops over rows shares one
// fixture among them and builds a new store per row.
class LightmapTest : public ::testing::Test {
protected:
  LightmapTest() {
    world.insert_resource(render::RenderDevice{gpu.pair.first});
    world.insert_resource(render::RenderQueue{gpu.pair.second});
    // The sampler is created from the device resource, so the device has to be inserted first.
    world.insert_resource(
        render::DefaultImageSampler{world.resource<render::RenderDevice>().create_sampler({.label = "default"})});
    // fallback() reads the FallbackImage resource, so no helper that uses it may run before this
    // call.
    render::init_fallback_images(world);
  }
  const render::FallbackImage& fallback() { return world.resource<render::FallbackImage>(); }
  // A "prepared" image distinct from the 2D fallback.
  void prepare(std::uint32_t i) { images.assets.insert_or_assign(image_id(i), fallback().d3); }
  // The weak handle only names an id. Whether a lightmap counts as loaded depends solely on
  // prepare() having put an entry in images.
  Lightmap lightmap(std::uint32_t image, std::array<float, 4> rect = {0, 0, 1, 1}, bool bicubic = false) {
    return Lightmap{fw::Handle<fw::Image>::weak(image_id(image)), rect, bicubic};
  }
  // Compares texture ids, which works because prepare() stores the d3 fallback: a slot resolved to
  // the d2 one could not be told from a pending slot.
  bool shows_fallback(const RenderLightmaps& s, Pair at) {
    return s.slabs[at.first].slots[at.second].gpu_image.texture.id == fallback().d2.texture.id;
  }
  void frame(RenderLightmaps& s, std::vector<ChangedLightmap> changed, std::vector<fw::Entity> removed = {}) {
    sync_lightmap_store(s, changed, removed, &images, fallback());
  }

  // Members are destroyed in reverse order, so images and world let go of their GPU objects before
  // gpu itself goes.
  render::testing::SoftwareGpu gpu;
  fw::World world;
  render::RenderAssets<render::GpuImage> images;
};

TEST_F(LightmapTest, allocation_is_first_fit_in_slabs_of_four_or_of_one) {
  struct Row {
    bool binding_arrays;
    std::vector<Pair> expected;
    std::vector<bool> space;
  };
  // Five allocations with four slots per slab fill slab 0 and open slab 1, which still has room:
  // {false, true}. With one slot per slab, each allocation fills the slab it opens.
  const Row rows[] = {
      {true, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}}, {false, true}},
      {false, {{0, 0}, {1, 0}, {2, 0}}, {false, false, false}},
  };
  for (const Row& row : rows) {
    RenderLightmaps store(row.binding_arrays);
    std::vector<Pair> got;
    // The same image is requested every time, which shows that allocations are not shared between
    // equal images.
    for (std::size_t i = 0; i < row.expected.size(); ++i) got.push_back(store.allocate(fallback(), image_id(1)));
    EXPECT_EQ(got, row.expected);
    EXPECT_EQ(store.slabs.size(), row.space.size());
    EXPECT_EQ(store.slabs_with_space, row.space);
    EXPECT_EQ(store.slabs[0].slots.size(), row.binding_arrays ? LIGHTMAP_SLOTS_PER_SLAB : 1u);
    // Every slot shows the fallback until resolved.
    for (const Pair& p : got) EXPECT_TRUE(shows_fallback(store, p));
  }
}

TEST_F(LightmapTest, a_released_slot_is_the_next_one_allocated) {
  RenderLightmaps store(true);
  // Fills slab 0 and takes slot 0 of slab 1, so both slabs exist before the release.
  for (int i = 0; i < 5; ++i) (void)store.allocate(fallback(), image_id(1));
  store.release(fallback(), 0, 2);
  // A set bit marks a free slot: slot 2 is bit 2, hence 0b0100.
  EXPECT_EQ(store.slabs[0].free_slot_mask, 0b0100u);
  EXPECT_TRUE(store.slabs_with_space[0]);
  EXPECT_FALSE(store.slabs[0].slots[2].asset.has_value());
  EXPECT_EQ(store.allocate(fallback(), image_id(2)), (Pair{0, 2}));
  EXPECT_FALSE(store.slabs_with_space[0]);
  // Slab 0 is full again and the fifth allocation above holds {1, 0}, so the next free slot is {1,
  // 1}.
  EXPECT_EQ(store.allocate(fallback(), image_id(2)), (Pair{1, 1}));
}

TEST_F(LightmapTest, a_pending_slot_resolves_in_the_frame_its_image_is_prepared) {
  RenderLightmaps store(true);
  const fw::Entity ready = fw::Entity::from_raw(1, 1), loading = fw::Entity::from_raw(2, 1);
  const Lightmap a = lightmap(1), b = lightmap(2);
  prepare(1);
  // Slots follow the order of the changed list: ready gets {0, 0} and loading gets {0, 1}.
  frame(store, {{ready, true, &a}, {loading, true, &b}});
  // Already prepared: resolved in the frame it got its slot.
  EXPECT_FALSE(shows_fallback(store, {0, 0}));
  EXPECT_EQ(store.pending_lightmaps.size(), 1u);
  // Still loading for three frames: the fallback stays bound.
  for (int i = 0; i < 3; ++i) {
    // An empty changed list still retries the pending slots, so a late image needs no further
    // change on its holder.
    frame(store, {});
    EXPECT_TRUE(shows_fallback(store, {0, 1}));
    EXPECT_TRUE(store.pending_lightmaps.contains({0, 1}));
  }
  prepare(2);
  frame(store, {});
  EXPECT_FALSE(shows_fallback(store, {0, 1}));
  EXPECT_TRUE(store.pending_lightmaps.empty());
  // With no prepared images at all, pending slots stay pending.
  const fw::Entity third = fw::Entity::from_raw(3, 1);
  const Lightmap c = lightmap(3);
  // Null stands for a frame without any prepared images. Slots 0 and 1 are still held, so the
  // third entity lands in {0, 2}.
  sync_lightmap_store(store, std::vector<ChangedLightmap>{{third, true, &c}}, {}, nullptr, fallback());
  EXPECT_TRUE(store.pending_lightmaps.contains({0, 2}));
}

TEST_F(LightmapTest, visibility_removal_and_re_adding_over_frames) {
  RenderLightmaps store(true);
  const fw::Entity e = fw::Entity::from_raw(1, 1), never = fw::Entity::from_raw(2, 1);
  // Image 1 is not prepared in this test, so the slot stays pending until the removal at the end.
  const Lightmap l = lightmap(1);
  // Added while hidden: no slot.
  frame(store, {{e, false, &l}, {never, false, &l}});
  EXPECT_EQ(store.get(e), nullptr);
  // Its visibility changes while visible: a slot.
  frame(store, {{e, true, &l}});
  ASSERT_NE(store.get(e), nullptr);
  EXPECT_EQ(store.get(e)->slab, 0u);
  EXPECT_EQ(store.get(e)->slot, 0u);
  // Hidden again: keeps it.
  frame(store, {{e, false, &l}});
  ASSERT_NE(store.get(e), nullptr);
  // Removed and added again within one frame: the same record and slot.
  frame(store, {{e, true, &l}}, {e});
  ASSERT_NE(store.get(e), nullptr);
  // Only bit 0 is clear: removing and re-adding neither freed the slot nor took a second one.
  EXPECT_EQ(store.slabs[0].free_slot_mask, 0b1110u);
  // Removing the Lightmap of an entity that never got a slot changes nothing.
  frame(store, {}, {never});
  EXPECT_EQ(store.entity_lightmaps.size(), 1u);
  // Removed while pending: free again and off the pending set.
  frame(store, {}, {e});
  EXPECT_EQ(store.get(e), nullptr);
  // All four bits are set, and the emptied slab keeps its place in slabs.
  EXPECT_EQ(store.slabs[0].free_slot_mask, 0b1111u);
  EXPECT_TRUE(store.pending_lightmaps.empty());
}

TEST_F(LightmapTest, a_holder_whose_image_rectangle_or_sampling_changes_is_allocated_again) {
  struct Row {
    const char* what;
    Lightmap changed;
  };
  // Each row changes one property and keeps the other two, so each alone must trigger the new
  // allocation.
  const Row rows[] = {
      {"image", lightmap(2)},
      {"rectangle", lightmap(1, {0.5f, 0.0f, 1.0f, 0.5f})},
      {"sampling", lightmap(1, {0, 0, 1, 1}, true)},
  };
  for (const Row& row : rows) {
    RenderLightmaps store(true);
    images.assets.clear();
    // Image 2 stays unprepared, so the image row has to wait while the other two rows resolve at
    // once.
    prepare(1);
    const fw::Entity other = fw::Entity::from_raw(9, 1), e = fw::Entity::from_raw(1, 1);
    const Lightmap first = lightmap(1);
    // The neighbour is listed first and takes slot 0, which puts e in slot 1.
    frame(store, {{other, true, &first}, {e, true, &first}});
    ASSERT_EQ(store.get(e)->slot, 1u) << row.what;
    ASSERT_FALSE(shows_fallback(store, {0, 1})) << row.what;
    // The unchanged neighbour's frame pushes nothing.
    frame(store, {{other, true, &first}});
    EXPECT_EQ(store.get(other)->slot, 0u);
    // The old slot must be released before the new one is allocated; in the other order slots 0
    // and 1 would both be taken and first fit would give slot 2.
    frame(store, {{e, true, &row.changed}});
    const LightmapAllocation* held = store.get(e);
    ASSERT_NE(held, nullptr) << row.what;
    EXPECT_EQ(held->uv_rect, row.changed.uv_rect) << row.what;
    EXPECT_EQ(held->bicubic_sampling, row.changed.bicubic_sampling) << row.what;
    EXPECT_EQ(held->image, row.changed.image.id()) << row.what;
    // First fit hands back the slot just released; only a new image waits.
    EXPECT_EQ(held->slot, 1u) << row.what;
    const bool new_image = row.changed.image.id() != first.image.id();
    EXPECT_EQ(store.pending_lightmaps.contains({0, 1}), new_image) << row.what;
    EXPECT_EQ(shows_fallback(store, {0, 1}), new_image) << row.what;
    // Slots 0 and 1 are taken, 2 and 3 free: the change leaked no slot.
    EXPECT_EQ(store.slabs[0].free_slot_mask, 0b1100u) << row.what;
  }
}

TEST_F(LightmapTest, a_pending_slot_that_awaits_nothing_is_logged_and_dropped) {
  RenderLightmaps store(true);
  (void)store.allocate(fallback(), image_id(1));
  // Builds the inconsistent state by hand: the slot is in the pending set but has no asset to look
  // up.
  store.slabs[0].slots[0].asset.reset();
  store.pending_lightmaps.insert({0, 0});
  // The capture has to exist before the resolve call whose message it checks.
  fw::testing::LogCapture logs;
  resolve_pending_lightmaps(store, &images);
  EXPECT_TRUE(store.pending_lightmaps.empty());
  EXPECT_TRUE(logs.contains(STALE_PENDING_LIGHTMAP));
}

TEST_F(LightmapTest, binding_arrays_list_each_slot_in_order) {
  RenderLightmaps store(true);
  (void)store.allocate(fallback(), image_id(1));
  const auto [views, samplers] = store.slabs[0].binding_arrays();
  // Only one slot was allocated, yet all four are listed, so the array length does not depend on
  // how full the slab is.
  ASSERT_EQ(views.size(), 4u);
  ASSERT_EQ(samplers.size(), 4u);
  // The entries are pointers into the slab's own slots, so they hold only as long as those slots
  // stay where they are in memory.
  EXPECT_EQ(views[3], &store.slabs[0].slots[3].gpu_image.texture_view);
}

}  // namespace
}  // namespace kelvo::lit_renderer
