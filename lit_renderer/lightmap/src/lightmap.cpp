/*
 * Keeps the slot table in step with the Lightmap components that changed or went away in the main
 * world. Each extraction gathers those changes, gives slots back or allocates them, and then swaps
 * fallback images for prepared ones. A slab's free_slot_mask and its bit in slabs_with_space must
 * agree, and pending_lightmaps may name only slots that still await an image. The sync system
 * needs the store that the startup system inserts.
 */
#include "kelvo/lit_renderer/lightmap/lightmap.hpp"

#include <bit>

#include "fw/app/app.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/lit_renderer/lightmap/binding_arrays.hpp"
#include "kelvo/render/core/render_plugin.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::lightmap";

LightmapSlot free_slot(const render::FallbackImage& fallback) { return LightmapSlot{fallback.d2, std::nullopt}; }

// Grows the bits on demand, with new ones cleared, so a slab that was just added can be marked
// straight away.
void set_space(std::vector<bool>& bits, std::uint32_t slab, bool value) {
  if (bits.size() <= slab) bits.resize(std::size_t{slab} + 1, false);
  bits[slab] = value;
}

// Turns a bad index into a fatal error with both numbers in it, before the vectors are touched.
LightmapSlot& slot_at(RenderLightmaps& store, std::uint32_t slab, std::uint16_t slot) {
  if (slab >= store.slabs.size() || slot >= store.slabs[slab].slots.size())
    fw::fatal("lightmap slot (" + std::to_string(slab) + ", " + std::to_string(slot) + ") is outside the slabs");
  return store.slabs[slab].slots[slot];
}

// Compares all that the mesh depends on. The rectangle's floats are compared exactly, so the
// smallest edit counts as a change.
bool same_lightmap(const LightmapAllocation& held, const Lightmap& now) {
  return held.image == now.image.id() && held.uv_rect == now.uv_rect && held.bicubic_sampling == now.bicubic_sampling;
}

void release_entity(RenderLightmaps& store, const render::FallbackImage& fallback, fw::Entity e) {
  auto it = store.entity_lightmaps.find(e);
  if (it == store.entity_lightmaps.end()) return;
  // Copied because erasing the entry destroys what `it` points to, and the slab and slot are still
  // needed.
  const LightmapAllocation held = it->second;
  store.entity_lightmaps.erase(it);
  store.release(fallback, held.slab, held.slot);
  // Does nothing if the image was already resolved. If it was not, leaving the pair behind would
  // make the next resolve find a slot that awaits nothing.
  store.pending_lightmaps.erase({held.slab, held.slot});
}

}  // namespace

std::pair<std::vector<const render::TextureView*>, std::vector<const render::Sampler*>> LightmapSlab::binding_arrays()
    const {
  std::pair<std::vector<const render::TextureView*>, std::vector<const render::Sampler*>> out;
  out.first.reserve(slots.size());
  out.second.reserve(slots.size());
  for (const LightmapSlot& s : slots) {
    // The pointers reach into the slots, so they must not outlive the slab.
    out.first.push_back(&s.gpu_image.texture_view);
    out.second.push_back(&s.gpu_image.sampler);
  }
  return out;
}

std::pair<std::uint32_t, std::uint16_t> RenderLightmaps::allocate(const render::FallbackImage& fallback,
                                                                  fw::AssetId<fw::Image> asset) {
  std::optional<std::uint32_t> slab;
  for (std::size_t i = 0; i < slabs_with_space.size(); ++i) {
    if (slabs_with_space[i]) {
      slab = static_cast<std::uint32_t>(i);
      break;
    }
  }
  if (!slab) {
    if (slabs.size() >= std::size_t{0xFFFFFFFFu}) fw::fatal("no lightmap slab index left");
    slab = static_cast<std::uint32_t>(slabs.size());
    const std::size_t count = binding_arrays_supported ? LIGHTMAP_SLOTS_PER_SLAB : 1;
    LightmapSlab fresh;
    fresh.slots.assign(count, free_slot(fallback));
    // Sets one bit for each slot: four slots give 0b1111, a single slot gives 0b1.
    fresh.free_slot_mask = (1u << count) - 1u;
    slabs.push_back(std::move(fresh));
    set_space(slabs_with_space, *slab, true);
  }
  // Taken only now, since adding a slab above can move the vector's elements.
  LightmapSlab& s = slabs[*slab];
  // Guards the next line: with no bit set, countr_zero would give 32, which is no slot. It is
  // reached only if slabs_with_space disagrees with the mask.
  if (s.free_slot_mask == 0) fw::fatal(FULL_LIGHTMAP_SLAB);
  // The lowest set bit is the lowest free slot: a mask of 0b1010 gives slot 1 and leaves 0b1000.
  const auto slot = static_cast<std::uint16_t>(std::countr_zero(s.free_slot_mask));
  s.free_slot_mask &= ~(1u << slot);
  s.slots[slot].asset = asset;
  if (s.free_slot_mask == 0) set_space(slabs_with_space, *slab, false);
  return {*slab, slot};
}

