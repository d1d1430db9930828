/*
 * Checks how skin joint matrices are staged, kept up to date and uploaded. SkinUniformBuffers
 * gives a skin a run of four-matrix units and keeps the matrices in a staged list;
 * extract_skin_joints drives it from lists of changed, possibly moved and removed skins;
 * upload_skin_joints then grows or swaps the current and previous GPU buffers and writes the
 * matrices. The early tests call insert and remove directly, the extraction tests go through
 * sources and a joint lookup, and the upload tests use a software device. Matrices are told apart
 * by their scale, with identity for joints that have no transform.
 */
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"

#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fw/testing/log_capture.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// A uniform scale serves as a tag for the matrix. A factor of 1 equals identity, so real joints
// use other factors wherever a test looks for identity padding.
fw::Mat4 scaled(float s) { return fw::Mat4::from_scale({s, s, s}); }

// Scales count up from first, so joints(3) gives 2, 3 and 4. Starting at 2 keeps a real joint from
// being mistaken for identity.
std::vector<fw::Mat4> joints(std::size_t n, float first = 2.0f) {
  std::vector<fw::Mat4> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(scaled(first + static_cast<float>(i)));
  return out;
}

// Compares without a tolerance, which is enough because the small whole factors used here are
// exact as floats.
bool same(const fw::Mat4& a, const fw::Mat4& b) {
  return a.x_axis == b.x_axis && a.y_axis == b.y_axis && a.z_axis == b.z_axis && a.w_axis == b.w_axis;
}

// Joint transforms scaled by the map's factor (absent: no transform), moved
// when in `moved`; both read at each call, so a test may change them.
SkinJointLookup scaled_joints(const std::unordered_map<fw::Entity, float>& scale,
                              const std::unordered_set<fw::Entity>& moved) {
  // Both lambdas hold references, so the map and the set must outlive the lookup.
  return SkinJointLookup{[&scale](fw::Entity e) -> std::optional<fw::Mat4> {
                           const auto it = scale.find(e);
                           if (it == scale.end()) return std::nullopt;
                           return scaled(it->second);
                         },
                         [&moved](fw::Entity e) { return moved.contains(e); }};
}

TEST(SkinBuffers, growth_steps_by_half_again_and_keeps_a_uniform_window_free) {
  struct Row {
    std::uint64_t size, staged;
    std::optional<std::uint64_t> grown;
  };
  // The rows fit one rule: staged matrices at 64 bytes plus a free window of 16384 bytes must fit,
  // or the size is multiplied by 1.5 until they do. For 256 matrices the need is 32768, which
  // passes 24576 and lands on 36864. At 320 the need is exactly 36864 and still fits; 321 needs
  // 36928, so the size steps to 55296.
  const Row rows[] = {{16384, 0, std::nullopt},  {16384, 1, 24576}, {16384, 256, 36864},
                      {16384, 300, 36864},       {36864, 300, std::nullopt}, {36864, 320, std::nullopt},
                      {36864, 321, 55296}};
  for (const Row& r : rows) EXPECT_EQ(grown_skin_buffer_size(r.size, r.staged), r.grown) << r.staged;
}

