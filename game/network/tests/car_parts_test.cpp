// Finishing peers' car parts and blinking their signal lamps.

#include "kelvo/game/network/car_parts.hpp"

#include <gtest/gtest.h>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/game/vehicle/lamp_signals.hpp"

namespace kelvo::game::network {
namespace {

using lit_renderer::MeshMaterial3d;
using lit_renderer::StandardMaterial;

// An app with the asset stores that spawn_car_parts needs and that one system in Update. No plugin
// here moves the clock.
struct Harness {
  fw::App app;
  Harness() {
    fw::AssetPlugin plugin;
    // Asset tasks run inline, so a load comes to its end within the few updates a test makes and
    // does not depend on other threads.
    plugin.server_settings.inline_tasks = true;
    app.add_plugins(std::move(plugin));
    fw::init_asset<fw::Mesh>(app);
    fw::init_asset<fw::Image>(app);
    fw::init_asset<StandardMaterial>(app);
    fw::init_asset<vehicle::VehicleMaterial>(app);
    fw::init_asset<world::CityMesh>(app);
    fw::register_asset_loader(app, world::CityMeshLoader{});
    app.insert_resource(fw::Time<>{});
    app.add_systems(fw::Update{}, fw::system("kelvo::world::finish_streamed_meshes", &spawn_car_parts));
  }
  fw::World& world() { return app.world(); }
  // A loaded city mesh of one part, without vehicle-part data.
  fw::Handle<world::CityMesh> loaded_part() {
    auto& meshes = world().resource_mut<fw::Assets<fw::Mesh>>().bypass_change_detection();
    world::CityMesh m;
    // Each of the three lists gets one entry, so that index 0 is filled in all of them. The null
    // surface and the empty info are what make this a plain part.
    m.parts.push_back(meshes.add(fw::Mesh{}));
    m.part_infos.push_back({});
    m.part_surfaces.push_back(nullptr);
    return world().resource_mut<fw::Assets<world::CityMesh>>().bypass_change_detection().add(std::move(m));
  }
  // A body part outside street traffic, with neither street root nor colour. The caller chooses
  // only the mesh and whether it is a wreck.
  fw::Entity part(fw::Handle<world::CityMesh> mesh, bool wreck) {
    return world().spawn(CarPart{.street_root = std::nullopt, .colour = std::nullopt, .wreck = wreck, .kind = PartKind::Body},
                         CarPartMesh{std::move(mesh)}, fw::Transform{}, fw::Visibility::Inherited)
        .id();
  }
  // Children without a standard material are passed over, and a parent without children gives an
  // empty list. A part that was not built thus shows up as a size of 0.
  std::vector<fw::AssetId<StandardMaterial>> child_materials(fw::Entity parent) {
    std::vector<fw::AssetId<StandardMaterial>> out;
    if (const fw::Children* kids = world().get<fw::Children>(parent))
      for (fw::Entity e : *kids)
        if (const auto* m = world().get<MeshMaterial3d<StandardMaterial>>(e)) out.push_back(m->id());
    return out;
  }
};

// Covers both ways a load can fail, unreadable content and a path with nothing behind it. In
// either case the part must lose CarPart, and the broken one must not get children.
TEST(PeerCarParts, a_part_whose_asset_failed_loses_its_car_part_once_instead_of_waiting_forever) {
  Harness h;
  // The path exists but its content is plain text, so it is the mesh loader that fails and not the
  // lookup.
  fw::embedded_asset(h.app, "t", "broken-body.ksp", std::string_view("not a city mesh"));
  const auto broken = h.world().resource<fw::AssetServer>().load<world::CityMesh>("embedded://t/broken-body.ksp");
  const fw::Entity e = h.part(broken, false);
  const fw::Entity waiting =
      h.part(h.world().resource<fw::AssetServer>().load<world::CityMesh>("embedded://t/not-there-yet.ksp"), false);
  h.app.update();
  h.app.update();
  EXPECT_TRUE(h.world().resource<fw::AssetServer>().get_load_state(broken.untyped_id()).is_failed());
  EXPECT_EQ(h.world().get<CarPart>(e), nullptr);
  EXPECT_EQ(h.world().get<fw::Children>(e), nullptr);
  // A missing file fails as well; neither part is polled any longer.
  EXPECT_EQ(h.world().get<CarPart>(waiting), nullptr);
}

TEST(PeerCarParts, plain_parts_built_in_the_same_or_later_frames_share_one_dark_material) {
  Harness h;
  const auto mesh = h.loaded_part();
  // Two parts are built in one update and a third in the next, so sharing is tested both within a
  // run of the system and across runs.
  const fw::Entity a = h.part(mesh, true), b = h.part(mesh, true);
  h.app.update();
  const fw::Entity c = h.part(mesh, true);
  h.app.update();
  const auto ma = h.child_materials(a), mb = h.child_materials(b), mc = h.child_materials(c);
  // The sizes are asserted first because the comparisons below read element 0.
  ASSERT_EQ(ma.size(), 1u);
  ASSERT_EQ(mb.size(), 1u);
  ASSERT_EQ(mc.size(), 1u);
  EXPECT_EQ(ma[0], mb[0]);
  EXPECT_EQ(ma[0], mc[0]);
  // Looking the material up also shows that the shared handle still leads to a stored asset.
  const StandardMaterial* dark = h.world().resource<fw::Assets<StandardMaterial>>().get(ma[0]);
  ASSERT_NE(dark, nullptr);
  EXPECT_EQ(dark->perceptual_roughness, 0.93f);
  EXPECT_EQ(dark->metallic, 0.23f);
  for (fw::Entity e : {a, b, c}) EXPECT_EQ(h.world().get<CarPart>(e), nullptr);  // built once
}

// Three lamps cover the cases: the side that signals, the other side, and a lamp whose peer no
// longer exists.
TEST(PeerSignals, lamps_blink_with_their_peer_and_an_unchanged_material_is_not_marked) {
  fw::App app;
  app.insert_resource(fw::Time<>{});
  app.init_resource<fw::Assets<vehicle::VehicleMaterial>>();
  auto& store = app.world().resource_mut<fw::Assets<vehicle::VehicleMaterial>>().bypass_change_detection();
  const auto dark = store.add({}), lit = store.add({});
  const fw::Entity peer = app.world().spawn(PeerTurnSignal{1}).id();
  // Spawned and despawned at once, which gives an id that was valid but has no entity behind it.
  const fw::Entity gone = app.world().spawn_empty().id();
  app.world().despawn(gone);
  const fw::Entity right =
      app.world().spawn(vehicle::PeerSignalLamp{peer, 1, dark, lit}, MeshMaterial3d<vehicle::VehicleMaterial>{dark}).id();
  const fw::Entity left =
      app.world().spawn(vehicle::PeerSignalLamp{peer, -1, dark, lit}, MeshMaterial3d<vehicle::VehicleMaterial>{dark}).id();
  // This lamp starts lit, unlike the other two, so ending up dark proves that the system wrote it.
  const fw::Entity orphan =
      app.world().spawn(vehicle::PeerSignalLamp{gone, 1, dark, lit}, MeshMaterial3d<vehicle::VehicleMaterial>{lit}).id();
  app.add_systems(fw::Update{}, fw::system("kelvo::vehicle::blink_peer_signals", &blink_peer_signals));
  app.update();  // t = 0: the phase of the peer's index decides
  // The phase depends on the entity index, which the test does not choose. The expected state is
  // therefore asked from the same function and not written down as a constant.
  const bool on = vehicle::peer_signal_lit(peer.index(), 0.0f, std::int8_t{1}, 1);
  EXPECT_EQ(app.world().get<MeshMaterial3d<vehicle::VehicleMaterial>>(right)->handle, on ? lit : dark);
  EXPECT_EQ(app.world().get<MeshMaterial3d<vehicle::VehicleMaterial>>(left)->handle, dark);
  EXPECT_EQ(app.world().get<MeshMaterial3d<vehicle::VehicleMaterial>>(orphan)->handle, dark);
  // From the next frame on only lamps whose wanted material changed are
  // written: the dark lamp on the other side never is.
  std::vector<fw::Entity> changed;
  // The observer runs after the blinking system, so it sees the writes of the same frame. It
  // captures the vector by reference.
  app.add_systems(fw::Update{},
                  fw::SystemConfigs(fw::system("changed_lamps",
                                               [&](fw::Query<fw::Entity, fw::Changed<MeshMaterial3d<vehicle::VehicleMaterial>>> q) {
                                                 for (fw::Entity e : q) changed.push_back(e);
                                               }))
                      .after(fw::Label::intern("system kelvo::vehicle::blink_peer_signals")));
  app.update();
  // On its first run the observer sees each lamp as changed, because it has no earlier run to
  // compare with. That result is dropped, and the next update counts.
  changed.clear();
  app.update();
  EXPECT_TRUE(std::find(changed.begin(), changed.end(), left) == changed.end());
  EXPECT_TRUE(std::find(changed.begin(), changed.end(), orphan) == changed.end());
}

}  // namespace
}  // namespace kelvo::game::network
