/*
 * Drives extract_lights through whole app updates and checks which light records exist in the
 * render world afterwards. LightFrames spawns lights with the components their kind needs, frame()
 * runs one update, and has(), subview_keys() and mesh_list() read the result through the light's
 * render counterpart. State carries over from frame to frame, so the order of edits and frame()
 * calls is part of each test: an edit marks a light as changed, and the next frame extracts it
 * again. Lights without a change are not extracted, and the tests rely on that both for records
 * that stay and for shadow lists that are dropped.
 */
#include "kelvo/lit_renderer/lights/extract_lights.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/lit_renderer/lights/extracted_lights.hpp"
#include "kelvo/lit_renderer/lights/light_extraction.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::RenderExtractedShadowMapVisibleEntities;
using render::RenderShadowMapVisibleEntities;
using render::RetainedViewEntity;

// A main app whose render sub-app runs only extract_lights, frame by frame.
struct LightFrames {
  fw::App app;

  // The sub-app is fully set up before the move into app; after insert_sub_app it is reachable
  // only through render().
  LightFrames() {
    auto sub = std::make_unique<fw::SubApp>();
    sub->set_extract([](fw::World& main, fw::World& render) { fw::run_extract(main, render, {}); });
    sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_pbr::render::light::extract_lights", &extract_lights));
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::move(sub));
  }
  fw::World& main() { return app.world(); }
  fw::World& render() { return app.sub_app(fw::label<fw::RenderApp>()).world(); }
  // Dereferences the SubEntity link unchecked, so the light must already have its counterpart; the
  // tests spawn with SyncToSubWorld and run a frame first. The link also outlives a despawn in the
  // render world, which the fatal tests use.
  fw::Entity render_of(fw::Entity main_entity) { return main().get<fw::SubEntity>(main_entity)->entity; }
  void frame() { app.update(); }

  // The fixed translation (1, 2, 3) matters to the normal bias test, which rebuilds the same
  // transform for its expected value.
  fw::Entity point(fw::PointLight light, bool visible = true) {
    return main()
        .spawn(light, fw::GlobalTransform::from_xyz(1, 2, 3), fw::ViewVisibility{visible}, fw::CubemapFrusta{},
               fw::CubemapVisibleEntities{}, fw::SyncToSubWorld{})
        .id();
  }
  // A spot light has one frustum and one mesh list, where a point light carries a set for its cube
  // faces.
  fw::Entity spot(fw::SpotLight light) {
    return main()
        .spawn(light, fw::GlobalTransform{}, fw::ViewVisibility{true}, fw::Frustum{}, fw::VisibleMeshEntities{},
               fw::SyncToSubWorld{})
        .id();
  }
  // Cascades, frusta and visible entities start empty, so a test that needs cameras fills them in
  // with edit(). The shadow config comes from the builder's defaults.
  fw::Entity directional(fw::DirectionalLight light) {
    return main()
        .spawn(light, fw::GlobalTransform{}, fw::ViewVisibility{true}, fw::Cascades{}, fw::CascadesFrusta{},
               fw::CascadesVisibleEntities{}, fw::CascadeShadowConfigBuilder{}.build(), fw::SyncToSubWorld{})
        .id();
  }
  fw::Entity rect(fw::RectLight light, bool visible = true) {
    return main().spawn(light, fw::GlobalTransform{}, fw::ViewVisibility{visible}, fw::SyncToSubWorld{}).id();
  }
  // Goes through write(), which is what makes the change filters see the component. Calling it
  // counts as a change even if the value assigned is the same, so use it only where a new
  // extraction is wanted.
  template <class T>
  T& edit(fw::Entity e) {
    return main().get_mut<T>(e)->write();
  }
  template <class T>
  bool has(fw::Entity main_entity) {
    return render().contains<T>(render_of(main_entity));
  }
  // Collects the keys in a fixed order, so that tests can compare whole vectors without depending
  // on the order in which the map is walked.
  std::vector<RetainedViewEntity> subview_keys(fw::Entity main_entity) {
    std::vector<RetainedViewEntity> keys;
    const auto* records = render().get<RenderExtractedShadowMapVisibleEntities>(render_of(main_entity));
    // A light without the record gives an empty list, so a comparison with expected keys fails
    // cleanly and no null pointer is followed.
    if (!records) return keys;
    for (const auto& [key, entry] : records->subviews) keys.push_back(key);
    // Sorted by camera first, then by face or cascade index. Point light keys have no auxiliary
    // entity, so for them the index alone decides. The light itself is left out, as one record is
    // read at a time.
    std::sort(keys.begin(), keys.end(), [](const RetainedViewEntity& a, const RetainedViewEntity& b) {
      if (a.auxiliary_entity != b.auxiliary_entity) return a.auxiliary_entity < b.auxiliary_entity;
      return a.subview_index < b.subview_index;
    });
    return keys;
  }
  // The light must have the record, and at() throws when the key or the mesh class is absent; an
  // empty list therefore means that the subview exists and holds no meshes. The reference points
  // into the render world, so read it before the next frame.
  const std::vector<render::VisibleEntityPair>& mesh_list(fw::Entity main_entity, const RetainedViewEntity& key) {
    return render()
        .get<RenderExtractedShadowMapVisibleEntities>(render_of(main_entity))
        ->subviews.at(key)
        .classes.at(shadow_mesh_visibility_class());
  }
};

