// Streamed meshes through the whole renderer: extraction, the mesh
// allocator, render-mesh preparation within the upload budget, and the
// acknowledgement back to the main world.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/scene/scene_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/time/time_plugin.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/gpu_core/global.hpp"
#include "kelvo/render/core/render_plugin.hpp"

namespace kelvo::game::uploads {
namespace {

// The render plugin over the GPU core's software adapter, with no
// environment settings, a mesh collection and the upload plugin.
fw::App streaming_app(std::optional<std::uint64_t> max_bytes) {
  // The task pools are set up before any plugin is added.
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::TimePlugin{}, fw::AssetPlugin{}, fw::ImagePlugin{});
  fw::init_asset<fw::Mesh>(app);
  gpu_core::Environment env;
  // Every variable reads as unset and every file as missing, so the settings do not depend on the
  // machine that runs the test.
  env.var = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  env.file_exists = [](const std::filesystem::path&) { return false; };
  render::RenderPlatform platform;
  platform.env = env;
  // The instance comes from a software adapter, so the test needs no graphics hardware.
  platform.make_instance = [](const gpu_core::InstanceDescriptor& d) {
    return gpu_api::Instance::from_core(
        gpu_core::Core::create_software({gpu_core::default_adapter_config()}, 1ull << 32, d));
  };
  app.insert_resource(std::move(platform));
  // nullopt sets no limit on the bytes prepared per frame.
  app.insert_resource(render::RenderAssetBytesPerFrame{max_bytes});
  render::RenderPlugin plugin;
  plugin.render_creation = render::RenderCreation::automatic(render::WebvaneSettings::from_env(env));
  app.add_plugins(std::move(plugin), AcknowledgeMeshUploads{});
  // The app is driven by hand instead of by a runner, so finish and cleanup are called here before
  // the first update. One frame has therefore already run when a test adds its meshes.
  app.finish();
  app.cleanup();
  app.update();
  return app;
}

// A streamed piece: render-world only, as the admission leaves it.
fw::Mesh streamed(float x, bool indexed = true) {
  // One triangle: three positions of 12 bytes and three 16-bit indices of 2 bytes, 36 + 6 = 42
  // bytes of data. `x` only makes the meshes differ.
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::RENDER_WORLD);
  mesh.insert_attribute(fw::mesh_attributes::POSITION,
                        fw::VertexAttributeValues::float32x3({fw::Vec3{x, 0, 0}, fw::Vec3{x, 1, 0}, fw::Vec3{x, 0, 1}}));
  if (indexed) mesh.insert_indices(fw::Indices::u16({0, 1, 2}));
  return mesh;
}

// Lets the tests compare which entities came back without relying on the query's order.
std::vector<fw::Entity> sorted(std::vector<fw::Entity> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Four entities cover the outcomes: all meshes placed, one mesh without indices, one id that has
// no mesh, and no meshes at all. Only the first and the last may come back.
TEST(AcknowledgeUploadsEndToEnd, entities_come_back_once_every_mesh_is_prepared_and_placed) {
  fw::App app = streaming_app(std::nullopt);
  auto& meshes = app.world().resource_mut<fw::Assets<fw::Mesh>>().write();
  const auto a = meshes.add(streamed(1)), b = meshes.add(streamed(2)), plain = meshes.add(streamed(3, false));
  // No mesh is added under this id, so it has no prepared render mesh and `missing` stays pending
  // although `a` is uploaded.
  const auto never = fw::AssetId<fw::Mesh>::from_index(999, 0);
  const fw::Entity both = app.world().spawn(AwaitingUpload{{a.id(), b.id()}}).id();
  // `a` passes, but `plain` has no index slice, so mesh_uploaded rejects it and the entity is held
  // back.
  const fw::Entity unindexed = app.world().spawn(AwaitingUpload{{a.id(), plain.id()}}).id();
  const fw::Entity missing = app.world().spawn(AwaitingUpload{{never, a.id()}}).id();
  const fw::Entity nothing = app.world().spawn(AwaitingUpload{}).id();
  // A single update extracts the meshes and the markers, prepares the meshes and sends the
  // acknowledgements, so the result can be taken right after it.
  app.update();
  auto& acknowledgements = app.world().resource_mut<UploadAcknowledgements>().bypass_change_detection();
  EXPECT_EQ(sorted(take_acknowledged(acknowledgements)), sorted({both, nothing}));
  // The markers stay: acknowledged again; removed: no longer.
  app.update();
  EXPECT_EQ(sorted(take_acknowledged(acknowledgements)), sorted({both, nothing}));
  app.world().remove<AwaitingUpload>(both);
  app.world().remove<AwaitingUpload>(nothing);
  // The previous take emptied the channel, so anything received now would have been sent in this
  // frame. Extraction no longer lists the two entities, and the other two still fail their test.
  app.update();
  EXPECT_TRUE(take_acknowledged(acknowledgements).empty());
  (void)unindexed;
  (void)missing;
}

// With a limit of 1 byte, the first 42-byte mesh uses up the frame's allowance and the second has
// to wait for the next frame.
TEST(AcknowledgeUploadsEndToEnd, a_mesh_waiting_for_upload_budget_holds_its_entity_back) {
  fw::App app = streaming_app(1);  // one sized mesh a frame
  auto& meshes = app.world().resource_mut<fw::Assets<fw::Mesh>>().write();
  const auto a = meshes.add(streamed(1)), b = meshes.add(streamed(2));
  const fw::Entity entity = app.world().spawn(AwaitingUpload{{a.id(), b.id()}}).id();
  app.update();
  auto& acknowledgements = app.world().resource_mut<UploadAcknowledgements>().bypass_change_detection();
  // One of the two meshes is still unprepared, and an entity is sent only when all its meshes
  // pass, so nothing has arrived.
  EXPECT_TRUE(take_acknowledged(acknowledgements).empty());
  app.update();
  // The second frame prepares the remaining mesh. The entity arrives exactly once, which also
  // shows that the first frame sent nothing.
  EXPECT_EQ(take_acknowledged(acknowledgements), std::vector<fw::Entity>{entity});
}

}  // namespace
}  // namespace kelvo::game::uploads
