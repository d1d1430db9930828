/*
 * Sets up the render world's mesh storage and keeps it in step with the meshes extracted each
 * frame. Within a frame, allocate_and_free_meshes first updates the slabs, then the mesh
 * preparation set runs, and then update_placeholder_mesh_slab publishes where the placeholder's
 * metadata lies. The systems share the MeshAllocator resource, which is made in finish if absent
 * and made anew at each RenderStartup. MeshRenderAssetPlugin adds MeshAllocatorPlugin itself, and
 * both leave out their render-side setup when there is no render sub-app.
 */
#include "kelvo/render/core/mesh_plugin.hpp"

#include "fw/asset/assets.hpp"
#include "fw/core/fatal.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/mesh/morph_target_allocator.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::render {

void allocate_and_free_meshes(fw::World& render) {
  auto& allocator = render.resource_mut<MeshAllocator>().bypass_change_detection();
  const auto& extracted = render.resource<ExtractedAssets<RenderMesh>>();
  const auto& settings = render.resource<MeshAllocatorSettings>();
  const auto& device = render.resource<RenderDevice>();
  const auto& queue = render.resource<RenderQueue>();
  auto& layouts = render.resource_mut<MeshLayouts>().bypass_change_detection();
  // Cleared ahead of the early return, so that a frame without mesh changes does not still show
  // the keys reallocated in the frame before.
  allocator.slabs.reallocated_keys.clear();
  // A frame that extracted no mesh changes nothing in the slabs: both
  // stages would commit empty sets, yet cost a tenth of an empty frame's
  // work over its GPU calls.
  if (extracted.removed.empty() && extracted.modified.empty() && extracted.added.empty() &&
      extracted.extracted.empty())
    return;
  const std::vector<MeshId> removed(extracted.removed.begin(), extracted.removed.end());
  const std::vector<MeshId> modified(extracted.modified.begin(), extracted.modified.end());
  const std::vector<MeshId> added(extracted.added.begin(), extracted.added.end());
  // Freeing comes first: a modified mesh gives up its old place before allocate_meshes finds it a
  // new one, and the space released can serve the same frame's allocations.
  allocator.free_meshes(removed, modified, added);
  allocator.allocate_meshes(extracted.extracted, settings, device, queue, layouts);
}

void update_placeholder_mesh_slab(fw::World& render) {
  const PlaceholderMesh* placeholder = render.get_resource<PlaceholderMesh>();
  if (!placeholder) return;  // an application without a mesh collection has none
  const fw::AssetId<fw::Mesh> id = placeholder->handle.id();
  const MeshAllocator& allocator = render.resource<MeshAllocator>();
  const MeshKey key{id, ElementClass::Metadata};
  // The slab is looked up afresh on each run, so the published resource follows the allocator if
  // the record moves to another slab or buffer.
  const std::optional<SlabId> slab = allocator.slabs.slab_id(key);
  const Buffer* buffer = slab ? allocator.slabs.slab_buffer(*slab) : nullptr;
  // Once a placeholder exists its record must have been allocated by now; a missing slab or a slab
  // without a buffer is therefore fatal.
  if (!buffer) fw::fatal("The placeholder mesh's metadata record has no slab in the mesh allocator");
  render.insert_resource(PlaceholderMeshSlab{*buffer, buffer->object.size(), buffer->object.usage(), *slab});
}

void MeshAllocatorPlugin::build(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  // Settings the application inserted earlier are kept; the defaults fill in only when there are
  // none.
  if (!sub->world().contains_resource<MeshAllocatorSettings>()) sub->insert_resource(MeshAllocatorSettings{});
  // A renderer started again has a new device: the slabs of the old one are
  // invalid, and every mesh is extracted again into fresh ones.
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::mesh::allocator::replace_mesh_allocator", [](fw::World& w) {
                     w.insert_resource(MeshAllocator::from_world(w));
                   }));
  sub->add_systems(Render{},
                   fw::SystemConfigs(fw::system("volmar_render::mesh::allocator::allocate_and_free_meshes",
                                                &allocate_and_free_meshes))
                       .in_set(RenderSystems::PrepareAssets)
                       .before(PrepareAssetSet<RenderMesh>{}));
}

// Gives the render world an allocator before the startup system has run. One that is already there
// is left alone here, though the startup system later replaces it.
void MeshAllocatorPlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub || sub->world().contains_resource<MeshAllocator>()) return;
  sub->insert_resource(MeshAllocator::from_world(sub->world()));
}

void MeshRenderAssetPlugin::build(fw::App& app) {
  init_shader_assets(app);
  load_shader_library(app, mesh_shader_library());
  app.add_plugins(RenderAssetPlugin<RenderMesh, GpuImage>{}, MeshAllocatorPlugin{});
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  // allocate_and_free_meshes fetches MeshLayouts on each run, before its early return, so the
  // resource has to exist even when there are no meshes.
  if (!sub->world().contains_resource<MeshLayouts>()) sub->insert_resource(MeshLayouts{});
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::mesh::morph::insert_morph_target_allocator",
                                               &insert_morph_target_allocator));
  // Mesh queuing runs after PrepareRenderMeshes: the mesh preparation is in it.
  sub->configure_sets(Render{}, fw::SetConfigs(PrepareAssetSet<RenderMesh>{}).in_set(PrepareRenderMeshes{}));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::mesh::update_placeholder_mesh_slab",
                                                          &update_placeholder_mesh_slab))
                                 .in_set(RenderSystems::PrepareAssets)
                                 .after(PrepareAssetSet<RenderMesh>{}));
}

// The placeholder joins the main world's mesh collection as an ordinary asset, so it reaches the
// slabs by the same extraction as other meshes. The render world gets just the handle, by which
// update_placeholder_mesh_slab finds it.
void MeshRenderAssetPlugin::finish(fw::App& app) {
  if (!app.world().contains_resource<fw::Assets<fw::Mesh>>()) return;
  fw::Handle<fw::Mesh> handle = app.world().resource_mut<fw::Assets<fw::Mesh>>().write().add(placeholder_mesh());
  if (fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>())) sub->insert_resource(PlaceholderMesh{handle});
}

}  // namespace kelvo::render