void RenderLightmaps::release(const render::FallbackImage& fallback, std::uint32_t slab, std::uint16_t slot) {
  // Overwriting the whole slot drops its image and the awaited id together. The pending set is
  // left to the caller.
  slot_at(*this, slab, slot) = free_slot(fallback);
  slabs[slab].free_slot_mask |= 1u << slot;
  set_space(slabs_with_space, slab, true);
}

const LightmapAllocation* RenderLightmaps::get(fw::Entity main) const {
  auto it = entity_lightmaps.find(main);
  return it == entity_lightmaps.end() ? nullptr : &it->second;
}

void resolve_pending_lightmaps(RenderLightmaps& store, const render::RenderAssets<render::GpuImage>* images) {
  for (auto it = store.pending_lightmaps.begin(); it != store.pending_lightmaps.end();) {
    LightmapSlot& slot = slot_at(store, it->first, it->second);
    if (!slot.asset) {
      FW_ERROR(LOG_TARGET, "{}", STALE_PENDING_LIGHTMAP);
      it = store.pending_lightmaps.erase(it);
      continue;
    }
    // Without an image table nothing counts as prepared, so the slots that await an image simply
    // stay pending.
    const render::GpuImage* prepared = images ? images->get(*slot.asset) : nullptr;
    if (!prepared) {
      ++it;
      continue;
    }
    slot.gpu_image = *prepared;
    // Cleared together with the pending entry, because a pending slot without an awaited image is
    // reported as an error.
    slot.asset.reset();
    it = store.pending_lightmaps.erase(it);
  }
}

void sync_lightmap_store(RenderLightmaps& store, std::span<const ChangedLightmap> changed,
                         std::span<const fw::Entity> removed, const render::RenderAssets<render::GpuImage>* images,
                         const render::FallbackImage& fallback) {
  // 1. New allocations; a holder whose lightmap changed gives its slot back
  //    first and is allocated like a newcomer.
  for (const ChangedLightmap& c : changed) {
    // A holder with the same lightmap was listed only for its visibility and keeps its slot.
    // Otherwise the slot is freed before the allocation below, which may hand the same one back:
    // an entity alone in slot (0, 0) gets (0, 0) again.
    if (const LightmapAllocation* held = store.get(c.entity)) {
      if (same_lightmap(*held, *c.lightmap)) continue;
      release_entity(store, fallback, c.entity);
    }
    // Placed after the release, so a hidden entity whose lightmap changed loses its old slot and
    // waits without one.
    if (!c.visible) continue;
    const auto [slab, slot] = store.allocate(fallback, c.lightmap->image.id());
    store.entity_lightmaps.insert_or_assign(
        c.entity, LightmapAllocation{c.lightmap->uv_rect, slab, slot, c.lightmap->bicubic_sampling, c.lightmap->image.id()});
    store.pending_lightmaps.insert({slab, slot});
  }
  // 2. Releases of entities that lost their Lightmap (and did not get one
  //    back within the frame).
  for (const fw::Entity e : removed) {
    // An entity whose Lightmap was removed and added again appears in both lists. The first pass
    // has already settled its slot, and releasing it here would take that away.
    bool back = false;
    for (const ChangedLightmap& c : changed) back = back || c.entity == e;
    if (back) continue;
    release_entity(store, fallback, e);
  }
  // 3.
  resolve_pending_lightmaps(store, images);
}

LightmapCounts lightmap_counts(const RenderLightmaps& store) {
  return {store.slabs.size(), store.entity_lightmaps.size(), store.pending_lightmaps.size()};
}

namespace {

using ChangedLightmapQuery =
    fw::Query<std::tuple<fw::Entity, const fw::ViewVisibility&, const Lightmap&>,
              fw::Or<fw::Changed<fw::ViewVisibility>, fw::Changed<Lightmap>>>;

void sync_lightmaps(fw::ResMut<RenderLightmaps> render_lightmaps, fw::Extract<ChangedLightmapQuery> changed,
                    fw::Extract<fw::RemovedComponents<Lightmap>> removed,
                    fw::Option<fw::Res<render::RenderAssets<render::GpuImage>>> images,
                    fw::Res<render::FallbackImage> fallback) {
  std::vector<ChangedLightmap> list;
  // The pointers lead to the main world's components, so the list is used only within this call.
  for (auto [entity, visibility, lightmap] : *changed) list.push_back({entity, visibility.get(), &lightmap});
  const std::vector<fw::Entity> gone = (*removed).read();
  sync_lightmap_store(render_lightmaps.write(), list, gone, images ? &**images : nullptr, *fallback);
}

}  // namespace

void LightmapPlugin::build(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  sub->add_systems(render::RenderStartup{},
                   fw::system("volmar_pbr::lightmap::create_lightmap_store", [](fw::World& w) {
                     // Support is decided once, when the store is made, so every slab in it has
                     // the same number of slots.
                     w.insert_resource(RenderLightmaps{texture_binding_arrays_supported(w.resource<render::RenderDevice>())});
                   }));
  sub->add_systems(fw::ExtractSchedule{},
                   fw::SystemConfigs(fw::system("volmar_pbr::lightmap::sync_lightmaps", &sync_lightmaps))
                       .in_set(LightmapSystems{}));
}

}  // namespace kelvo::lit_renderer
