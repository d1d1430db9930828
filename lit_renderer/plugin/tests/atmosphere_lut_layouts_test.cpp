/*
 * Checks the descriptors that create() returns, with no GPU device involved. bindings() reduces a
 * layout to its binding numbers, so one comparison covers both which rows a pass has and their
 * order.
 */
#include "kelvo/lit_renderer/plugin/atmosphere_lut_layouts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::lit_renderer {
namespace {

std::vector<std::uint32_t> bindings(const render::BindGroupLayoutDescriptor& d) {
  std::vector<std::uint32_t> out;
  for (const auto& e : d.entries) out.push_back(e.binding);
  return out;
}

TEST(AtmosphereLutLayouts, four_compute_layouts_with_their_bindings_in_order) {
  const AtmosphereLutLayouts l = AtmosphereLutLayouts::create();
  EXPECT_EQ(l.transmittance_lut.label, "transmittance_lut_bind_group_layout");
  EXPECT_EQ(bindings(l.transmittance_lut), (std::vector<std::uint32_t>{0, 1, 5, 6, 7, 13}));
  EXPECT_EQ(bindings(l.multiscattering_lut), (std::vector<std::uint32_t>{0, 1, 5, 6, 7, 8, 12, 13}));
  EXPECT_EQ(bindings(l.sky_view_lut), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13}));
  EXPECT_EQ(bindings(l.aerial_view_lut), (std::vector<std::uint32_t>{0, 1, 3, 4, 5, 6, 7, 8, 9, 12, 13}));
  // back() is the output row, as it has the highest binding number.
  EXPECT_EQ(l.aerial_view_lut.entries.back().view_dimension, gpu_core::TextureViewDimension::D3);
  EXPECT_EQ(l.sky_view_lut.entries.back().view_dimension, gpu_core::TextureViewDimension::D2);
  for (const auto* d : {&l.transmittance_lut, &l.multiscattering_lut, &l.sky_view_lut, &l.aerial_view_lut}) {
    for (const auto& e : d->entries) {
      EXPECT_EQ(e.visibility, render::shader_stage::COMPUTE);
      EXPECT_FALSE(e.count.has_value());
      // Holds in both directions: uniform buffers must have a dynamic offset and no other kind
      // may.
      EXPECT_EQ(e.has_dynamic_offset, e.kind == gpu_core::BindingKind::UniformBuffer);
    }
  }
  // The sky view layout has every row from 0 to 9, so up to there the index equals the binding
  // number; index 10 is already binding 12.
  EXPECT_EQ(l.sky_view_lut.entries[4].min_binding_size, 6656u);
  EXPECT_EQ(l.sky_view_lut.entries[3].min_binding_size, 784u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
