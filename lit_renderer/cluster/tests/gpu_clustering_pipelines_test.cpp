// GPU clustering's pipelines: the three shaders in both rasterisation
// variants link, translate, and declare exactly the bindings of their
// layouts (kind, minimum size, stage); the descriptions the passes are made
// from; the dummy target's size and the passes' workgroup counts.

#include "kelvo/lit_renderer/cluster/gpu_clustering_pipelines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "kelvo/gpu_core/wgsl/module.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/lights/cluster_settings.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/shaders/mesh_layout_check.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"

namespace kelvo::lit_renderer::gpu_clustering {
namespace {

namespace wgsl = gpu_core::wgsl;

// Builds the module set used to link every stage: the mesh check's modules plus the clustering
// shaders. A library path carries the package name, which `add` takes separately, so the first 11
// characters, the length of "volmar_pbr/", are cut off. "volmar_pbr/cluster/cluster_raster.wesl"
// becomes "cluster/cluster_raster.wesl", the form in which StageCase::root names it.
gpu_core::shader::ModuleSet clustering_module_set() {
  gpu_core::shader::ModuleSet set = mesh_check_module_set();
  for (const render::EmbeddedShader& m : gpu_clustering_shader_library())
    set.add("volmar_pbr", std::string(m.path).substr(std::string("volmar_pbr/").size()), std::string(m.text));
  return set;
}

// One shader entry point with the defs it is linked with and the layout its bindings are held
// against. `stage` and `stage_bit` must name the same stage: the first is compared with the
// reflected entry point, the second is tested against the visibility masks of the layout entries.
struct StageCase {
  const char* name;
  const char* root;
  const char* entry;
  wgsl::Stage stage;
  std::uint32_t stage_bit;
  render::ShaderDefs defs;
  render::BindGroupLayoutDescriptor layout;
};

// The raster rows take their defs and layouts from the specialised descriptors, so the test links
// the shader with what the pipelines really pass. The compute rows have no defs of their own. The
// two allocation entry points share one root and one layout, and the vertex and fragment rows of a
// raster variant share theirs.
std::vector<StageCase> stage_cases() {
  const ClusteringRasterPipeline raster;
  const render::RenderPipelineDescriptor count = raster.specialize(false);
  const render::RenderPipelineDescriptor populate = raster.specialize(true);
  const std::string root = "cluster/cluster_raster.wesl";
  return {
      {"Z slicing", "cluster/cluster_z_slice.wesl", "z_slice_main", wgsl::Stage::Compute, render::shader_stage::COMPUTE,
       {}, z_slicing_layout()},
      {"allocation local", "cluster/cluster_allocate.wesl", "allocate_local_main", wgsl::Stage::Compute,
       render::shader_stage::COMPUTE, {}, allocation_layout()},
      {"allocation global", "cluster/cluster_allocate.wesl", "allocate_global_main", wgsl::Stage::Compute,
       render::shader_stage::COMPUTE, {}, allocation_layout()},
      {"count vertex", "cluster/cluster_raster.wesl", "vertex_main", wgsl::Stage::Vertex, render::shader_stage::VERTEX,
       count.vertex.stage.shader_defs, count.layout[0]},
      {"count fragment", "cluster/cluster_raster.wesl", "fragment_main", wgsl::Stage::Fragment,
       render::shader_stage::FRAGMENT, count.fragment->stage.shader_defs, count.layout[0]},
      {"populate vertex", "cluster/cluster_raster.wesl", "vertex_main", wgsl::Stage::Vertex,
       render::shader_stage::VERTEX, populate.vertex.stage.shader_defs, populate.layout[0]},
      {"populate fragment", "cluster/cluster_raster.wesl", "fragment_main", wgsl::Stage::Fragment,
       render::shader_stage::FRAGMENT, populate.fragment->stage.shader_defs, populate.layout[0]},
  };
}

// Translates a reflected kind into the kind a layout entry holds. The names do not line up: the
// reflected StorageBuffer is the read-only one, and the layout's StorageBuffer is the read-write
// one. A kind outside the three buffer cases becomes Texture, so it fails the comparison with a
// buffer entry.
gpu_core::BindingKind host_kind(wgsl::BindingKind k) {
  switch (k) {
    case wgsl::BindingKind::UniformBuffer: return gpu_core::BindingKind::UniformBuffer;
    case wgsl::BindingKind::StorageBuffer: return gpu_core::BindingKind::ReadOnlyStorageBuffer;
    case wgsl::BindingKind::StorageBufferReadWrite: return gpu_core::BindingKind::StorageBuffer;
    default: return gpu_core::BindingKind::Texture;
  }
}

// Checks both directions. The first loop takes each binding a stage uses and looks it up in that
// stage's layout; the second takes each layout entry and asks whether some stage used it. `used`
// carries the result from one loop to the other.
TEST(GpuClusteringShaders, every_stage_links_translates_and_declares_its_layouts_bindings) {
  const gpu_core::shader::ModuleSet set = clustering_module_set();
  // Per layout label: the bindings some stage declared.
  std::map<std::string, std::map<std::uint32_t, std::uint32_t>> used;  // label -> binding -> stage bits
  for (const StageCase& c : stage_cases()) {
    SCOPED_TRACE(c.name);
    gpu_core::shader::ShaderDefs defs;
    configure_light_shader_limits(defs);
    gpu_core::Limits limits;
    // The base defs are computed from these limits, so this value has a say in which variant of
    // the shaders gets linked.
    limits.max_storage_buffers_per_shader_stage = 8;
    for (const auto& d : render::base_shader_defs_for(limits)) defs.push_back(d);
    for (const auto& d : c.defs) defs.push_back(d);
    auto linked = set.link("volmar_pbr", c.root, defs);
    // A failed ASSERT leaves the whole test, so the stages after it go unchecked; it also keeps
    // the dereference of `linked` below from running on an error.
    ASSERT_TRUE(linked.has_value()) << linked.error().text();
    auto module = wgsl::translate(*linked, wgsl::DeviceCaps{});
    ASSERT_TRUE(module.has_value()) << module.error().message;
    const wgsl::Reflection r = wgsl::reflect(*module);
    const auto entry = std::find_if(r.entry_points.begin(), r.entry_points.end(),
                                    [&](const wgsl::EntryInfo& e) { return e.name == c.entry; });
    ASSERT_NE(entry, r.entry_points.end());
    EXPECT_EQ(entry->stage, c.stage);
    if (c.stage == wgsl::Stage::Compute) {
      // `entry` is a C string, so it is wrapped in std::string to compare characters and not
      // pointers. Both allocation entry points fall to ALLOCATION_BLOCK_SIZE.
      const std::uint32_t width = std::string(c.entry) == "z_slice_main" ? Z_SLICE_WORKGROUP_SIZE : ALLOCATION_BLOCK_SIZE;
      EXPECT_EQ(entry->workgroup_size, (std::array<std::uint32_t, 3>{width, 1, 1}));
    }
    for (const wgsl::BindingInfo& b : r.bindings) {
      // Reflection covers the whole module, which can hold more than one entry point. A binding
      // that this entry point does not use is skipped, since another row may check it against its
      // own stage.
      if (std::find(b.used_by.begin(), b.used_by.end(), c.entry) == b.used_by.end()) continue;
      SCOPED_TRACE(b.name);
      // Each case has a single layout, bound as group 0, so a binding in another group would have
      // nothing to be compared with.
      ASSERT_EQ(b.group, 0u);
      const auto it = std::find_if(c.layout.entries.begin(), c.layout.entries.end(),
                                   [&](const render::BindGroupLayoutEntry& e) { return e.binding == b.binding; });
      ASSERT_NE(it, c.layout.entries.end()) << "binding " << b.binding << " is not in " << c.layout.label;
      EXPECT_EQ(it->kind, host_kind(b.kind)) << "binding " << b.binding;
      // The reflected size is wrapped in an optional, so a layout entry that leaves its minimum
      // size unset fails here as well as one with a wrong number.
      EXPECT_EQ(it->min_binding_size, std::optional<std::uint64_t>(b.min_binding_size)) << "binding " << b.binding;
      EXPECT_NE(it->visibility & c.stage_bit, 0u) << "binding " << b.binding;
      // The map starts a new binding at 0 and the stage bits are or-ed in. The vertex and fragment
      // rows of one variant add to the same label.
      used[c.layout.label][b.binding] |= c.stage_bit;
      // The vertex stage writes nothing.
      if (c.stage == wgsl::Stage::Vertex) {
        EXPECT_NE(b.kind, wgsl::BindingKind::StorageBufferReadWrite);
      }
    }
  }
  // Every entry of every layout is used by some stage it is visible to (the
  // index list is in the count layout though only populate writes it; the
  // probe and decal records are visible to fragments, which take the sphere
  // from the vertex stage).
  for (const auto& layout : {z_slicing_layout(), allocation_layout(), count_layout(), populate_layout()}) {
    SCOPED_TRACE(layout.label);
    for (const auto& e : layout.entries) {
      // The exemption is tied to the count layout's label, so binding 1 of the populate layout
      // still has to be used by a stage.
      const bool index_list_in_count = layout.label == count_layout().label && e.binding == 1;
      if (index_list_in_count) continue;
      // A binding no stage touched is created here with the value 0, which is what makes the check
      // fail.
      EXPECT_NE(used[layout.label][e.binding], 0u) << "binding " << e.binding;
    }
  }
}

// Goes through the two values of the switch and checks that label, layout and pass def change
// together, while entry points, vertex buffer and target stay the same.
TEST(GpuClusteringPipelines, raster_specialisation_switches_the_pass_and_never_writes_its_target) {
  const ClusteringRasterPipeline raster;
  for (bool populate : {false, true}) {
    SCOPED_TRACE(populate ? "populate" : "count");
    const render::RenderPipelineDescriptor d = raster.specialize(populate);
    EXPECT_EQ(d.label, populate ? "clustering populate pipeline" : "clustering count pipeline");
    ASSERT_EQ(d.layout.size(), 1u);
    EXPECT_EQ(d.layout[0], populate ? populate_layout() : count_layout());
    ASSERT_EQ(d.fragment->stage.shader_defs.size(), 1u);
    EXPECT_EQ(d.fragment->stage.shader_defs[0].name, populate ? "POPULATE_PASS" : "COUNT_PASS");
    ASSERT_EQ(d.vertex.stage.shader_defs.size(), 2u);
    // Both stages must carry the same pass def, otherwise the vertex and fragment halves of one
    // pipeline would be linked as different variants.
    EXPECT_EQ(d.vertex.stage.shader_defs[0].name, d.fragment->stage.shader_defs[0].name);
    EXPECT_EQ(d.vertex.stage.shader_defs[1].name, "VERTEX_SHADER");
    EXPECT_EQ(d.vertex.stage.entry_point, std::optional<std::string>("vertex_main"));
    EXPECT_EQ(d.fragment->stage.entry_point, std::optional<std::string>("fragment_main"));
    ASSERT_EQ(d.vertex.buffers.size(), 1u);
    EXPECT_EQ(d.vertex.buffers[0].array_stride, 8u);
    ASSERT_EQ(d.vertex.buffers[0].attributes.size(), 1u);
    ASSERT_EQ(d.fragment->targets.size(), 1u);
    EXPECT_EQ(d.fragment->targets[0]->format, fw::TextureFormat::R8Unorm);
    // With an empty write mask no colour channel reaches the target, so the results of the pass
    // have to leave through its storage bindings.
    EXPECT_EQ(d.fragment->targets[0]->write_mask, 0u);
    EXPECT_FALSE(d.fragment->targets[0]->blend);
    // Without depth test, multisampling or culling, a triangle yields its fragments whatever its
    // depth or winding.
    EXPECT_FALSE(d.depth_stencil.has_value());
    EXPECT_EQ(d.sample_count, 1u);
    EXPECT_FALSE(d.primitive.cull_mode.has_value());
  }
  const ClusteringAllocationPipeline allocation;
  EXPECT_EQ(allocation.specialize(false).label, "clustering allocation local pass pipeline");
  EXPECT_EQ(allocation.specialize(true).stage.entry_point, std::optional<std::string>("allocate_global_main"));
  EXPECT_EQ(ClusteringZSlicingPipeline{}.descriptor().stage.entry_point, std::optional<std::string>("z_slice_main"));
  EXPECT_TRUE(ClusteringZSlicingPipeline{}.descriptor().stage.shader_defs.empty());
}

// Width and height are rounded separately and the depth of the grid plays no part: 33 becomes 64,
// 65 becomes 96, and 32, already a multiple, stays 32.
TEST(GpuClusteringPipelines, dummy_targets_round_the_grid_up_to_multiples_of_32) {
  const struct {
    fw::UVec3 grid;
    fw::UVec2 size;
  } rows[] = {{{16, 9, 24}, {32, 32}}, {{33, 9, 24}, {64, 32}}, {{32, 32, 1}, {32, 32}}, {{1, 65, 1}, {32, 96}}};
  for (const auto& row : rows) EXPECT_EQ(dummy_texture_size(row.grid), row.size);
}

// Counts are rounded up, so a partly filled last workgroup is still dispatched, and no objects
// give no workgroups. For local allocation the cluster total counts: 16 * 9 * 24 = 3456 clusters
// are 13.5 blocks of 256, hence 14; 10 * 10 * 3 = 300 need 2; 16 * 16 * 1 = 256 fill exactly 1.
TEST(GpuClusteringPipelines, workgroup_counts_cover_every_object_and_cluster) {
  EXPECT_EQ(z_slicing_workgroups(0), 0u);
  EXPECT_EQ(z_slicing_workgroups(64), 1u);
  EXPECT_EQ(z_slicing_workgroups(65), 2u);
  EXPECT_EQ(local_allocation_workgroups({16, 9, 24}), 14u);
  EXPECT_EQ(local_allocation_workgroups({10, 10, 3}), 2u);
  EXPECT_EQ(local_allocation_workgroups({16, 16, 1}), 1u);
}

// The device rule of the cluster settings is the most storage buffers one
// stage of these layouts binds: the populate pass's fragment stage.
TEST(GpuClusteringPipelines, the_device_rule_covers_the_storage_buffers_of_every_stage) {
  namespace stage = render::shader_stage;
  std::uint32_t most = 0;
  std::string widest;
  for (const render::BindGroupLayoutDescriptor& layout :
       {z_slicing_layout(), count_layout(), populate_layout(), allocation_layout()}) {
    for (const std::uint32_t s : {stage::VERTEX, stage::FRAGMENT, stage::COMPUTE}) {
      // Counts the storage buffers of one layout that one stage can see. An entry visible to two
      // stages counts for both, and uniform buffers are left out because the rule concerns storage
      // buffers alone.
      const auto n = static_cast<std::uint32_t>(std::count_if(layout.entries.begin(), layout.entries.end(), [&](const auto& e) {
        return (e.visibility & s) != 0 && (e.kind == gpu_core::BindingKind::StorageBuffer ||
                                           e.kind == gpu_core::BindingKind::ReadOnlyStorageBuffer);
      }));
      // The strict comparison keeps the first of equal counts. The name checked below therefore
      // also requires that no stage of the Z slicing or count layout, which come earlier, reaches
      // the populate fragment stage's number.
      if (n > most) {
        most = n;
        widest = layout.label + " stage " + std::to_string(s);
      }
    }
  }
  EXPECT_EQ(most, STORAGE_BUFFERS_FOR_GPU_CLUSTERING) << widest;
  EXPECT_EQ(widest, "clustering populate pass bind group layout stage " + std::to_string(stage::FRAGMENT));
}

}  // namespace
}  // namespace kelvo::lit_renderer::gpu_clustering
