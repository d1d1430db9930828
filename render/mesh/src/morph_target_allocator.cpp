/*
 * Holds morph targets as one texture per mesh id, for devices whose shaders get no storage
 * buffers. Whether the optional map exists is decided once, when the allocator is built, and is
 * the mode itself: without it, preparing and removing do nothing and lookups give null. A refused
 * mesh ends up with no entry rather than a stale one.
 */
#include "kelvo/render/mesh/morph_target_allocator.hpp"

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/core/text.hpp"

namespace kelvo::render {

RenderMorphTargetAllocator RenderMorphTargetAllocator::for_device(const RenderDevice& device) {
  RenderMorphTargetAllocator out;
  if (device.device.limits().max_storage_buffers_per_shader_stage == 0) out.textures.emplace();
  return out;
}

// The RenderDevice must already be in the render world, because its limits choose the mode;
// without it this is fatal.
RenderMorphTargetAllocator RenderMorphTargetAllocator::from_world(fw::World& render) {
  const RenderDevice* device = render.get_resource<RenderDevice>();
  if (!device) fw::fatal("RenderMorphTargetAllocator needs the render world's RenderDevice");
  return for_device(*device);
}

void RenderMorphTargetAllocator::prepare_mesh(const RenderDevice& device, const RenderQueue& queue, MeshId id,
                                              std::span<const fw::MorphAttributes> records,
                                              std::uint64_t vertex_count) {
  if (!textures) return;
  auto made = MorphTargetTexture::create(device, queue, records, static_cast<std::size_t>(vertex_count));
  if (made) {
    textures->insert_or_assign(id, std::move(*made));
    return;
  }
  // The earlier version's targets must not morph the new mesh.
  const bool dropped = textures->erase(id) > 0;
  const MorphTextureError& error = made.error();
  const bool malformed = error.kind == MorphTextureError::Kind::NoVertices ||
                         error.kind == MorphTextureError::Kind::PartialTarget;
  // Data refused for another reason, with no earlier entry to lose, stays silent and does not use
  // up the id's one warning, as insert runs last. A later successful prepare does not re-arm the
  // warning; remove_mesh does.
  if ((dropped || malformed) && warned.insert(id).second)
    FW_WARN("volmar_render::mesh::morph", "mesh {} keeps no morph targets: {}", fw::debug(id), error.text());
}

void RenderMorphTargetAllocator::remove_mesh(MeshId id) {
  if (!textures) return;
  textures->erase(id);
  warned.erase(id);
}

const MorphTargetTexture* RenderMorphTargetAllocator::get(MeshId id) const {
  if (!textures) return nullptr;
  auto it = textures->find(id);
  return it == textures->end() ? nullptr : &it->second;
}

const TextureView* RenderMorphTargetAllocator::texture_view(MeshId id) const {
  const MorphTargetTexture* t = get(id);
  return t ? &t->view : nullptr;
}

void insert_morph_target_allocator(fw::World& render) {
  render.insert_resource(RenderMorphTargetAllocator::from_world(render));
}

}  // namespace kelvo::render
