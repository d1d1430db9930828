#pragma once
// Meshes in the render world.
//
// MeshRenderAssetPlugin: the mesh shader library (the MeshMetadata record),
// RenderAssetPlugin<RenderMesh, GpuImage> (meshes prepared after images),
// MeshAllocatorPlugin, the layout interner, and the placeholder mesh whose
// metadata slab the renderer binds when a draw has none of its own.
//
// MeshAllocatorPlugin: MeshAllocatorSettings (defaults unless present) and,
// in PrepareAssets before the mesh preparation, allocate_and_free_meshes;
// at finish (the adapter is known then) the MeshAllocator itself.
//
// Frame order in PrepareAssets: allocate_and_free_meshes → prepare
// RenderMesh → update_placeholder_mesh_slab.

#include <cstdint>

#include "fw/app/app.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"

namespace kelvo::render {

// Render-world resource: the placeholder mesh, alive for the whole run.
struct PlaceholderMesh {
  fw::Handle<fw::Mesh> handle;
};

// Render-world resource, rewritten every frame: the slab buffer holding the
// placeholder mesh's metadata record, and the slab's id.
struct PlaceholderMeshSlab {
  Buffer buffer;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  SlabId slab_id;
};

// Render schedule, PrepareAssets: frees the data of removed, modified and
// added meshes, then places and copies every extracted mesh.
void allocate_and_free_meshes(fw::World& render);
// Render schedule, PrepareAssets, after mesh preparation. Stops the program
// when the placeholder's metadata record has no slab.
void update_placeholder_mesh_slab(fw::World& render);

class MeshAllocatorPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_render::mesh::allocator::MeshAllocatorPlugin"; }
};

class MeshRenderAssetPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_render::mesh::MeshRenderAssetPlugin"; }
};

}  // namespace kelvo::render
