/*
 * Runs the render plugin over a software adapter and follows meshes from the main world's
 * collection to the GPU: placed in the allocator's slabs, prepared as RenderMesh, replaced when
 * changed and released with their last handle. MeshWorld looks into both worlds, so a test edits
 * the collection, calls app.update() and checks the allocator, the prepared assets or the raw
 * vertex bytes. The last test reads the order of the systems from the Render schedule.
 */
#include "kelvo/render/core/mesh_plugin.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::render_world;

// The render plugin over a software adapter, with a mesh collection in the
// main world before the plugins finish (so the placeholder mesh exists).
fw::App mesh_app(std::optional<std::uint64_t> max_bytes = std::nullopt) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::TimePlugin{}, fw::AssetPlugin{}, fw::ImagePlugin{});
  fw::init_asset<fw::Mesh>(app);
  // The fake platform and the byte budget go in before RenderPlugin is added, so that they are in
  // place when it sets itself up. With no budget value, several meshes can be prepared in one
  // update.
  app.insert_resource(testing::platform({testing::adapter("Test GPU", gpu_core::DeviceType::DiscreteGpu)}));
  app.insert_resource(RenderAssetBytesPerFrame{max_bytes});
  RenderPlugin plugin;
  plugin.render_creation = RenderCreation::automatic(WebvaneSettings::from_env(testing::FakeEnv{}.env()));
  app.add_plugins(std::move(plugin));
  app.finish();
  app.cleanup();
  // This first frame prepares the placeholder mesh, which the first test checks without an update
  // of its own.
  app.update();
  return app;
}

// x goes into each position, so triangles made with different values can be told apart by their
// bytes. Position is the only attribute, which makes a vertex 12 bytes; vertex_bytes relies on
// that.
fw::Mesh triangle(float x, fw::RenderAssetUsages usage = fw::RenderAssetUsages::all()) {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, usage);
  mesh.insert_attribute(fw::mesh_attributes::POSITION,
                        fw::VertexAttributeValues::float32x3({fw::Vec3{x, 0, 0}, fw::Vec3{x, 1, 0}, fw::Vec3{x, 0, 1}}));
  mesh.insert_indices(fw::Indices::u16({0, 1, 2}));
  return mesh;
}

// Keeps just a reference to the app, so it must not outlive it.
struct MeshWorld {
  explicit MeshWorld(fw::App& app) : app(app) {}
  fw::App& app;
  fw::Assets<fw::Mesh>& meshes() { return app.world().resource_mut<fw::Assets<fw::Mesh>>().write(); }
  const RenderMesh* prepared(fw::AssetId<fw::Mesh> id) {
    return render_world(app).resource<RenderAssets<RenderMesh>>().get(id);
  }
  const MeshAllocator& allocator() { return render_world(app).resource<MeshAllocator>(); }
  // Reads a mesh's vertices from its slab as the GPU holds them. The mesh must have been placed
  // already, because the slice is used unchecked. The empty submit pushes out queued buffer
  // writes, without which the read could show old bytes.
  std::vector<std::byte> vertex_bytes(fw::AssetId<fw::Mesh> id) {
    const auto slice = allocator().mesh_vertex_slice(id);
    const auto& device = render_world(app).resource<RenderDevice>();
    (void)render_world(app).resource<RenderQueue>().queue.submit(std::span<gpu_api::CommandBuffer>{});
    const auto all = device.device.inner()->core().debug_read_buffer(slice->buffer->object.id());
    // The slice counts vertices and the buffer counts bytes, at three 4-byte floats per vertex: a
    // slice from 3 to 6 covers bytes 36 to 72.
    return {all.begin() + slice->start * 12, all.begin() + slice->end * 12};
  }
};

TEST(MeshPlugin, the_placeholder_mesh_is_prepared_and_its_metadata_slab_published) {
  fw::App app = mesh_app();
  MeshWorld t(app);
  fw::World& render = render_world(app);
  EXPECT_TRUE(render.contains_resource<MeshAllocatorSettings>());
  EXPECT_TRUE(render.contains_resource<MeshLayouts>());
  EXPECT_TRUE(t.allocator().general_vertex_slabs);  // the software adapter draws with base vertices
  const fw::AssetId<fw::Mesh> placeholder = render.resource<PlaceholderMesh>().handle.id();
  ASSERT_NE(t.prepared(placeholder), nullptr);
  EXPECT_EQ(t.prepared(placeholder)->key_bits, 0u);  // point list, no strips, no morphs
  const auto& slab = render.resource<PlaceholderMeshSlab>();
  // The published resource must agree with the allocator on both the slab and its buffer. The size
  // is that of the whole slab buffer, not of the placeholder's part in it.
  EXPECT_EQ(slab.slab_id, *t.allocator().mesh_slabs(placeholder)->metadata_slab);
  EXPECT_EQ(slab.buffer.id, t.allocator().mesh_metadata_slice(placeholder)->buffer->id);
  EXPECT_EQ(slab.size, slab.buffer.object.size());
  // The metadata shader library is loaded and kept.
  bool kept = false;
  for (const auto& h : app.world().resource<ShaderLibraryHandles>().handles)
    kept |= h.path() && h.path()->to_string() == "embedded://volmar_render/mesh/metadata_types.wesl";
  EXPECT_TRUE(kept);
}

