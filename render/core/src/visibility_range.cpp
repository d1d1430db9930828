/*
 * Gives each distinct visibility range a slot in a GPU buffer and remembers which slot each
 * main-world entity uses. Extraction rebuilds the entity map when a range was changed or removed,
 * and a new distinct range marks the buffer dirty. The write step uploads a dirty buffer and
 * records whether the device limits it to a fixed number of uniform entries. Lookups then apply
 * that limit to the slot they return. Slots are kept from one rebuild to the next, so a known
 * range keeps its index.
 */
#include "kelvo/render/core/visibility_range.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "fw/core/hash.hpp"
#include "fw/core/log.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render {

namespace {

constexpr const char* TARGET = "volmar_render::view::visibility::range";

// Makes floats that should count as the same range value share one bit pattern, since keys hold
// and hash bits. Every NaN becomes the same quiet NaN, and -0, whose bits are 0x80000000, becomes
// 0.
std::uint32_t canonical_bits(float v) {
  if (std::isnan(v)) return std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
  if (v == 0.0f) return 0;  // -0 equals +0
  return std::bit_cast<std::uint32_t>(v);
}

}  // namespace

// The use_aabb flag is part of the key, so two ranges with equal distances but different flags
// take separate slots.
VisibilityRangeKey VisibilityRangeKey::of(const fw::VisibilityRange& r) {
  return VisibilityRangeKey{{canonical_bits(r.start_margin_begin), canonical_bits(r.start_margin_end),
                             canonical_bits(r.end_margin_begin), canonical_bits(r.end_margin_end)},
                            r.use_aabb};
}

// Mixes whole 32-bit words and then the flag, in FNV-1a fashion. Keys are built from canonical
// bits, so ranges with equal distances and flags hash alike.
std::size_t VisibilityRangeKeyHash::operator()(const VisibilityRangeKey& k) const noexcept {
  std::uint64_t h = fw::FNV1A64_OFFSET;
  for (std::uint32_t b : k.bits) h = (h ^ b) * fw::FNV1A64_PRIME;
  return static_cast<std::size_t>((h ^ static_cast<std::uint64_t>(k.use_aabb)) * fw::FNV1A64_PRIME);
}

// Returns nothing for an entity without a range.
std::optional<RenderVisibilityRange> RenderVisibilityRanges::lookup(fw::Entity main_entity) {
  auto it = entities.find(main_entity);
  if (it == entities.end()) return std::nullopt;
  RenderVisibilityRange out = it->second;
  // Applies only after write has chosen the uniform form. With a limit of 64, slot 63 is returned
  // unchanged and slot 64 becomes 0. The change is made to a copy, so the stored slot survives if
  // the limit is lifted later.
  if (uniform_entries && out.slot >= *uniform_entries) {
    if (!uniform_overflow_warned) {
      uniform_overflow_warned = true;
      FW_WARN(TARGET,
              "Visibility range slot {} is beyond the {} entries a uniform buffer holds on this device; such entities "
              "use slot 0.",
              out.slot, *uniform_entries);
    }
    out.slot = 0;
  }
  return out;
}

// Expects the full list of ranges, not just the changed ones: the entity map is emptied first, so
// an entity left out loses its range. Slots already given out are not freed.
void RenderVisibilityRanges::rebuild(const std::vector<std::pair<fw::Entity, fw::VisibilityRange>>& list) {
  entities.clear();
  for (const auto& [entity, range] : list) {
    const VisibilityRangeKey key = VisibilityRangeKey::of(range);
    std::uint16_t slot;
    if (auto found = range_slots.find(key); found != range_slots.end()) {
      slot = found->second;
    } else {
      if (range_slots.size() < MAX_SLOTS) {
        // The next slot is the current number of known ranges: the first range gets 0, the second
        // 1.
        slot = static_cast<std::uint16_t>(range_slots.size());
      } else {
        slot = 0;
        FW_WARN_ONCE(TARGET,
                     "More than {} distinct `VisibilityRange`s are in use; additional ranges will share GPU slot 0 and "
                     "may be culled or crossfaded incorrectly.",
                     MAX_SLOTS);
      }
      range_slots.emplace(key, slot);
      // Only a range not seen before changes the buffer's contents; moving an entity to a known
      // range updates the map alone.
      dirty = true;
    }
    entities[entity] = RenderVisibilityRange{slot, is_abrupt(range)};
  }
  if (!dirty) return;
  // Values are placed by slot, because the order in which the map is walked is unrelated to the
  // slot numbers.
  ranges.values.assign(range_slots.size(), std::array<float, 4>{});
  for (const auto& [key, slot] : range_slots)
    ranges.values[slot] = {std::bit_cast<float>(key.bits[0]), std::bit_cast<float>(key.bits[1]),
                           std::bit_cast<float>(key.bits[2]), std::bit_cast<float>(key.bits[3])};
}

