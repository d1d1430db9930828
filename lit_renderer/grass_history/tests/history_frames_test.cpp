// Multi-frame scenarios of the committed history on this run's back end:
// what the first frame binds, continuity across unchanged frames, what
// breaks it, the header words, the gathers against the C++ reference, and
// the retained bytes and tracker after the GPU is done.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "history_fixture.hpp"
#include "kelvo/lit_renderer/grass_history/gather.hpp"

namespace kelvo::lit_renderer::grass_history {
namespace {

using testing::HistoryScene;
using testing::slot_word;

// Drives a scene frame by frame and reads back what each frame left behind: the receipt, the
// buffer bound for drawing, the frame's own copy of the gathered vertices, and the counters of
// retained memory. A frame gathers into an own copy, and the next frame may bind that copy as its
// history only if nothing that breaks continuity has changed. Many tests therefore run a first
// frame, change one thing and look at the second. GPU results are compared with the C++ reference
// only where the back end executes the gather. Counters that should fall back to zero are read
// after the wait on the GPU.
std::vector<std::uint32_t> data_region(const std::vector<std::uint32_t>& words) {
  return {words.begin() + HEADER_WORDS, words.end()};
}

TEST(GrassHistoryFrames, the_first_frame_binds_nothing) {
  HistoryScene scene;
  scene.add_source(1, 3);
  scene.add_source(4, 2);
  const HistoryFrameReceipt& r = scene.frame(10);
  EXPECT_FALSE(r.bound);
  EXPECT_FALSE(r.previous_present);
  EXPECT_FALSE(r.selected_prior);
  EXPECT_EQ(r.valid_mask, 0u);
  EXPECT_EQ(r.generation, 1u);
  EXPECT_EQ(r.prepared_sources.size(), 2u);
  const auto binding = scene.binding_words();
  ASSERT_EQ(binding.size() * 4, LEGACY_SNAPSHOT_BYTES);
  EXPECT_EQ(binding[0], LEGACY_MAGIC);
  // Slot numbers start at 1. Word 0 of a slot is its validity flag, so with nothing bound it is 0
  // even for the occupied slots 1 and 4, while word 1 still carries this frame's vertex count: 3
  // blades of 10 vertices give 30.
  for (std::uint32_t s = 1; s <= SLOTS; ++s) EXPECT_EQ(slot_word(binding, s, 0), 0u) << s;
  EXPECT_EQ(slot_word(binding, 1, 1), 30u);
  EXPECT_EQ(slot_word(binding, 4, 1), 20u);
  EXPECT_EQ(slot_word(binding, 2, 1), 0u) << "an empty slot has no vertices";
  EXPECT_EQ(slot_word(binding, 4, 2), legacy_slot_word(3));
  const auto data = data_region(binding);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](std::uint32_t w) { return w == 0; }));
}

TEST(GrassHistoryFrames, unchanged_frames_bind_the_previous_own_copy_and_moving_one_source_clears_only_its_slot) {
  HistoryScene scene;
  scene.add_source(1, 3);
  scene.add_source(2, 1);
  scene.add_source(64, 4);
  (void)scene.frame(41);
  // Taken before the next frame runs, because that frame replaces the stored own copy read here.
  const std::vector<std::uint32_t> first_own = scene.own_copy_words();
  if (testing::gpu_executes()) {
    EXPECT_EQ(first_own, scene.reference_own_copy()) << "interleaved gather vs reference";
  }
  const HistoryFrameReceipt& second = scene.frame(42);
  EXPECT_TRUE(second.bound);
  // The prior copy is named by its generation, and the first frame took generation 1.
  EXPECT_EQ(second.selected_prior, std::optional<std::uint64_t>(1));
  // Slot s owns bit s - 1, so slots 1, 2 and 64 set bits 0, 1 and 63. The shifted one has to be 64
  // bits wide, or the shift by 63 would be undefined.
  EXPECT_EQ(second.valid_mask, (1ull << 0) | (1ull << 1) | (1ull << 63));
  EXPECT_EQ(second.observed_valid_previous, 3u);
  EXPECT_EQ(second.previous_prepared_sources.size(), 3u);
  const auto binding = scene.binding_words();
  // Only the area past the header is compared, because the binding's header describes the current
  // frame and carries its own validity flags.
  EXPECT_EQ(data_region(binding), data_region(first_own)) << "the prior copy, byte for byte";
  for (std::uint32_t s : {1u, 2u, 64u}) EXPECT_EQ(slot_word(binding, s, 0), 1u) << s;
  EXPECT_EQ(slot_word(binding, 3, 0), 0u);

  // Sources are held in the order they were added, so index 1 is slot 2. The frame as a whole
  // stays bound; bit 1 drops out of the mask and bits 0 and 63 remain.
  scene.extracted.sources[1].world_from_local = fw::Mat4::from_translation({0.0f, 0.0f, 0.25f});
  const HistoryFrameReceipt& third = scene.frame(43);
  EXPECT_TRUE(third.bound);
  EXPECT_EQ(third.valid_mask, (1ull << 0) | (1ull << 63));
  const auto moved = scene.binding_words();
  EXPECT_EQ(slot_word(moved, 1, 0), 1u);
  EXPECT_EQ(slot_word(moved, 2, 0), 0u);
  EXPECT_EQ(slot_word(moved, 64, 0), 1u);
}

