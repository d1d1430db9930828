#pragma once
// A device on this run's back end (software, or Vulkan under
// KELVO_GPU_TEST_BACKEND=vulkan) with grass meshes placed by the mesh
// allocator, one motion-vector view and a HistoryState, so a test drives
// prepare_grass_history_frame frame by frame and reads the buffers back.
//
// On the software back end copies run and callbacks fire on poll but
// compute passes are only recorded; on Vulkan the gathers execute.

#include <gtest/gtest.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "grass_meshes.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/gpu_core/testing/test_backend.hpp"
#include "kelvo/lit_renderer/grass_history/prepare.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"

namespace kelvo::lit_renderer::grass_history::testing {

inline bool gpu_executes() { return gpu_core::testing::vulkan_requested() && !gpu_core::testing::vulkan_missing(); }

struct HistoryGpu {
  gpu_api::Instance instance;
  gpu_api::Adapter adapter;
  std::pair<gpu_api::Device, gpu_api::Queue> pair;
  render::RenderDevice device;
  render::RenderQueue queue;

  explicit HistoryGpu(std::shared_ptr<gpu_core::Core> core = gpu_core::testing::make_test_core())
      : instance(gpu_api::Instance::from_core(std::move(core))),
        adapter(std::move(*instance.request_adapter({}).poll())),
        pair(std::move(*adapter
                            .request_device(gpu_core::DeviceDescriptor{"grass history test device", adapter.features(),
                                                                       adapter.limits()})
                            .poll())),
        device{pair.first},
        queue{pair.second} {}

  // Runs pending writes and waits for all submitted work (callbacks fire).
  void wait() {
    (void)queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
  std::vector<std::uint32_t> words(const render::Buffer& b) {
    wait();
    const std::vector<std::byte> bytes = instance.core().debug_read_buffer(b.object.id());
    std::vector<std::uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
};

inline fw::Mat4 test_projection(float scale_y = 1.5f, float near = 0.1f) {
  fw::Mat4 m = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 1.5f, near);
  m.y_axis.y = scale_y;
  return m;
}

// Grass sources on one view. Meshes are placed once, at the first frame.
struct HistoryScene {
  HistoryGpu gpu;
  render::MeshAllocator allocator{true, gpu_core::buffer_usage::STORAGE};
  render::MeshAllocatorSettings settings;
  render::MeshLayouts layouts;
  std::vector<std::pair<render::MeshId, fw::Mesh>> pending;
  std::unordered_map<render::MeshId, render::RenderMesh> meshes;
  std::unordered_map<render::MeshId, fw::Mesh> cpu_meshes;
  HistoryState state;
  ExtractedHistory extracted;
  render::ExtractedView view;
  render_passes::PreviousViewData previous{};
  bool has_previous = false;
  fw::Entity view_entity = fw::Entity::from_raw(900, 0);
  fw::Entity camera = fw::Entity::from_raw(901, 0);
  FrameSwitches switches;
  const AnalyticGrassProducers* producers = nullptr;

  HistoryScene() {
    view.clip_from_view = test_projection();
    view.world_from_view = fw::GlobalTransform::from_xyz(0.0f, 1.0f, 5.0f);
    view.viewport = render::ViewRect{0, 0, 64, 64};
    switches.write_receipts = false;
  }
  ~HistoryScene() {
    for (const auto& e : gpu_core::testing::take_validation_errors()) ADD_FAILURE() << "Vulkan validation error: " << e;
  }

  // A source in `slot` with `blades` blades (mesh id = slot).
  void add_source(std::uint32_t slot, std::uint32_t blades, fw::Mat4 world_from_local = fw::Mat4::IDENTITY) {
    const render::MeshId id(fw::AssetIndex{slot, 0});
    fw::Mesh mesh = blade_mesh(blades, static_cast<float>(slot));
    meshes.emplace(id, render::RenderMesh::prepare(mesh, *layouts.interned));
    extracted.sources.push_back(ExtractedGrassSource{fw::Entity::from_raw(slot, 0),
                                                     std::make_shared<const std::vector<std::uint32_t>>(*mesh.indices()->as_u32()),
                                                     0, slot, id, world_from_local});
    cpu_meshes.emplace(id, mesh);
    pending.emplace_back(id, std::move(mesh));
  }

  GrassMeshLookup lookup(render::MeshId id) const {
    GrassMeshLookup l;
    const auto it = meshes.find(id);
    l.mesh = it == meshes.end() ? nullptr : &it->second;
    l.vertex = allocator.mesh_vertex_slice(id);
    l.index = allocator.mesh_index_slice(id);
    return l;
  }

  fw::Mat4 current_clip() const { return view_clip_from_world(view.world_from_view.to_matrix(), view.clip_from_view); }

  // One prepared frame with extraction counter `frame`; afterwards the view's
  // previous record is this frame's clip (as the prepass would hand it).
  const HistoryFrameReceipt& frame(std::uint32_t extraction_frame) {
    if (!pending.empty()) {
      allocator.allocate_meshes(pending, settings, gpu.device, gpu.queue, layouts);
      pending.clear();
    }
    extracted.frame = extraction_frame;
    HistoryViewInput input;
    input.view = view_entity;
    input.main_entity = camera;
    input.extracted = &view;
    input.previous = has_previous ? &previous : nullptr;
    const HistoryViewInput views[] = {input};
    const PrepareInputs in{gpu.device, gpu.queue, extracted, [this](render::MeshId id) { return lookup(id); }, views,
                           producers, switches};
    prepare_grass_history_frame(state, in);
    previous.clip_from_world = current_clip();
    has_previous = true;
    return state.receipts.back();
  }

  // The header words of the newest binding.
  std::vector<std::uint32_t> binding_words() { return gpu.words(*state.binding); }
  std::vector<std::uint32_t> own_copy_words() { return gpu.words(state.stored->snapshot_buffer); }

  // The legacy own copy the gathers should leave for the current sources.
  std::vector<std::uint32_t> reference_own_copy() const {
    std::vector<std::uint32_t> out(LEGACY_SNAPSHOT_BYTES / 4, 0);
    for (const ExtractedGrassSource& s : extracted.sources) {
      const fw::Mesh& m = cpu_meshes.at(s.mesh);
      const std::span<const std::byte> p = m.attribute(fw::mesh_attributes::POSITION)->bytes();
      for (std::size_t v = 0; v < p.size() / 12; ++v) {
        const std::size_t o = legacy_slot_word(s.slot - 1) + v * 4;
        std::memcpy(&out[o], p.data() + v * 12, 12);
        out[o + 3] = ONE_BITS;
      }
    }
    return out;
  }
};

// Word `w` of slot descriptor `slot` (1-based).
inline std::uint32_t slot_word(const std::vector<std::uint32_t>& header, std::uint32_t slot, std::uint32_t w) {
  return header[16 + 8 * (slot - 1) + w];
}

}  // namespace kelvo::lit_renderer::grass_history::testing
