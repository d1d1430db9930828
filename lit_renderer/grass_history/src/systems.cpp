// The grass history's render-world systems: the world look-ups around
// prepare_grass_history_frame and the draw-time retention.

#include "fw/core/fatal.hpp"
#include "fw/core/text.hpp"
#include "fw/ecs/query.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/lit_renderer/grass_history/prepare.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer::grass_history {

// Collects what the frame preparation needs from the render world and hands it over in one
// PrepareInputs. With the committed history switched off it returns before it creates any
// resource.
void prepare_grass_history(fw::World& render) {
  if (!committed_history_enabled()) return;
  FrameSwitches switches = FrameSwitches::from_environment();
  // Both resources are created on the first enabled run, so the resource() and resource_mut()
  // calls at the end find them.
  if (!render.get_resource<HistoryState>()) render.insert_resource(HistoryState{});
  if (!render.get_resource<ExtractedHistory>()) render.insert_resource(ExtractedHistory{});
  const auto& device = fw::expect(render.get_resource<render::RenderDevice>(), "grass history needs the RenderDevice");
  const auto& queue = fw::expect(render.get_resource<render::RenderQueue>(), "grass history needs the RenderQueue");
  // Unlike the device and the queue, these two may be missing; the lookup below then leaves the
  // matching fields unset.
  const auto* meshes = render.get_resource<render::RenderAssets<render::RenderMesh>>();
  const auto* allocator = render.get_resource<render::MeshAllocator>();
  std::vector<HistoryViewInput> views;
  {
    using Data = std::tuple<fw::Entity, const render::ExtractedView&, const render::ExtractedCamera&,
                            const fw::MainEntity&, fw::Option<const render_passes::PreviousViewData&>>;
    using Filter = fw::With<render_passes::MotionVectorPrepass>;
    // Views without a motion vector prepass are filtered out; a view without previous view data is
    // kept.
    auto state = render.query<Data, Filter>();
    fw::Query<Data, Filter> q(render, state, {}, render.change_tick());
    for (auto [entity, view, camera, main, previous] : q) {
      HistoryViewInput v;
      v.view = entity;
      v.main_entity = main.entity;
      // This and v.previous are addresses of components in the world, so those components must
      // stay in place until prepare_grass_history_frame returns.
      v.extracted = &view;
      v.target = camera.target ? "Some(" + fw::debug(*camera.target) + ")" : std::string("None");
      if (camera.physical_target_size)
        v.target_size = std::pair{camera.physical_target_size->x, camera.physical_target_size->y};
      v.previous = previous ? &*previous : nullptr;
      views.push_back(v);
    }
  }
  // Captures locals by reference, so it may be called only while this function runs.
  const auto lookup = [&](render::MeshId id) {
    GrassMeshLookup found;
    found.mesh = meshes ? meshes->get(id) : nullptr;
    if (allocator) {
      found.vertex = allocator->mesh_vertex_slice(id);
      found.index = allocator->mesh_index_slice(id);
    }
    return found;
  };
  // Moves switches away; it must not be read after this.
  const PrepareInputs inputs{device, queue, render.resource<ExtractedHistory>(), lookup, views,
                             render.get_resource<AnalyticGrassProducers>(), std::move(switches)};
  prepare_grass_history_frame(render.resource_mut<HistoryState>().write(), inputs);
}

void retain_grass_draw_binding(fw::World& render) {
  if (!committed_history_enabled()) return;
  const auto& queue = fw::expect(render.get_resource<render::RenderQueue>(), "grass history needs the RenderQueue");
  // Looked up first so that a draw without a prepared frame stops with this message; the pointer
  // itself is used for nothing else.
  auto* state = render.get_resource<HistoryState>();
  if (state == nullptr) fw::fatal("grass draw history has no prepared snapshot");
  retain_grass_draw_binding_with(render.resource_mut<HistoryState>().write(), queue, true);
}

}  // namespace kelvo::lit_renderer::grass_history