// Does nothing unless a rebuild or the initial state left the buffer dirty.
void RenderVisibilityRanges::write(const RenderDevice& device, const RenderQueue& queue) {
  if (!dirty) return;
  if (device.device.limits().max_storage_buffers_per_shader_stage < 4) {
    // The uniform form has a fixed length: a shorter list is padded with zeros and a longer one is
    // cut, which is why lookup sends the slots beyond it to 0. The next dirty rebuild fills the
    // list again from the slot map, so cut values are not lost.
    ranges.values.resize(UNIFORM_ENTRIES, std::array<float, 4>{});
    uniform_entries = UNIFORM_ENTRIES;
  } else {
    // One zero entry keeps the buffer from being empty when no range exists.
    if (ranges.values.empty()) ranges.values.push_back({});
    uniform_entries.reset();
  }
  ranges.write_buffer(device, queue);
  dirty = false;
}

namespace visibility_range {

void init_render_visibility_ranges(fw::World& render) { render.insert_resource(RenderVisibilityRanges{}); }

void extract_visibility_ranges(
    fw::Option<fw::ResMut<RenderVisibilityRanges>> ranges,
    fw::Extract<fw::Query<std::tuple<fw::Entity, const fw::VisibilityRange&>>> all,
    fw::Extract<fw::Query<fw::Entity, fw::Changed<fw::VisibilityRange>>> changed,
    fw::Extract<fw::RemovedComponents<fw::VisibilityRange>> removed) {
  // Removals are read before the early return, so they are consumed even when there is no ranges
  // resource to update.
  const bool any_removed = !removed->read().empty();
  bool any_changed = false;
  for (fw::Entity e : *changed) {
    (void)e;
    any_changed = true;
    break;
  }
  if (!ranges || (!any_changed && !any_removed)) return;
  std::vector<std::pair<fw::Entity, fw::VisibilityRange>> list;
  // One change is enough to collect every range, as rebuild starts from an empty entity map.
  for (auto [entity, range] : *all) list.emplace_back(entity, range);
  (*ranges).write().rebuild(list);
}

void write_visibility_ranges(fw::Option<fw::Res<RenderDevice>> device, fw::Option<fw::Res<RenderQueue>> queue,
                             fw::Option<fw::ResMut<RenderVisibilityRanges>> ranges) {
  // The dirty flag is tested through read access, and write access is taken only when there is
  // something to upload.
  if (!device || !queue || !ranges || !(**ranges).dirty) return;
  (*ranges).write().write(**device, **queue);
}

}  // namespace visibility_range

void RenderVisibilityRangePlugin::build(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::RenderApp{});
  if (!sub) return;
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::view::visibility::range::init_render_visibility_ranges",
                                               &visibility_range::init_render_visibility_ranges));
  sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_render::view::visibility::range::extract_visibility_ranges",
                                                     &visibility_range::extract_visibility_ranges));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::view::visibility::range::write_visibility_ranges",
                                                          &visibility_range::write_visibility_ranges))
                                 .in_set(RenderSystems::PrepareResourcesFlush));
}

}  // namespace kelvo::render