fw::PointLight shadowed_point() {
  fw::PointLight light;
  light.shadows_enabled = true;
  return light;
}

// Frame table over one light of each kind: which render records exist after
// each frame. The first run yields all; a quiet frame yields none (a record
// taken away by hand is not put back); a change re-extracts only that light.
TEST(ExtractLights, records_follow_the_change_filters_frame_by_frame) {
  LightFrames f;
  const fw::Entity point = f.point(fw::PointLight{});
  const fw::Entity spot = f.spot(fw::SpotLight{});
  const fw::Entity sun = f.directional(fw::DirectionalLight{});
  const fw::Entity area = f.rect(fw::RectLight{});
  f.frame();
  EXPECT_TRUE(f.has<ExtractedPointLight>(point));
  // The frusta are carried over together with the light record: six faces for the point light, a
  // single frustum for the spot light.
  EXPECT_TRUE(f.has<fw::CubemapFrusta>(point));
  EXPECT_TRUE(f.has<ExtractedPointLight>(spot));
  EXPECT_TRUE(f.has<fw::Frustum>(spot));
  EXPECT_TRUE(f.has<ExtractedDirectionalLight>(sun));
  EXPECT_TRUE(f.has<ExtractedRectLight>(area));
  EXPECT_EQ(f.render().get<fw::MainEntity>(f.render_of(sun))->entity, sun);
  // This light was spawned without RenderLayers, so the counterpart is given the default layers.
  EXPECT_EQ(*f.render().get<fw::RenderLayers>(f.render_of(area)), fw::RenderLayers{});

  // The two flags are the state after the step's frame, not the change made by it. Steps build on
  // each other: a record missing after one step stays missing until a later step touches that
  // light.
  struct Step {
    const char* what;
    void (*act)(LightFrames&, fw::Entity point, fw::Entity spot);
    bool point_record, spot_record;
  };
  const Step steps[] = {
      {"a quiet frame re-extracts nothing",
       [](LightFrames& lf, fw::Entity p, fw::Entity s) {
         // Removing the records by hand makes a missing extraction visible; with the old records
         // in place, a skipped light and a refreshed one would look alike.
         lf.render().remove<ExtractedPointLight>(lf.render_of(p));
         lf.render().remove<ExtractedPointLight>(lf.render_of(s));
       },
       false, false},
      {"a colour change re-extracts that light only",
       [](LightFrames& lf, fw::Entity p, fw::Entity) { lf.edit<fw::PointLight>(p).color = fw::Color::srgb(1, 0, 0); },
       true, false},
      {"a moved light is re-extracted",
       [](LightFrames& lf, fw::Entity, fw::Entity s) {
         lf.edit<fw::GlobalTransform>(s) = fw::GlobalTransform::from_xyz(0, 5, 0);
       },
       true, true},
      {"a light no camera sees loses its record",
       [](LightFrames& lf, fw::Entity p, fw::Entity) { lf.edit<fw::ViewVisibility>(p).visible = false; }, false, true},
      {"new layers re-extract a light",
       [](LightFrames& lf, fw::Entity p, fw::Entity) {
         // Visibility has to come back in the same step, because the step before hid this light
         // and a hidden light gets no record whatever its layers are.
         lf.edit<fw::ViewVisibility>(p).visible = true;
         lf.main().insert(p, fw::RenderLayers::layer(3));
       },
       true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(f, point, spot);
    f.frame();
    EXPECT_EQ(f.has<ExtractedPointLight>(point), step.point_record);
    EXPECT_EQ(f.has<ExtractedPointLight>(spot), step.spot_record);
  }
  EXPECT_TRUE(f.render().get<fw::RenderLayers>(f.render_of(point))->contains(3));
  // The height of 5 comes from the move three steps earlier, so the record was kept through the
  // frames in which the spot light did not change.
  EXPECT_FLOAT_EQ(f.render().get<ExtractedPointLight>(f.render_of(spot))->transform.translation.y, 5.0f);
}

TEST(ExtractLights, hidden_lights_lose_their_records_and_the_sun_its_shadow_lists) {
  LightFrames f;
  fw::DirectionalLight shadowed;
  shadowed.shadows_enabled = true;
  const fw::Entity sun = f.directional(shadowed);
  const fw::Entity area = f.rect(fw::RectLight{});
  f.frame();
  // Confirms that the shadow record existed at all; otherwise the checks for its absence after
  // hiding the light would prove nothing.
  ASSERT_TRUE(f.has<RenderExtractedShadowMapVisibleEntities>(sun));
  f.edit<fw::ViewVisibility>(sun).visible = false;
  f.edit<fw::ViewVisibility>(area).visible = false;
  f.frame();
  EXPECT_FALSE(f.has<ExtractedDirectionalLight>(sun));
  EXPECT_FALSE(f.has<RenderExtractedShadowMapVisibleEntities>(sun));
  EXPECT_FALSE(f.has<RenderShadowMapVisibleEntities>(sun));
  EXPECT_FALSE(f.has<ExtractedRectLight>(area));
}

// The settings go over on the first run and after each change; the spot
// light's normal bias follows the directional size, the point light's the
// point size.
TEST(ExtractLights, shadow_map_sizes_are_forwarded_on_change_and_scale_the_normal_bias) {
  LightFrames f;
  f.main().insert_resource(fw::PointLightShadowMap{512});
  f.main().insert_resource(fw::DirectionalLightShadowMap{1024});
  fw::SpotLight cone;
  // The angle enters the spot light's bias through its tangent, so the same cone is passed to the
  // expected value below.
  cone.outer_angle = 0.5f;
  const fw::Entity point = f.point(fw::PointLight{});
  const fw::Entity spot = f.spot(cone);
  f.frame();
  EXPECT_EQ(f.render().resource<fw::PointLightShadowMap>().size, 512u);
  EXPECT_EQ(f.render().resource<fw::DirectionalLightShadowMap>().size, 1024u);
  // Expected values come from the plain extraction functions with the size written out. Since 512
  // and 1024 differ, a mix-up of the two resources would show in either comparison.
  EXPECT_EQ(f.render().get<ExtractedPointLight>(f.render_of(point))->shadow_normal_bias,
            extract_point_light(fw::PointLight{}, fw::Affine3A::from_translation({1, 2, 3}), false, 512)
                .shadow_normal_bias);
  EXPECT_EQ(f.render().get<ExtractedPointLight>(f.render_of(spot))->shadow_normal_bias,
            extract_spot_light(cone, fw::Affine3A::IDENTITY, false, 1024).shadow_normal_bias);

  f.render().insert_resource(fw::PointLightShadowMap{1});  // a stale copy stays until the next change
  f.frame();
  EXPECT_EQ(f.render().resource<fw::PointLightShadowMap>().size, 1u);
  // write() marks the resource as changed, which lets 2048 replace the planted 1; the frame before
  // had no such mark and left the copy alone.
  f.main().resource_mut<fw::PointLightShadowMap>().write().size = 2048;
  f.frame();
  EXPECT_EQ(f.render().resource<fw::PointLightShadowMap>().size, 2048u);
}

// Point faces keep exactly six keys (a larger index or an auxiliary entity
// is dropped); a mesh without counterpart is paired with the placeholder.
TEST(ExtractLights, point_subviews_are_the_six_faces_and_stale_keys_go) {
  LightFrames f;
  const fw::Entity linked_mesh = f.main().spawn(fw::SyncToSubWorld{}).id();
  const fw::Entity bare_mesh = f.main().spawn_empty().id();
  const fw::Entity point = f.point(shadowed_point());
  // Only face 2 has meshes. The other five must still get their keys, with empty lists.
  f.edit<fw::CubemapVisibleEntities>(point).faces[2] = {linked_mesh, bare_mesh};
  f.frame();
  // The keys name the light by its main entity, not by its render entity, and leave the auxiliary
  // entity empty.
  std::vector<RetainedViewEntity> faces;
  for (std::uint32_t i = 0; i < 6; ++i) faces.push_back({point, std::nullopt, i});
  EXPECT_EQ(f.subview_keys(point), faces);
  const auto& list = f.mesh_list(point, {point, std::nullopt, 2});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first, f.render_of(linked_mesh));
  EXPECT_EQ(list[0].second.entity, linked_mesh);
  EXPECT_EQ(list[1].first, fw::Entity::PLACEHOLDER);
  EXPECT_EQ(list[1].second.entity, bare_mesh);
  EXPECT_EQ(f.render().get<RenderShadowMapVisibleEntities>(f.render_of(point))->subviews.size(), 6u);

  // Stale keys planted on the records vanish at the next refresh.
  const fw::Entity r = f.render_of(point);
  // Indexing with an unknown key inserts it. This one has index 6, one past the last face, while
  // the next line plants a valid index with an auxiliary entity, so both reasons for dropping a
  // key are covered.
  f.render().get_mut<RenderExtractedShadowMapVisibleEntities>(r)->write().subviews[{point, std::nullopt, 6}];
  f.render().get_mut<RenderShadowMapVisibleEntities>(r)->write().subviews[{point, linked_mesh, 0}];
  // Clearing the list does two jobs: it marks the light as changed, so that it is refreshed and
  // not swept, and it shows that old meshes do not survive in a kept subview.
  f.edit<fw::CubemapVisibleEntities>(point).faces[2].clear();
  f.frame();
  EXPECT_EQ(f.subview_keys(point), faces);
  EXPECT_EQ(f.render().get<RenderShadowMapVisibleEntities>(r)->subviews.size(), 6u);
  EXPECT_TRUE(f.mesh_list(point, {point, std::nullopt, 2}).empty());
}