// Steady frames take their buffers from the spares once the GPU let them
// go; a cohort gathered with another table gets a fresh own copy, so a slot
// that left holds zeros, and an unbound frame a fresh binding.
TEST(GrassHistoryFrames, steady_frames_reuse_their_buffers_and_a_changed_cohort_or_unbound_frame_starts_from_zeros) {
  HistoryScene scene;
  scene.add_source(1, 3);
  scene.add_source(2, 2);
  std::set<std::uint64_t> own_copies, bindings;
  std::uint32_t frame = 50;
  // The wait lets the frame's completion callbacks run before the next step, so its buffers can
  // return to the spares. Ids are collected in sets, where a reused buffer adds nothing new.
  auto step = [&] {
    (void)scene.frame(frame++);
    scene.gpu.wait();
    own_copies.insert(scene.state.stored->snapshot_buffer.id.value());
    bindings.insert(scene.state.binding->id.value());
  };
  for (int i = 0; i < 8; ++i) step();
  EXPECT_LE(own_copies.size(), 3u) << "eight frames, at most one own copy per frame in flight";
  EXPECT_LE(bindings.size(), 4u);
  EXPECT_TRUE(scene.state.receipts.back().bound);

  // Slot 2 leaves: its words must not survive in this frame's own copy.
  scene.extracted.sources.pop_back();
  (void)scene.frame(frame++);
  // The set holds the ids from all eight steady frames, so a miss proves that none of those
  // buffers was taken. Each of them was gathered while slot 2 was occupied and could bring its 20
  // vertices along.
  EXPECT_FALSE(own_copies.contains(scene.state.stored->snapshot_buffer.id.value()))
      << "no spare was gathered with the new table";
  if (testing::gpu_executes()) {
    EXPECT_EQ(scene.own_copy_words(), scene.reference_own_copy());
  }
  // A cut (a skipped extraction frame) unbinds: the binding past the header
  // is zero as in a fresh buffer.
  ++frame;
  // The eight steps used frames 50 to 57 and the smaller cohort 58. The extra increment skips 59,
  // so this is frame 60 and no longer follows directly on the last one.
  const HistoryFrameReceipt& cut = scene.frame(frame++);
  EXPECT_FALSE(cut.bound);
  const auto data = data_region(scene.binding_words());
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](std::uint32_t w) { return w == 0; }));
  scene.gpu.wait();
  EXPECT_EQ(scene.state.retained_bytes->load(), 0u);
}

