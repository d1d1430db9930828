/*
 * Checks the prepass's colour target layout and its marker components without a GPU device. A
 * table of flag combinations goes through prepass_color_targets, while the marker tests spawn
 * entities into a bare world and look at what is there straight afterwards, with no system run.
 */
#include "kelvo/render_passes/core_3d/prepass.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/world.hpp"

namespace kelvo::render_passes {
namespace {

using F = gpu_core::TextureFormat;

// Each flag owns fixed slots: normal 0, motion 1, deferred 2 and 3. A flag that is off leaves a
// hole instead of moving later targets up, because shader output locations are matched to targets
// by index.
TEST(PrepassColorTargets, four_slots_always_filled_by_the_flags) {
  struct Row {
    bool normal, motion, deferred;
    std::array<std::optional<F>, 4> formats;
  };
  const Row rows[] = {
      {false, false, false, {}},
      {false, true, false, {std::nullopt, F::Rg16Float, std::nullopt, std::nullopt}},
      {true, false, false, {F::Rgb10a2Unorm, std::nullopt, std::nullopt, std::nullopt}},
      {false, false, true, {std::nullopt, std::nullopt, F::Rgba32Uint, F::R8Uint}},
      {true, true, true, {F::Rgb10a2Unorm, F::Rg16Float, F::Rgba32Uint, F::R8Uint}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.normal) + std::to_string(row.motion) + std::to_string(row.deferred));
    const auto targets = prepass_color_targets(row.normal, row.motion, row.deferred);
    ASSERT_EQ(targets.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      // Must be an ASSERT: the lines below dereference both optionals.
      ASSERT_EQ(targets[i].has_value(), row.formats[i].has_value()) << "slot " << i;
      if (!targets[i]) continue;
      EXPECT_EQ(targets[i]->format, *row.formats[i]);
      EXPECT_FALSE(targets[i]->blend);
      EXPECT_EQ(targets[i]->write_mask, 0xFu);
    }
  }
}

TEST(PrepassMarkers, a_double_buffer_marker_brings_its_base_marker) {
  fw::World world;
  const fw::Entity depth = world.spawn(DepthPrepassDoubleBuffer{}).id();
  const fw::Entity deferred = world.spawn(DeferredPrepassDoubleBuffer{}).id();
  EXPECT_TRUE(world.contains<DepthPrepass>(depth));
  EXPECT_FALSE(world.contains<DeferredPrepass>(depth));
  EXPECT_TRUE(world.contains<DeferredPrepass>(deferred));
  EXPECT_FALSE(world.contains<DepthPrepass>(deferred));
  // Other markers must not bring in the depth prepass.
  EXPECT_FALSE(world.contains<DepthPrepass>(world.spawn(NormalPrepass{}, MotionVectorPrepass{}).id()));
}

// The paths name the module given at registration, not the C++ namespace.
TEST(PrepassMarkers, type_paths_sit_in_the_prepass_module) {
  EXPECT_EQ(fw::type_path<DepthPrepass>(), "volmar_core_pipeline::prepass::DepthPrepass");
  EXPECT_EQ(fw::type_path<DeferredPrepassDoubleBuffer>(), "volmar_core_pipeline::prepass::DeferredPrepassDoubleBuffer");
  EXPECT_EQ(fw::type_path<MotionVectorPrepass>(), "volmar_core_pipeline::prepass::MotionVectorPrepass");
}

}  // namespace
}  // namespace kelvo::render_passes
