#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kelvo::lit_renderer {
namespace {

const fw::Entity A = fw::Entity::from_raw(1, 1), B = fw::Entity::from_raw(2, 1), C = fw::Entity::from_raw(3, 1);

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
  const MorphWeightSource meshes[] = {{A, true, many}, {B, true, few}, {C, false, few}};
  extract_morph_weights(maps, buffers, meshes);
  const auto& u = std::get<MorphIndexMapsUniform>(maps.maps);
  EXPECT_EQ(u.current.at(A), 0u);
  EXPECT_EQ(u.current.at(B), 1024u);
  EXPECT_FALSE(u.current.contains(C));
  const auto& w = buffers.current.values;
  ASSERT_EQ(w.size(), 512u);
  EXPECT_EQ(w[255], 256.0f);  // the first 256 of 300 weights kept
  EXPECT_EQ(w[256], 0.5f);
  EXPECT_EQ(w[258], 2.5f);
  for (std::size_t i = 259; i < 512; ++i) ASSERT_EQ(w[i], 0.0f) << i;
  EXPECT_TRUE(u.previous.empty());
  // Next frame: this frame's map becomes the previous one.
  const MorphWeightSource next[] = {{B, true, few}};
  extract_morph_weights(maps, buffers, next);
  EXPECT_EQ(std::get<MorphIndexMapsUniform>(maps.maps).previous.at(B), 1024u);
  EXPECT_EQ(std::get<MorphIndexMapsUniform>(maps.maps).current.at(B), 0u);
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
  EXPECT_EQ(s.placements.at(A), (MorphWeightPlacement{0, 3, std::nullopt}));
  EXPECT_EQ(s.placements.at(B), (MorphWeightPlacement{3, 5, std::nullopt}));
  EXPECT_EQ(buffers.current.values.size(), 8u);
  const MorphWeightSource second[] = {{B, true, five}, {C, true, three}};
  extract_morph_weights(maps, buffers, second);
  const auto& s2 = std::get<MorphIndexMapsStorage>(maps.maps);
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
    return MorphTargetPlacement{e.index() * 100, 4};
  };
  const MorphWeightSource first[] = {{A, true, three}, {B, true, three}};
  extract_morph_weights(maps, buffers, first);
  write_morph_descriptors(maps, buffers, targets);
  const auto& d = buffers.descriptors->values;
  ASSERT_EQ(d.size(), 2u);
  const auto& slots = std::get<MorphIndexMapsStorage>(maps.maps).descriptor_slots;
  EXPECT_EQ(d[slots.at(A)], (MorphDescriptor{0, NO_PREVIOUS_MORPH_WEIGHTS, 100, 4, 3}));
  EXPECT_EQ(d[slots.at(B)], (MorphDescriptor{3, NO_PREVIOUS_MORPH_WEIGHTS, 200, 4, 3}));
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
  write_morph_descriptors(maps, buffers, {});
  EXPECT_FALSE(buffers.descriptors.has_value());
}

}  // namespace
}  // namespace kelvo::lit_renderer
