#include "kelvo/lit_renderer/material/standard_material_layout.hpp"

#include <gtest/gtest.h>

namespace kelvo::lit_renderer {
namespace {

constexpr std::uint32_t ALL = 7;
constexpr std::uint32_t DRAW = 3;
using K = MaterialBindingKind;

TEST(StandardMaterialLayout, non_bindless_entries_in_order) {
  const std::vector<MaterialLayoutEntry> expected = {
      {0, ALL, K::UniformBuffer, 192, std::nullopt},   {1, DRAW, K::FilterableTexture2d, {}, {}},
      {2, DRAW, K::FilteringSampler, {}, {}},          {3, DRAW, K::FilterableTexture2d, {}, {}},
      {4, DRAW, K::FilteringSampler, {}, {}},          {5, DRAW, K::FilterableTexture2d, {}, {}},
      {6, DRAW, K::FilteringSampler, {}, {}},          {9, DRAW, K::FilterableTexture2d, {}, {}},
      {10, DRAW, K::FilteringSampler, {}, {}},         {7, DRAW, K::FilterableTexture2d, {}, {}},
      {8, DRAW, K::FilteringSampler, {}, {}},          {11, DRAW, K::FilterableTexture2d, {}, {}},
      {12, DRAW, K::FilteringSampler, {}, {}},
  };
  EXPECT_EQ(standard_material_non_bindless_entries(), expected);
  const auto core = standard_material_non_bindless_entries()[0].to_core();
  EXPECT_EQ(core.kind, gpu_core::BindingKind::UniformBuffer);
  EXPECT_EQ(core.visibility, ALL);
  EXPECT_FALSE(core.has_dynamic_offset);
}

TEST(StandardMaterialLayout, bindless_needs_arrays_a_storage_buffer_and_enough_samplers) {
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
  const std::vector<MaterialLayoutEntry> expected = {
      {0, ALL, K::ReadOnlyStorageBuffer, 124, std::nullopt},
      {1, ALL, K::FilteringSampler, std::nullopt, 2048},
      {5, ALL, K::FilterableTexture2d, std::nullopt, 2048},
      {10, ALL, K::ReadOnlyStorageBuffer, 192, std::nullopt},
  };
  EXPECT_EQ(standard_material_layout_entries(able, false), expected);

  gpu_core::Features features;
  features.native = gpu_core::feature::TEXTURE_BINDING_ARRAY;
  gpu_core::Limits limits;
  const BindlessCapabilities from_device = bindless_capabilities(features, limits);
  EXPECT_TRUE(from_device.texture_binding_arrays);
  EXPECT_EQ(from_device.max_storage_buffers_per_shader_stage, limits.max_storage_buffers_per_shader_stage);
  EXPECT_FALSE(bindless_capabilities({}, limits).texture_binding_arrays);
}

TEST(StandardMaterialLayout, texture_slots) {
  const auto slots = standard_material_texture_slots();
  ASSERT_EQ(slots.size(), 6u);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i].texture_binding, 1 + 2 * i);
    EXPECT_EQ(slots[i].sampler_binding, 2 + 2 * i);
  }
  EXPECT_EQ(slots[5].field, "depth_map");
}

}  // namespace
}  // namespace kelvo::lit_renderer