TEST(GrassHistoryFrames, a_skipped_extraction_a_lens_change_and_a_near_plane_change_unbind) {
  // The marker allows a lens to change without a cut. It lets a new focal scale through, but not a
  // new near plane, as the last two rows show.
  struct Row {
    const char* what;
    std::uint32_t second_frame;
    fw::Mat4 second_projection;
    bool marker;
    bool bound;
  };
  const Row rows[] = {
      {"consecutive and unchanged", 42, testing::test_projection(), false, true},
      {"extraction counter skips 41 -> 43", 43, testing::test_projection(), false, false},
      {"focal scale change without the marker", 42, testing::test_projection(1.6f), false, false},
      {"focal scale change with the marker", 42, testing::test_projection(1.6f), true, true},
      {"near plane change with the marker", 42, testing::test_projection(1.5f, 0.2f), true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    HistoryScene scene;
    scene.add_source(3, 2);
    // Set before the first frame, so both frames of the pair carry the marker and it is no
    // difference between them.
    if (r.marker) scene.extracted.continuous_lens_cameras.push_back(scene.camera);
    (void)scene.frame(41);
    scene.view.clip_from_view = r.second_projection;
    // The previous record is the first frame's clip; the projection change
    // itself is what the signature compares.
    const HistoryFrameReceipt& second = scene.frame(r.second_frame);
    EXPECT_EQ(second.bound, r.bound);
    // The only source sits in slot 3, which is bit 2; an unbound frame clears the whole mask.
    EXPECT_EQ(second.valid_mask, r.bound ? 1ull << 2 : 0u);
    EXPECT_EQ(second.continuous_lens, r.marker);
    // Reported whatever the marker says, so a bound frame can still have a changed projection, as
    // in the fourth row.
    EXPECT_EQ(second.projection_changed, !(r.second_projection == testing::test_projection()));
  }
}

TEST(GrassHistoryFrames, a_previous_record_that_differs_in_one_bit_or_is_missing_unbinds) {
  HistoryScene scene;
  scene.add_source(1, 1);
  (void)scene.frame(1);
  // Moves the value to the next representable float toward 1.0, which shows that the previous
  // record is compared exactly, without a tolerance.
  scene.previous.clip_from_world.w_axis.x = std::nextafter(scene.previous.clip_from_world.w_axis.x, 1.0f);
  const HistoryFrameReceipt& r = scene.frame(2);
  EXPECT_TRUE(r.previous_view_present);
  EXPECT_FALSE(r.previous_view_exact);
  EXPECT_FALSE(r.bound);
  scene.has_previous = false;
  const HistoryFrameReceipt& none = scene.frame(3);
  EXPECT_FALSE(none.previous_view_present);
  EXPECT_FALSE(none.bound);
}

TEST(GrassHistoryFrames, the_header_splits_the_physical_frame_and_carries_extraction_and_generation) {
  HistoryScene scene;
  scene.add_source(1, 1);
  // Both counters start one below the values expected in the header, as the frame advances them
  // first. The physical frame becomes 2^32 + 5 and splits into low word 5 and high word 1; the
  // generation becomes 2^32 + 7 and gives 7 and 1. Smaller values would leave the high words at 0
  // and prove nothing about them.
  scene.state.physical_frame = (1ull << 32) + 4;
  scene.state.generation = (1ull << 32) + 6;
  (void)scene.frame(77);
  const auto words = scene.binding_words();
  EXPECT_EQ(words[1], 5u);
  EXPECT_EQ(words[5], 1u);
  EXPECT_EQ(words[2], 77u);
  EXPECT_EQ(words[3], 7u);
  EXPECT_EQ(words[4], 1u);
  for (std::size_t w = 6; w < 16; ++w) EXPECT_EQ(words[w], 0u);
}

TEST(GrassHistoryFrames, the_direct_gather_matches_the_reference_and_records_one_dispatch_per_source) {
  HistoryScene scene;
  scene.switches.gather = GatherMode::DirectStorage;
  scene.add_source(2, 3);
  scene.add_source(9, 5);
  const HistoryFrameReceipt& r = scene.frame(5);
  EXPECT_TRUE(r.direct);
  // The direct gather reads the slab in place, so no bytes are copied into an input buffer.
  EXPECT_EQ(r.input_bytes, 0u);
  const auto own = scene.own_copy_words();
  if (testing::gpu_executes()) {
    EXPECT_EQ(own, scene.reference_own_copy());
    // The same from the direct program's reference over the slab words.
    std::vector<std::uint32_t> reference(LEGACY_SNAPSHOT_BYTES / 4, 0);
    const gpu_core::Limits limits = scene.gpu.device.device.limits();
    for (const auto& s : scene.extracted.sources) {
      const auto slice = *scene.allocator.mesh_vertex_slice(s.mesh);
      const auto slab = scene.gpu.words(*slice.buffer);
      const std::uint64_t start = 48ull * slice.start;
      // A storage binding has to start at a multiple of the device's offset alignment, so the
      // bound range begins m bytes before the first vertex and the layout is told m. With start
      // 480 and m 224, the span begins at byte 256, which is word 64.
      const std::uint64_t m = storage_misalignment(start, limits.min_storage_buffer_offset_alignment);
      const SourceConfig c{slice.len(), 12, 0, 0};
      const auto config = direct_source_layout(c, s.slot - 1, m);
      // Each call adds one source to the same result, and slots without a source keep their
      // initial zeros.
      reference_direct_gather(std::span(slab).subspan((start - m) / 4), config, reference);
    }
    EXPECT_EQ(own, reference);
  }
}

TEST(GrassHistoryFrames, the_interleaved_reference_over_the_raw_slab_vertices_gives_the_positions_the_gpu_gathers) {
  HistoryScene scene;
  scene.add_source(3, 2);
  const HistoryFrameReceipt& r = scene.frame(1);
  EXPECT_EQ(r.input_bytes, 20u * 48u);
  // The input the copies build: slot 3's raw vertices from word
  // 2 × 122,880, read here from the slab they are copied from.
  const auto slice = *scene.allocator.mesh_vertex_slice(scene.extracted.sources[0].mesh);
  const auto slab = scene.gpu.words(*slice.buffer);
  // The slice counts vertices, and 12 words make one 48-byte vertex, so both ends are scaled by
  // 12.
  const std::vector<std::uint32_t> expected(slab.begin() + slice.start * 12, slab.begin() + slice.end * 12);
  const auto configs = reference_interleaved_gather(
      [&] {
        std::vector<std::uint32_t> input(INPUT_BUFFER_BYTES / 4, 0);
        std::copy(expected.begin(), expected.end(), input.begin() + 2 * INPUT_WORDS_PER_SLOT);
        return input;
      }(),
      [] {
        ConfigTable t{};
        // Table index 2 is slot 3. The start word has to name the place the vertices were copied
        // to above, otherwise the gather would read zeros.
        t[2] = SourceConfig{20, 12, 0, 2 * INPUT_WORDS_PER_SLOT};
        return t;
      }());
  EXPECT_EQ(configs, scene.reference_own_copy()) << "the reference gather of the raw vertices";
  if (testing::gpu_executes()) {
    EXPECT_EQ(scene.own_copy_words(), configs);
  }
}

TEST(GrassHistoryFrames, retained_bytes_and_the_tracker_return_to_zero_after_the_callbacks) {
  HistoryScene scene;
  scene.add_source(1, 2);
  scene.add_source(2, 2);
  for (std::uint32_t f = 1; f <= 3; ++f) {
    const HistoryFrameReceipt& r = scene.frame(f);
    // Read before the wait, while the submitted work still holds its buffers.
    EXPECT_GT(scene.state.retained_bytes->load(), 0u);
    retain_grass_draw_binding_with(scene.state, scene.gpu.queue, true);
    // The shared flags are copied out so that both can be checked after the wait without going
    // through the receipt.
    const CompletionFlag copy = r.own_copy_joined, drawn = r.consumer_prefix_joined;
    scene.gpu.wait();
    EXPECT_TRUE(copy->load());
    EXPECT_TRUE(drawn->load());
    EXPECT_EQ(scene.state.retained_bytes->load(), 0u);
    // Locked only after the wait, because the callbacks release their leases through this same
    // tracker. The guard ends with the loop body, which frees the tracker for the next frame.
    auto guard = lock_tracker(*scene.state.tracker, "look");
    EXPECT_TRUE(guard->entries.empty());
    EXPECT_EQ(guard->owned_bytes, 0u);
  }
}

TEST(GrassHistoryFrames, draw_time_retention_counts_the_binding_until_the_work_is_done) {
  HistoryScene scene;
  scene.add_source(1, 1);
  (void)scene.frame(1);
  // Lets go of what the frame itself retained, so that the count below is the draw binding alone.
  scene.gpu.wait();
  ASSERT_EQ(scene.state.retained_bytes->load(), 0u);
  retain_grass_draw_binding_with(scene.state, scene.gpu.queue, false);
  EXPECT_EQ(scene.state.retained_bytes->load(), 0u) << "switch off: nothing retained";
  retain_grass_draw_binding_with(scene.state, scene.gpu.queue, true);
  EXPECT_EQ(scene.state.retained_bytes->load(), (*scene.state.binding)->size());
  scene.gpu.wait();
  EXPECT_EQ(scene.state.retained_bytes->load(), 0u);
  EXPECT_TRUE(scene.state.receipts.back().consumer_prefix_joined->load());
}

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