// A shadow-casting light not yielded in a run loses both records but keeps
// its light record; turning shadows off drops them in the run that sees it.
TEST(ExtractLights, unrefreshed_or_unshadowed_lights_are_swept) {
  LightFrames f;
  const fw::Entity quiet = f.point(shadowed_point());
  const fw::Entity toggled = f.point(shadowed_point());
  f.frame();
  ASSERT_TRUE(f.has<RenderShadowMapVisibleEntities>(quiet));
  ASSERT_TRUE(f.has<RenderShadowMapVisibleEntities>(toggled));
  // Any change would do. It only serves to have this light extracted in the coming run, while the
  // other one stays unchanged and is swept.
  f.edit<fw::PointLight>(toggled).intensity = 5.0f;  // yielded, still shadowed
  f.frame();
  EXPECT_FALSE(f.has<RenderShadowMapVisibleEntities>(quiet));
  EXPECT_FALSE(f.has<RenderExtractedShadowMapVisibleEntities>(quiet));
  // Only the shadow lists depend on being refreshed in each run; the light record itself persists.
  EXPECT_TRUE(f.has<ExtractedPointLight>(quiet));
  EXPECT_TRUE(f.has<RenderShadowMapVisibleEntities>(toggled));
  f.edit<fw::PointLight>(toggled).shadows_enabled = false;
  f.frame();
  EXPECT_FALSE(f.has<RenderShadowMapVisibleEntities>(toggled));
  EXPECT_FALSE(f.has<RenderExtractedShadowMapVisibleEntities>(toggled));
  EXPECT_TRUE(f.has<ExtractedPointLight>(toggled));
}

