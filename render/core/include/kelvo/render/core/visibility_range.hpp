#pragma once
// The render world's table of visibility ranges. Every distinct range in use
// gets a stable 16-bit slot (in order of first sight, never freed) and one
// four-float entry of a GPU buffer; each main-world entity maps to its
// range's slot and whether the range is abrupt (no fade margins). Mesh
// shaders find an entity's range through its slot.
//
// Nothing is rebuilt in frames without changed or removed ranges; the GPU
// buffer is written only when a new distinct range appeared (and once at
// start). Past 65,535 distinct ranges new ranges share slot 0, with one
// warning per process. Devices with fewer than 4 storage buffers per shader
// stage bind the table as a uniform buffer of exactly 64 entries: lookups of
// slots 64 and above then give slot 0, with one warning, so no shader reads
// past the table. NaN margins are canonicalised, so a NaN range keeps one
// slot instead of taking a new one every frame.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "fw/app/app.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/render/render_resource/buffer_vec.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

// A range as a table key: the four margins' bits (-0 as +0, every NaN as one
// NaN) and the bounding-box flag.
struct VisibilityRangeKey {
  std::array<std::uint32_t, 4> bits{};
  bool use_aabb = false;
  static VisibilityRangeKey of(const fw::VisibilityRange& range);
  friend bool operator==(const VisibilityRangeKey&, const VisibilityRangeKey&) = default;
};

struct VisibilityRangeKeyHash {
  std::size_t operator()(const VisibilityRangeKey& k) const noexcept;
};

struct RenderVisibilityRange {
  std::uint16_t slot = 0;
  bool abrupt = false;
};

// Render-world resource.
struct RenderVisibilityRanges {
  static constexpr std::uint32_t MAX_SLOTS = 65535;
  static constexpr std::uint32_t UNIFORM_ENTRIES = 64;

  RawBufferVec<std::array<float, 4>> ranges{gpu_core::buffer_usage::VERTEX | gpu_core::buffer_usage::UNIFORM |
                                                gpu_core::buffer_usage::STORAGE,
                                            "visibility_ranges"};
  std::unordered_map<fw::Entity, RenderVisibilityRange> entities;
  std::unordered_map<VisibilityRangeKey, std::uint16_t, VisibilityRangeKeyHash> range_slots;
  bool dirty = true;
  // Entries the last upload holds when bound as a uniform buffer; none for a
  // storage binding.
  std::optional<std::uint32_t> uniform_entries;
  bool uniform_overflow_warned = false;

  static bool is_abrupt(const fw::VisibilityRange& r) {
    return r.start_margin_begin == r.start_margin_end && r.end_margin_begin == r.end_margin_end;
  }
  // The slot (or slot 0 where the bound table does not reach) and the abrupt
  // flag of a main-world entity.
  std::optional<RenderVisibilityRange> lookup(fw::Entity main_entity);
  // Enters the entities' ranges (entity table rebuilt, range table kept).
  void rebuild(const std::vector<std::pair<fw::Entity, fw::VisibilityRange>>& entities_with_ranges);
  // Uploads when dirty: 64 entries on uniform devices, at least one entry on
  // storage devices.
  void write(const RenderDevice& device, const RenderQueue& queue);
};

class RenderVisibilityRangePlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_render::view::visibility::range::RenderVisibilityRangePlugin"; }
};

namespace visibility_range {
void init_render_visibility_ranges(fw::World& render);
void extract_visibility_ranges(
    fw::Option<fw::ResMut<RenderVisibilityRanges>> ranges,
    fw::Extract<fw::Query<std::tuple<fw::Entity, const fw::VisibilityRange&>>> all,
    fw::Extract<fw::Query<fw::Entity, fw::Changed<fw::VisibilityRange>>> changed,
    fw::Extract<fw::RemovedComponents<fw::VisibilityRange>> removed);
void write_visibility_ranges(fw::Option<fw::Res<RenderDevice>> device, fw::Option<fw::Res<RenderQueue>> queue,
                             fw::Option<fw::ResMut<RenderVisibilityRanges>> ranges);
}  // namespace visibility_range

}  // namespace kelvo::render
