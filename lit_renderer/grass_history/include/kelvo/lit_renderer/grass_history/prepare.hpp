#pragma once
// prepare_grass_history: once a frame (PrepareResources), the grass
// sources' admission under the retention caps, this frame's own copy and
// prior-frame binding, the continuity decisions and the gather work, all
// submitted in one command buffer whose completion releases what it held.
//
// Every input that does not fit stops the program with a fixed message
// (listed with each check in prepare.cpp); only a source whose mesh, vertex
// or index slice is not prepared yet, or whose analytic producer is
// missing, is skipped (it counts in the receipt's missing_sources).
//
// The capacity wait blocks the render thread for at most 30 s, polling the
// device and sleeping 1 ms between polls.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/lit_renderer/grass_history/history_state.hpp"
#include "kelvo/lit_renderer/grass_history/sources.hpp"
#include "kelvo/lit_renderer/grass_history/switches.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render_passes/prepass/previous_view.hpp"

namespace kelvo::lit_renderer::grass_history {

// One grass producer that generates blades on the GPU.
struct AnalyticProducer {
  render::Buffer buffer;
  std::uint32_t blades = 0;
  std::array<float, 3> params{};  // base phase, bend, amplitude
};

// Render-world resource filled by an analytic producer.
struct AnalyticGrassProducers {
  std::uint32_t frame = 0;
  std::vector<std::pair<render::MeshId, AnalyticProducer>> producers;
  const AnalyticProducer* find(render::MeshId id) const;
};

// What the render world knows of a mesh; empty parts are not prepared yet.
struct GrassMeshLookup {
  const render::RenderMesh* mesh = nullptr;
  std::optional<render::SlabSlice> vertex;
  std::optional<render::SlabSlice> index;
};

// One render-world view with a motion-vector prepass.
struct HistoryViewInput {
  fw::Entity view;         // render world
  fw::Entity main_entity;  // its camera
  const render::ExtractedView* extracted = nullptr;
  std::string target = "None";
  std::optional<std::pair<std::uint32_t, std::uint32_t>> target_size;
  const render_passes::PreviousViewData* previous = nullptr;
};

// This frame's switches, read by the system (tests set them directly).
struct FrameSwitches {
  HistoryEncoding encoding = HistoryEncoding::Legacy;
  GatherMode gather = GatherMode::InterleavedCopy;
  bool capture_dir = false;
  fw::EnvValue fixture_control = fw::EnvValue::absent();  // read at the validity step
  // Admission receipts run only with the legacy encoding.
  bool write_receipts = true;
  static FrameSwitches from_environment();
};

struct PrepareInputs {
  const render::RenderDevice& device;
  const render::RenderQueue& queue;
  const ExtractedHistory& extracted;
  std::function<GrassMeshLookup(render::MeshId)> meshes;
  std::span<const HistoryViewInput> views;
  const AnalyticGrassProducers* producers = nullptr;
  FrameSwitches switches;
};

// The frame's work with the committed history on (step 1's switch is the
// caller's). `switches` of the inputs are used as given.
void prepare_grass_history_frame(HistoryState& state, const PrepareInputs& inputs);

// The render-world systems (switch, environment and world lookups).
void prepare_grass_history(fw::World& render);
void retain_grass_draw_binding(fw::World& render);

}  // namespace kelvo::lit_renderer::grass_history
