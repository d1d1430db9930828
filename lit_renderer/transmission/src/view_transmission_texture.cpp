/*
 * Chooses the views that need a copy of their main texture and attaches a texture and sampler to
 * each for the transmissive pass. One run walks the views, takes one cached texture per distinct
 * target, format and size, and inserts the components after the walk. The number of distinct
 * textures is published through TransmissionCounts.
 */
#include "kelvo/lit_renderer/transmission/view_transmission_texture.hpp"

#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "fw/ecs/query.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/transmission/main_transmissive_pass_3d.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"

namespace kelvo::lit_renderer {

namespace {

// False both when the render world lacks the resource and when the resource has no entry for the
// view.
template <class Map>
bool has_phase(const fw::World& render, const render::RetainedViewEntity& view) {
  const Map* m = render.get_resource<Map>();
  return m && m->phases.contains(view);
}

// What views may share one copy: the target, and the format and size the
// copy is made to. Targets compare through their own order; a view without
// a target sorts first.
struct CopyKey {
  std::optional<fw::NormalizedRenderTarget> target;
  gpu_core::TextureFormat format;
  std::uint32_t width, height;
  friend bool operator<(const CopyKey& a, const CopyKey& b) {
    if (a.target != b.target) {
      // Reached when the targets differ, so at most one is empty, and the empty one is less: none
      // against a window gives true, a window against none gives false. Two empty targets are
      // equal and go on to the format and size.
      if (!a.target || !b.target) return !a.target;
      return *a.target < *b.target;
    }
    return std::tie(a.format, a.width, a.height) < std::tie(b.format, b.width, b.height);
  }
};

}  // namespace

gpu_api::TextureDescriptor view_transmission_texture_descriptor(fw::UVec2 physical_size, gpu_core::TextureFormat format) {
  gpu_api::TextureDescriptor d;
  d.label = VIEW_TRANSMISSION_TEXTURE_LABEL;
  d.size = {physical_size.x, physical_size.y, 1};
  d.mip_level_count = 1;
  d.sample_count = 1;
  d.dimension = gpu_core::TextureDimension::D2;
  d.format = format;
  // COPY_DST lets the pass copy the main texture in, and TEXTURE_BINDING lets the items sample it.
  d.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST;
  return d;
}

gpu_api::SamplerDescriptor view_transmission_sampler_descriptor() {
  gpu_api::SamplerDescriptor d;
  d.label = VIEW_TRANSMISSION_SAMPLER_LABEL;
  d.mag_filter = d.min_filter = fw::FilterMode::Linear;
  return d;
}

void prepare_view_transmission_textures(fw::World& render) {
  const auto* device = render.get_resource<render::RenderDevice>();
  if (!device || !render.contains_resource<render::TextureCache>()) return;
  using namespace render_passes;
  using Views = std::tuple<fw::Entity, const render::ExtractedCamera&, const ScreenSpaceTransmission&,
                           const render::ExtractedView&>;
  auto state = render.query<Views>();
  fw::Query<Views> views(render, state, {}, render.change_tick());
  const auto* transmissive = render.get_resource<render::ViewSortedRenderPhases<Transmissive3d>>();
  auto& cache = render.resource_mut<render::TextureCache>().bypass_change_detection();
  std::map<CopyKey, render::CachedTexture> copies;  // this run only
  // Components are inserted after the loop, so the world's storage does not change while the query
  // is iterating over it.
  std::vector<std::pair<fw::Entity, ViewTransmissionTexture>> made;
  for (auto [entity, camera, transmission, view] : views) {
    const render::RetainedViewEntity& key = view.retained_view_entity;
    if (!has_phase<render::ViewBinnedRenderPhases<Opaque3d>>(render, key) ||
        !has_phase<render::ViewBinnedRenderPhases<AlphaMask3d>>(render, key) ||
        !has_phase<render::ViewSortedRenderPhases<Transparent3d>>(render, key))
      continue;
    const render::SortedRenderPhase<Transmissive3d>* phase = nullptr;
    if (transmissive) {
      const auto it = transmissive->phases.find(key);
      if (it != transmissive->phases.end()) phase = &it->second;
    }
    // A view qualifies with a known target size, at least one step and at least one queued item.
    // With zero steps the pass makes no copy and needs no texture.
    if (!phase || !camera.physical_target_size || transmission.steps == 0 || phase->size() == 0) continue;
    const fw::UVec2 size = *camera.physical_target_size;
    const CopyKey copy_key{camera.target, view.main_texture_format, size.x, size.y};
    auto it = copies.find(copy_key);
    // The first view with a key fetches the texture and later ones reuse it. Two views on one
    // window with equal size and format share one; if their formats differ they get two.
    if (it == copies.end())
      it = copies.emplace(copy_key, cache.get(*device, view_transmission_texture_descriptor(size, view.main_texture_format)))
               .first;
    made.emplace_back(entity, ViewTransmissionTexture{it->second, device->create_sampler(view_transmission_sampler_descriptor())});
  }
  // Counts distinct textures, not views, and stores 0 when no view qualified.
  if (const auto* counts = render.get_resource<TransmissionCounts>()) counts->copies->store(copies.size());
  for (auto& [entity, texture] : made) render.insert(entity, std::move(texture));
}

}  // namespace kelvo::lit_renderer
