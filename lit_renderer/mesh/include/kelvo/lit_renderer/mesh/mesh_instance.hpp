#pragma once
// Mesh instances in the render world: what each visible mesh entity becomes
// once extracted, and the two GPU records built from it.
//
// CPU building keeps one CpuMeshInstance per entity, rebuilt every frame;
// the batching asks for a 176-byte MeshUniform per drawn instance
// (new_mesh_uniform). GPU building keeps one GpuMeshInstance per entity
// across frames, pointing at its 112-byte MeshInputUniform in a persistent
// input buffer that the GPU preprocessing expands per view; only changed
// entities are rebuilt (build_mesh_input_record).
//
// Lightmap rectangles are packed as four 16-bit unorm values. Coordinates
// are clamped to [0, 1] before the x 65535 scaling: an unclamped 1.5 would
// give 98303 and spill into the neighbouring 16-bit field of the word, so
// the shader would read a wrong second coordinate as well.
//
// Pure functions and plain data; the systems that run them are in
// mesh_extraction.hpp and mesh_input_collection.hpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/affine3a.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/render/batching/mesh_uniform.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"

namespace kelvo::lit_renderer {

struct SkinUniformBuffers;
struct MorphIndexMaps;

// "None" in the GPU records.
inline constexpr std::uint32_t NO_INDEX = 0xFFFFFFFFu;
inline constexpr std::uint16_t NO_SLOT = 0xFFFFu;

// The mesh flags word (`flags` of both records); names as the shaders'.
namespace mesh_flags {
inline constexpr std::uint32_t VISIBILITY_RANGE_INDEX_BITS = 0xFFFFu;
inline constexpr std::uint32_t AABB_BASED_VISIBILITY_RANGE_BIT = 1u << 27;
inline constexpr std::uint32_t NO_FRUSTUM_CULLING_BIT = 1u << 28;
inline constexpr std::uint32_t SHADOW_RECEIVER_BIT = 1u << 29;
inline constexpr std::uint32_t TRANSMITTED_SHADOW_RECEIVER_BIT = 1u << 30;
inline constexpr std::uint32_t SIGN_DETERMINANT_MODEL_3X3_BIT = 1u << 31;
}  // namespace mesh_flags

// The 8-bit instance flags.
namespace mesh_instance_flags {
inline constexpr std::uint8_t SHADOW_CASTER = 0x01;
inline constexpr std::uint8_t AUTOMATIC_BATCHING = 0x02;
inline constexpr std::uint8_t HAS_PREVIOUS_TRANSFORM = 0x04;
// In this frame's skin store / morph store (set after the stores are rebuilt).
inline constexpr std::uint8_t HAS_PREVIOUS_SKIN = 0x08;
inline constexpr std::uint8_t HAS_PREVIOUS_MORPH = 0x10;
inline constexpr std::uint8_t NO_CPU_CULLING = 0x20;
}  // namespace mesh_instance_flags

// A copy of an entity's render-layer words; none without the component.
using RenderLayerWords = std::optional<std::vector<std::uint64_t>>;
RenderLayerWords render_layer_words(const fw::RenderLayers* layers);

// What one mesh entity holds in the main world this frame. Pointers are
// null for absent optional components.
struct MeshEntityView {
  fw::Entity entity;
  bool visible = false;
  fw::Affine3A world_from_local;
  const fw::Affine3A* previous_world_from_local = nullptr;
  render::MeshId mesh;
  std::optional<std::uint32_t> tag;
  bool no_frustum_culling = false;
  bool not_shadow_receiver = false;
  bool transmitted_shadow_receiver = false;
  bool not_shadow_caster = false;
  bool no_automatic_batching = false;
  const fw::VisibilityRange* visibility_range = nullptr;
  const fw::RenderLayers* render_layers = nullptr;
  // Read by GPU building only.
  std::optional<std::array<float, 4>> lightmap_uv_rect;  // min x, min y, max x, max y
  std::optional<fw::Aabb> aabb;
  bool no_cpu_culling = false;
};

// Whether bit 31 is set: the sign bit of (y x z) . x of the 3x3 part is clear
// (positive, +0.0, or a NaN with a clear sign bit).
bool determinant_sign_bit_clear(const fw::Mat3A& m);

// The flags word; `range_index` is the entity's slot in the visibility-range
// table (none: 0xFFFF).
std::uint32_t mesh_flags_word(const MeshEntityView& e, std::optional<std::uint16_t> range_index);
// Bits 0-2, and bit 5 when `gpu_building`.
std::uint8_t mesh_instance_flags_of(const MeshEntityView& e, bool gpu_building);

// Word 0 = min x | min y << 16, word 1 = max x | max y << 16, each coordinate
// clamped to [0, 1], x 65535, rounded half away from zero (NaN gives 0).
std::array<std::uint32_t, 2> pack_lightmap_uv_rect(const std::array<float, 4>& rect);

// What every instance record carries.
struct MeshInstanceShared {
  render::MeshId mesh_asset_id;
  render::MaterialBindingId material_binding_id;
  std::uint32_t lightmap_slab_index = 0;
  std::uint32_t tag = 0;
  std::uint8_t flags = 0;
  friend bool operator==(const MeshInstanceShared&, const MeshInstanceShared&) = default;
};

struct CpuMeshInstance {
  RenderLayerWords render_layers;
  MeshInstanceShared shared;
  fw::Affine3A world_from_local;
  fw::Affine3A previous_world_from_local;
  std::uint32_t mesh_flags = 0;
};

struct GpuMeshInstance {
  RenderLayerWords render_layers;
  MeshInstanceShared shared;
  std::uint32_t current_input_index = NO_INDEX;
};

// What queueing and specialisation read of an instance.
struct MeshQueueData {
  const RenderLayerWords* render_layers = nullptr;
  const MeshInstanceShared* shared = nullptr;
  std::uint32_t current_input_index = 0;  // 0 under CPU building
};

// Render-world resource, in the form of the building mode fixed at start-up.
struct RenderMeshInstances {
  using CpuMap = std::unordered_map<fw::Entity, CpuMeshInstance>;
  using GpuMap = std::unordered_map<fw::Entity, GpuMeshInstance>;
  std::variant<CpuMap, GpuMap> map;

