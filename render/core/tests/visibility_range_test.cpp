/*
 * Checks the table that gives each distinct visibility range a GPU slot and lets an entity look up
 * its slot. A rebuild replaces the entity entries but only ever adds slots, and marks the table
 * dirty when a range is new; a write then uploads the values. The device's storage buffer limit
 * decides between a uniform table of 64 entries and a storage buffer of full length, so tests of
 * that limit rebuild, write and then look up. The extraction tests run the system that fills the
 * table from a main world.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using List = std::vector<std::pair<fw::Entity, fw::VisibilityRange>>;

fw::Entity e(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }

// The first two numbers bound one margin and the last two the other; a margin whose ends are equal
// has no width.
fw::VisibilityRange range(float a, float b, float c, float d, bool aabb = false) {
  return fw::VisibilityRange{a, b, c, d, aabb};
}

// A software device whose stage allows `storage_buffers` storage buffers.
struct Gpu {
  testing::SoftwareGpu base;
  // The order of these members matters: the pair is opened from the base above, and the device and
  // queue below are taken from the pair.
  std::pair<gpu_api::Device, gpu_api::Queue> pair;
  RenderDevice device{pair.first};
  RenderQueue queue{pair.second};
  // The tests pass 3 to get the uniform table and 8 to get the storage buffer.
  explicit Gpu(std::uint32_t storage_buffers = 8) : pair(open(base, storage_buffers)) {}

  // Bytes of the queue writes made so far (call log), and the table's bytes.
  std::vector<std::string> writes() { return base.log_lines({"queue_write_buffer"}); }

private:
  // Static because it runs while the object is still being built; it uses only the base, which is
  // complete by then.
  static std::pair<gpu_api::Device, gpu_api::Queue> open(testing::SoftwareGpu& base, std::uint32_t storage_buffers) {
    gpu_core::Limits limits = base.adapter.limits();
    limits.max_storage_buffers_per_shader_stage = storage_buffers;
    return testing::SoftwareGpu::request_device(base.adapter, limits);
  }
};

TEST(RenderVisibilityRanges, equal_ranges_share_a_slot_and_changed_ones_take_a_new_one) {
  RenderVisibilityRanges t;
  t.rebuild({{e(1), range(0, 1, 10, 11)}, {e(2), range(0, 1, 10, 11)}, {e(3), range(0, 1, 10, 11, true)}});
  EXPECT_EQ(t.lookup(e(1))->slot, 0);
  EXPECT_EQ(t.lookup(e(2))->slot, 0);
  EXPECT_EQ(t.lookup(e(3))->slot, 1);  // the bounding-box flag tells them apart
  // Nothing is uploaded in this test, so the flag is cleared by hand to see whether the next
  // rebuild sets it.
  t.dirty = false;
  // e2 changes; e3 goes away: its slot stays.
  t.rebuild({{e(1), range(0, 1, 10, 11)}, {e(2), range(0, 2, 10, 11)}});
  // Slot 1 has lost its only entity but is not handed out again, so the new range goes to slot 2.
  EXPECT_EQ(t.lookup(e(2))->slot, 2);
  EXPECT_FALSE(t.lookup(e(3)).has_value());
  EXPECT_EQ(t.range_slots.size(), 3u);
  EXPECT_TRUE(t.dirty);
  ASSERT_EQ(t.ranges.values.size(), 3u);
  EXPECT_EQ(t.ranges.values[0], (std::array<float, 4>{0, 1, 10, 11}));
  EXPECT_EQ(t.ranges.values[2], (std::array<float, 4>{0, 2, 10, 11}));
  // Nothing new: not dirty again.
  t.dirty = false;
  t.rebuild({{e(1), range(0, 1, 10, 11)}, {e(4), range(-0.0f, 1, 10, 11)}});
  EXPECT_FALSE(t.dirty);
  // Negative zero counts as equal to zero, so this range joins slot 0 and adds nothing to the
  // table.
  EXPECT_EQ(t.lookup(e(4))->slot, 0);
}

TEST(RenderVisibilityRanges, a_range_without_margins_is_abrupt) {
  struct Case {
    fw::VisibilityRange r;
    bool abrupt;
  };
  // Both margins must have no width: one of width 1 at either end is enough to make the range
  // gradual.
  const std::vector<Case> cases = {
      {range(5, 5, 20, 20), true},
      {range(5, 6, 20, 20), false},
      {range(5, 5, 20, 21), false},
      {range(0, 0, 0, 0), true},
  };
  RenderVisibilityRanges t;
  List list;
  for (std::uint32_t i = 0; i < cases.size(); ++i) list.emplace_back(e(i + 1), cases[i].r);
  t.rebuild(list);
  for (std::uint32_t i = 0; i < cases.size(); ++i) EXPECT_EQ(t.lookup(e(i + 1))->abrupt, cases[i].abrupt) << i;
}

TEST(RenderVisibilityRanges, uniform_devices_upload_exactly_64_entries) {
  // One count lies above the 64 entries of the uniform table and one below, so both cutting and
  // padding are covered.
  for (std::size_t distinct : {std::size_t(70), std::size_t(10)}) {
    SCOPED_TRACE(distinct);
    Gpu gpu(3);
    RenderVisibilityRanges t;
    List list;
    for (std::uint32_t i = 0; i < distinct; ++i) list.emplace_back(e(i + 1), range(float(i), float(i) + 1, 100, 101));
    t.rebuild(list);
    t.write(gpu.device, gpu.queue);
    ASSERT_TRUE(t.ranges.buffer().has_value());
    // 64 entries of four floats, 16 bytes each, make 1024 bytes whatever the number of ranges.
    EXPECT_EQ(t.ranges.buffer()->object.size(), 1024u);
    const std::vector<std::string> writes = gpu.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find("1024"), std::string::npos) << writes[0];
    EXPECT_EQ(t.ranges.values[9], (std::array<float, 4>{9, 10, 100, 101}));
    // With ten ranges, slots 10 to 63 are filled up with zeros.
    if (distinct == 10) { EXPECT_EQ(t.ranges.values[63], (std::array<float, 4>{})); }
  }
}

TEST(RenderVisibilityRanges, a_slot_past_the_uniform_table_reads_as_slot_0_with_one_warning) {
  fw::testing::LogCapture logs;
  Gpu gpu(3);
  RenderVisibilityRanges t;
  List list;
  // Entity i + 1 gets slot i, so the 71 ranges take slots 0 to 70.
  for (std::uint32_t i = 0; i < 71; ++i) list.emplace_back(e(i + 1), range(float(i), float(i) + 1, 100, 101));
  t.rebuild(list);
  t.write(gpu.device, gpu.queue);
  EXPECT_EQ(t.lookup(e(71))->slot, 0);  // slot 70
  EXPECT_EQ(t.lookup(e(66))->slot, 0);  // slot 65
  // Slot 63 is the last one in the uniform table and is still returned as it is.
  EXPECT_EQ(t.lookup(e(64))->slot, 63);
  int warnings = 0;
  for (const auto& r : logs.records())
    if (r.level == fw::LogLevel::Warn && r.message.find("Visibility range slot") != std::string::npos) ++warnings;
  // Two of the lookups above went past the table, but the warning is given only once.
  EXPECT_EQ(warnings, 1);
  // A storage device binds the whole table.
  Gpu storage(8);
  RenderVisibilityRanges s;
  s.rebuild(list);
  s.write(storage.device, storage.queue);
  EXPECT_EQ(s.lookup(e(71))->slot, 70);
}

TEST(RenderVisibilityRanges, the_first_frame_uploads_one_zero_entry_and_later_frames_only_new_ranges) {
  Gpu gpu(8);
  RenderVisibilityRanges t;
  // This table was never rebuilt, yet the write still makes a buffer, holding one zero entry of 16
  // bytes.
  t.write(gpu.device, gpu.queue);
  ASSERT_EQ(gpu.writes().size(), 1u);
  EXPECT_EQ(t.ranges.values, (std::vector<std::array<float, 4>>{{0, 0, 0, 0}}));
  EXPECT_EQ(t.ranges.buffer()->object.size(), 16u);
  for (int frame = 0; frame < 3; ++frame) t.write(gpu.device, gpu.queue);
  // The repeated writes find nothing new and upload nothing.
  EXPECT_EQ(gpu.writes().size(), 1u);
  t.rebuild({{e(1), range(1, 2, 3, 4)}});
  t.write(gpu.device, gpu.queue);
  EXPECT_EQ(gpu.writes().size(), 2u);
  t.rebuild({{e(1), range(1, 2, 3, 4)}, {e(2), range(1, 2, 3, 4)}});  // no new range
  t.write(gpu.device, gpu.queue);
  EXPECT_EQ(gpu.writes().size(), 2u);
}

TEST(RenderVisibilityRanges, a_nan_range_keeps_one_slot) {
  RenderVisibilityRanges t;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int frame = 0; frame < 100; ++frame) {
    // NaN is not equal to itself, so comparing floats would add a slot at each rebuild. The sign
    // changes from frame to frame as well, so comparing raw bits would not keep it to one slot
    // either.
    t.rebuild({{e(1), range(nan, 1, 2, frame % 2 ? -nan : nan)}, {e(2), range(0, 1, 2, 3)}});
  }
  EXPECT_EQ(t.range_slots.size(), 2u);
  EXPECT_EQ(t.ranges.values.size(), 2u);
}

TEST(RenderVisibilityRanges, the_65536th_distinct_range_warns_once_and_shares_slot_0) {
  fw::testing::LogCapture logs;
  RenderVisibilityRanges t;
  List list;
  // These values are small enough for a float to hold exactly, halves included, so all 65537
  // ranges really differ.
  for (std::uint32_t i = 0; i < 65537; ++i) list.emplace_back(e(i + 1), range(float(i), float(i) + 0.5f, 1e6f, 1e6f));
  t.rebuild(list);
  // The last range with a slot of its own: 65535 ranges fill slots 0 to 65534, and the two after
  // it read slot 0.
  EXPECT_EQ(t.lookup(e(65535))->slot, 65534);
  EXPECT_EQ(t.lookup(e(65536))->slot, 0);
  EXPECT_EQ(t.lookup(e(65537))->slot, 0);
  // Ranges past the limit still get an entry in the table; it is the lookup that sends them to
  // slot 0.
  EXPECT_EQ(t.range_slots.size(), 65537u);
  EXPECT_EQ(t.ranges.values.size(), 65537u);
  int warnings = 0;
  for (const auto& m : logs.messages())
    if (m == "More than 65535 distinct `VisibilityRange`s are in use; additional ranges will share GPU slot 0 and may be "
             "culled or crossfaded incorrectly.")
      ++warnings;
  EXPECT_EQ(warnings, 1);
}

// The extract system between a main world and a render world.
struct ExtractWorlds {
  fw::World main;
  fw::World render;
  fw::Schedule extract{fw::Label::intern("VisibilityExtract")};
  ExtractWorlds() {
    render.insert_resource(RenderVisibilityRanges{});
    extract.add_systems(fw::system("extract", &visibility_range::extract_visibility_ranges));
  }
  void run() {
    // The wrapper holds a plain pointer to the main world, so it is put in for the run and taken
    // out straight after.
    render.insert_resource(fw::MainWorld{&main});
    extract.run(render);
    (void)render.remove_resource<fw::MainWorld>();
    // Closes the frame for change and removal tracking, so the next run sees only what happened
    // since. Otherwise the first spawns could still look new in the run that expects no change.
    main.clear_trackers();
  }
  // Goes around change detection, so that a test reading or editing the table does not mark the
  // resource as changed.
  RenderVisibilityRanges& table() { return render.resource_mut<RenderVisibilityRanges>().bypass_change_detection(); }
};

TEST(ExtractVisibilityRanges, rebuilds_only_after_a_change_or_removal) {
  ExtractWorlds w;
  const fw::Entity a = w.main.spawn(range(0, 1, 5, 6)).id();
  const fw::Entity b = w.main.spawn(range(0, 1, 5, 6)).id();
  w.run();
  EXPECT_EQ(w.table().entities.size(), 2u);
  EXPECT_EQ(w.table().lookup(b)->slot, 0);
  // Nothing changed: the table is left alone (even a stale entry stays).
  w.table().entities.erase(a);
  w.run();
  // A rebuild would have brought the erased entity back, so a count of 1 proves that there was
  // none.
  EXPECT_EQ(w.table().entities.size(), 1u);
  // A change rebuilds the entity table; the old range keeps its slot.
  w.main.get_mut<fw::VisibilityRange>(b)->write().end_margin_end = 7;
  w.run();
  // One changed entity is enough to rebuild the entries of all, which is why the erased one
  // returns.
  EXPECT_EQ(w.table().entities.size(), 2u);
  EXPECT_EQ(w.table().lookup(b)->slot, 1);
  EXPECT_EQ(w.table().range_slots.size(), 2u);
  // A removal does too.
  w.main.entity(a).remove<fw::VisibilityRange>();
  w.run();
  EXPECT_FALSE(w.table().lookup(a).has_value());
  EXPECT_EQ(w.table().lookup(b)->slot, 1);
  EXPECT_EQ(w.table().range_slots.size(), 2u);
}

TEST(RenderVisibilityRangePlugin, adds_nothing_without_a_render_app) {
  fw::App app;
  app.add_plugins(RenderVisibilityRangePlugin{});
  // The plugin must not create the render sub-app itself, and the update below must get by without
  // one.
  EXPECT_EQ(app.get_sub_app(fw::RenderApp{}), nullptr);
  app.update();
}

}  // namespace
}  // namespace kelvo::render