// Four far bounds give four subviews per camera even where the camera has
// fewer cascade lists; a camera that leaves the lists loses its subviews.
// Cascades of a camera without counterpart are not carried over.
TEST(ExtractLights, directional_subviews_follow_cameras_and_configured_cascades) {
  LightFrames f;
  const fw::Entity camera_a = f.main().spawn(fw::SyncToSubWorld{}).id();
  const fw::Entity camera_b = f.main().spawn(fw::SyncToSubWorld{}).id();
  const fw::Entity unsynced_camera = f.main().spawn_empty().id();
  const fw::Entity caster = f.main().spawn(fw::SyncToSubWorld{}).id();
  fw::DirectionalLight light;
  light.shadows_enabled = true;
  const fw::Entity sun = f.directional(light);
  // The builder's default has to give four bounds, since the expected keys below are written for
  // indices 0 to 3.
  ASSERT_EQ(f.main().get<fw::CascadeShadowConfig>(sun)->bounds.size(), 4u);
  // Camera A brings two mesh lists, the first with one caster, and camera B brings none. Both
  // still end up with four subviews, so 2 x 4 = 8 keys are expected.
  f.edit<fw::CascadesVisibleEntities>(sun).cascades = {{camera_a, {{caster}, {}}}, {camera_b, {}}};
  // Two cascades for camera A and one for a camera without counterpart: of the two map entries,
  // one reaches the record.
  f.edit<fw::Cascades>(sun).cascades = {{camera_a, {fw::Cascade{}, fw::Cascade{}}}, {unsynced_camera, {fw::Cascade{}}}};
  f.edit<fw::CascadesFrusta>(sun).frusta = {{camera_a, {fw::Frustum{}}}};
  f.frame();
  std::vector<RetainedViewEntity> expected;
  // Walking the cameras from smaller to larger entity matches the sort in subview_keys, whichever
  // of them was given the smaller id.
  for (fw::Entity camera : {std::min(camera_a, camera_b), std::max(camera_a, camera_b)})
    for (std::uint32_t i = 0; i < 4; ++i) expected.push_back({sun, camera, i});
  EXPECT_EQ(f.subview_keys(sun), expected);
  EXPECT_EQ(f.mesh_list(sun, {sun, camera_a, 0}).size(), 1u);
  // Index 3 lies beyond the two lists camera A supplied; the subview is there and empty, so at()
  // does not throw.
  EXPECT_TRUE(f.mesh_list(sun, {sun, camera_a, 3}).empty());
  const auto* record = f.render().get<ExtractedDirectionalLight>(f.render_of(sun));
  ASSERT_EQ(record->cascades.size(), 1u);
  // The camera is renamed on the way: the main entity used as key above becomes its render entity
  // in the extracted record.
  EXPECT_EQ(record->cascades[0].first, f.render_of(camera_a));
  EXPECT_EQ(record->cascades[0].second.size(), 2u);
  ASSERT_EQ(record->frusta.size(), 1u);

  // Replacing the whole map removes camera A, so its four keys must go while the four of camera B
  // stay.
  f.edit<fw::CascadesVisibleEntities>(sun).cascades = {{camera_b, {}}};
  f.frame();
  expected.clear();
  for (std::uint32_t i = 0; i < 4; ++i) expected.push_back({sun, camera_b, i});
  EXPECT_EQ(f.subview_keys(sun), expected);
}

