/*
 * Checks how mesh instance data is packed for the GPU: the input record, the uniform record, flag
 * words, lightmap rectangles and culling bounds. Records are turned into arrays of 32-bit words,
 * so a shifted field or stray padding shows up as a wrong word. Input records go through the
 * instance builder and then the record builder, with placement, material, skin, morph and lightmap
 * data supplied by small fakes or real index maps.
 */
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <map>

#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"
#include "mesh_instance_test_support.hpp"

namespace kelvo::lit_renderer {
namespace {

using testing_support::FakePlacement;
using testing_support::mesh_id;

// Bit patterns of the floats 1, 2, 3 and 0.5, so that float fields can stand in integer word
// arrays.
constexpr std::uint32_t ONE = 0x3F800000u, TWO = 0x40000000u, THREE = 0x40400000u, HALF = 0x3F000000u;

// Copies the record's whole size, so it must match the 28 words, 112 bytes, of the array.
std::array<std::uint32_t, 28> words_of(const MeshInputUniform& in) {
  std::array<std::uint32_t, 28> out{};
  std::memcpy(out.data(), &in, sizeof(in));
  return out;
}

// Goes through the record's own GPU writer into 176 zeroed bytes, so padding it leaves alone reads
// as 0.
std::array<std::uint32_t, 44> words_of(const render::MeshUniform& u) {
  std::array<std::byte, 176> bytes{};
  u.write_gpu(gpu_core::layout::RecordWriter::zeroed(bytes));
  std::array<std::uint32_t, 44> out{};
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

MeshEntityView translated_entity(fw::Entity e, render::MeshId mesh) {
  MeshEntityView v;
  v.entity = e;
  v.visible = true;
  v.world_from_local = fw::Affine3A::from_translation({1, 2, 3});
  v.mesh = mesh;
  v.tag = 9;
  return v;
}

// The materials are copied into the lambda, but the placement is held by pointer and must outlive
// the result.
MeshInputLookups lookups_with(const FakePlacement& placement, std::map<fw::Entity, MeshMaterialBinding> materials) {
  MeshInputLookups l;
  l.placement = &placement;
  l.material = [materials](fw::Entity e) {
    auto it = materials.find(e);
    return it == materials.end() ? MeshMaterialBinding{} : it->second;
  };
  return l;
}

TEST(MeshInputRecord, indexed_mesh_record_matches_its_bytes) {
  FakePlacement placement;
  const render::MeshId mesh = mesh_id(1);
  placement.vertices[mesh] = {2000, 2500};
  placement.indices[mesh] = {100, 160};
  placement.metadata[mesh] = {7, 8};
  const fw::Entity e = fw::Entity::from_raw(3, 1);
  const MeshInputLookups lookups =
      lookups_with(placement, {{e, {MeshMaterialBinding::Kind::Prepared, render::MaterialBindingId{2, 5}}}});
  const auto update = build_mesh_input_record(gpu_mesh_instance_builder(translated_entity(e, mesh), std::nullopt), e,
                                              lookups, 42);
  ASSERT_TRUE(update.has_value());
  // The transform is stored by rows, which puts the translation 1, 2, 3 in words 3, 7 and 11.
  // Words 16 to 18 are first vertex, first index and count, 160 - 100 = 60. Word 20 holds material
  // slot 5 in its low half and, with no lightmap, 0xFFFF in its high half.
  const std::array<std::uint32_t, 28> expected{ONE, 0, 0, ONE, 0, ONE, 0, TWO, 0, 0, ONE, THREE,
                                               0, 0, 0xA000FFFFu, 0xFFFFFFFFu, 2000, 100, 60, 0xFFFFFFFFu,
                                               0xFFFF0005u, 42, 9, 0xFFFFFFFFu, 7, 0, 0, 0};
  EXPECT_EQ(words_of(update->input), expected);
  EXPECT_EQ(update->shared.material_binding_id, (render::MaterialBindingId{2, 5}));
  EXPECT_EQ(update->shared.lightmap_slab_index, NO_INDEX);
}

// Without an index slice the vertex slice gives the count, 34 - 10 = 24, and the first index is 0.
// Having no material is a valid state that still builds a record.
TEST(MeshInputRecord, non_indexed_mesh_counts_vertices_and_a_mesh_without_material_takes_slot_zero) {
  FakePlacement placement;
  const render::MeshId mesh = mesh_id(2);
  placement.vertices[mesh] = {10, 34};
  const fw::Entity e = fw::Entity::from_raw(4, 1);
  const auto update =
      build_mesh_input_record(gpu_mesh_instance_builder(translated_entity(e, mesh), std::nullopt), e,
                              lookups_with(placement, {}), 1);
  ASSERT_TRUE(update.has_value());
  const std::array<std::uint32_t, 28> w = words_of(update->input);
  EXPECT_EQ(w[16], 10u);  // first vertex
  EXPECT_EQ(w[17], 0u);   // first index
  EXPECT_EQ(w[18], 24u);  // vertex count
  EXPECT_EQ(w[20], 0xFFFF0000u);
  EXPECT_EQ(w[24], 0u);  // no metadata
  EXPECT_EQ(update->shared.material_binding_id, (render::MaterialBindingId{0, 0}));
}

// The mesh has no placement either, but that is not what stops the build: the next test gets a
// record for the same unplaced mesh.
TEST(MeshInputRecord, unprepared_material_builds_nothing) {
  FakePlacement placement;
  const fw::Entity e = fw::Entity::from_raw(5, 1);
  const MeshInputLookups lookups = lookups_with(placement, {{e, {MeshMaterialBinding::Kind::NotPrepared, {}}}});
  EXPECT_FALSE(build_mesh_input_record(gpu_mesh_instance_builder(translated_entity(e, mesh_id(1)), std::nullopt), e,
                                       lookups, 1)
                   .has_value());
}

TEST(MeshInputRecord, skin_morph_and_lightmap_fill_their_fields) {
  FakePlacement placement;
  const fw::Entity e = fw::Entity::from_raw(6, 1);
  SkinUniformBuffers skins(true);
  // Five matrices round up to two units of four, so the skin under test does not start at 0, where
  // an unset offset could pass unnoticed.
  skins.insert(fw::Entity::from_raw(99, 1), {}, std::vector<fw::Mat4>(5, fw::Mat4::IDENTITY));  // units 0-1
  skins.insert(e, {}, std::vector<fw::Mat4>(2, fw::Mat4::IDENTITY));
  MorphIndexMaps morphs = MorphIndexMaps::for_storage(true);
  std::get<MorphIndexMapsStorage>(morphs.maps).descriptor_slots[e] = 11;
  MeshInputLookups lookups = lookups_with(placement, {});
  lookups.skins = &skins;
  lookups.morphs = &morphs;
  lookups.lightmap = [](fw::Entity) {
    return std::optional(MeshLightmapEntry{3, 12, {0.5f, 0.25f, 1.0f, 1.0f}});
  };
  auto view = translated_entity(e, mesh_id(1));
  // The store's rectangle, the one the slot was allocated for, wins.
  view.lightmap_uv_rect = std::array<float, 4>{0.0f, 0.0f, 0.25f, 0.25f};
  const auto update = build_mesh_input_record(gpu_mesh_instance_builder(view, std::nullopt), e, lookups, 1);
  ASSERT_TRUE(update.has_value());
  const std::array<std::uint32_t, 28> w = words_of(update->input);
  // 0.5 * 65535 rounds to 32768 and 0.25 * 65535 to 16384. Had the view's rectangle won, the next
  // word would hold 0.25 twice instead of 1.0 twice.
  EXPECT_EQ(w[12], 32768u | (16384u << 16));
  EXPECT_EQ(w[13], 65535u | (65535u << 16));
  EXPECT_EQ(w[19], *skins.skin_index(e));
  EXPECT_EQ(w[20], 0u | (12u << 16));
  EXPECT_EQ(w[23], 11u);
  EXPECT_EQ(update->shared.lightmap_slab_index, 3u);
}

// Two coordinates share a word, the first in the low half. NaN has to become 0 before the
// conversion, because converting it to an integer is undefined in C++.
TEST(LightmapRect, coordinates_are_clamped_before_packing) {
  struct Row {
    std::array<float, 4> rect;
    std::array<std::uint32_t, 2> words;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Row rows[] = {
      {{0.5f, 0.25f, 1.0f, 1.0f}, {0x40008000u, 0xFFFFFFFFu}},
      // 1.5 would be 98303 and carry into the other half without the clamp.
      {{1.5f, 0.0f, 0.0f, 1.5f}, {0x0000FFFFu, 0xFFFF0000u}},
      {{-0.25f, nan, 0.0f, 0.0f}, {0u, 0u}},
  };
  for (const Row& r : rows) EXPECT_EQ(pack_lightmap_uv_rect(r.rect), r.words);
}

TEST(MeshFlags, determinant_sign_and_visibility_range_index) {
  struct Row {
    fw::Mat3A m;
    bool sign_bit;
  };
  // The flag follows the sign bit of the determinant, not a comparison with zero: -0.0 < 0 is
  // false, yet the third row must leave the flag clear, while +0.0 sets it.
  const Row rows[] = {
      {fw::Mat3A::IDENTITY, true},
      {fw::Mat3A(fw::Vec3A(-1, 0, 0), fw::Vec3A(0, 1, 0), fw::Vec3A(0, 0, 1)), false},  // mirrored
      {fw::Mat3A(fw::Vec3A(-1, -1, -1), fw::Vec3A(0, 1, 0), fw::Vec3A(0, 0, 0)), false},  // -0.0
      {fw::Mat3A(fw::Vec3A(1, 1, 1), fw::Vec3A(0, 1, 0), fw::Vec3A(0, 0, 0)), true},     // +0.0
  };
  for (const Row& r : rows) {
    MeshEntityView v;
    v.world_from_local = fw::Affine3A{r.m, fw::Vec3A{}};
    EXPECT_EQ((mesh_flags_word(v, std::nullopt) & mesh_flags::SIGN_DETERMINANT_MODEL_3X3_BIT) != 0, r.sign_bit);
  }
  MeshEntityView v;
  fw::VisibilityRange range;
  range.use_aabb = true;
  v.visibility_range = &range;
  v.not_shadow_receiver = true;
  v.no_frustum_culling = true;
  EXPECT_EQ(mesh_flags_word(v, std::nullopt),
            0xFFFFu | mesh_flags::AABB_BASED_VISIBILITY_RANGE_BIT | mesh_flags::NO_FRUSTUM_CULLING_BIT |
                mesh_flags::SIGN_DETERMINANT_MODEL_3X3_BIT);
  // The range index takes the low 16 bits, and 0xFFFF there means no range.
  EXPECT_EQ(mesh_flags_word(v, std::uint16_t{7}) & 0xFFFFu, 7u);
  v.visibility_range = nullptr;
  EXPECT_EQ(mesh_flags_word(v, std::uint16_t{7}) & 0xFFFFu, 0xFFFFu);  // no component: no range
}

TEST(MeshUniformRecord, matches_its_bytes) {
  const MeshUniformTransforms t{fw::Affine3A::from_scale_rotation_translation({2, 2, 2}, fw::Quat::IDENTITY, {1, 2, 3}),
                                fw::Affine3A::from_scale({2, 2, 2}), 0x2000FFFFu};
  const render::MeshUniform u = new_mesh_uniform(t, 2000, 5, MeshUniformLightmap{3, {0.5f, 0.25f, 1.5f, 1.0f}},
                                                 std::nullopt, 11, 9, 7);
  // A scale of 2 gives 0.5 on the diagonal of the inverse transpose. Word 38 joins lightmap slot 3
  // in the high half with material slot 5 in the low half. The 9 comes before the 11 here, the
  // reverse of the argument order.
  const std::array<std::uint32_t, 44> expected{
      TWO, 0, 0, ONE, 0, TWO, 0, TWO, 0, 0, TWO, THREE,  // world_from_local
      TWO, 0, 0, 0, 0, TWO, 0, 0, 0, 0, TWO, 0,          // previous
      HALF, 0, 0, 0, HALF, 0, 0, 0, HALF,                // inverse transpose
      0x2000FFFFu, 0x40008000u, 0xFFFFFFFFu,             // flags, rect (1.5 clamped)
      2000, 0xFFFFFFFFu, 0x00030005u, 9, 11, 7, 0, 0};
  EXPECT_EQ(words_of(u), expected);
  // Absent values do not share one default: the lightmap rectangle and word 41 become 0, while
  // word 40 becomes all ones.
  const render::MeshUniform plain =
      new_mesh_uniform(t, 0, 0x12345, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  const auto w = words_of(plain);
  EXPECT_EQ(w[34], 0u);
  EXPECT_EQ(w[38], 0xFFFF0000u | 0x12345u);  // the material slot is not masked
  EXPECT_EQ(w[40], 0xFFFFFFFFu);
  EXPECT_EQ(w[41], 0u);
}

// Shadow casting and automatic batching are on unless a marker turns them off. NO_CPU_CULLING
// needs both its marker and a true second argument, so the last call drops it.
TEST(MeshInstanceFlags, marker_components_map_to_their_bits) {
  MeshEntityView v;
  const fw::Affine3A previous;
  EXPECT_EQ(mesh_instance_flags_of(v, true), mesh_instance_flags::SHADOW_CASTER | mesh_instance_flags::AUTOMATIC_BATCHING);
  v.not_shadow_caster = true;
  v.no_automatic_batching = true;
  v.previous_world_from_local = &previous;
  v.no_cpu_culling = true;
  EXPECT_EQ(mesh_instance_flags_of(v, true), mesh_instance_flags::HAS_PREVIOUS_TRANSFORM | mesh_instance_flags::NO_CPU_CULLING);
  EXPECT_EQ(mesh_instance_flags_of(v, false), mesh_instance_flags::HAS_PREVIOUS_TRANSFORM);
}

// Infinite half extents make the box reach past any frustum plane. The fourth component stays 0.
TEST(MeshCulling, missing_bounds_are_never_culled) {
  const MeshCullingData d = mesh_culling_data(std::nullopt);
  EXPECT_EQ(d.aabb_center, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(std::isinf(d.aabb_half_extents[0]) && std::isinf(d.aabb_half_extents[2]));
  EXPECT_EQ(d.aabb_half_extents[3], 0.0f);
}

}  // namespace
}  // namespace kelvo::lit_renderer
