/*
 * Builds the clustered decal plugin into small apps and checks what its build, its extraction and
 * its render schedule leave in the main and render worlds. The flow under test runs from decal
 * entities in the main world, through extraction into RenderClusteredDecals, to the uploaded
 * buffer and the clusterable-object table that cluster lists are packed against. Some tests drive
 * only one stretch of that path and write the earlier stage's result by hand. Indices are keyed by
 * render-world entities, so a main-world entity must first be mapped to its counterpart.
 */
#include "kelvo/lit_renderer/decal/clustered_decal_plugin.hpp"

#include <gtest/gtest.h>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/lit_renderer/lights/cluster_bindings.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// The asset plugin and the shader assets are set up before a caller builds the decal plugin,
// because its build registers an embedded shader with them.
fw::App base_app() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  return app;
}

// With no render sub-app the build must neither fail nor create the summary resource; the shader
// is still registered, so other shaders can be resolved against it.
TEST(ClusteredDecalPlugin, without_a_render_app_only_the_shader_is_registered) {
  fw::App app = base_app();
  ClusteredDecalPlugin plugin;
  plugin.build(app);
  EXPECT_TRUE(app.world().resource<fw::EmbeddedAssetRegistry>().get(CLUSTERED_DECAL_SHADER_PATH).has_value());
  EXPECT_FALSE(app.world().contains_resource<ClusteredDecalSummary>());
  EXPECT_EQ(plugin.name(), "volmar_pbr::decal::clustered::ClusteredDecalPlugin");
}

// The plugin built on a render sub-app over the software device, its
// render start-up run.
struct PluginApp {
  // Declared before app, so it is destroyed after it: the render world inside app holds the device
  // and queue taken from this pair.
  render::testing::SoftwareGpu gpu;
  fw::App app = base_app();
  // Borrowed from the sub-app that app owns, so it is valid only while app lives.
  fw::World* render = nullptr;
  PluginApp() {
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
    render = &app.get_sub_app(fw::label<fw::RenderApp>())->world();
    // The asset server, device and queue go in before the plugin is built and RenderStartup runs,
    // so that both find them in the render world.
    render->insert_resource(app.world().resource<fw::AssetServer>());
    render->insert_resource(render::RenderDevice{gpu.pair.first});
    render->insert_resource(render::RenderQueue{gpu.pair.second});
    ClusteredDecalPlugin{}.build(app);
    render->run_schedule(fw::label<render::RenderStartup>());
  }
};

// An empty frame still uploads: one 112-byte placeholder record.
TEST(ClusteredDecalPlugin, an_empty_frame_uploads_the_placeholder_record) {
  PluginApp a;
  fw::App& app = a.app;
  fw::World& render = *a.render;
  ASSERT_TRUE(render.contains_resource<ClusteredDecalBuffer>());
  EXPECT_TRUE(render.contains_resource<RenderClusteredDecals>());
  // No extraction has run, so RenderClusteredDecals is still as the plugin made it, with no decals
  // in it.
  render.run_schedule(fw::label<render::Render>());
  const auto& buffer = render.resource<ClusteredDecalBuffer>().buffer;
  // This size counts records, while the size of the GPU object below is in bytes.
  EXPECT_EQ(buffer.size(), 1u);
  ASSERT_TRUE(buffer.buffer().has_value());
  EXPECT_EQ(buffer.buffer()->object.size(), sizeof(ClusteredDecalRecord));
  // The summary is read from the main world although the upload ran in the render world. The
  // placeholder counts as an uploaded record but not as a decal, hence 1 and 0.
  const ClusteredDecalReport r = app.world().resource<ClusteredDecalSummary>().read();
  EXPECT_EQ(r.records_uploaded, 1u);
  EXPECT_EQ(r.decals, 0u);
  EXPECT_EQ(r.uploads, 1u);
}

