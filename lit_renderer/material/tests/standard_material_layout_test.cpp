/*
 * Pins the two bind group layouts of the standard material and the rule that picks between them.
 * Without bindless there are 13 entries, a uniform record and six texture and sampler pairs; with
 * it there are four, an index table, two arrays and a storage buffer of records. The device's
 * capabilities and a force flag decide, and the bindless descriptor must agree with the same
 * decision.
 */
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"

#include <gtest/gtest.h>

namespace kelvo::lit_renderer {
namespace {

// ALL has one stage bit more than DRAW. The record and the bindless entries use ALL, the separate
// textures and samplers use DRAW.
constexpr std::uint32_t ALL = 7;
constexpr std::uint32_t DRAW = 3;
using render::BindGroupLayoutEntry;
using K = gpu_core::BindingKind;

// Overrides just the size and count; the remaining fields keep what layout_entry chose for the
// kind, so comparing whole entries pins those as well.
BindGroupLayoutEntry entry(std::uint32_t binding, std::uint32_t visibility, K kind,
                           std::optional<std::uint64_t> min_size = std::nullopt,
                           std::optional<std::uint32_t> count = std::nullopt) {
  BindGroupLayoutEntry e = render::layout_entry(binding, visibility, kind);
  e.min_binding_size = min_size;
  e.count = count;
  return e;
}

TEST(StandardMaterialLayout, non_bindless_entries_in_order) {
  // Order counts in this comparison: the pair 9, 10 stands before 7, 8. Gathering a material's
  // bindings yields exactly this sequence reversed.
  const std::vector<BindGroupLayoutEntry> expected = {
      entry(0, ALL, K::UniformBuffer, 192), entry(1, DRAW, K::Texture),  entry(2, DRAW, K::Sampler),
      entry(3, DRAW, K::Texture),          entry(4, DRAW, K::Sampler),   entry(5, DRAW, K::Texture),
      entry(6, DRAW, K::Sampler),          entry(9, DRAW, K::Texture),   entry(10, DRAW, K::Sampler),
      entry(7, DRAW, K::Texture),          entry(8, DRAW, K::Sampler),   entry(11, DRAW, K::Texture),
      entry(12, DRAW, K::Sampler),
  };
  const auto entries = standard_material_non_bindless_entries();
  EXPECT_EQ(entries, expected);
  // Every texture 2D, filterable float, single-sampled; every sampler filtering; no dynamic offset.
  for (const auto& e : entries) {
    EXPECT_FALSE(e.has_dynamic_offset);
    EXPECT_EQ(e.view_dimension, gpu_core::TextureViewDimension::D2);
    EXPECT_EQ(e.sample_type, render::TextureSampleType::FloatFilterable);
    EXPECT_FALSE(e.multisampled);
    EXPECT_EQ(e.sampler_type, render::SamplerBindingType::Filtering);
  }
}

TEST(StandardMaterialLayout, bindless_needs_arrays_a_storage_buffer_and_enough_samplers) {
  // Sits exactly on both thresholds, one storage buffer and 24576 samplers, so the limits are
  // inclusive. The refusing rows below miss one condition each and meet the others, so the named
  // cause must be the one that decides.
  const BindlessCapabilities able{true, 1, 24576};
  struct Case {
    const char* what;
    BindlessCapabilities caps;
    bool force;
    bool bindless;
  };
  const Case cases[] = {
      {"able", able, false, true},
      {"forced off", able, true, false},
      {"no binding arrays", {false, 8, 500000}, false, false},
      {"no storage buffer", {true, 0, 500000}, false, false},
      {"too few samplers", {true, 8, 24575}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(standard_material_uses_bindless(c.caps, c.force), c.bindless) << c.what;
    EXPECT_EQ(standard_material_layout_entries(c.caps, c.force).size(), c.bindless ? 4u : 13u) << c.what;
  }
  // The first size is the index table: 31 slots of 4 bytes make 124. The 192 at binding 10 is one
  // material record, the same size as the uniform buffer in the other layout.
  const std::vector<BindGroupLayoutEntry> expected = {
      entry(0, ALL, K::ReadOnlyStorageBuffer, 124),
      entry(1, ALL, K::Sampler, std::nullopt, 2048),
      entry(5, ALL, K::Texture, std::nullopt, 2048),
      entry(10, ALL, K::ReadOnlyStorageBuffer, 192),
  };
  EXPECT_EQ(standard_material_layout_entries(able, false), expected);

  gpu_core::Features features;
  features.native = gpu_core::feature::TEXTURE_BINDING_ARRAY;
  gpu_core::Limits limits;
  const BindlessCapabilities from_device = bindless_capabilities(features, limits);
  EXPECT_TRUE(from_device.texture_binding_arrays);
  EXPECT_EQ(from_device.max_storage_buffers_per_shader_stage, limits.max_storage_buffers_per_shader_stage);
  // Same limits but no features, so the answer follows the feature bit alone.
  EXPECT_FALSE(bindless_capabilities({}, limits).texture_binding_arrays);
}

TEST(StandardMaterialLayout, bindless_descriptor_places_the_record_and_one_row_of_31_slots) {
  // One sampler short of the threshold gives no descriptor, matching the fallback to the 13-entry
  // layout.
  EXPECT_FALSE(standard_material_bindless_descriptor(BindlessCapabilities{true, 8, 24575}).has_value());
  const auto d = standard_material_bindless_descriptor(BindlessCapabilities{true, 1, 24576});
  ASSERT_TRUE(d.has_value());
  using R = render::BindlessResourceKind;
  // The record takes index 0 and the six pairs follow, 13 kinds in total. A kind's position
  // therefore equals its binding number in the non-bindless layout: index 1 is the first texture,
  // index 12 the last sampler.
  std::vector<R> kinds = {R::DataBuffer};
  for (int i = 0; i < 6; ++i) {
    kinds.push_back(R::Texture2d);
    kinds.push_back(R::SamplerFiltering);
  }
  EXPECT_EQ(d->resources, kinds);
  ASSERT_EQ(d->buffers.size(), 1u);
  EXPECT_EQ(d->buffers[0].size, std::optional<std::uint64_t>(192));
  EXPECT_EQ(d->buffers[0].binding_number, 10u);
  EXPECT_EQ(d->buffers[0].bindless_index, 0u);
  ASSERT_EQ(d->index_tables.size(), 1u);
  EXPECT_EQ(d->index_tables[0].first, 0u);
  // The end is exclusive, so the table has slots 0 to 30. Its binding number 0 and the buffer's 10
  // must match the bindless layout entries.
  EXPECT_EQ(d->index_tables[0].end, 31u);
  EXPECT_EQ(d->index_tables[0].binding_number, 0u);
}

TEST(StandardMaterialLayout, texture_slots) {
  const auto slots = standard_material_texture_slots();
  ASSERT_EQ(slots.size(), 6u);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Slot 0 gives 1 and 2, slot 5 gives 11 and 12, the depth map's pair.
    EXPECT_EQ(slots[i].texture_binding, 1 + 2 * i);
    EXPECT_EQ(slots[i].sampler_binding, 2 + 2 * i);
  }
  EXPECT_EQ(slots[5].field, "depth_map");
}

}  // namespace
}  // namespace kelvo::lit_renderer
