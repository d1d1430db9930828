// Filling one frame's mesh bind-group set: which groups exist per slab,
// slab pair and morphed mesh, that the core accepts each against its layout,
// and the binding of the per-object records.

#include "kelvo/lit_renderer/mesh/mesh_bind_groups.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "mesh_instance_test_support.hpp"

namespace kelvo::lit_renderer {
namespace {

using testing_support::mesh_id;
namespace usage = gpu_core::buffer_usage;

// Empty tags, used only for their type ids as keys of the per-phase sets.
struct PhaseA {};
struct PhaseB {};

// Members are built in declaration order: the device needs the GPU pair, the cache and sampler
// need the device, and the buffers further down need it as well.
class MeshBindGroupsTest : public ::testing::Test {
protected:
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::PipelineCache cache{device, true};
  render::DefaultImageSampler sampler{device.create_sampler({})};

  // COPY_DST is added to each buffer, so callers pass only the binding usages.
  render::Buffer buffer(const char* label, std::uint64_t size, std::uint32_t u) {
    return device.create_buffer({label, size, u | usage::COPY_DST, false});
  }

  // Storage-mode sources: records, two metadata slabs (the second without a
  // buffer yet), three morph-target slabs with buffers, joints and weights.
  MeshBindGroupSources storage_sources() {
    MeshBindGroupSources s;
    // Binds a single 176-byte record out of the four in the buffer.
    s.mesh = {&records.object, 0, 176};
    // Each entry is slab id, element kind and buffer. Kind 0 is metadata, 3 is morph targets and 1
    // is vertices; the vertex slab is there to show that it gets no groups.
    s.slabs = {{1, 0, &metadata}, {2, 0, nullptr}, {3, 3, &targets}, {4, 3, &targets}, {5, 3, &targets},
               {6, 1, &metadata}};
    // One buffer serves as current and previous joints, which is enough here because the tests
    // check groups and layouts, not contents.
    s.joints = &joints;
    s.previous_joints = &joints;
    s.weights = &weights;
    s.descriptors = &descriptors;
    s.fallback = &metadata;
    return s;
  }

