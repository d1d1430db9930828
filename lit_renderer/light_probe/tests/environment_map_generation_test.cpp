// Environment-map generation on the CPU side: the generator's numbers per
// source size, the filter's uniform bytes, the source size rule with its
// report, and the destination images made (and remade) per entity.

#include "kelvo/lit_renderer/light_probe/generate/environment_map_generation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/log_capture.hpp"

namespace kelvo::lit_renderer::generate {
namespace {

// Pins the numbers and image descriptions that depend only on a source size, then runs the
// create_environment_map_images system by hand on a small world. The first tests call pure
// functions and compare with literal values, so a changed rounding or byte layout shows up as a
// number. The system tests go through Generation: a test spawns an entity, calls run() and reads
// back the EnvironmentMapLight that the system put on it. They run the system repeatedly on one
// world, because what a later run changes or leaves alone is part of what they check.
TEST(GeneratorPlan, sizes_give_their_slots_input_mip_radiance_levels_and_dispatches) {
  struct Row {
    std::uint32_t size;
    std::uint32_t real_slots;  // slots 1 ... n real, the rest placeholders
    std::uint32_t second_input;
    std::vector<std::uint32_t> samples;
    std::vector<std::uint32_t> radiance_groups;
    fw::UVec3 copy, first, second;
  };
  // The figures follow from the size: there are log2(size) + 1 levels, and the group counts are
  // the side divided by 8 for the copy, 64 for the first downsample and 256 for the second, never
  // below 1. Size 256 gives 9 levels and 32, 4 and 1 groups per side.
  const Row rows[] = {
      {1, 0, 0, {32}, {1}, {1, 1, 6}, {1, 1, 6}, {1, 1, 6}},
      {16, 4, 4, {32, 64, 128, 256, 512}, {2, 1, 1, 1, 1}, {2, 2, 6}, {1, 1, 6}, {1, 1, 6}},
      {32, 5, 5, {32, 32, 64, 128, 256, 512}, {4, 2, 1, 1, 1, 1}, {4, 4, 6}, {1, 1, 6}, {1, 1, 6}},
      {64, 6, 6, {32, 32, 64, 128, 128, 256, 512}, {8, 4, 2, 1, 1, 1, 1}, {8, 8, 6}, {1, 1, 6}, {1, 1, 6}},
      {256, 8, 6, {32, 32, 64, 64, 128, 128, 256, 256, 512}, {32, 16, 8, 4, 2, 1, 1, 1, 1}, {32, 32, 6}, {4, 4, 6},
       {1, 1, 6}},
      {4096, 12, 6, {32, 32, 32, 64, 64, 64, 128, 128, 128, 256, 256, 256, 512},
       {512, 256, 128, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1}, {512, 512, 6}, {64, 64, 6}, {16, 16, 6}},
  };
  for (const Row& r : rows) {
    const GeneratorPlan p = generator_plan(r.size);
    SCOPED_TRACE(r.size);
    // k counts from 0 while slots count from 1, so size 16 expects true for k = 0 to 3, which are
    // slots 1 to 4.
    for (std::uint32_t k = 0; k < MIP_SLOTS; ++k) EXPECT_EQ(p.real_slots[k], k < r.real_slots) << "slot " << k + 1;
    // The input mip stops at 6: size 16 ends its chain at mip 4 and uses that, while 256 and 4096
    // both use 6.
    EXPECT_EQ(p.second_pass_input_mip, r.second_input);
    // Must be an ASSERT: the loop below indexes the row's lists by the plan's level count, and a
    // longer plan would read past their ends.
    ASSERT_EQ(p.radiance.size(), r.samples.size());
    EXPECT_EQ(p.mip_levels, r.samples.size());
    for (std::size_t m = 0; m < p.radiance.size(); ++m) {
      EXPECT_EQ(p.radiance[m].mip, m);
      EXPECT_EQ(p.radiance[m].sample_count, r.samples[m]) << m;
      EXPECT_EQ(p.radiance[m].workgroups, r.radiance_groups[m]) << m;
      // Roughness runs evenly from 0 at mip 0 to 1 at the last mip. A 1 x 1 source has a single
      // level, where the division would be 0 / 0, so that case is fixed at 0.
      const float roughness = p.radiance.size() == 1 ? 0.0f : float(m) / float(p.radiance.size() - 1);
      EXPECT_EQ(p.radiance[m].roughness, roughness) << m;
      EXPECT_FALSE(std::isnan(p.radiance[m].roughness));
    }
    EXPECT_EQ(p.copy_workgroups, r.copy);
    EXPECT_EQ(p.first_downsample_workgroups, r.first);
    EXPECT_EQ(p.second_downsample_workgroups, r.second);
    // The diffuse cube is 32 per side whatever the source, so its dispatch is 32 / 8 = 4 groups
    // each way over six faces.
    EXPECT_EQ(p.irradiance_workgroups, (fw::UVec3{4, 4, 6}));
  }
  // The count is 32 doubled once for each whole quarter of roughness: 1.0 gives 32 << 4 = 512, and
  // 0.2499 is still in the first quarter, so it stays at 32.
  EXPECT_EQ(radiance_sample_count(1.0f), 512u);
  EXPECT_EQ(radiance_sample_count(0.2499f), 32u);
  EXPECT_EQ(radiance_sample_count(9.0f), 0u);  // a shift past 31
}

TEST(GeneratorPlan, the_filtering_constants_are_24_bytes_with_the_noise_bits_at_16) {
  std::vector<std::byte> b(FILTERING_CONSTANTS_SIZE, std::byte{0});
  write_filtering_constants(b, {3.0f, 128, 0.375f, {6, 7}});
  // Reads through memcpy because the buffer is plain bytes; casting its pointer to a uint32_t
  // pointer would break the aliasing rules.
  auto at = [&](std::size_t o) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + o, 4);
    return v;
  };
  float f;
  std::memcpy(&f, b.data(), 4);
  EXPECT_EQ(f, 3.0f);
  EXPECT_EQ(at(4), 128u);
  std::memcpy(&f, b.data() + 8, 4);
  EXPECT_EQ(f, 0.375f);
  // Bytes 12 to 15 are padding: a two-component integer vector in a uniform buffer aligns to 8, so
  // after the roughness at 8 it can start no earlier than 16.
  EXPECT_EQ(at(12), 0u);
  EXPECT_EQ(at(16), 6u);
  EXPECT_EQ(at(20), 7u);
}

