/*
 * Checks which bind group layout entries the mesh view layout builder produces for a given mix of
 * device capabilities and key flags. Apart from the transparency test and the last one, the tests
 * make a parameter set by hand, pass it with a key to build_mesh_view_layout, and read the
 * returned set of three descriptors: main, binding_array and empty. Two helpers turn a descriptor
 * into its binding numbers or find one entry by number. The transparency test starts from a
 * software device instead, so its parameters come from adapter limits. The last test exercises the
 * texture array check without building a layout.
 */
#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

using gpu_core::BindingKind;
using V = MeshViewLayoutKey;

// Keeps the entries in descriptor order and keeps duplicates, so a comparison with an expected
// list checks order and count as well as which numbers are present.
std::vector<std::uint32_t> bindings(const render::BindGroupLayoutDescriptor& d) {
  std::vector<std::uint32_t> out;
  for (const auto& e : d.entries) out.push_back(e.binding);
  return out;
}

// Returns the first entry with the given number, by reference into the descriptor, so the
// descriptor must outlive the result. A missing number records a non-fatal failure and yields a
// default entry, which lets the rest of the test run and report its other mismatches. That
// fallback is static because a reference to a plain local would dangle after the return.
const render::BindGroupLayoutEntry& entry(const render::BindGroupLayoutDescriptor& d, std::uint32_t binding) {
  for (const auto& e : d.entries) {
    if (e.binding == binding) return e;
  }
  ADD_FAILURE() << "no binding " << binding;
  static const render::BindGroupLayoutEntry none;
  return none;
}

TEST(MeshViewLayout, key_zero_holds_the_fourteen_unconditional_entries) {
  // The arguments of the parameters are, in order, binding array support, transparency support and
  // storage buffers per stage. Eight storage buffers lie above both thresholds tested below, so
  // the cluster bindings and binding 14 are in their storage form here.
  const auto set = build_mesh_view_layout(mesh_view_layout_params(false, false, 8), V{});
  EXPECT_EQ(set.main.label, "mesh_view_layout:");
  EXPECT_EQ(bindings(set.main), (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 14, 37, 38}));
  EXPECT_EQ(set.binding_array.label, "mesh_view_layout_binding_array:");
  EXPECT_TRUE(set.binding_array.entries.empty());
  EXPECT_EQ(set.empty.label, "mesh_view_layout_empty");
  EXPECT_TRUE(set.empty.entries.empty());
  const auto& view = entry(set.main, 0);
  EXPECT_EQ(view.visibility, render::shader_stage::VERTEX | render::shader_stage::FRAGMENT);
  EXPECT_TRUE(view.has_dynamic_offset);
  EXPECT_EQ(view.min_binding_size, 784u);
  EXPECT_EQ(entry(set.main, 1).min_binding_size, 6656u);
  EXPECT_EQ(entry(set.main, 12).min_binding_size, 1840u);
  EXPECT_EQ(entry(set.main, 11).visibility, render::shader_stage::VERTEX | render::shader_stage::FRAGMENT);
  // Binding 11 shares the two-stage visibility of binding 0 but takes no dynamic offset, so it
  // adds none to the offsets passed when the group is bound.
  EXPECT_FALSE(entry(set.main, 11).has_dynamic_offset);
  EXPECT_EQ(entry(set.main, 14).visibility, render::shader_stage::VERTEX);
  EXPECT_EQ(entry(set.main, 2).view_dimension, fw::TextureViewDimension::CubeArray);
  EXPECT_EQ(entry(set.main, 3).sampler_type, render::SamplerBindingType::Comparison);
  EXPECT_EQ(entry(set.main, 5).view_dimension, fw::TextureViewDimension::D2Array);
}

