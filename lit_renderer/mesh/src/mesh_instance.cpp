/*
 * Turns the extracted view of a mesh entity into the records the renderer stores and the shaders
 * read. On the CPU path, cpu_mesh_instance keeps the transforms and new_mesh_uniform packs them
 * with the resource indices. On the GPU path, gpu_mesh_instance_builder makes a partial record at
 * extraction, and build_mesh_input_record completes it once the material, mesh slices, skin,
 * lightmap and morph data can be looked up. Both paths share the helpers for flags, lightmap
 * rectangles and transposed transforms, so a change to one of these packings affects both.
 */
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"

namespace kelvo::lit_renderer {

namespace {

// x 65535 after clamping, rounded half away from zero, saturated to u32.
std::uint32_t unorm16(float v) {
  // NaN fails both comparisons below and would reach the integer cast, where the result is
  // undefined.
  if (std::isnan(v)) return 0;
  const float clamped = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  return static_cast<std::uint32_t>(std::round(clamped * 65535.0f));
}

}  // namespace

// No layer component stays distinct from a component with its own words.
RenderLayerWords render_layer_words(const fw::RenderLayers* layers) {
  if (!layers) return std::nullopt;
  return layers->words();
}

// Takes the determinant as the cross product of y and z, dotted with x. Testing the sign bit
// instead of comparing with zero makes +0 count as clear and -0 as set. A mirror such as scale
// (-1, 1, 1) gives -1 and returns false.
bool determinant_sign_bit_clear(const fw::Mat3A& m) {
  const fw::Vec3A& x = m.x_axis;
  const fw::Vec3A& y = m.y_axis;
  const fw::Vec3A& z = m.z_axis;
  const float cx = y.y * z.z - y.z * z.y;
  const float cy = y.z * z.x - y.x * z.z;
  const float cz = y.x * z.y - y.y * z.x;
  const float det = cx * x.x + cy * x.y + cz * x.z;
  return (std::bit_cast<std::uint32_t>(det) >> 31) == 0;
}

std::uint32_t mesh_flags_word(const MeshEntityView& e, std::optional<std::uint16_t> range_index) {
  std::uint32_t flags = 0;
  if (!e.not_shadow_receiver) flags |= mesh_flags::SHADOW_RECEIVER_BIT;
  if (e.visibility_range && e.visibility_range->use_aabb) flags |= mesh_flags::AABB_BASED_VISIBILITY_RANGE_BIT;
  // The index goes unshifted into the low 16 bits. Without a range or an index the whole field is
  // set, which keeps that case apart from index 0.
  flags |= (e.visibility_range && range_index) ? *range_index : mesh_flags::VISIBILITY_RANGE_INDEX_BITS;
  if (e.no_frustum_culling) flags |= mesh_flags::NO_FRUSTUM_CULLING_BIT;
  if (e.transmitted_shadow_receiver) flags |= mesh_flags::TRANSMITTED_SHADOW_RECEIVER_BIT;
  if (determinant_sign_bit_clear(e.world_from_local.matrix3)) flags |= mesh_flags::SIGN_DETERMINANT_MODEL_3X3_BIT;
  return flags;
}

std::uint8_t mesh_instance_flags_of(const MeshEntityView& e, bool gpu_building) {
  std::uint8_t flags = 0;
  if (!e.not_shadow_caster) flags |= mesh_instance_flags::SHADOW_CASTER;
  if (!e.no_automatic_batching) flags |= mesh_instance_flags::AUTOMATIC_BATCHING;
  if (e.previous_world_from_local) flags |= mesh_instance_flags::HAS_PREVIOUS_TRANSFORM;
  // The bit needs both the component and GPU building, so instances made by cpu_mesh_instance do
  // not get it here.
  if (gpu_building && e.no_cpu_culling) flags |= mesh_instance_flags::NO_CPU_CULLING;
  return flags;
}

// The first of each pair goes into the low half. The rectangle {0, 0, 1, 0.5} gives the words 0
// and 0x8000FFFF, since 0.5 * 65535 = 32767.5 rounds up to 32768.
std::array<std::uint32_t, 2> pack_lightmap_uv_rect(const std::array<float, 4>& rect) {
  return {unorm16(rect[0]) | (unorm16(rect[1]) << 16), unorm16(rect[2]) | (unorm16(rect[3]) << 16)};
}

std::size_t RenderMeshInstances::size() const {
  return std::visit([](const auto& m) { return m.size(); }, map);
}

// One generic lambda serves both map forms, because the entries of each hold the mesh id in
// shared.
std::optional<render::MeshId> RenderMeshInstances::mesh_asset_id(fw::Entity main) const {
  return std::visit(
      [&](const auto& m) -> std::optional<render::MeshId> {
        auto it = m.find(main);
        if (it == m.end()) return std::nullopt;
        return it->second.shared.mesh_asset_id;
      },
      map);
}

// The result points into the map entry and must not be used after that entry is erased. CPU
// instances have no input slot and report index 0.
std::optional<MeshQueueData> RenderMeshInstances::queue_data(fw::Entity main) const {
  if (const CpuMap* cpu = cpu_map()) {
    auto it = cpu->find(main);
    if (it == cpu->end()) return std::nullopt;
    return MeshQueueData{&it->second.render_layers, &it->second.shared, 0};
  }
  // Dereferenced without a test, so this relies on the map being in GPU form whenever it is not in
  // CPU form.
  const GpuMap& gpu = *gpu_map();
  auto it = gpu.find(main);
  if (it == gpu.end()) return std::nullopt;
  return MeshQueueData{&it->second.render_layers, &it->second.shared, it->second.current_input_index};
}

// Adds bits without clearing others, and does nothing for an unknown entity.
void RenderMeshInstances::add_flags(fw::Entity main, std::uint8_t bits) {
  std::visit(
      [&](auto& m) {
        if (auto it = m.find(main); it != m.end()) it->second.shared.flags |= bits;
      },
      map);
}

MeshCullingData mesh_culling_data(const std::optional<fw::Aabb>& aabb) {
  // Without a box the half extents are infinite around the origin, so the mesh counts as unbounded
  // instead of as a point.
  if (!aabb) {
    const float inf = std::numeric_limits<float>::infinity();
    return MeshCullingData{{0, 0, 0, 0}, {inf, inf, inf, 0}};
  }
  return MeshCullingData{{aabb->center.x, aabb->center.y, aabb->center.z, 0},
                         {aabb->half_extents.x, aabb->half_extents.y, aabb->half_extents.z, 0}};
}

// Writes the 3x4 matrix row by row with the translation as the fourth element of each row. The
// identity with translation (5, 6, 7) becomes 1,0,0,5, 0,1,0,6, 0,0,1,7.
std::array<float, 12> transpose_affine_rows(const fw::Affine3A& a) {
  const fw::Vec3A& x = a.matrix3.x_axis;
  const fw::Vec3A& y = a.matrix3.y_axis;
  const fw::Vec3A& z = a.matrix3.z_axis;
  const fw::Vec3A& t = a.translation;
  return {x.x, y.x, z.x, t.x, x.y, y.y, z.y, t.y, x.z, y.z, z.z, t.z};
}

render::MeshUniform new_mesh_uniform(const MeshUniformTransforms& transforms, std::uint32_t first_vertex_index,
                                     std::uint32_t material_slot, std::optional<MeshUniformLightmap> lightmap,
                                     std::optional<std::uint32_t> skin_index,
                                     std::optional<std::uint32_t> morph_descriptor_index,
                                     std::optional<std::uint32_t> tag, std::optional<std::uint32_t> metadata_index) {
  render::MeshUniform u;
  const std::array<float, 12> w = transpose_affine_rows(transforms.world_from_local);
  const std::array<float, 12> p = transpose_affine_rows(transforms.previous_world_from_local);
  for (std::size_t r = 0; r < 3; ++r) {
    u.world_from_local[r] = fw::Vec4(w[4 * r], w[4 * r + 1], w[4 * r + 2], w[4 * r + 3]);
    u.previous_world_from_local[r] = fw::Vec4(p[4 * r], p[4 * r + 1], p[4 * r + 2], p[4 * r + 3]);
  }
  // Inverse transpose by cofactors; no guard for a singular matrix (the
  // shader sees infinities, as it would from its own inverse).
  const fw::Vec3A& x = transforms.world_from_local.matrix3.x_axis;
  const fw::Vec3A& y = transforms.world_from_local.matrix3.y_axis;
  const fw::Vec3A& z = transforms.world_from_local.matrix3.z_axis;
  // These cross products are the cofactor columns, and dividing them by the determinant gives the
  // inverse transpose. For scale (2, 1, 1), d is 2, c0 becomes (0.5, 0, 0) and c1 stays (0, 1, 0).
  const fw::Vec3A yz = y.cross(z), zx = z.cross(x), xy = x.cross(y);
  const float d = x.x * yz.x + x.y * yz.y + x.z * yz.z;
  const fw::Vec3A c0 = yz / d, c1 = zx / d, c2 = xy / d;
  // The nine values are stored column after column as 4 + 4 + 1 floats, so c1 and c2 are split
  // across fields. Code that unpacks them must follow the same order.
  u.local_from_world_transpose_a[0] = fw::Vec4(c0.x, c0.y, c0.z, c1.x);
  u.local_from_world_transpose_a[1] = fw::Vec4(c1.y, c1.z, c2.x, c2.y);
  u.local_from_world_transpose_b = c2.z;
  u.flags = transforms.flags;
  std::uint32_t lightmap_slot = NO_SLOT;
  if (lightmap) {
    u.lightmap_uv_rect = pack_lightmap_uv_rect(lightmap->uv_rect);
    lightmap_slot = lightmap->slot;
  }
  u.first_vertex_index = first_vertex_index;
  u.current_skin_index = skin_index.value_or(NO_INDEX);
  // The material slot has the low 16 bits and must stay below 65536, or it would run into the
  // lightmap half. Slots 2 and 3 give 2 + 3 * 65536 = 196610.
  u.material_and_lightmap_bind_group_slot = material_slot | (lightmap_slot << 16);
  // A missing tag or metadata index becomes 0 and looks the same as a real 0, unlike the skin and
  // morph indices, which use NO_INDEX.
  u.tag = tag.value_or(0);
  u.morph_descriptor_index = morph_descriptor_index.value_or(NO_INDEX);
  u.metadata_index = metadata_index.value_or(0);
  return u;
}

// An unprepared material yields the default binding here, whereas build_mesh_input_record gives up
// on the instance.
render::MaterialBindingId cpu_material_binding(const MeshInputLookups& lookups, fw::Entity main) {
  if (!lookups.material) return {};
  const MeshMaterialBinding m = lookups.material(main);
  return m.kind == MeshMaterialBinding::Kind::Prepared ? m.binding : render::MaterialBindingId{};
}

// Consumes the builder and returns nothing when the material is not prepared, so the entity has to
// be extracted again before another attempt. The queue drains may call this from several tasks at
// once, so the lookups must allow concurrent calls.
std::optional<MeshInputUpdate> build_mesh_input_record(MeshInstanceBuilder builder, fw::Entity main,
                                                       const MeshInputLookups& lookups, std::uint32_t timestamp) {
  render::MaterialBindingId binding{};
  if (lookups.material) {
    const MeshMaterialBinding m = lookups.material(main);
    if (m.kind == MeshMaterialBinding::Kind::NotPrepared) return std::nullopt;
    // A kind that is neither Prepared nor NotPrepared goes on with the default binding. The same
    // holds when there is no material lookup.
    if (m.kind == MeshMaterialBinding::Kind::Prepared) binding = m.binding;
  }
  builder.shared.material_binding_id = binding;
  const render::MeshId mesh = builder.shared.mesh_asset_id;
  std::optional<render::SlabSlice> vertices, indices, metadata;
  if (lookups.placement) {
    vertices = lookups.placement->vertex_slice(mesh);
    indices = lookups.placement->index_slice(mesh);
    metadata = lookups.placement->metadata_slice(mesh);
  }
  const std::optional<std::uint32_t> skin = lookups.skins ? lookups.skins->skin_index(main) : std::nullopt;
  const std::optional<MeshLightmapEntry> lightmap = lookups.lightmap ? lookups.lightmap(main) : std::nullopt;
  // Written into shared as well as into the record, so the stored instance knows which slab its
  // lightmap slot belongs to.
  builder.shared.lightmap_slab_index = lightmap ? lightmap->slab_index : NO_INDEX;
  std::optional<std::uint32_t> morph;
  if (lookups.morphs) {
    // Descriptor slots exist only in the storage form of the morph maps; with another form the
    // index stays NO_INDEX.
    if (const auto* s = std::get_if<MorphIndexMapsStorage>(&lookups.morphs->maps)) {
      if (auto it = s->descriptor_slots.find(main); it != s->descriptor_slots.end()) morph = it->second;
    }
  }
  MeshInputUniform in;
  in.world_from_local = transpose_affine_rows(builder.world_from_local);
  // The store's rectangle is the one the slot was allocated for.
  in.lightmap_uv_rect = lightmap ? pack_lightmap_uv_rect(lightmap->uv_rect) : builder.lightmap_uv_rect;
  in.flags = builder.mesh_flags;
  // Means no earlier transform. The collection step replaces it when the entity already has an
  // instance.
  in.previous_input_index = NO_INDEX;
  in.first_vertex_index = vertices ? vertices->start : 0;
  in.first_index_index = indices ? indices->start : 0;
  // A mesh without indices is counted by its vertices: 36 indices give 36, no index slice with 24
  // vertices gives 24, and neither slice gives 0.
  in.index_count = indices ? indices->len() : (vertices ? vertices->len() : 0);
  in.current_skin_index = skin.value_or(NO_INDEX);
  const std::uint32_t lightmap_slot = lightmap ? lightmap->slot : NO_SLOT;
  in.material_and_lightmap_bind_group_slot = binding.slot | (lightmap_slot << 16);
  in.timestamp = timestamp;
  in.tag = builder.shared.tag;
  in.morph_descriptor_index = morph.value_or(NO_INDEX);
  // The metadata slice, never the morph-target one: the shader decodes
  // compressed vertices with the bounds this record points at.
  in.metadata_index = metadata ? metadata->start : 0;
  return MeshInputUpdate{std::move(builder.render_layers), in, builder.shared};
}

CpuMeshInstance cpu_mesh_instance(const MeshEntityView& e, std::optional<std::uint16_t> range_index,
                                  render::MaterialBindingId binding) {
  CpuMeshInstance out;
  out.render_layers = render_layer_words(e.render_layers);
  out.shared = MeshInstanceShared{e.mesh, binding, 0, e.tag.value_or(0), mesh_instance_flags_of(e, false)};
  out.world_from_local = e.world_from_local;
  // Without a stored earlier transform the current one is used for both, so the instance shows no
  // motion.
  out.previous_world_from_local = e.previous_world_from_local ? *e.previous_world_from_local : e.world_from_local;
  out.mesh_flags = mesh_flags_word(e, range_index);
  return out;
}

// Leaves the material binding and lightmap slab as placeholders, which build_mesh_input_record
// overwrites later.
MeshInstanceBuilder gpu_mesh_instance_builder(const MeshEntityView& e, std::optional<std::uint16_t> range_index) {
  MeshInstanceBuilder b;
  b.render_layers = render_layer_words(e.render_layers);
  b.world_from_local = e.world_from_local;
  b.lightmap_uv_rect = e.lightmap_uv_rect ? pack_lightmap_uv_rect(*e.lightmap_uv_rect) : std::array<std::uint32_t, 2>{};
  b.shared = MeshInstanceShared{e.mesh, {}, 0, e.tag.value_or(0), mesh_instance_flags_of(e, true)};
  b.mesh_flags = mesh_flags_word(e, range_index);
  return b;
}

// A null store gives an empty function, which callers must test before calling, as
// build_mesh_input_record does. Otherwise the function keeps the raw pointer, so the store must
// outlive it.
std::function<std::optional<MeshLightmapEntry>(fw::Entity)> mesh_lightmap_lookup(const RenderLightmaps* lightmaps) {
  if (!lightmaps) return {};
  return [lightmaps](fw::Entity main) -> std::optional<MeshLightmapEntry> {
    const LightmapAllocation* held = lightmaps->get(main);
    if (!held) return std::nullopt;
    return MeshLightmapEntry{held->slab, held->slot, held->uv_rect};
  };
}

}  // namespace kelvo::lit_renderer