TEST(SourceRule, square_powers_of_two_up_to_4096_pass_and_a_refusal_names_the_rule_and_size) {
  // An empty optional means the source is accepted; 1 and 4096 are the two ends of the range.
  for (std::uint32_t s : {1u, 2u, 16u, 4096u}) EXPECT_FALSE(source_refusal(s, s).has_value()) << s;
  EXPECT_EQ(source_refusal(8192, 8192).value(),
            "GeneratedEnvironmentMapLight: the source cube map must be square, a power of two and at most 4096 per "
            "side; it is 8192×8192, so no environment map is generated from it");
  EXPECT_NE(source_refusal(100, 100).value().find("it is 100×100"), std::string::npos);
  // Both sides are powers of two within the limit, so only the square rule can refuse this one.
  EXPECT_TRUE(source_refusal(64, 32).has_value());
  // Zero is square and below the limit, so it is the power-of-two rule that has to exclude it.
  EXPECT_TRUE(source_refusal(0, 0).has_value());
}

TEST(DestinationImages, a_source_gets_a_zeroed_32_diffuse_and_a_full_chain_specular_cube) {
  const auto [diffuse, specular] = environment_map_images(256);
  EXPECT_EQ(diffuse.size(), (fw::Extent3d{32, 32, 6}));
  EXPECT_EQ(diffuse.texture_descriptor.mip_level_count, 1u);
  ASSERT_TRUE(diffuse.data.has_value());
  // Six faces of 32 x 32 texels at 8 bytes each, four half floats, make 49152 bytes.
  EXPECT_EQ(diffuse.data->size(), 32u * 32u * 6u * 8u);
  EXPECT_TRUE(std::all_of(diffuse.data->begin(), diffuse.data->end(), [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(specular.size(), (fw::Extent3d{256, 256, 6}));
  EXPECT_EQ(specular.texture_descriptor.mip_level_count, 9u);
  EXPECT_FALSE(specular.data.has_value());
  for (const fw::Image* i : {&diffuse, &specular}) {
    EXPECT_EQ(i->texture_descriptor.format, fw::TextureFormat::Rgba16Float);
    // Both usages are needed: the filter passes write the maps as storage textures, and shading
    // samples them afterwards.
    EXPECT_EQ(i->texture_descriptor.usage, fw::texture_usages::TEXTURE_BINDING | fw::texture_usages::STORAGE_BINDING);
    ASSERT_TRUE(i->texture_view_descriptor.has_value());
    EXPECT_EQ(i->texture_view_descriptor->dimension, fw::TextureViewDimension::Cube);
    // The view has to span the whole chain, or the rougher specular levels could not be sampled
    // through it.
    EXPECT_EQ(i->texture_view_descriptor->mip_level_count, i->texture_descriptor.mip_level_count);
  }
}

struct Generation {
  fw::World world;
  Generation() { world.insert_resource(fw::Assets<fw::Image>{}); }
  // Only the size is read: a source without pixel data (an 8192 one would
  // take gigabytes).
  fw::Handle<fw::Image> source(std::uint32_t w, std::uint32_t h) {
    static constexpr std::uint8_t PIXEL[8] = {};
    // Built as 1 x 1 and then given its real size, so that nothing large is allocated: filling
    // 8192 x 8192 x 6 texels of 8 bytes would take 3 GiB.
    fw::Image image = fw::Image::new_fill({1, 1, 6}, fw::TextureDimension::D2, PIXEL, fw::TextureFormat::Rgba16Float,
                                          fw::RenderAssetUsages::MAIN_WORLD);
    image.data.reset();
    image.texture_descriptor.size = {w, h, 6};
    return world.resource_mut<fw::Assets<fw::Image>>().write().add(std::move(image));
  }
  void run() { fw::run_system_once(world, fw::system("create", &create_environment_map_images)); }
  const fw::Image* image(const fw::Handle<fw::Image>& h) { return world.resource<fw::Assets<fw::Image>>().get(h.id()); }
};

TEST(DestinationImages, made_once_when_the_source_loads_and_again_when_its_size_changes) {
  Generation g;
  fw::GeneratedEnvironmentMapLight generated;
  // No image was added under this index, so the lookup finds nothing and the first run must leave
  // the entity without a light.
  generated.environment_map = fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(77, 0));  // not loaded
  generated.intensity = 5.0f;
  const fw::Entity e = g.world.spawn(generated).id();
  g.run();
  EXPECT_EQ(g.world.get<fw::EnvironmentMapLight>(e), nullptr);
  const fw::Handle<fw::Image> small = g.source(16, 16);
  g.world.get_mut<fw::GeneratedEnvironmentMapLight>(e)->write().environment_map = small;
  g.run();
  const fw::EnvironmentMapLight* light = g.world.get<fw::EnvironmentMapLight>(e);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->intensity, 5.0f);
  // Keeps the id by value, since the light component is written again later and a pointer to it
  // could then show the new map.
  const fw::AssetId<fw::Image> first = light->specular_map.id();
  EXPECT_EQ(g.image(light->specular_map)->texture_descriptor.mip_level_count, 5u);
  g.run();  // nothing new
  EXPECT_EQ(g.world.get<fw::EnvironmentMapLight>(e)->specular_map.id(), first);
  // The source grows: the destinations follow.
  g.world.get_mut<fw::GeneratedEnvironmentMapLight>(e)->write().environment_map = g.source(64, 64);
  g.run();
  // Fetched again after the run, because the pointer taken earlier may not survive the component
  // being replaced.
  light = g.world.get<fw::EnvironmentMapLight>(e);
  EXPECT_NE(light->specular_map.id(), first);
  EXPECT_EQ(g.image(light->specular_map)->width(), 64u);
  EXPECT_EQ(g.image(light->specular_map)->texture_descriptor.mip_level_count, 7u);
}

TEST(DestinationImages, a_refused_source_is_reported_once_and_an_own_light_is_kept) {
  Generation g;
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  fw::GeneratedEnvironmentMapLight big;
  big.environment_map = g.source(8192, 8192);
  const fw::Entity e = g.world.spawn(big).id();
  // The refused source is still there on each run, so without a memory of the report the warning
  // would be logged three times.
  for (int i = 0; i < 3; ++i) g.run();
  EXPECT_EQ(g.world.get<fw::EnvironmentMapLight>(e), nullptr);
  EXPECT_EQ(logs.count("it is 8192×8192"), 1u);

  fw::GeneratedEnvironmentMapLight own;
  own.environment_map = g.source(16, 16);
  fw::EnvironmentMapLight existing;
  existing.intensity = 9.0f;
  // Spawned with a light already present. The intensity of 9 must survive, and the missing state
  // component shows that the generator did not take this entity over.
  const fw::Entity kept = g.world.spawn(own, existing).id();
  g.run();
  EXPECT_EQ(g.world.get<fw::EnvironmentMapLight>(kept)->intensity, 9.0f);
  EXPECT_EQ(g.world.get<GeneratedEnvironmentMapState>(kept), nullptr);
}

}  // namespace
}  // namespace kelvo::lit_renderer::generate