// Walks the storage buffer limit across both switch points. At 2 the bindings are uniform; at 3
// binding 8 becomes storage, and 9 and 10 change their minimum sizes with it, while 14 stays
// uniform; at 4 binding 14 follows. The limit of 3 is the mixed case, which would expose one
// threshold shared by both groups.
TEST(MeshViewLayout, storage_limits_pick_the_cluster_and_visibility_range_forms) {
  struct Row {
    std::uint32_t storage;
    BindingKind clusters;
    BindingKind ranges;
  };
  // One threshold for binding 14 (4 storage buffers), the same as the
  // shader's declaration and the render core's buffer.
  const Row rows[] = {{0, BindingKind::UniformBuffer, BindingKind::UniformBuffer},
                      {2, BindingKind::UniformBuffer, BindingKind::UniformBuffer},
                      {3, BindingKind::ReadOnlyStorageBuffer, BindingKind::UniformBuffer},
                      {4, BindingKind::ReadOnlyStorageBuffer, BindingKind::ReadOnlyStorageBuffer},
                      {6, BindingKind::ReadOnlyStorageBuffer, BindingKind::ReadOnlyStorageBuffer}};
  for (const Row& r : rows) {
    const auto set = build_mesh_view_layout(mesh_view_layout_params(false, false, r.storage), V{});
    const bool uniform = r.clusters == BindingKind::UniformBuffer;
    EXPECT_EQ(entry(set.main, 8).kind, r.clusters) << r.storage;
    EXPECT_EQ(entry(set.main, 8).min_binding_size, uniform ? 16320u : 80u);
    // In uniform form the minimum covers a full fixed-size block, while the storage form asks for
    // far less: 4 bytes against 16384 for this binding.
    EXPECT_EQ(entry(set.main, 9).min_binding_size, uniform ? 16384u : 4u);
    EXPECT_EQ(entry(set.main, 10).min_binding_size, uniform ? 16384u : 32u);
    EXPECT_EQ(entry(set.main, 14).kind, r.ranges) << r.storage;
    // Binding 14 keeps its 16-byte minimum in both forms, so the limit changes its kind but not
    // its size.
    EXPECT_EQ(entry(set.main, 14).min_binding_size, 16u);
  }
}

TEST(MeshViewLayout, prepass_textures_follow_the_multisampled_flag_except_deferred) {
  const auto params = mesh_view_layout_params(false, false, 8);
  const auto depth = build_mesh_view_layout(params, V{V::DEPTH_PREPASS | V::MULTISAMPLED});
  EXPECT_EQ(depth.main.label, "mesh_view_layout:multisampled,depth_prepass");
  // Fourteen unconditional entries plus binding 20. The multisampled flag changes that texture's
  // type and the label, without bringing an entry.
  EXPECT_EQ(bindings(depth.main).size(), 15u);
  EXPECT_TRUE(entry(depth.main, 20).multisampled);
  EXPECT_EQ(entry(depth.main, 20).sample_type, render::TextureSampleType::Depth);
  const auto deferred = build_mesh_view_layout(params, V{V::DEFERRED_PREPASS | V::MULTISAMPLED});
  // The deferred texture holds unsigned integers and stays single-sampled although the key carries
  // the multisampled flag, so applying the flag to all prepass textures alike would break this
  // case.
  EXPECT_FALSE(entry(deferred.main, 23).multisampled);
  EXPECT_EQ(entry(deferred.main, 23).sample_type, render::TextureSampleType::Uint);
  // Multisampling alone adds nothing, but keeps a label of its own.
  const auto plain = build_mesh_view_layout(params, V{V::MULTISAMPLED});
  EXPECT_EQ(plain.main.entries, build_mesh_view_layout(params, V{}).main.entries);
  EXPECT_NE(plain.main.label, build_mesh_view_layout(params, V{}).main.label);
}

