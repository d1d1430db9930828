#pragma once
// The render world's store of morph targets. Chosen once per device when the
// render world starts (and again after a renderer restart, which replaces
// the store and drops every texture):
//   - storage mode (the device's shaders read storage buffers): the morph
//     records reach the shaders from the mesh allocator's slabs; the store
//     keeps nothing;
//   - texture mode (max_storage_buffers_per_shader_stage is 0): every mesh
//     with morph targets gets its own MorphTargetTexture under its mesh id.
//
// prepare_mesh replaces a mesh's entry; when the new data is refused (too
// many targets or vertices, no vertices, or a record count that is not a
// whole number of targets) the mesh keeps no entry at all, so the shader
// never morphs a changed mesh with its earlier targets. A refusal of data
// the mesh preparation handed over inconsistently, or one that drops an
// earlier entry, is warned about once per mesh.
//
// Readers: the lit renderer's mesh bind groups (texture_view by mesh id).
// Threads: the mesh preparation system holds it exclusively.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "fw/ecs/world.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/texture/morph_target_texture.hpp"

namespace kelvo::render {

struct RenderMorphTargetAllocator {
  // Absent: storage mode. Present: texture mode.
  std::optional<std::unordered_map<MeshId, MorphTargetTexture>> textures;
  // Meshes already warned about.
  std::unordered_set<MeshId> warned;

  // Texture mode when the render world's device offers shaders no storage
  // buffers; a missing RenderDevice stops the program.
  static RenderMorphTargetAllocator from_world(fw::World& render);
  static RenderMorphTargetAllocator for_device(const RenderDevice& device);

  bool texture_mode() const { return textures.has_value(); }
  void prepare_mesh(const RenderDevice& device, const RenderQueue& queue, MeshId id,
                    std::span<const fw::MorphAttributes> records, std::uint64_t vertex_count);
  void remove_mesh(MeshId id);
  // The view of a mesh's morph-target texture (texture mode), or null.
  const TextureView* texture_view(MeshId id) const;
  const MorphTargetTexture* get(MeshId id) const;
  std::size_t len() const { return textures ? textures->size() : 0; }
};

// Render-world start-up step: inserts (replaces) the store for this device.
void insert_morph_target_allocator(fw::World& render);

}  // namespace kelvo::render
