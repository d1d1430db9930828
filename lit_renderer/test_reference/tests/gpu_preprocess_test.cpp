/*
 * Checks the reference model of GPU mesh preprocessing on small buffers whose results can be
 * worked out by hand. Scene keeps inputs, bounds and work items in step, and its run_frustum binds
 * them, runs one pass and returns the survivor count from the draw's metadata. The occlusion test
 * wires its own bindings, because the late phase consumes the queue that the early phase filled.
 * The remaining tests cover bin allocation (local scan, then global scan, then fan), bin unpacking
 * and the building of indirect draw arguments from per-draw counts.
 */
#include "kelvo/lit_renderer/reference/gpu_preprocess.hpp"

#include <gtest/gtest.h>

namespace kelvo::lit_renderer::reference {
namespace {

using render::shader_reference::Vec3;

// Each c[i] is a row here, so the offset sits in the w components; a later test reads c[0].w to
// get the x translation back.
Mat3x4 translation(float x, float y, float z) {
  Mat3x4 m;
  m.c[0] = {1, 0, 0, x};
  m.c[1] = {0, 1, 0, y};
  m.c[2] = {0, 0, 1, z};
  return m;
}

Mat4 identity() { return Mat4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

// A view whose first five planes all face +x from x = 0 (inside when x > 0),
// so one plane decides.
PreprocessView half_space_view() {
  PreprocessView v;
  v.clip_from_world = identity();
  v.view_from_world = identity();
  v.clip_from_view = identity();
  // With plane (1, 0, 0, 0) the signed distance is simply the centre's x, so a box of half extent
  // h survives when x + h > 0.
  for (int i = 0; i < 6; ++i) v.frustum[static_cast<std::size_t>(i)] = Vec4{1, 0, 0, 0};
  return v;
}

struct Scene {
  PreprocessView view = half_space_view();
  std::vector<MeshInputRecord> inputs;
  // One default entry, so that a previous index of 0 has a record to read.
  std::vector<Mat3x4> previous{Mat3x4{}};
  std::vector<WorkItem> items;
  std::vector<MeshRecord> output;
  std::vector<DrawMetadata> metadata;
  std::vector<CullingBounds> culling;
  std::vector<Vec4> ranges;

  // Inputs and culling bounds must grow together, since the one index in the work item stands for
  // both. The low part of flags also selects a visibility range; with ranges left empty, index 0
  // is already past the table and no range test applies.
  void add(float x, float half, std::uint32_t flags = 0) {
    MeshInputRecord in;
    in.world_from_local = translation(x, 0, 0);
    in.flags = flags;
    in.tag = static_cast<std::uint32_t>(inputs.size());
    inputs.push_back(in);
    culling.push_back(CullingBounds{{0, 0, 0, 0}, {half, half, half, 0}});
    items.push_back(WorkItem{static_cast<std::uint32_t>(inputs.size() - 1), 0});
  }
  // One draw (slot 0) over every work item; returns how many survived.
  std::uint32_t run_frustum() {
    // Output and metadata start afresh on each run, so the returned count never includes survivors
    // of an earlier call.
    output.assign(inputs.size(), MeshRecord{});
    metadata.assign(1, DrawMetadata{});
    MeshPreprocessBindings b;
    b.view = &view;
    b.current_input = &inputs;
    b.previous_input = &previous;
    b.work_items = &items;
    b.output = &output;
    b.metadata = &metadata;
    b.culling = &culling;
    b.visibility_ranges = &ranges;
    // Rounds up to a multiple of 64: 1 item gives 64, 64 give 64 and 65 give 128. The surplus
    // beyond the last item must not add to the count, which the single-box tests rely on.
    run_mesh_preprocess(MeshPreprocessVariant::FrustumCulling, b, static_cast<std::uint32_t>(items.size() + 63) / 64 * 64);
    return metadata[0].early_instance_count;
  }
};

TEST(GpuPreprocessModel, a_box_touching_a_plane_is_culled_and_one_just_inside_is_kept) {
  // Centre at -1 with half extent 1: distance + radius = 0 exactly.
  Scene touching;
  touching.add(-1, 1);
  EXPECT_EQ(touching.run_frustum(), 0u);
  Scene inside;
  // Distance plus radius is -1 + 1.0001 = 0.0001, just above zero.
  inside.add(-1, 1.0001f);
  EXPECT_EQ(inside.run_frustum(), 1u);
  // The no-frustum-culling bit keeps a box far outside.
  Scene flagged;
  flagged.add(-100, 1, NO_FRUSTUM_CULLING_BIT);
  EXPECT_EQ(flagged.run_frustum(), 1u);
}

TEST(GpuPreprocessModel, visibility_ranges_keep_the_minimum_and_cull_the_maximum) {
  struct Case {
    float x;
    std::uint32_t range_index;
    bool kept;
  };
  // Range 0 is [2, 4) by x and w; the view's LOD position is the origin.
  for (const Case c : {Case{2, 0, true}, Case{4, 0, false}, Case{1.9f, 0, false}, Case{3, 0, true},
                       Case{10, 1, true} /* index past the table disables the test */}) {
    Scene s;
    s.ranges = {Vec4{2, 2.5f, 3.5f, 4}};
    // The range index travels in the flags argument. Every x is positive, so the frustum keeps all
    // cases and only the range decides. The distance is taken to the mesh position, not its box:
    // at 1.9 the box reaches 2.4, yet the mesh is culled.
    s.add(c.x, 0.5f, c.range_index);
    EXPECT_EQ(s.run_frustum(), c.kept ? 1u : 0u) << c.x << " index " << c.range_index;
  }
}

TEST(GpuPreprocessModel, an_unchanged_mesh_keeps_its_current_transform_as_previous) {
  for (const bool changed : {false, true}) {
    for (const std::uint32_t previous_index : {0u, PREPROCESS_NO_INDEX}) {
      Scene s;
      s.view.frame_count = 7;
      s.previous = {translation(5, 6, 7)};
      s.add(1, 0.5f);
      // A timestamp equal to frame_count (7) marks a mesh as changed this frame; 6 marks it as
      // unchanged.
      s.inputs[0].timestamp = changed ? 7 : 6;
      s.inputs[0].previous_input_index = previous_index;
      ASSERT_EQ(s.run_frustum(), 1u);
      // The stored previous x of 5 is expected only for a changed mesh with a valid previous
      // index. The other three combinations fall back to the mesh's own x of 1, even when a
      // previous record exists.
      const float expected = changed && previous_index == 0 ? 5.0f : 1.0f;
      EXPECT_EQ(s.output[0].previous_world_from_local.c[0].w, expected) << changed << " " << previous_index;
    }
  }
}

// 130 meshes, all behind an occluder at depth 1 (reversed depth): the early
// phase queues every one, raising dispatch_x at the 1st, 65th and 129th.
TEST(GpuPreprocessModel, the_early_phase_raises_dispatch_x_every_64th_rejected_mesh) {
  Scene s;
  for (int i = 0; i < 130; ++i) s.add(0.5f, 0.1f);
  for (WorkItem& w : s.items) w.output_or_indirect_parameters_index = 0;
  // Plane (0, 0, 0, 1) gives distance 1 for any point, so the frustum rejects nothing and
  // occlusion alone decides.
  s.view.frustum = {Vec4{0, 0, 0, 1}, Vec4{0, 0, 0, 1}, Vec4{0, 0, 0, 1}, Vec4{0, 0, 0, 1}, Vec4{0, 0, 0, 1},
                    Vec4{0, 0, 0, 1}};
  // Orthographic-like identity matrices put every corner at depth z, here
  // -0.1 .. 0.1, clamped below 0 and compared with the pyramid's 1.
  PreprocessPreviousView previous{identity(), identity(), identity()};
  DepthPyramid pyramid{{{4, 4}, {2, 2}, {1, 1}}, {std::vector<float>(16, 1.0f), std::vector<float>(4, 1.0f), {1.0f}}};
  std::vector<WorkItem> late_items(130);
  // Two entries with index 1 in use, so that an untouched entry 0 shows the index is respected.
  std::vector<LateDispatch> late{LateDispatch{}, LateDispatch{}};
  s.output.assign(130, MeshRecord{});
  s.metadata.assign(1, DrawMetadata{});
  MeshPreprocessBindings b;
  b.view = &s.view;
  b.previous_view = &previous;
  b.current_input = &s.inputs;
  b.previous_input = &s.previous;
  b.work_items = &s.items;
  b.output = &s.output;
  b.metadata = &s.metadata;
  b.culling = &s.culling;
  b.visibility_ranges = &s.ranges;
  b.pyramid = &pyramid;
  b.late_work_items = &late_items;
  b.late_dispatch = &late;
  b.late_dispatch_index = 1;
  std::vector<std::uint32_t> dispatch_after;
  // Each pass replays the first n meshes from a cleared counter, so dispatch_after[n - 1] is the
  // value after n rejections. The last pass, n = 130, also leaves the complete queue in late_items
  // for the late phase below.
  for (std::uint32_t n = 1; n <= 130; ++n) {
    std::vector<WorkItem> first(s.items.begin(), s.items.begin() + n);
    late[1] = LateDispatch{};
    b.work_items = &first;
    run_mesh_preprocess(MeshPreprocessVariant::EarlyOcclusionCulling, b, 192);
    dispatch_after.push_back(late[1].dispatch_x);
  }
  // With k meshes already queued, the expected value is k / 64 + 1: k = 63 gives 1, k = 64 gives 2
  // and k = 129 gives 3.
  EXPECT_EQ(dispatch_after[0], 1u);   // k = 0
  EXPECT_EQ(dispatch_after[63], 1u);  // k = 63
  EXPECT_EQ(dispatch_after[64], 2u);  // k = 64
  EXPECT_EQ(dispatch_after[129], 3u);
  EXPECT_EQ(late[1].work_item_count, 130u);
  EXPECT_EQ(late[0], LateDispatch{});
  EXPECT_EQ(s.metadata[0].early_instance_count, 0u);

  // The late phase against a pyramid with nothing in front keeps them all,
  // behind the early survivors of the draw.
  DepthPyramid empty{{{4, 4}, {2, 2}, {1, 1}}, {std::vector<float>(16, 0.0f), std::vector<float>(4, 0.0f), {0.0f}}};
  // Under reversed depth 0 is the farthest value, so the boxes' nearest depth of 0.1 lies in front
  // of it.
  b.pyramid = &empty;
  // Pretends that 3 instances survived early. The 130 late ones must then fill slots 3 to 132,
  // leaving 2 and 133 unwritten.
  s.metadata[0].early_instance_count = 3;
  s.output.assign(200, MeshRecord{});
  b.work_items = &late_items;
  run_mesh_preprocess(MeshPreprocessVariant::LateOcclusionCulling, b, 192);
  EXPECT_EQ(s.metadata[0].late_instance_count, 130u);
  EXPECT_FALSE(s.output[2].written);
  EXPECT_TRUE(s.output[3].written);
  EXPECT_TRUE(s.output[132].written);
  EXPECT_FALSE(s.output[133].written);
}

TEST(GpuPreprocessModel, allocation_of_300_bins_gives_bases_through_the_fan) {
  // Batch set 4 has 300 bins, its metadata starts at slot 10 and its output at 1000. The bins
  // split into chunks of 256 and 44.
  const UniformAllocationRecord u{4, 300, 10, 1000};
  std::vector<BinMetadataRecord> bins(300);
  for (std::uint32_t i = 0; i < 300; ++i) bins[i] = BinMetadataRecord{i, i, 1};
  std::vector<DrawMetadata> metadata(310);
  std::vector<std::uint32_t> fan(2);
  // The local scan sums within each chunk, and only the first chunk starts from 1000. Bin 256
  // therefore still reads 0, while fan[0] holds 1000 + 256.
  run_allocate_local_scan(u, bins, metadata, fan, 2);
  EXPECT_EQ(metadata[10 + 0].base_output_index, 1000u);
  EXPECT_EQ(metadata[10 + 255].base_output_index, 1255u);
  EXPECT_EQ(metadata[10 + 256].base_output_index, 0u);  // before the fan
  EXPECT_EQ(fan[0], 1256u);
  run_allocate_global_scan(u, fan);
  // The fan pass runs only for chunks after the first, hence 1. It adds 1256 to their local sums:
  // 0 becomes 1256 for bin 256, and 43 becomes 1299 for bin 299.
  run_allocate_fan(u, bins, metadata, fan, 1);
  EXPECT_EQ(metadata[10 + 256].base_output_index, 1256u);
  EXPECT_EQ(metadata[10 + 299].base_output_index, 1299u);
  EXPECT_EQ(metadata[10 + 299].batch_set_index, 4u);
}

TEST(GpuPreprocessModel, allocation_of_257_and_256_bins) {
  for (const std::uint32_t count : {256u, 257u}) {
    const UniformAllocationRecord u{0, count, 0, 7};
    std::vector<BinMetadataRecord> bins(count);
    // Offsets reversed, counts 2: bin g's base is 7 + 2 g wherever it lands.
    for (std::uint32_t i = 0; i < count; ++i) bins[i] = BinMetadataRecord{count - 1 - i, i, 2};
    std::vector<DrawMetadata> metadata(count);
    std::vector<std::uint32_t> fan(2);
    // Rounded up, 256 bins make one chunk and 257 make two. A single chunk is finished after the
    // local scan, so the other two passes are skipped.
    const std::uint32_t chunks = (count + 255) / 256;
    run_allocate_local_scan(u, bins, metadata, fan, chunks);
    if (chunks > 1) {
      run_allocate_global_scan(u, fan);
      run_allocate_fan(u, bins, metadata, fan, chunks - 1);
    }
    // For 257 bins, the last one (g = 256) lands in slot 0 with base 7 + 512 = 519, a value that
    // has crossed the chunk boundary.
    for (std::uint32_t g = 0; g < count; ++g)
      ASSERT_EQ(metadata[count - 1 - g].base_output_index, 7 + 2 * g) << count << " bin " << g;
  }
}

TEST(GpuPreprocessModel, unpacking_points_each_instance_at_its_bins_slot) {
  // Three instances are written from work item 5 onwards, with draw slots counted from 20.
  const BinUnpackingRecord m{5, 20, 3};
  const std::vector<BinnedInstance> instances{{100, 2}, {101, 0}, {102, 2}};
  const std::vector<BinMetadataRecord> bins{{0, 0, 1}, {7, 2, 2}};
  // Indexed by an instance's bin, giving its metadata record: bin 2 maps to record 1, whose offset
  // 7 yields 20 + 7 = 27.
  const std::vector<std::uint32_t> map{0, 0, 1};
  std::vector<WorkItem> items(8);
  run_unpack_bins(m, instances, bins, map, items, 1);
  EXPECT_EQ(items[5], (WorkItem{100, 27}));
  EXPECT_EQ(items[6], (WorkItem{101, 20}));
  EXPECT_EQ(items[7], (WorkItem{102, 27}));
  EXPECT_EQ(items[4], WorkItem{});
}

TEST(GpuPreprocessModel, multi_draw_count_packs_non_empty_draws_and_the_late_phase_offsets_first_instance) {
  std::vector<MeshInputRecord> inputs(2);
  // All draws refer to input 1, so these values can't be confused with the defaults of input 0.
  inputs[1].first_vertex_index = 40;
  inputs[1].first_index_index = 600;
  inputs[1].index_count = 36;
  // Draws 0 and 2 in batch set 0 (draw 1 empty), draw 3 in none.
  const std::vector<DrawMetadata> metadata{
      {10, 0, 1, 2, 1}, {20, 0, 1, 0, 0}, {30, 0, 1, 1, 0}, {40, PREPROCESS_NO_INDEX, 1, 0, 0}};
  for (const bool mdic : {true, false}) {
    std::vector<BatchSet> sets{{9, 0}};
    std::vector<DrawArguments> args(4);
    // Clears the stale count of 9; otherwise packing would start from it and not end at 2.
    run_reset_indirect_batch_sets(sets);
    // Main adds both phases, so draw 0 gets 2 + 1 = 3 instances. With multi-draw count the empty
    // draw 1 is dropped; without it each draw keeps its own slot.
    run_build_indirect_params(BuildPhase::Main, true, mdic, inputs, metadata, sets, 0, 4, args);
    if (mdic) {
      EXPECT_EQ(sets[0].indirect_parameters_count, 2u);
      EXPECT_EQ(args[0].instance_count, 3u);
      EXPECT_EQ(args[1].instance_count, 1u);  // draw 2 took the second slot
      EXPECT_EQ(args[1].first_instance, 30u);
      EXPECT_FALSE(args[2].written);
    } else {
      EXPECT_EQ(sets[0].indirect_parameters_count, 0u);
      EXPECT_TRUE(args[1].written);
      EXPECT_EQ(args[1].instance_count, 0u);
      EXPECT_EQ(args[2].instance_count, 1u);
    }
    EXPECT_TRUE(args[3].written);  // outside any batch set: always its own slot
    EXPECT_EQ(args[3].instance_count, 0u);
    EXPECT_EQ(args[0].index_count, 36u);
    EXPECT_EQ(args[0].first_index, 600u);
    EXPECT_EQ(args[0].base_vertex, 40u);
  }
  std::vector<BatchSet> sets{{0, 0}};
  std::vector<DrawArguments> args(4);
  run_build_indirect_params(BuildPhase::Late, false, false, inputs, metadata, sets, 0, 4, args);
  EXPECT_EQ(args[0].instance_count, 1u);
  EXPECT_EQ(args[0].first_instance, 12u);  // base 10 + early 2
  EXPECT_EQ(args[0].first_index, 0u);      // non-indexed: no first index
  // Early takes output slots 10 and 11 and late takes 12, so the two phases never draw the same
  // instance.
  run_build_indirect_params(BuildPhase::Early, false, false, inputs, metadata, sets, 0, 4, args);
  EXPECT_EQ(args[0].instance_count, 2u);
  EXPECT_EQ(args[0].first_instance, 10u);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