TEST(ExtractLights, unsynced_directional_and_rect_lights_stop) {
  {
    LightFrames f;
    const fw::Entity sun = f.directional(fw::DirectionalLight{});
    f.frame();
    f.render().despawn(f.render_of(sun));
    // The edit is needed for the stop: an unchanged light is not extracted, and its missing
    // counterpart would go unnoticed.
    f.edit<fw::DirectionalLight>(sun).illuminance = 3.0f;
    EXPECT_FATAL(f.frame(), LIGHT_ENTITY_NOT_SYNCED);
  }
  {
    // Hidden, it stops all the same: its counterpart is looked up first.
    LightFrames f;
    const fw::Entity sun = f.directional(fw::DirectionalLight{});
    f.frame();
    f.render().despawn(f.render_of(sun));
    f.edit<fw::ViewVisibility>(sun).visible = false;
    EXPECT_FATAL(f.frame(), LIGHT_ENTITY_NOT_SYNCED);
  }
  {
    LightFrames f;
    const fw::Entity area = f.rect(fw::RectLight{});
    f.frame();
    f.render().despawn(f.render_of(area));
    f.edit<fw::RectLight>(area).width = 2.0f;
    EXPECT_FATAL(f.frame(), RECT_LIGHT_ENTITY_NOT_SYNCED);
  }
}

// Considered once per system, before the visibility test: a hidden
// rectangle light triggers it too.
TEST(ExtractLights, the_rect_light_warning_is_given_once_per_system) {
  // The capture is set up before the app, so it also covers a warning given in the very first run.
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  LightFrames f;
  const fw::Entity hidden = f.rect(fw::RectLight{}, false);
  f.frame();
  EXPECT_EQ(logs.count("RectLight will not work properly because the `area_light_luts`"), 1u);
  EXPECT_FALSE(f.has<ExtractedRectLight>(hidden));
  // The second frame has a changed hidden light and a new visible one, two further occasions to
  // warn, and the count must stay at 1.
  f.edit<fw::RectLight>(hidden).height = 3.0f;
  f.rect(fw::RectLight{});
  f.frame();
  EXPECT_EQ(logs.count("RectLight will not work properly because the `area_light_luts`"), 1u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