// A hidden decal gets no record but its counterpart still carries the
// copied component; the visible one gets record 0.
TEST(ClusteredDecalPlugin, extraction_indexes_visible_decals_and_copies_every_component) {
  // Extraction needs neither a device nor the render start-up, so the sub-app is left bare here.
  fw::App app = base_app();
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  fw::World& render = app.get_sub_app(fw::label<fw::RenderApp>())->world();
  ClusteredDecalPlugin{}.build(app);
  fw::ClusteredDecal shown;
  shown.tag = 5;
  fw::ClusteredDecal hidden;
  hidden.tag = 6;
  const fw::Entity a =
      app.world().spawn(shown, fw::GlobalTransform{fw::Affine3A::from_translation({1, 2, 3})}, fw::ViewVisibility{true}).id();
  const fw::Entity b = app.world().spawn(hidden, fw::GlobalTransform{}, fw::ViewVisibility{false}).id();
  fw::run_extract(app.world(), render, {});
  const auto& decals = render.resource<RenderClusteredDecals>();
  ASSERT_EQ(decals.decals.size(), 1u);
  EXPECT_EQ(decals.decal_count, 1u);
  EXPECT_EQ(decals.decals[0].tag, 5u);
  EXPECT_FLOAT_EQ(decals.decals[0].world_position.z, 3.0f);
  ASSERT_TRUE(app.world().contains<fw::SubEntity>(a));
  ASSERT_TRUE(app.world().contains<fw::SubEntity>(b));
  // SubEntity names the render-world counterpart, and decal_indices is keyed by that entity, not
  // by the one spawned above.
  const fw::Entity ra = app.world().get<fw::SubEntity>(a)->entity;
  const fw::Entity rb = app.world().get<fw::SubEntity>(b)->entity;
  EXPECT_EQ(decals.decal_indices.at(ra), 0u);
  EXPECT_EQ(decals.decal_indices.count(rb), 0u);
  ASSERT_TRUE(render.contains<fw::ClusteredDecal>(rb));
  EXPECT_EQ(render.get<fw::ClusteredDecal>(rb)->tag, 6u);
  EXPECT_EQ(render.get<fw::ClusteredDecal>(ra)->tag, 5u);
}

// After the light preparation, every decal with a record this frame joins
// the clusterable-object table by its record index (the lights stay), so
// a cluster list naming the decal resolves to its record; a decal with no
// record this frame (not visible) stays out.
TEST(ClusteredDecalPlugin, decals_with_records_join_the_clusterable_object_table) {
  PluginApp a;
  fw::World& render = *a.render;
  const fw::Entity light = render.spawn_empty().id();
  const fw::Entity first = render.spawn(fw::ClusteredDecal{}).id();
  const fw::Entity second = render.spawn(fw::ClusteredDecal{}).id();
  const fw::Entity hidden = render.spawn(fw::ClusteredDecal{}).id();
  GlobalClusterableObjectMeta meta(true);
  // Stands for what the light preparation would have left in the table before the decals are
  // added.
  meta.entity_to_index[light] = 0;
  render.insert_resource(std::move(meta));
  // Extraction is replaced by hand-written state: two records and their indices. The hidden entity
  // carries the component but has no index, which is what keeps it out of the table.
  RenderClusteredDecals& decals = render.resource_mut<RenderClusteredDecals>().write();
  decals.decals.resize(2);
  decals.decal_count = 2;
  decals.decal_indices = {{first, 0}, {second, 1}};
  render.run_schedule(fw::label<render::Render>());
  const auto& table = render.resource<GlobalClusterableObjectMeta>().entity_to_index;
  EXPECT_EQ(table.at(light), 0u);
  // The light and the first decal both hold 0 without a clash, since a decal's number counts decal
  // records.
  EXPECT_EQ(table.at(first), 0u);
  EXPECT_EQ(table.at(second), 1u);
  EXPECT_FALSE(table.contains(hidden));
  // A cluster listing the second decal and the hidden one.
  const ClusterableElement elements[] = {ClusterableElement::header({0, 0, 0, 0, 0, 2}),
                                         ClusterableElement::of(ClusterableElementKind::Decal, second),
                                         ClusterableElement::of(ClusterableElementKind::Decal, hidden)};
  // The last count in the header, 2, covers the two decal elements that follow it.
  ViewClusterBindings packed;
  pack_cluster_bindings(elements, table, {}, ClusterBufferMode::Storage, packed);
  // The second decal resolves to record 1. The hidden one has no table entry, yet it still takes a
  // slot, so the header's count of 2 stays true.
  EXPECT_EQ(packed.storage_indices, (std::vector<std::uint32_t>{1u, CLUSTER_INDEX_PLACEHOLDER}));
}

}  // namespace
}  // namespace kelvo::lit_renderer
