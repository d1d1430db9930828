// 10,000 items through the mesh commands (the mesh bind group looked up and
// set, then the mesh's buffers and draw) against the same calls issued
// straight on the tracked pass, in the same run, on the software device.
// Goal: within 1.3x of the straight calls.

#include <benchmark/benchmark.h>

#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

constexpr std::uint32_t ITEMS = 10000;
constexpr std::uint32_t MESHES = 100;

// Lays the meshes end to end in one buffer, 24 vertices each: mesh 3 holds vertices 72 to 96. With
// no index slice the draws are non-indexed, like those of the reference.
class Placement final : public MeshPlacement {
public:
  const render::Buffer* buffer = nullptr;
  std::optional<render::SlabSlice> vertex_slice(render::MeshId id) const override {
    // The index is read without a check, so ids must be made with from_index, as the fixture's
    // are.
    const std::uint32_t i = id.index()->index;
    return render::SlabSlice{buffer, i * 24, i * 24 + 24};
  }
  std::optional<render::SlabSlice> index_slice(render::MeshId) const override { return std::nullopt; }
  std::optional<render::SlabSlice> metadata_slice(render::MeshId) const override { return std::nullopt; }
  std::optional<render::MeshSlabs> slabs(render::MeshId) const override {
    // Slab 2 is the key under which the fixture stores its model-only bind group; the two numbers
    // must agree or the group lookup misses.
    return render::MeshSlabs{render::SlabId{1}, std::nullopt, render::SlabId{2}, std::nullopt};
  }
};

// Members are initialised in the order declared, and later ones use earlier ones: the device needs
// the gpu, the view its target and the group its layout. Keep that order.
struct Fixture {
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::Texture target = device.create_texture(target_descriptor());
  render::TextureView view = render::create_view(target);
  render::BindGroupLayout layout = render::BindGroupLayout::wrap(gpu.pair.first.create_bind_group_layout({"empty", {}}));
  render::BindGroup group = device.create_bind_group({"mesh", &layout.object, {}});
  render::Buffer slab = device.create_buffer({"slab", 1 << 20, gpu_core::buffer_usage::VERTEX, false});
  Placement placement;
  MeshBindGroups groups{MeshBindGroupSet::for_mode(true)};
  RenderMeshInstances instances = RenderMeshInstances::cpu();
  render::RenderAssets<render::RenderMesh> meshes;

  Fixture() {
    // Points into this same object, so a fixture must stay where it was built; a copy or a move
    // would leave the pointer on the old slab.
    placement.buffer = &slab;
    std::get<MeshBindGroupSet>(groups.sets).model_only.emplace(2, group);
    for (std::uint32_t m = 0; m < MESHES; ++m) meshes.assets[render::MeshId::from_index(m, 0)] = render::RenderMesh{};
    for (std::uint32_t i = 0; i < ITEMS; ++i) {
      CpuMeshInstance inst;
      // Meshes repeat in turn, 100 items to each, so neighbouring items always differ in mesh:
      // item 99 uses mesh 99 and item 100 mesh 0.
      inst.shared.mesh_asset_id = render::MeshId::from_index(i % MESHES, 0);
      (*instances.cpu_map())[fw::Entity::from_raw(i, 1)] = inst;
    }
  }
  static gpu_api::TextureDescriptor target_descriptor() {
    gpu_api::TextureDescriptor t;
    t.label = "target";
    t.size = {4, 4, 1};
    t.usage = gpu_core::texture_usage::RENDER_ATTACHMENT;
    return t;
  }
  // The attachment refers to the fixture's own view, so the fixture has to outlive the pass.
  render::TrackedRenderPass begin(gpu_api::CommandEncoder& encoder) {
    gpu_api::RenderPassColorAttachment color;
    color.view = &view.object;
    gpu_api::RenderPassDescriptor d;
    d.label = "bench";
    d.color_attachments.push_back(color);
    return render::TrackedRenderPass(device, encoder.begin_render_pass(d));
  }
};

void BM_MeshCommands_10000_items(benchmark::State& state) {
  Fixture f;
  MeshBindGroupInputs bind;
  bind.groups = &f.groups;
  bind.instances = &f.instances;
  bind.placement = &f.placement;
  DrawMeshInputs draw;
  draw.meshes = &f.meshes;
  draw.instances = &f.instances;
  draw.placement = &f.placement;
  const fw::TypeId phase = fw::TypeId::of<Fixture>();
  for (auto _ : state) {
    // Encoder and pass are made inside the timed loop in both benchmarks. Each round thus starts
    // with an empty recording, and the set-up cost falls on both sides of the comparison.
    auto encoder = f.gpu.pair.first.create_command_encoder("bench");
    render::TrackedRenderPass pass = f.begin(encoder);
    for (std::uint32_t i = 0; i < ITEMS; ++i) {
      // Must rebuild the entity exactly as the fixture keyed it, generation 1 included, or the
      // instance lookup misses and no draw is measured.
      const fw::Entity e = fw::Entity::from_raw(i, 1);
      (void)set_mesh_bind_group(bind, phase, e, render::ExtraDrawIndex::none(), false, pass);
      (void)draw_mesh(draw, phase, e, i, i + 1, render::ExtraDrawIndex::none(), false, pass);
    }
    benchmark::DoNotOptimize(pass.pass().recorded_commands().size());
  }
  // Counts items instead of rounds, so both benchmarks report a rate per mesh item that can be
  // compared directly.
  state.SetItemsProcessed(state.iterations() * ITEMS);
}
BENCHMARK(BM_MeshCommands_10000_items);

void BM_StraightPassCalls_reference(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto encoder = f.gpu.pair.first.create_command_encoder("bench");
    render::TrackedRenderPass pass = f.begin(encoder);
    for (std::uint32_t i = 0; i < ITEMS; ++i) {
      // Works out the range that Placement would return: item 250 is mesh 50, vertices 1200 to
      // 1224, drawn as instance 250 alone.
      const std::uint32_t m = i % MESHES;
      // Group and vertex buffer are set again for each item although they never change, to mirror
      // the per-item calls of the mesh commands. Hoisting them out of the loop would make the
      // reference cheaper and the ratio meaningless.
      pass.set_bind_group(2, f.group);
      pass.set_vertex_buffer(0, render::RenderBufferSlice::whole(f.slab));
      pass.draw(m * 24, m * 24 + 24, i, i + 1);
    }
    benchmark::DoNotOptimize(pass.pass().recorded_commands().size());
  }
  state.SetItemsProcessed(state.iterations() * ITEMS);
}
BENCHMARK(BM_StraightPassCalls_reference);

}  // namespace
}  // namespace kelvo::lit_renderer
