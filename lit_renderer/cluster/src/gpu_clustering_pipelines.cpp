/*
 * Describes the bind group layouts and pipelines of the clustering passes and works out their
 * dispatch and target sizes; no GPU object is created here. The layouts settle which buffer sits
 * at which binding, its smallest size and whether it takes a dynamic offset, so bind groups and
 * offset lists elsewhere have to follow them. The pipeline descriptors join a stored layout and
 * shader handle with an entry point or definitions picked by a bool. The size helpers round up, so
 * a partly filled group still gets its dispatch.
 */
#include "kelvo/lit_renderer/cluster/gpu_clustering_pipelines.hpp"

#include <string>

#include "fw/gpu_types/descriptors.hpp"

namespace kelvo::lit_renderer::gpu_clustering {

namespace {

using gpu_core::BindingKind;
using render::BindGroupLayoutEntry;
namespace stage = render::shader_stage;

// The size is a lower bound: a shorter bound range is refused, a longer one passes. That lets the
// lists grow without a new layout.
BindGroupLayoutEntry buffer(std::uint32_t binding, std::uint32_t visibility, BindingKind kind, std::uint64_t size,
                            bool dynamic = false) {
  BindGroupLayoutEntry e = render::layout_entry(binding, visibility, kind);
  e.has_dynamic_offset = dynamic;
  e.min_binding_size = size;
  return e;
}

// Bindings 0 and 2 to 6 of both rasterisation layouts (index list at 1).
render::BindGroupLayoutDescriptor raster_layout(std::string label, bool populate) {
  constexpr std::uint32_t BOTH = stage::VERTEX | stage::FRAGMENT;
  render::BindGroupLayoutDescriptor d;
  d.label = std::move(label);
  // Binding 7 is writable while counting but read-only while populating, so the populate pass
  // cannot disturb the offsets it reads there.
  d.entries = {buffer(0, BOTH, BindingKind::ReadOnlyStorageBuffer, Z_SLICE_SIZE),
               buffer(1, stage::FRAGMENT, BindingKind::StorageBuffer, INDEX_SIZE),
               buffer(2, BOTH, BindingKind::ReadOnlyStorageBuffer, CLUSTERED_LIGHT_SIZE),
               buffer(3, BOTH, BindingKind::UniformBuffer, LIGHT_PROBES_SIZE, true),
               buffer(4, BOTH, BindingKind::ReadOnlyStorageBuffer, CLUSTERED_DECAL_SIZE),
               buffer(5, BOTH, BindingKind::UniformBuffer, LIGHTS_SIZE, true),
               buffer(6, BOTH, BindingKind::UniformBuffer, VIEW_SIZE, true),
               buffer(7, stage::FRAGMENT, populate ? BindingKind::ReadOnlyStorageBuffer : BindingKind::StorageBuffer,
                      OFFSETS_AND_COUNTS_SIZE)};
  // The populate pass gets a second writable buffer of the same record size. The count layout has
  // no binding 8, so a bind group for it must not carry that entry.
  if (populate) d.entries.push_back(buffer(8, stage::FRAGMENT, BindingKind::StorageBuffer, OFFSETS_AND_COUNTS_SIZE));
  return d;
}

render::ShaderDefs one_flag(const char* name) { return {{name, render::ShaderDefValue::boolean(true)}}; }

}  // namespace

render::BindGroupLayoutDescriptor z_slicing_layout() {
  render::BindGroupLayoutDescriptor d;
  d.label = "clustering Z slicing pass bind group layout";
  // Bindings 2 to 6 have the same numbers, kinds and sizes as in the raster layouts, which lets
  // one list of three dynamic offsets serve them. The Z slice list is writable here and read-only
  // there.
  d.entries = {buffer(0, stage::COMPUTE, BindingKind::StorageBuffer, METADATA_SIZE),
               buffer(1, stage::COMPUTE, BindingKind::StorageBuffer, Z_SLICE_SIZE),
               buffer(2, stage::COMPUTE, BindingKind::ReadOnlyStorageBuffer, CLUSTERED_LIGHT_SIZE),
               buffer(3, stage::COMPUTE, BindingKind::UniformBuffer, LIGHT_PROBES_SIZE, true),
               buffer(4, stage::COMPUTE, BindingKind::ReadOnlyStorageBuffer, CLUSTERED_DECAL_SIZE),
               buffer(5, stage::COMPUTE, BindingKind::UniformBuffer, LIGHTS_SIZE, true),
               buffer(6, stage::COMPUTE, BindingKind::UniformBuffer, VIEW_SIZE, true)};
  return d;
}

render::BindGroupLayoutDescriptor count_layout() { return raster_layout("clustering count pass bind group layout", false); }

render::BindGroupLayoutDescriptor populate_layout() {
  return raster_layout("clustering populate pass bind group layout", true);
}

render::BindGroupLayoutDescriptor allocation_layout() {
  render::BindGroupLayoutDescriptor d;
  d.label = "clustering allocation pass bind group layout";
  // Bindings 0 and 3 are both writable and hold records of one size. Swapping their buffers would
  // pass validation, so the order matters to whoever fills the group.
  d.entries = {buffer(0, stage::COMPUTE, BindingKind::StorageBuffer, OFFSETS_AND_COUNTS_SIZE),
               buffer(1, stage::COMPUTE, BindingKind::UniformBuffer, LIGHTS_SIZE, true),
               buffer(2, stage::COMPUTE, BindingKind::StorageBuffer, METADATA_SIZE),
               buffer(3, stage::COMPUTE, BindingKind::StorageBuffer, OFFSETS_AND_COUNTS_SIZE)};
  return d;
}

render::ComputePipelineDescriptor ClusteringZSlicingPipeline::descriptor() const {
  render::ComputePipelineDescriptor d;
  d.label = "clustering Z slicing pipeline";
  d.layout = {layout};
  d.stage.shader = shader;
  d.stage.entry_point = "z_slice_main";
  return d;
}

// The local and global variants differ in entry point and label but share layout and module, so
// one bind group serves both passes.
render::ComputePipelineDescriptor ClusteringAllocationPipeline::specialize(bool global) const {
  render::ComputePipelineDescriptor d;
  d.label = global ? "clustering allocation global pass pipeline" : "clustering allocation local pass pipeline";
  d.layout = {layout};
  d.stage.shader = shader;
  d.stage.entry_point = global ? "allocate_global_main" : "allocate_local_main";
  return d;
}

render::RenderPipelineDescriptor ClusteringRasterPipeline::specialize(bool populate) const {
  render::RenderPipelineDescriptor d;
  d.label = populate ? "clustering populate pipeline" : "clustering count pipeline";
  d.layout = {populate ? populate_layout : count_layout};
  const render::ShaderDefs fragment_defs = one_flag(populate ? "POPULATE_PASS" : "COUNT_PASS");
  // Copied before VERTEX_SHADER is added, so the fragment stage sees just the pass flag while the
  // vertex stage sees both.
  render::ShaderDefs vertex_defs = fragment_defs;
  vertex_defs.push_back({"VERTEX_SHADER", render::ShaderDefValue::boolean(true)});
  d.vertex.stage.shader = shader;
  d.vertex.stage.entry_point = "vertex_main";
  d.vertex.stage.shader_defs = vertex_defs;
  gpu_core::VertexBufferLayout quad;
  // Two 4-byte floats per corner, tightly packed, as the quad's vertex buffer stores them.
  quad.array_stride = 8;
  quad.step_mode = gpu_core::VertexStepMode::Vertex;
  quad.attributes.push_back({static_cast<std::uint32_t>(fw::VertexFormat::Float32x2), 0, 0});
  d.vertex.buffers = {quad};
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = shader;
  fragment.stage.entry_point = "fragment_main";
  fragment.stage.shader_defs = fragment_defs;
  // Write mask 0 keeps colour out of the target; the fragment stage delivers its results through
  // storage buffers. The format must still equal that of the dummy texture, or the pipeline does
  // not fit the pass.
  fragment.targets = {gpu_core::ColorTargetState{.format = fw::TextureFormat::R8Unorm, .write_mask = 0, .blend = std::nullopt}};
  d.fragment = fragment;
  d.sample_count = 1;
  return d;
}

// Rounds both sides up to a multiple of 32: a 16x9 grid gives 32x32, a width of 33 gives 64. Grids
// that differ slightly thus share a size.
fw::UVec2 dummy_texture_size(fw::UVec3 grid) noexcept {
  return {(grid.x + 31u) / 32u * 32u, (grid.y + 31u) / 32u * 32u};
}

// Rounds up, so one object past a full workgroup adds another, and zero objects give zero
// workgroups.
std::uint32_t z_slicing_workgroups(std::uint32_t objects) noexcept {
  return (objects + Z_SLICE_WORKGROUP_SIZE - 1) / Z_SLICE_WORKGROUP_SIZE;
}

std::uint32_t local_allocation_workgroups(fw::UVec3 grid) noexcept {
  // Widening the first factor makes the whole product 64-bit. A grid of 2048x2048x1024 has 2^32
  // clusters, which 32-bit arithmetic would wrap to 0. The 16x9x24 grid gives 3456.
  const std::uint64_t clusters = std::uint64_t{grid.x} * grid.y * grid.z;
  return static_cast<std::uint32_t>((clusters + ALLOCATION_BLOCK_SIZE - 1) / ALLOCATION_BLOCK_SIZE);
}

}  // namespace kelvo::lit_renderer::gpu_clustering
