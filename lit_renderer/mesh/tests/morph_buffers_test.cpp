/*
 * Checks the per-frame path of morph weights, from extraction through descriptors to the upload
 * into GPU buffers. extract_morph_weights turns the frame's sources into a weight list and an
 * index map, and keeps the preceding frame's pair as history. write_morph_descriptors then joins
 * those placements with the answers of a target lookup, and upload_morph_weights comes last. Maps
 * and buffers are both made in uniform or storage form, so the tests pass the same flag to both;
 * descriptors belong to the storage form. Slots persist between frames, which is why several tests
 * run two frames on the same objects.
 */
#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"

#include <gtest/gtest.h>

#include "kelvo/render/testing/render_fixture.hpp"

#include <numeric>
#include <optional>
#include <vector>

namespace kelvo::lit_renderer {
namespace {

// The first number is the entity's index, which some lookups below use to derive distinct
// placements: 1 for A, 2 for B, 3 for C.
const fw::Entity A = fw::Entity::from_raw(1, 1), B = fw::Entity::from_raw(2, 1), C = fw::Entity::from_raw(3, 1);

// Rising values show where a weight landed: counting(3, 0.5f) gives 0.5, 1.5, 2.5.
std::vector<float> counting(std::size_t n, float from = 1.0f) {
  std::vector<float> out(n);
  std::iota(out.begin(), out.end(), from);
  return out;
}

TEST(MorphWeights, uniform_blocks_are_256_weights_1024_bytes_apart) {
  MorphIndexMaps maps = MorphIndexMaps::for_storage(false);
  MorphWeightBuffers buffers(false);
  EXPECT_FALSE(buffers.descriptors.has_value());
  const auto many = counting(300), few = counting(3, 0.5f);
  // The flag decides whether an instance takes part. C has it false and gets neither an index nor
  // a block of weights.
  const MorphWeightSource meshes[] = {{A, true, many}, {B, true, few}, {C, false, few}};
  extract_morph_weights(maps, buffers, meshes);
  const auto& u = std::get<MorphIndexMapsUniform>(maps.maps);
  EXPECT_EQ(u.current.at(A), 0u);
  // Uniform indices are byte offsets. A block of 256 floats at 4 bytes takes 1024 bytes, so B's
  // index corresponds to element 256 of the value list.
  EXPECT_EQ(u.current.at(B), 1024u);
  EXPECT_FALSE(u.current.contains(C));
  const auto& w = buffers.current.values;
  ASSERT_EQ(w.size(), 512u);
  EXPECT_EQ(w[255], 256.0f);  // the first 256 of 300 weights kept
  EXPECT_EQ(w[256], 0.5f);
  EXPECT_EQ(w[258], 2.5f);
  // B's three weights fill elements 256 to 258. The rest of its block must be zero, so that
  // targets without a weight have no influence.
  for (std::size_t i = 259; i < 512; ++i) ASSERT_EQ(w[i], 0.0f) << i;
  EXPECT_TRUE(u.previous.empty());
  // Next frame: this frame's map becomes the previous one.
  const MorphWeightSource next[] = {{B, true, few}};
  extract_morph_weights(maps, buffers, next);
  EXPECT_EQ(std::get<MorphIndexMapsUniform>(maps.maps).previous.at(B), 1024u);
  EXPECT_EQ(std::get<MorphIndexMapsUniform>(maps.maps).current.at(B), 0u);
  // The weight lists rotate together with the maps: two blocks of history, 512 values, against one
  // block now. B's previous index of 1024 is valid in the previous list, but would lie past the
  // end of the current one.
  EXPECT_EQ(buffers.previous.values.size(), 512u);
  EXPECT_EQ(buffers.current.values.size(), 256u);
}

TEST(MorphWeights, storage_weights_pack_back_to_back_and_remember_last_frame) {
  MorphIndexMaps maps = MorphIndexMaps::for_storage(true);
  MorphWeightBuffers buffers(true);
  const auto three = counting(3), five = counting(5, 10.0f);
  const MorphWeightSource first[] = {{A, true, three}, {B, true, five}};
  extract_morph_weights(maps, buffers, first);
  const auto& s = std::get<MorphIndexMapsStorage>(maps.maps);
  // A placement holds the first element, the number of weights and last frame's first element. B
  // starts at 3, directly after A's three weights, without the padding of the uniform form.
  EXPECT_EQ(s.placements.at(A), (MorphWeightPlacement{0, 3, std::nullopt}));
  EXPECT_EQ(s.placements.at(B), (MorphWeightPlacement{3, 5, std::nullopt}));
  EXPECT_EQ(buffers.current.values.size(), 8u);
  const MorphWeightSource second[] = {{B, true, five}, {C, true, three}};
  extract_morph_weights(maps, buffers, second);
  const auto& s2 = std::get<MorphIndexMapsStorage>(maps.maps);
  // B moves to the front now that A is gone, while its history still points at element 3 of the
  // previous list. C is new and has no history, and A's placement is dropped.
  EXPECT_EQ(s2.placements.at(B), (MorphWeightPlacement{0, 5, 3u}));
  EXPECT_EQ(s2.placements.at(C), (MorphWeightPlacement{5, 3, std::nullopt}));
  EXPECT_FALSE(s2.placements.contains(A));
}

TEST(MorphDescriptors, slots_are_reused_and_absent_history_reads_all_ones) {
  MorphIndexMaps maps = MorphIndexMaps::for_storage(true);
  MorphWeightBuffers buffers(true);
  const auto three = counting(3);
  const MorphTargetLookup targets = [](fw::Entity e) -> std::optional<MorphTargetPlacement> {
    if (e == C) return std::nullopt;  // its targets are not uploaded yet
    // A gets 100 and B gets 200, so a descriptor built from the wrong entity's targets would show.
    return MorphTargetPlacement{e.index() * 100, 4};
  };
  const MorphWeightSource first[] = {{A, true, three}, {B, true, three}};
  extract_morph_weights(maps, buffers, first);
  write_morph_descriptors(maps, buffers, targets);
  const auto& d = buffers.descriptors->values;
  ASSERT_EQ(d.size(), 2u);
  const auto& slots = std::get<MorphIndexMapsStorage>(maps.maps).descriptor_slots;
  // The values are the current weight offset, the previous weight offset, the two parts of the
  // target placement and the weight count.
  EXPECT_EQ(d[slots.at(A)], (MorphDescriptor{0, NO_PREVIOUS_MORPH_WEIGHTS, 100, 4, 3}));
  EXPECT_EQ(d[slots.at(B)], (MorphDescriptor{3, NO_PREVIOUS_MORPH_WEIGHTS, 200, 4, 3}));
  // Copied by value, because the next frame drops A from the map that slots refers to.
  const std::uint32_t a_slot = slots.at(A);
  // A leaves, C arrives: C takes A's slot, B keeps its own and gains history.
  const MorphWeightSource second[] = {{B, true, three}, {C, true, three}};
  extract_morph_weights(maps, buffers, second);
  write_morph_descriptors(maps, buffers, targets);
  const auto& slots2 = std::get<MorphIndexMapsStorage>(maps.maps).descriptor_slots;
  EXPECT_FALSE(slots2.contains(A));
  EXPECT_EQ(slots2.at(C), a_slot);
  EXPECT_EQ(buffers.descriptors->values.size(), 2u);
  EXPECT_EQ(buffers.descriptors->values[slots2.at(B)], (MorphDescriptor{0, 3, 200, 4, 3}));
  // Targets not placed yet: nothing to blend, rather than another mesh's deltas.
  EXPECT_EQ(buffers.descriptors->values[slots2.at(C)].weight_count, 0u);
}

TEST(MorphDescriptors, uniform_form_writes_none) {
  MorphIndexMaps maps = MorphIndexMaps::for_storage(false);
  MorphWeightBuffers buffers(false);
  const auto three = counting(3);
  const MorphWeightSource meshes[] = {{A, true, three}};
  extract_morph_weights(maps, buffers, meshes);
  // The lookup is empty, so the uniform form has to finish without calling it.
  write_morph_descriptors(maps, buffers, {});
  EXPECT_FALSE(buffers.descriptors.has_value());
}

// Two slots freed in one frame: the later-freed one (entity order) is taken
// first, then the earlier one.
TEST(MorphDescriptors, freed_slots_are_reused_last_in_first_out) {
  MorphIndexMaps maps = MorphIndexMaps::for_storage(true);
  MorphWeightBuffers buffers(true);
  const auto two = counting(2);
  const fw::Entity D = fw::Entity::from_raw(4, 1), E = fw::Entity::from_raw(5, 1);
  const MorphTargetLookup targets = [](fw::Entity e) { return std::optional(MorphTargetPlacement{e.index(), 8}); };
  const MorphWeightSource first[] = {{A, true, two}, {B, true, two}, {C, true, two}};
  extract_morph_weights(maps, buffers, first);
  write_morph_descriptors(maps, buffers, targets);
  // Being a reference, this shows the map as it stands after the second write too. The numbers for
  // A and C are copied below, before that write removes their entries.
  const auto& slots = std::get<MorphIndexMapsStorage>(maps.maps).descriptor_slots;
  const std::uint32_t a = slots.at(A), c = slots.at(C);
  const MorphWeightSource second[] = {{B, true, two}, {D, true, two}, {E, true, two}};
  extract_morph_weights(maps, buffers, second);
  write_morph_descriptors(maps, buffers, targets);
  EXPECT_EQ(slots.at(D), c) << "C was freed after A";
  EXPECT_EQ(slots.at(E), a);
  // Two freed slots serve two newcomers, so the list does not grow past three.
  EXPECT_EQ(buffers.descriptors->values.size(), 3u);
}

// An instance that holds a slot and whose mesh is not in the allocator this
// frame keeps the descriptor it had.
TEST(MorphDescriptors, a_mesh_missing_from_the_allocator_keeps_its_earlier_descriptor) {
  MorphIndexMaps maps = MorphIndexMaps::for_storage(true);
  MorphWeightBuffers buffers(true);
  const auto three = counting(3), five = counting(5);
  bool placed = true;
  // Captures the flag by reference, so setting placed to false later makes this same lookup report
  // the mesh as missing.
  const MorphTargetLookup targets = [&](fw::Entity) {
    return placed ? std::optional(MorphTargetPlacement{40, 6}) : std::nullopt;
  };
  const MorphWeightSource first[] = {{A, true, three}};
  extract_morph_weights(maps, buffers, first);
  write_morph_descriptors(maps, buffers, targets);
  const MorphDescriptor before = buffers.descriptors->values.at(0);
  EXPECT_EQ(before, (MorphDescriptor{0, NO_PREVIOUS_MORPH_WEIGHTS, 40, 6, 3}));
  placed = false;
  // B comes first this time with five weights, so A's weights now start at element 5. A's
  // descriptor must still equal the copy with offset 0, which shows that it was left alone and not
  // rebuilt.
  const MorphWeightSource second[] = {{B, true, five}, {A, true, three}};
  extract_morph_weights(maps, buffers, second);
  write_morph_descriptors(maps, buffers, targets);
  const auto& slots = std::get<MorphIndexMapsStorage>(maps.maps).descriptor_slots;
  EXPECT_EQ(buffers.descriptors->values.at(slots.at(A)), before);
  EXPECT_EQ(buffers.descriptors->values.at(slots.at(B)).weight_count, 0u) << "a new instance blends nothing";
}

// Supplies a software device with a call log. gpu is declared first because device and queue are
// initialised from its pair, and members are built in declaration order. writes counts the buffer
// writes logged since the last clear.
struct MorphUpload : ::testing::Test {
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  std::size_t writes() { return gpu.log_lines({"queue_write_buffer"}).size(); }
};

// The first frame makes the buffers to bind (one zero block, one zero
// descriptor); a later frame without instances writes nothing; a frame with
// one writes its weights and descriptors.
TEST_F(MorphUpload, a_frame_without_morphed_instances_writes_nothing_once_the_buffers_exist) {
  for (const bool storage : {true, false}) {
    SCOPED_TRACE(storage ? "storage" : "uniform");
    MorphIndexMaps maps = MorphIndexMaps::for_storage(storage);
    MorphWeightBuffers buffers(storage);
    extract_morph_weights(maps, buffers, {});
    upload_morph_weights(buffers, device, queue);
    ASSERT_TRUE(buffers.current.buffer() && buffers.previous.buffer());
    EXPECT_EQ(buffers.descriptors.has_value(), storage);
    if (storage) {
      // The default descriptor is there although write_morph_descriptors has not run yet, so the
      // descriptor binding has content from the first upload on.
      EXPECT_EQ(buffers.descriptors->values, std::vector<MorphDescriptor>{MorphDescriptor{}});
    }
    // Drops the buffer creation and the first writes from the log, so the checks below cover the
    // idle frame alone.
    gpu.core().clear_call_log();
    extract_morph_weights(maps, buffers, {});
    write_morph_descriptors(maps, buffers, {});
    upload_morph_weights(buffers, device, queue);
    EXPECT_EQ(writes(), 0u);
    EXPECT_TRUE(gpu.log_lines({"device_create_buffer"}).empty());
    const auto three = counting(3);
    const MorphWeightSource meshes[] = {{A, true, three}};
    extract_morph_weights(maps, buffers, meshes);
    write_morph_descriptors(maps, buffers, [](fw::Entity) { return std::optional(MorphTargetPlacement{0, 4}); });
    upload_morph_weights(buffers, device, queue);
    EXPECT_EQ(writes(), storage ? 3u : 2u) << "current and previous weights, and the descriptors";
    const std::uint32_t weight_usage = storage ? gpu_core::buffer_usage::STORAGE : gpu_core::buffer_usage::UNIFORM;
    // Masked, because the buffer may carry usage bits besides the one for its form.
    EXPECT_EQ(buffers.current.buffer()->object.usage() & weight_usage, weight_usage);
    gpu.core().clear_call_log();
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