TEST(MeshViewLayout, label_only_flags_and_unusable_oit_add_no_binding) {
  // Transparency support is off in these parameters, so the key can ask for something the device
  // does not offer. The label still records the request because it follows the key, whereas the
  // entries depend on key and parameters together.
  const auto params = mesh_view_layout_params(false, false, 8);
  const auto zero = build_mesh_view_layout(params, V{});
  const auto luts = build_mesh_view_layout(params, V{V::AREA_LIGHT_LUTS});
  EXPECT_EQ(luts.main.label, "mesh_view_layout:area_light_luts");
  EXPECT_EQ(luts.main.entries, zero.main.entries);
  const auto oit = build_mesh_view_layout(params, V{V::OIT_ENABLED});
  EXPECT_EQ(oit.main.label, "mesh_view_layout:oit_enabled");
  EXPECT_EQ(oit.main.entries, zero.main.entries);
}

// The device decides through the transparency passes' own check: fragment
// stores and at least three storage buffers per stage; without an adapter
// nothing can be asked. Where usable, OIT_ENABLED adds 26 to 30 with the
// types the capture's declarations need.
TEST(MeshViewLayout, oit_bindings_follow_the_transparency_check_of_the_device) {
  struct Row {
    const char* name;
    std::uint32_t downlevel_removed;
    std::uint32_t storage_buffers;
    bool with_adapter;
    bool usable;
  };
  const Row rows[] = {{"a full device", 0, 8, true, true},
                      {"three storage buffers", 0, 3, true, true},
                      {"two storage buffers", 0, 2, true, false},
                      {"no fragment stores", gpu_core::downlevel::FRAGMENT_WRITABLE_STORAGE, 8, true, false},
                      {"no adapter", 0, 8, false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    gpu_core::AdapterConfig config = gpu_core::default_adapter_config();
    // Clears just the bits named by the row; a zero leaves the default flags untouched, because
    // its complement is all ones.
    config.downlevel.flags &= ~r.downlevel_removed;
    config.limits.max_storage_buffers_per_shader_stage = r.storage_buffers;
    render::testing::SoftwareGpu gpu(config);
    const render::RenderDevice device{gpu.pair.first};
    const render::RenderAdapter adapter{gpu.adapter};
    // Points at the adapter local to this iteration, or is null for the last row. That row still
    // has eight storage buffers and full downlevel flags, so its refusal comes from the missing
    // adapter alone.
    const render::RenderAdapter* asked = r.with_adapter ? &adapter : nullptr;
    EXPECT_EQ(mesh_view_oit_usable(asked, device), r.usable);
    const auto params = init_mesh_view_layout_params(device, asked);
    // The stored flag has to agree with the direct check, since build_mesh_view_layout is given
    // the parameters and not the device.
    EXPECT_EQ(params->oit_usable, r.usable);
    const auto set = build_mesh_view_layout(*params, V{V::OIT_ENABLED});
    EXPECT_EQ(set.main.label, "mesh_view_layout:oit_enabled");
    const std::vector<std::uint32_t> b = bindings(set.main);
    EXPECT_EQ(std::count_if(b.begin(), b.end(), [](std::uint32_t n) { return n >= 26 && n <= 30; }), r.usable ? 5 : 0);
    // Rows without support stop here, because entry would record a failure for each missing
    // binding.
    if (!r.usable) continue;
    struct Want {
      std::uint32_t binding;
      BindingKind kind;
      bool dynamic;
      // Empty means that the layout declares no minimum, as for 28 and 29, whereas 30 must be at
      // least 4 bytes long.
      std::optional<std::uint64_t> min;
    };
    const Want want[] = {{26, BindingKind::UniformBuffer, true, 12},
                         {27, BindingKind::UniformBuffer, false, 4},
                         {28, BindingKind::StorageBuffer, false, std::nullopt},
                         {29, BindingKind::StorageBuffer, false, std::nullopt},
                         {30, BindingKind::StorageBuffer, false, 4}};
    for (const Want& w : want) {
      SCOPED_TRACE(w.binding);
      const auto& e = entry(set.main, w.binding);
      EXPECT_EQ(e.kind, w.kind);
      EXPECT_EQ(e.has_dynamic_offset, w.dynamic);
      EXPECT_EQ(e.min_binding_size, w.min);
      EXPECT_EQ(e.visibility, render::shader_stage::FRAGMENT);
    }
  }
}

TEST(MeshViewLayout, probe_arrays_carry_a_count_only_with_binding_arrays) {
  const V key{V::ENVIRONMENT_MAP | V::IRRADIANCE_VOLUME};
  // The same five bindings exist in both runs. With arrays, bindings 0, 1 and 3 get a count of 8
  // while 2 and 4 go without; when arrays are off, none of the five has a count.
  for (bool arrays : {false, true}) {
    const auto set = build_mesh_view_layout(mesh_view_layout_params(arrays, false, 8), key);
    EXPECT_EQ(set.binding_array.label, "mesh_view_layout_binding_array:environment_map,irradiance_volume");
    // Fatal on a mismatch, since the lookups below rely on these bindings being present.
    ASSERT_EQ(bindings(set.binding_array), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    const std::optional<std::uint32_t> count = arrays ? std::optional<std::uint32_t>(8) : std::nullopt;
    EXPECT_EQ(entry(set.binding_array, 0).count, count);
    EXPECT_EQ(entry(set.binding_array, 1).count, count);
    EXPECT_EQ(entry(set.binding_array, 3).count, count);
    EXPECT_FALSE(entry(set.binding_array, 2).count.has_value());
    EXPECT_FALSE(entry(set.binding_array, 4).count.has_value());
    EXPECT_EQ(entry(set.binding_array, 0).view_dimension, fw::TextureViewDimension::Cube);
    EXPECT_EQ(entry(set.binding_array, 3).view_dimension, fw::TextureViewDimension::D3);
    for (const auto& e : set.binding_array.entries) EXPECT_EQ(e.visibility, render::shader_stage::FRAGMENT);
  }
}

TEST(MeshViewLayout, every_flag_on_a_device_with_oit_gives_thirty_five_entries_in_order) {
  const auto set = build_mesh_view_layout(mesh_view_layout_params(true, true, 8), V{V::ALL});
  // Order matters: 13 comes after 14 because the optional entries follow the first unconditional
  // run, and 37 and 38 close the list. That makes 13 numbers here, 20 from the loop and 2 at the
  // end, 35 in total.
  std::vector<std::uint32_t> expected = {0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 14, 13};
  for (std::uint32_t b = 15; b <= 34; ++b) expected.push_back(b);
  expected.push_back(37);
  expected.push_back(38);
  EXPECT_EQ(bindings(set.main), expected);
  EXPECT_EQ(set.main.entries.size(), 35u);
  EXPECT_EQ(set.binding_array.entries.size(), 5u);
  EXPECT_EQ(entry(set.main, 28).kind, BindingKind::StorageBuffer);
  EXPECT_EQ(entry(set.main, 33).kind, BindingKind::ReadOnlyStorageBuffer);
  EXPECT_EQ(entry(set.main, 33).min_binding_size, 96u);
}

TEST(MeshViewLayout, binding_arrays_need_both_features_and_24_elements) {
  gpu_core::Features both;
  both.native = gpu_core::feature::TEXTURE_BINDING_ARRAY |
                gpu_core::feature::SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING;
  gpu_core::Limits limits;
  limits.max_binding_array_elements_per_shader_stage = 24;
  EXPECT_TRUE(texture_binding_arrays_supported(both, limits));
  // One element fewer is refused, so 24 is the smallest accepted limit.
  limits.max_binding_array_elements_per_shader_stage = 23;
  EXPECT_FALSE(texture_binding_arrays_supported(both, limits));
  // Back to a sufficient limit, so that the refusal below comes from the absent non-uniform
  // indexing feature.
  limits.max_binding_array_elements_per_shader_stage = 24;
  gpu_core::Features one;
  one.native = gpu_core::feature::TEXTURE_BINDING_ARRAY;
  EXPECT_FALSE(texture_binding_arrays_supported(one, limits));
}

}  // namespace
}  // namespace kelvo::lit_renderer