TEST(SkinBuffers, a_five_joint_skin_takes_two_units_and_its_last_slots_are_identity) {
  SkinUniformBuffers skins(true);
  // Another skin's stale matrices where the new skin's last unit will land.
  const fw::Entity a = fw::Entity::from_raw(1, 1), b = fw::Entity::from_raw(2, 1);
  ASSERT_TRUE(skins.insert(a, {}, joints(8, 10.0f)));
  skins.remove(a);
  ASSERT_TRUE(skins.insert(b, {}, joints(5)));
  // A unit holds four matrices, so five joints round up to two units. The skin index counts
  // matrices and falls on a unit boundary, hence the multiple of 4 below.
  EXPECT_EQ(skins.skins.at(b).units, 2u);
  const std::uint32_t first = *skins.skin_index(b);
  EXPECT_EQ(first % 4, 0u);
  ASSERT_GE(skins.staged.size(), first + 8u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_TRUE(same(skins.staged[first + i], scaled(2.0f + i))) << i;
  // If these three slots were skipped, a reused range would still show the removed skin's scales
  // 15, 16 and 17.
  for (std::uint32_t i = 5; i < 8; ++i) EXPECT_TRUE(same(skins.staged[first + i], fw::Mat4{})) << i;
}

TEST(SkinBuffers, invisible_and_removed_skins_free_their_range) {
  SkinUniformBuffers skins(false);
  const fw::Entity e = fw::Entity::from_raw(3, 1);
  const std::uint32_t free_before = skins.allocator.free_slots();
  ASSERT_TRUE(skins.insert(e, {}, joints(22)));
  // The allocator counts units, not matrices: 22 joints at four per unit round up to 6.
  EXPECT_EQ(skins.allocator.free_slots(), free_before - 6);
  skins.remove(e);
  EXPECT_EQ(skins.allocator.free_slots(), free_before);
  EXPECT_FALSE(skins.skin_index(e).has_value());
  skins.remove(e);  // a second removal is harmless
}

TEST(SkinBuffers, a_full_allocator_logs_the_skin_and_keeps_no_record) {
  SkinUniformBuffers skins(true);
  // Nine joints need three units, more than this small allocator can give, so the insert has to
  // fail.
  skins.allocator = render::RangeAllocator(2, 8);
  // Installed before the insert so that its error is captured. The message prints the entity as
  // its index, a v and its generation.
  fw::testing::LogCapture log(fw::LogLevel::Error);
  const fw::Entity e = fw::Entity::from_raw(7, 2);
  EXPECT_FALSE(skins.insert(e, {}, joints(9)));
  const auto errors = log.records();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Out of space for skin: MainEntity(7v2). Tried to allocate space for 9 joints.");
  EXPECT_FALSE(skins.skin_index(e).has_value());
}

TEST(SkinExtraction, changed_skins_rebuild_moved_joints_rewrite_and_invisible_skins_free) {
  SkinUniformBuffers skins(true);
  const fw::Entity mesh = fw::Entity::from_raw(10, 1);
  const std::vector<fw::Entity> joint_list = {fw::Entity::from_raw(20, 1), fw::Entity::from_raw(21, 1),
                                              fw::Entity::from_raw(22, 1)};
  // Scales of 1 are identity, so a staged matrix equals the joint's own transform and the expected
  // values can be read off the scale map.
  const std::vector<fw::Mat4> bindposes = {scaled(1.0f), scaled(1.0f), scaled(1.0f)};
  std::unordered_map<fw::Entity, float> scale = {{joint_list[0], 2.0f}, {joint_list[1], 3.0f}};  // joint 22 has no transform
  std::unordered_set<fw::Entity> moved;
  const SkinJointLookup lookup = scaled_joints(scale, moved);
  const SkinSource visible{mesh, true, joint_list, &bindposes};
  // The three lists are the skins to rebuild, the skins whose moved joints are rewritten, and the
  // removed entities. This call fills the first list and allocates one unit for the three joints.
  extract_skin_joints(skins, std::span(&visible, 1), {}, {}, lookup);
  const std::uint32_t first = *skins.skin_index(mesh);
  EXPECT_TRUE(same(skins.staged[first + 0], scaled(2.0f)));
  EXPECT_TRUE(same(skins.staged[first + 1], scaled(3.0f)));
  EXPECT_TRUE(same(skins.staged[first + 2], fw::Mat4{}));  // no transform: identity
  EXPECT_TRUE(same(skins.staged[first + 3], fw::Mat4{}));  // past the joints: identity
  // Pass 2: both joints change, only joint 1 reports a move.
  scale[joint_list[0]] = 7.0f;
  scale[joint_list[1]] = 8.0f;
  moved = {joint_list[1]};
  extract_skin_joints(skins, {}, std::span(&visible, 1), {}, lookup);
  // Joint 0 keeps 2 although its map entry is now 7, because pass 2 rewrites just the joints that
  // the lookup reports as moved.
  EXPECT_TRUE(same(skins.staged[first + 0], scaled(2.0f)));
  EXPECT_TRUE(same(skins.staged[first + 1], scaled(8.0f)));
  // Bind poses not loaded: pass 2 leaves the skin alone, pass 1 makes it identity.
  const SkinSource unloaded{mesh, true, joint_list, nullptr};
  moved = {joint_list[0]};
  // Joint 0 is reported as moved and its map entry is 7, so a staged value of 2 shows that the
  // missing bind poses held back the write.
  extract_skin_joints(skins, {}, std::span(&unloaded, 1), {}, lookup);
  EXPECT_TRUE(same(skins.staged[first + 0], scaled(2.0f)));
  extract_skin_joints(skins, std::span(&unloaded, 1), {}, {}, lookup);
  // The index is looked up again, since a rebuild may give the skin a different range from the one
  // in first.
  EXPECT_TRUE(same(skins.staged[*skins.skin_index(mesh)], fw::Mat4{}));
  // Invisible: the range is freed at once; a removed component likewise.
  const SkinSource hidden{mesh, false, joint_list, &bindposes};
  extract_skin_joints(skins, std::span(&hidden, 1), {}, {}, lookup);
  EXPECT_FALSE(skins.skin_index(mesh).has_value());
  // Places the skin again, so that the removal list below has a range to free.
  extract_skin_joints(skins, std::span(&visible, 1), {}, {}, lookup);
  ASSERT_TRUE(skins.skin_index(mesh).has_value());
  extract_skin_joints(skins, {}, {}, std::span(&mesh, 1), lookup);
  EXPECT_FALSE(skins.skin_index(mesh).has_value());
  EXPECT_TRUE(skins.skins.empty());
}

TEST(SkinExtraction, moved_joints_stay_inside_their_skin_and_lose_a_vanished_transform_to_identity) {
  SkinUniformBuffers skins(true);
  const fw::Entity first_mesh = fw::Entity::from_raw(10, 1), second_mesh = fw::Entity::from_raw(11, 1);
  std::vector<fw::Entity> first_joints, second_joints;
  for (std::uint32_t i = 0; i < 4; ++i) first_joints.push_back(fw::Entity::from_raw(20 + i, 1));
  for (std::uint32_t i = 0; i < 4; ++i) second_joints.push_back(fw::Entity::from_raw(30 + i, 1));
  // Eight bind poses match the longer joint list used later, so the pose count does not cut that
  // list short.
  const std::vector<fw::Mat4> bindposes(8, scaled(1.0f));
  std::unordered_map<fw::Entity, float> scale;
  for (std::uint32_t i = 0; i < 4; ++i) scale[first_joints[i]] = 2.0f + float(i);
  for (std::uint32_t i = 0; i < 4; ++i) scale[second_joints[i]] = 10.0f + float(i);
  std::unordered_set<fw::Entity> moved;
  const SkinJointLookup lookup = scaled_joints(scale, moved);
  const SkinSource placed[2] = {{first_mesh, true, first_joints, &bindposes},
                                {second_mesh, true, second_joints, &bindposes}};
  extract_skin_joints(skins, placed, {}, {}, lookup);
  const std::uint32_t first = *skins.skin_index(first_mesh), second = *skins.skin_index(second_mesh);
  ASSERT_EQ(second, first + 4);  // one unit each, side by side
  // The first skin's entity now lists eight joints without being rebuilt:
  // its four slots are all it may write, the neighbour keeps its matrices.
  std::vector<fw::Entity> grown = first_joints;
  grown.insert(grown.end(), second_joints.begin(), second_joints.end());
  // A moved joint without a transform must be written as identity; leaving its slot alone would
  // keep the old scale of 3. This differs from missing bind poses, where pass 2 leaves the
  // matrices as they were.
  scale.erase(first_joints[1]);  // joint 1's transform is gone
  for (fw::Entity e : grown) moved.insert(e);
  const SkinSource kept{first_mesh, true, grown, &bindposes};
  extract_skin_joints(skins, {}, std::span(&kept, 1), {}, lookup);
  EXPECT_TRUE(same(skins.staged[first + 0], scaled(2.0f)));
  EXPECT_TRUE(same(skins.staged[first + 1], fw::Mat4{}));
  EXPECT_TRUE(same(skins.staged[first + 3], scaled(5.0f)));
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(same(skins.staged[second + i], scaled(10.0f + float(i))));
}

// Members are built in declaration order, so gpu has to come before the device and queue taken
// from its pair.
struct SkinUpload : ::testing::Test {
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
};

TEST_F(SkinUpload, empty_staging_swaps_nothing_and_one_joint_grows_to_24576) {
  SkinUniformBuffers skins = SkinUniformBuffers::create(device);
  ASSERT_TRUE(skins.current && skins.previous);
  const auto current = skins.current->id, previous = skins.previous->id;
  EXPECT_EQ(skins.current->object.size(), SKIN_BUFFER_START_BYTES);
  // With an empty staged list both ids must stay where they are, which rules out a swap as well as
  // a new allocation.
  upload_skin_joints(skins, device, queue);
  EXPECT_EQ(skins.current->id, current);
  EXPECT_EQ(skins.previous->id, previous);

  // One joint occupies a whole unit of four matrices, 256 bytes. Together with the free 16384-byte
  // window that exceeds the starting size, so one growth step gives 24576.
  ASSERT_TRUE(skins.insert(fw::Entity::from_raw(1, 1), {}, joints(1)));
  upload_skin_joints(skins, device, queue);
  EXPECT_EQ(skins.buffer_size, 24576u);
  EXPECT_EQ(skins.current->object.size(), 24576u);
  EXPECT_EQ(skins.previous->object.size(), 24576u);
  // Lets the queued writes take effect before the buffer contents are read back.
  gpu.flush();
  // The growth frame writes both buffers: no motion from stale joints.
  for (const auto* b : {&*skins.current, &*skins.previous}) {
    const auto bytes = gpu.core().debug_read_buffer(b->object.id());
    const auto m = render::testing::read_as<fw::Mat4>(bytes);
    // Fatal, because the indexing below would run past the end of a shorter read.
    ASSERT_GE(m.size(), 4u);
    EXPECT_TRUE(same(m[0], scaled(2.0f)));
    EXPECT_TRUE(same(m[1], fw::Mat4{}));
  }
  // A steady frame swaps the two and rewrites only the new current one.
  const auto grown_current = skins.current->id;
  // Changes a matrix in place through the record of the one skin present, so the staged list keeps
  // its length and the next upload has no reason to grow.
  skins.write_joint(skins.skins.begin()->second, 0, scaled(5.0f));
  upload_skin_joints(skins, device, queue);
  // The buffer that was current becomes the history, which keeps last frame's joints available.
  EXPECT_EQ(skins.previous->id, grown_current);
  EXPECT_EQ(skins.buffer_size, 24576u);
}

TEST_F(SkinUpload, three_hundred_matrices_grow_the_buffers_to_36864) {
  SkinUniformBuffers skins = SkinUniformBuffers::create(device);
  // Fills the staged list directly, bypassing the allocator, to reach a chosen size. The 300
  // matrices take 19200 bytes, or 35584 with the free window, so one upload has to climb two
  // steps, past 24576 to 36864.
  skins.staged.assign(300, fw::Mat4{});
  upload_skin_joints(skins, device, queue);
  EXPECT_EQ(skins.current->object.size(), 36864u);
  EXPECT_EQ(skins.previous->object.size(), 36864u);
  // This device gets the storage form, and COPY_DST is what allows queue writes into the buffers.
  EXPECT_EQ(skins.usage(), gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST);
}

}  // namespace
}  // namespace kelvo::lit_renderer