  // Four records of 176 bytes, 704 in all, usable in storage and in uniform mode.
  render::Buffer records = buffer("records", 176 * 4, usage::STORAGE | usage::UNIFORM);
  render::Buffer metadata = buffer("metadata", 64 * 4, usage::STORAGE | usage::UNIFORM);
  render::Buffer targets = buffer("targets", 48 * 16, usage::STORAGE);
  render::Buffer joints = buffer("joints", 16384, usage::STORAGE | usage::UNIFORM);
  render::Buffer weights = buffer("weights", 1024, usage::STORAGE | usage::UNIFORM);
  render::Buffer descriptors = buffer("descriptors", 20 * 4, usage::STORAGE);
};

TEST_F(MeshBindGroupsTest, storage_mode_makes_groups_per_slab_and_six_morph_entries_for_two_by_three_slabs) {
  const MeshLayouts layouts = MeshLayouts::build(true, false);
  MeshBindGroupSet set = MeshBindGroupSet::for_mode(true);
  // The scope has to be open before the groups are created, since it catches only validation
  // errors raised while it is on the stack.
  auto scope = device.device.push_error_scope(gpu_api::ErrorScopeFilter::Validation);
  const auto gaps = fill_mesh_bind_group_set(set, storage_sources(), layouts, device, cache);
  EXPECT_FALSE(std::move(scope).pop().poll().has_value());  // every group matches its layout
  EXPECT_TRUE(gaps.empty());
  // Slab 2 has no buffer: the fallback stands in, so it has groups too.
  EXPECT_EQ(set.model_only.size(), 2u);
  EXPECT_EQ(set.skinned.size(), 2u);
  const auto& morphs = std::get<MeshBindGroupSet::StorageMorphs>(set.morphs);
  // Two metadata slabs times three morph-target slabs give six entries.
  ASSERT_EQ(morphs.size(), 6u);
  for (std::uint32_t m : {1u, 2u})
    for (std::uint32_t t : {3u, 4u, 5u}) {
      // Keys are the metadata slab followed by the morph-target slab. Slab 2 appears here too,
      // with the fallback as its metadata.
      auto it = morphs.find({m, t});
      ASSERT_NE(it, morphs.end()) << m << "," << t;
      EXPECT_TRUE(it->second.skinned.has_value());
      EXPECT_TRUE(it->second.unskinned.has_value());
    }
  // The sources list no lightmap slabs, so there is nothing to pair with the metadata slabs.
  EXPECT_TRUE(set.lightmapped.empty());
  EXPECT_NE(set.lookup(1, std::nullopt, false, {}, false), nullptr);
  // Slab 2 must also be found for a skinned mesh with motion, not only for the plain case.
  EXPECT_NE(set.lookup(2, std::nullopt, true, {}, true), nullptr);
  EXPECT_EQ(set.lookup(6, std::nullopt, false, {}, false), nullptr);  // a vertex slab has none
}

TEST_F(MeshBindGroupsTest, without_a_weights_buffer_only_the_model_skinned_and_lightmapped_maps_fill) {
  const render::GpuImage image = render::fallback_image_new(device, render::RenderQueue{gpu.pair.second},
                                                            sampler,
                                                            gpu_core::TextureFormat::Rgba8UnormSrgb,
                                                            gpu_core::TextureViewDimension::D2, 1, 255);
  MeshBindGroupSources s = storage_sources();
  // The morph-target slabs are still listed, so the missing weights buffer alone has to keep the
  // morph map empty.
  s.weights = nullptr;
  s.lightmap_slabs = {{{&image.texture_view}, {&image.sampler}}, {{&image.texture_view}, {&image.sampler}}};
  MeshBindGroupSet set = MeshBindGroupSet::for_mode(true);
  fw::testing::LogCapture logs;
  auto scope = device.device.push_error_scope(gpu_api::ErrorScopeFilter::Validation);
  fill_mesh_bind_group_set(set, s, MeshLayouts::build(true, false), device, cache);
  EXPECT_FALSE(std::move(scope).pop().poll().has_value());
  EXPECT_EQ(set.model_only.size(), 2u);
  EXPECT_EQ(set.skinned.size(), 2u);
  EXPECT_EQ(set.lightmapped.size(), 4u);  // two metadata slabs x two lightmap slabs
  // The key is a metadata slab id and an index into the lightmap slab list. This pair joins the
  // slab that uses the fallback with the second lightmap slab.
  EXPECT_TRUE(set.lightmapped.contains({2, 1}));
  EXPECT_TRUE(std::get<MeshBindGroupSet::StorageMorphs>(set.morphs).empty());
  // Absent weights are an ordinary state, so they must not be logged as a mode mismatch.
  EXPECT_EQ(logs.count(MORPH_MODE_MISMATCH), 0u);
}

TEST_F(MeshBindGroupsTest, uniform_mode_pairs_per_morphed_mesh_by_its_joint_attributes) {
  const render::GpuImage volume = render::fallback_image_new(device, render::RenderQueue{gpu.pair.second},
                                                             sampler,
                                                             gpu_core::TextureFormat::R32Float,
                                                             gpu_core::TextureViewDimension::D3, 1, 0);
  MeshBindGroupSources s = storage_sources();
  // Uniform mode binds all four records, 176 * 4 = 704 bytes, where the storage sources bind one.
  s.mesh = {&records.object, 0, 176 * 4};
  s.descriptors = nullptr;
  s.morph_targets_storage = false;
  // Each entry gives the mesh, its metadata buffer, whether it has both joint attributes, and the
  // view of its morph texture. Mesh 2 has no metadata buffer and still gets its groups.
  s.uniform_morphed_meshes = {{mesh_id(1), &metadata, true, &volume.texture_view},
                              {mesh_id(2), nullptr, false, &volume.texture_view},  // one joint attribute only
                              {mesh_id(3), &metadata, false, nullptr}};            // the store holds nothing
  MeshBindGroupSet set = MeshBindGroupSet::for_mode(false);
  auto scope = device.device.push_error_scope(gpu_api::ErrorScopeFilter::Validation);
  const auto gaps = fill_mesh_bind_group_set(set, s, MeshLayouts::build(false, false), device, cache);
  EXPECT_FALSE(std::move(scope).pop().poll().has_value());
  // Mesh 3 has no morph texture, so it is reported back to the caller and gets no entry in the
  // map.
  EXPECT_EQ(gaps, (std::vector<render::MeshId>{mesh_id(3)}));
  const auto& morphs = std::get<MeshBindGroupSet::UniformMorphs>(set.morphs);
  ASSERT_EQ(morphs.size(), 2u);
  EXPECT_TRUE(morphs.contains(mesh_id(1)) && morphs.contains(mesh_id(2)));
  // Mesh 1 (both joint attributes) got the skinned pair, mesh 2 the unskinned one.
  auto made = [&](const char* label) {
    std::size_t n = 0;
    // The quotes around the label demand the whole name, so a label that is only part of a longer
    // one is not counted.
    for (const auto& line : gpu.log_lines({"device_create_bind_group "}))
      if (line.find(std::string("'") + label + "'") != std::string::npos) ++n;
    return n;
  };
  // Each morphed mesh gets a pair, one group for plain drawing and one for motion. One of each
  // label shows that neither mesh also received the other's pair.
  EXPECT_EQ(made("morphed_skinned_mesh_bind_group"), 1u);
  EXPECT_EQ(made("morphed_skinned_motion_mesh_bind_group"), 1u);
  EXPECT_EQ(made("morphed_mesh_bind_group"), 1u);
  EXPECT_EQ(made("morphed_motion_mesh_bind_group"), 1u);
}

TEST_F(MeshBindGroupsTest, a_morph_mode_mismatch_logs_per_metadata_slab_and_once_more_and_makes_no_morph_groups) {
  MeshBindGroupSources s = storage_sources();
  // The set is in storage mode while the morph targets claim not to be, which is the mismatch
  // under test.
  s.morph_targets_storage = false;
  MeshBindGroupSet set = MeshBindGroupSet::for_mode(true);
  fw::testing::LogCapture logs;
  fill_mesh_bind_group_set(set, s, MeshLayouts::build(true, false), device, cache);
  // One message for each of the two metadata slabs plus one more makes three.
  EXPECT_EQ(logs.count(MORPH_MODE_MISMATCH), 3u);
  EXPECT_TRUE(std::get<MeshBindGroupSet::StorageMorphs>(set.morphs).empty());
  // The mismatch stops only the morph groups; the model groups are still made for both metadata
  // slabs.
  EXPECT_EQ(set.model_only.size(), 2u);
}

TEST_F(MeshBindGroupsTest, clearing_keeps_the_mode_and_empties_every_map) {
  MeshBindGroupSet set = MeshBindGroupSet::for_mode(true);
  fill_mesh_bind_group_set(set, storage_sources(), MeshLayouts::build(true, false), device, cache);
  clear_mesh_bind_group_set(set);
  // The mode must survive clearing, because it decides which kind of morph map the set holds when
  // it is filled again.
  EXPECT_TRUE(set.storage_mode);
  EXPECT_TRUE(set.model_only.empty() && set.skinned.empty() && set.lightmapped.empty());
  EXPECT_TRUE(std::get<MeshBindGroupSet::StorageMorphs>(set.morphs).empty());
}

TEST_F(MeshBindGroupsTest, the_storage_records_bind_at_least_one_record_and_overflow_stops) {
  struct Row {
    std::uint64_t count, bytes;
  };
  // Zero records still bind 176 bytes, the size of one record, while three bind 3 * 176 = 528.
  for (const Row r : {Row{0, 176}, Row{1, 176}, Row{3, 528}}) {
    const gpu_api::BufferBinding b = storage_mesh_uniform_binding(records, r.count);
    EXPECT_EQ(b.offset, 0u);
    EXPECT_EQ(b.size, r.bytes) << r.count;
  }
  // 176 * 2^60 equals 11 * 2^64, which does not fit in 64 bits, so the size calculation must stop
  // instead of wrapping to a small binding.
  EXPECT_FATAL(storage_mesh_uniform_binding(records, std::uint64_t{1} << 60),
               "Overflow occurred while multiplying size values!");
  // The CPU instance buffer: nothing to bind before its first upload.
  render::CpuInstanceBuffer instances(device);
  EXPECT_FALSE(cpu_mesh_uniform_binding(instances).has_value());
}

TEST_F(MeshBindGroupsTest, a_phase_without_output_keeps_its_set_and_phases_with_output_are_refilled) {
  std::unordered_map<fw::TypeId, MeshBindGroupSet> sets;
  // Created in uniform mode although the refill below runs in storage mode, so a replaced set
  // would show by its mode.
  MeshBindGroupSet kept = MeshBindGroupSet::for_mode(false);
  // A layout without entries lets a group be created with no bindings. The group under key 9 is
  // only a marker that the old set survived.
  const render::BindGroupLayout empty = cache.get_bind_group_layout({"e", {}});
  kept.model_only.emplace(9, device.create_bind_group({"old", &empty.object, {}}));
  sets.emplace(fw::TypeId::of<PhaseB>(), std::move(kept));
  std::vector<fw::TypeId> filled;
  // PhaseA has a records buffer and no set yet; PhaseB has a set but a null buffer, which means no
  // output this frame.
  const PhaseMeshUniformOutput outputs[] = {{fw::TypeId::of<PhaseA>(), &records}, {fw::TypeId::of<PhaseB>(), nullptr}};
  refill_phase_sets(sets, outputs, true, [&](MeshBindGroupSet& set, const gpu_api::BufferBinding& binding) {
    EXPECT_EQ(binding.buffer, &records.object);
    // An unset size binds the buffer from the offset to its end.
    EXPECT_FALSE(binding.size.has_value());
    EXPECT_TRUE(set.storage_mode);
    filled.push_back(fw::TypeId::of<PhaseA>());
  });
  EXPECT_EQ(filled.size(), 1u);
  // PhaseA's set was created by the refill, next to the one already held for PhaseB.
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets.at(fw::TypeId::of<PhaseB>()).model_only.size(), 1u);  // untouched
  EXPECT_FALSE(sets.at(fw::TypeId::of<PhaseB>()).storage_mode);
}

}  // namespace
}  // namespace kelvo::lit_renderer
