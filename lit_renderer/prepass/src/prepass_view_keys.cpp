/*
 * Works out, for each extracted view, the pipeline key bits set by its prepass components and
 * sample count. The keys are kept between calls, and only views whose key is new or different are
 * marked in DirtySpecializations for wiping.
 */
#include "kelvo/lit_renderer/prepass/prepass_view_keys.hpp"

#include <bit>

#include "fw/ecs/query.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {

using K = MeshPipelineKey;

MeshPipelineKey prepass_view_key(std::uint32_t msaa_samples, bool depth, bool normal, bool motion_vectors) {
  std::uint64_t bits = 0;
  if (depth) bits |= K::DEPTH_PREPASS;
  if (normal) bits |= K::NORMAL_PREPASS;
  if (motion_vectors) bits |= K::MOTION_VECTOR_PREPASS;
  // The field stores the base-two exponent of the sample count: 4 samples give 2, and 1 gives 0.
  // Zero is read as 1, since counting the trailing zeros of 0 would give 32. The count must be a
  // power of two; 6 would be stored as 1, the same as 2.
  const auto exponent = static_cast<unsigned>(std::countr_zero(msaa_samples == 0 ? 1u : msaa_samples));
  return K{bits}.with_field(K::MSAA_SHIFT, K::MSAA_MASK, exponent);
}

std::vector<render::RetainedViewEntity> update_prepass_view_key_cache(
    PrepassViewKeyCache& cache, std::span<const std::pair<render::RetainedViewEntity, MeshPipelineKey>> views) {
  std::vector<render::RetainedViewEntity> changed;
  for (const auto& [view, key] : views) {
    auto it = cache.keys.find(view);
    // A view listed twice with the same key is reported once at most, because the first pass has
    // already stored it.
    if (it != cache.keys.end() && it->second == key) continue;
    cache.keys.insert_or_assign(view, key);
    changed.push_back(view);
  }
  return changed;
}

void update_prepass_view_keys(fw::World& render) {
  using Data = std::tuple<const render::ExtractedView&, fw::Option<const render::Msaa&>,
                          fw::Has<render_passes::DepthPrepass>, fw::Has<render_passes::NormalPrepass>,
                          fw::Has<render_passes::MotionVectorPrepass>>;
  std::vector<std::pair<render::RetainedViewEntity, MeshPipelineKey>> views;
  {
    // The keys are gathered in a scope of their own, so the query has ended before resources are
    // inserted or written.
    auto state = render.query<Data>();
    fw::Query<Data> query(render, state, {}, render.change_tick());
    for (auto [view, msaa, depth, normal, motion] : query) {
      // A view without an Msaa component counts as Off.
      const auto samples = static_cast<std::uint32_t>(msaa ? *msaa : render::Msaa::Off);
      views.emplace_back(view.retained_view_entity, prepass_view_key(samples, depth, normal, motion));
    }
  }
  if (!render.contains_resource<PrepassViewKeyCache>()) render.insert_resource(PrepassViewKeyCache{});
  const auto changed = update_prepass_view_key_cache(render.resource_mut<PrepassViewKeyCache>().write(), views);
  if (changed.empty()) return;
  auto dirty = render.get_resource_mut<render::DirtySpecializations>();
  if (!dirty) return;
  for (const auto& view : changed) dirty->write().views_to_wipe.insert(view);
}

}  // namespace kelvo::lit_renderer
