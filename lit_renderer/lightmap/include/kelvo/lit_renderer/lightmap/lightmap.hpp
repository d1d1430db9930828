#pragma once
// Baked lightmaps: a mesh entity's Lightmap (image, rectangle, sampling)
// gets a slot in a small group of textures, a slab, that one mesh bind group
// exposes to the lit shaders.
//
// Slabs hold LIGHTMAP_SLOTS_PER_SLAB (4) slots where the device has texture
// binding arrays, else 1 (every lightmapped mesh then has a slab, and a mesh
// bind group, of its own). Allocation is first-fit: the lowest slab with a
// free slot, in it the lowest free slot. A slot shows the fallback 2D image
// until its image is prepared; then the prepared image is shared into it.
// Slabs are never removed; emptied ones are reused first.
//
// An entity that already holds a slot and changes its image, rectangle or
// sampling gives the slot back and is allocated again, so the mesh samples
// the new lightmap (keeping the old slot would keep the old image bound).
// An entity that becomes invisible keeps its slot; one that is not visible
// when its Lightmap appears gets a slot the first frame its visibility or
// Lightmap changes while visible.
//
// Threads: sync_lightmaps runs during extraction with the store to itself;
// consumers read the store later in the frame.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fw/app/plugin.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::size_t LIGHTMAP_SLOTS_PER_SLAB = 4;
inline constexpr const char* FULL_LIGHTMAP_SLAB = "Attempting to allocate on a full lightmap slab";
inline constexpr const char* STALE_PENDING_LIGHTMAP =
    "Allocated lightmap should have been removed from `pending_lightmaps` by now";

// Main-world component.
struct Lightmap {
  fw::Handle<fw::Image> image;
  std::array<float, 4> uv_rect{0.0f, 0.0f, 1.0f, 1.0f};  // min x, min y, max x, max y in 0..1
  bool bicubic_sampling = false;
};

struct LightmapSlot {
  render::GpuImage gpu_image;             // the fallback 2D image until the real one is prepared
  std::optional<fw::AssetId<fw::Image>> asset;  // awaited image; none when free or resolved
};

struct LightmapSlab {
  std::vector<LightmapSlot> slots;
  std::uint32_t free_slot_mask = 0;  // bit i set: slot i free

  // Each slot's view and sampler, in slot order.
  std::pair<std::vector<const render::TextureView*>, std::vector<const render::Sampler*>> binding_arrays() const;
};

struct LightmapAllocation {
  std::array<float, 4> uv_rect{};
  std::uint32_t slab = 0;
  std::uint16_t slot = 0;
  bool bicubic_sampling = false;
  // The image the slot was allocated for: a changed image re-allocates.
  fw::AssetId<fw::Image> image;
};

struct PendingLightmapHash {
  std::size_t operator()(const std::pair<std::uint32_t, std::uint16_t>& p) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{p.first} << 16) | p.second);
  }
};

// Render-world resource.
struct RenderLightmaps {
  std::vector<LightmapSlab> slabs;
  std::unordered_map<fw::Entity, LightmapAllocation> entity_lightmaps;
  std::vector<bool> slabs_with_space;  // bit i: slab i has a free slot
  std::unordered_set<std::pair<std::uint32_t, std::uint16_t>, PendingLightmapHash> pending_lightmaps;
  bool binding_arrays_supported = false;

  explicit RenderLightmaps(bool binding_arrays = false) : binding_arrays_supported(binding_arrays) {}

  // A free slot for `asset` (first fit; a new slab when every slab is
  // full). The slot keeps the fallback image until it is resolved.
  std::pair<std::uint32_t, std::uint16_t> allocate(const render::FallbackImage& fallback,
                                                   fw::AssetId<fw::Image> asset);
  // Frees the slot: the fallback image again, no asset.
  void release(const render::FallbackImage& fallback, std::uint32_t slab, std::uint16_t slot);
  // The entity's slot, if it holds one.
  const LightmapAllocation* get(fw::Entity main) const;
};

// One entity of this frame's changed-lightmap query (visibility or
// Lightmap changed).
struct ChangedLightmap {
  fw::Entity entity;
  bool visible = false;
  const Lightmap* lightmap = nullptr;
};

// New allocations (re-allocations on a change), releases of the removed
// entities not among `changed`, then resolve_pending_lightmaps.
void sync_lightmap_store(RenderLightmaps& store, std::span<const ChangedLightmap> changed,
                         std::span<const fw::Entity> removed, const render::RenderAssets<render::GpuImage>* images,
                         const render::FallbackImage& fallback);

// Every pending slot whose image is prepared gets a share of it and leaves
// the set; a pending slot awaiting nothing is logged and dropped; the rest
// wait for a later frame. Work is proportional to the pending slots.
void resolve_pending_lightmaps(RenderLightmaps& store, const render::RenderAssets<render::GpuImage>* images);

// Set of sync_lightmaps in ExtractSchedule; mesh extraction runs before it.
struct LightmapSystems {};

// Adds create_lightmap_store (RenderStartup) and sync_lightmaps
// (ExtractSchedule, set LightmapSystems); nothing without a render sub-app.
class LightmapPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::lightmap::LightmapPlugin"; }
};

// Counts for the run summary.
struct LightmapCounts {
  std::size_t slabs = 0;
  std::size_t entities = 0;
  std::size_t pending = 0;
};
LightmapCounts lightmap_counts(const RenderLightmaps& store);

}  // namespace kelvo::lit_renderer