TEST(MeshPlugin, meshes_are_placed_prepared_replaced_and_dropped_with_the_main_world) {
  fw::App app = mesh_app();
  MeshWorld t(app);
  auto h = t.meshes().add(triangle(1.0f));
  // Usable in the render world only, so extraction takes its data out of the main-world mesh. The
  // expected bytes further down are therefore built afresh instead of being read from the
  // collection.
  const auto render_only = t.meshes().add(triangle(2.0f, fw::RenderAssetUsages::RENDER_WORLD));
  app.update();
  for (auto id : {h.id(), render_only.id()}) {
    ASSERT_NE(t.prepared(id), nullptr);
    EXPECT_EQ(t.prepared(id)->index_count, 3u);
    EXPECT_EQ(t.allocator().mesh_index_slice(id)->len(), 3u);
  }
  EXPECT_EQ(t.vertex_bytes(h.id()), triangle(1.0f).get_vertex_buffer_data());
  EXPECT_EQ(t.vertex_bytes(render_only.id()), triangle(2.0f).get_vertex_buffer_data());
  EXPECT_TRUE(t.meshes().get(render_only.id())->data_taken());

  *t.meshes().get_mut(h.id()) = triangle(5.0f);
  app.update();
  // The id stays the same while its data changes, so the allocator has to serve the new vertices
  // under the old key.
  EXPECT_EQ(t.vertex_bytes(h.id()), triangle(5.0f).get_vertex_buffer_data());

  // Taken out of the collection, it stays prepared while a handle lives.
  const auto id = h.id();
  (void)t.meshes().remove(id);
  app.update();
  EXPECT_NE(t.prepared(id), nullptr);
  // Drops the last handle. The id was copied out beforehand, so the checks can still look it up
  // and find both the prepared mesh and its slabs gone, while the other mesh keeps its own.
  h = {};
  app.update();
  EXPECT_EQ(t.prepared(id), nullptr);
  EXPECT_FALSE(t.allocator().mesh_slabs(id));
  EXPECT_TRUE(t.allocator().mesh_slabs(render_only.id()));
}

TEST(MeshPlugin, the_allocator_places_every_extracted_mesh_while_preparation_waits_for_budget) {
  // The budget of one byte is smaller than a triangle, yet one mesh a frame still gets through;
  // otherwise a large mesh could wait for ever.
  fw::App app = mesh_app(1);  // one sized asset a frame
  MeshWorld t(app);
  const auto a = t.meshes().add(triangle(1.0f));
  const auto b = t.meshes().add(triangle(2.0f));
  app.update();
  EXPECT_TRUE(t.allocator().mesh_vertex_slice(a.id()));
  EXPECT_TRUE(t.allocator().mesh_vertex_slice(b.id()));
  // Exactly one is prepared, but the test leaves open which, since no order between the two is
  // promised.
  EXPECT_EQ((t.prepared(a.id()) != nullptr) + (t.prepared(b.id()) != nullptr), 1);
  app.update();
  EXPECT_NE(t.prepared(a.id()), nullptr);
  EXPECT_NE(t.prepared(b.id()), nullptr);
}

TEST(MeshPlugin, allocation_then_mesh_preparation_after_images_then_the_placeholder_slab) {
  fw::App app = mesh_app();
  fw::World& render = render_world(app);
  const std::vector<std::string> order =
      fw::schedule_entry(render, fw::label<Render>()).ordered_system_names(render);
  // Finds the one system whose name contains the text. The list's size doubles as "not found", so
  // a second match and a missing one both fail with the text in the message.
  auto at = [&](std::string_view part) {
    std::size_t found = order.size();
    for (std::size_t i = 0; i < order.size(); ++i)
      if (order[i].find(part) != std::string::npos) {
        EXPECT_EQ(found, order.size()) << "two systems named like " << part;
        found = i;
      }
    EXPECT_LT(found, order.size()) << part;
    return found;
  };
  // Positions in the ordered list are only compared with one another, so adding unrelated systems
  // in between does not break the test.
  const std::size_t allocate = at("mesh::allocator::allocate_and_free_meshes");
  const std::size_t images = at("prepare_render_assets<volmar_render::texture::gpu_image::GpuImage>");
  const std::size_t meshes = at("prepare_render_assets<volmar_render::mesh::RenderMesh>");
  const std::size_t placeholder = at("mesh::update_placeholder_mesh_slab");
  EXPECT_LT(allocate, meshes);
  EXPECT_LT(images, meshes);
  EXPECT_LT(meshes, placeholder);
}

}  // namespace
}  // namespace kelvo::render