  static RenderMeshInstances cpu() { return RenderMeshInstances{CpuMap{}}; }
  static RenderMeshInstances gpu() { return RenderMeshInstances{GpuMap{}}; }
  bool gpu_building() const { return std::holds_alternative<GpuMap>(map); }
  CpuMap* cpu_map() { return std::get_if<CpuMap>(&map); }
  const CpuMap* cpu_map() const { return std::get_if<CpuMap>(&map); }
  GpuMap* gpu_map() { return std::get_if<GpuMap>(&map); }
  const GpuMap* gpu_map() const { return std::get_if<GpuMap>(&map); }
  std::size_t size() const;

  std::optional<render::MeshId> mesh_asset_id(fw::Entity main) const;
  std::optional<MeshQueueData> queue_data(fw::Entity main) const;
  // ORs bits into the entity's instance flags; nothing without a record.
  void add_flags(fw::Entity main, std::uint8_t bits);
};

// The 112-byte per-instance input of GPU building, in its GPU byte order.
struct MeshInputUniform {
  std::array<float, 12> world_from_local{};  // three rows of (x, y, z, t)
  std::array<std::uint32_t, 2> lightmap_uv_rect{};
  std::uint32_t flags = 0;
  std::uint32_t previous_input_index = NO_INDEX;
  std::uint32_t first_vertex_index = 0;
  std::uint32_t first_index_index = 0;
  std::uint32_t index_count = 0;
  std::uint32_t current_skin_index = NO_INDEX;
  std::uint32_t material_and_lightmap_bind_group_slot = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t tag = 0;
  std::uint32_t morph_descriptor_index = NO_INDEX;
  std::uint32_t metadata_index = 0;
  std::array<std::uint32_t, 3> padding{};
  friend bool operator==(const MeshInputUniform&, const MeshInputUniform&) = default;
};
static_assert(sizeof(MeshInputUniform) == 112);
static_assert(offsetof(MeshInputUniform, lightmap_uv_rect) == 48 && offsetof(MeshInputUniform, flags) == 56 &&
              offsetof(MeshInputUniform, metadata_index) == 96);

// Last frame's transform of an updated instance (48 bytes).
struct PreviousMeshInput {
  std::array<float, 12> world_from_local{};
  friend bool operator==(const PreviousMeshInput&, const PreviousMeshInput&) = default;
};
static_assert(sizeof(PreviousMeshInput) == 48);

// Culling bounds of one input slot (32 bytes): centre and half extents, w 0.
struct MeshCullingData {
  std::array<float, 4> aabb_center{};
  std::array<float, 4> aabb_half_extents{};
  friend bool operator==(const MeshCullingData&, const MeshCullingData&) = default;
};
static_assert(sizeof(MeshCullingData) == 32);
// Without a bounding box: never culled (infinite half extents).
MeshCullingData mesh_culling_data(const std::optional<fw::Aabb>& aabb);

// The affine transform as three rows of four (x.x, y.x, z.x, t.x), ...
std::array<float, 12> transpose_affine_rows(const fw::Affine3A& a);

// The 176-byte record of CPU building.
struct MeshUniformTransforms {
  fw::Affine3A world_from_local;
  fw::Affine3A previous_world_from_local;
  std::uint32_t flags = 0;
};
struct MeshUniformLightmap {
  std::uint16_t slot = 0;
  std::array<float, 4> uv_rect{};
};
render::MeshUniform new_mesh_uniform(const MeshUniformTransforms& transforms, std::uint32_t first_vertex_index,
                                     std::uint32_t material_slot, std::optional<MeshUniformLightmap> lightmap,
                                     std::optional<std::uint32_t> skin_index,
                                     std::optional<std::uint32_t> morph_descriptor_index,
                                     std::optional<std::uint32_t> tag, std::optional<std::uint32_t> metadata_index);

// What GPU extraction knows of one changed mesh.
struct MeshInstanceBuilder {
  RenderLayerWords render_layers;
  fw::Affine3A world_from_local;
  std::array<std::uint32_t, 2> lightmap_uv_rect{};
  MeshInstanceShared shared;  // binding and lightmap slab filled in later
  std::uint32_t mesh_flags = 0;
};

// The record a queue task builds, also the message it sends.
struct MeshInputUpdate {
  RenderLayerWords render_layers;
  MeshInputUniform input;
  MeshInstanceShared shared;
};

// The material of an entity as the record builders see it.
struct MeshMaterialBinding {
  enum class Kind : std::uint8_t { NoInstance, NotPrepared, Prepared };
  Kind kind = Kind::NoInstance;
  render::MaterialBindingId binding;
};

// An entity's lightmap allocation.
struct MeshLightmapEntry {
  std::uint32_t slab_index = 0;
  std::uint16_t slot = 0;
  std::array<float, 4> uv_rect{};
};
// The entity's slot in the lightmap store; none without a store.
std::function<std::optional<MeshLightmapEntry>(fw::Entity)> mesh_lightmap_lookup(const RenderLightmaps* lightmaps);

// Where a mesh's data lies: the mesh allocator in the renderer, a table in
// tests that need exact placements.
class MeshPlacement {
public:
  virtual ~MeshPlacement() = default;
  virtual std::optional<render::SlabSlice> vertex_slice(render::MeshId id) const = 0;
  virtual std::optional<render::SlabSlice> index_slice(render::MeshId id) const = 0;
  virtual std::optional<render::SlabSlice> metadata_slice(render::MeshId id) const = 0;
  virtual std::optional<render::MeshSlabs> slabs(render::MeshId id) const = 0;
};

class MeshAllocatorPlacement final : public MeshPlacement {
public:
  explicit MeshAllocatorPlacement(const render::MeshAllocator& allocator) : allocator_(&allocator) {}
  std::optional<render::SlabSlice> vertex_slice(render::MeshId id) const override {
    return allocator_->mesh_vertex_slice(id);
  }
  std::optional<render::SlabSlice> index_slice(render::MeshId id) const override {
    return allocator_->mesh_index_slice(id);
  }
  std::optional<render::SlabSlice> metadata_slice(render::MeshId id) const override {
    return allocator_->mesh_metadata_slice(id);
  }
  std::optional<render::MeshSlabs> slabs(render::MeshId id) const override { return allocator_->mesh_slabs(id); }

private:
  const render::MeshAllocator* allocator_;
};

// The render-world look-ups of the record builders. Empty functions read as
// "nobody has one" (the lightmaps are not extracted in every build).
struct MeshInputLookups {
  const MeshPlacement* placement = nullptr;
  std::function<MeshMaterialBinding(fw::Entity)> material;
  std::function<std::optional<MeshLightmapEntry>(fw::Entity)> lightmap;
  const SkinUniformBuffers* skins = nullptr;
  const MorphIndexMaps* morphs = nullptr;
};

// The entity's input record, or none while its material is not prepared.
std::optional<MeshInputUpdate> build_mesh_input_record(MeshInstanceBuilder builder, fw::Entity main,
                                                       const MeshInputLookups& lookups, std::uint32_t timestamp);

// CPU building: the material binding of an entity (index 0, slot 0 unless
// its material is prepared).
render::MaterialBindingId cpu_material_binding(const MeshInputLookups& lookups, fw::Entity main);

// The common part of both extractions plus the CPU record.
CpuMeshInstance cpu_mesh_instance(const MeshEntityView& e, std::optional<std::uint16_t> range_index,
                                  render::MaterialBindingId binding);
// The GPU builder (binding and lightmap slab still zero).
MeshInstanceBuilder gpu_mesh_instance_builder(const MeshEntityView& e, std::optional<std::uint16_t> range_index);

}  // namespace kelvo::lit_renderer
