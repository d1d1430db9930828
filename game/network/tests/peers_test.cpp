/*
 * Tests the life of peers from a received list to what stands in the world. Most cases are rows of
 * a scenario table that put a list in the network slot, run single frames of sync_peers in a bare
 * app and read the table and components back. Pure rules such as rotation, figure distances and
 * the search for near peers are called directly. The last test adds the physics plugin and casts
 * rays to see whether colliders are really there. The slots are global, so each harness resets
 * them before it starts.
 */
#include "kelvo/game/network/peers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/time/time_plugin.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "kelvo/engine/physics/physics_plugin.hpp"
#include "kelvo/engine/physics/queries.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/vehicle/player_bodies.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::game::network {
namespace {

// The one vehicle the tests know. Its size and wheelbase give the seat position that a scenario
// checks, and its wheels give the count of parts; only the front two have uprights.
vehicle::VehicleSpec sedan() {
  vehicle::VehicleSpec s;
  s.id = "sedan";
  s.body = "sedan-body.ksp";
  s.tire = "sedan-tire.ksp";
  s.wheels = {{"wheel.ksp", {0.8f, 0.35f, 1.35f}, true, "upright.ksp"},
              {"wheel.ksp", {-0.8f, 0.35f, 1.35f}, true, "upright.ksp"},
              {"wheel.ksp", {0.8f, 0.35f, -1.35f}, false, std::nullopt},
              {"wheel.ksp", {-0.8f, 0.35f, -1.35f}, false, std::nullopt}};
  s.size = {1.8f, 1.4f, 4.5f};
  s.wheelbase = 2.7f;
  return s;
}

// The model is not among the vehicle choices, and that alone makes the peer a walker.
Peer walker(std::string id, float x = 0.0f, float z = 0.0f) {
  Peer p;
  p.id = std::move(id);
  p.model = "citizen";
  p.x = x;
  p.z = z;
  return p;
}

// Differs from a walker in nothing but the model, which sync_peers finds among the choices.
Peer car(std::string id, float x = 0.0f, float z = 0.0f) {
  Peer p = walker(std::move(id), x, z);
  p.model = "sedan";
  return p;
}

// The peer system alone, driven frame by frame with a fixed time step.
struct Harness {
  fw::App app;
  explicit Harness(bool with_ground = false) {
    // The slots outlive a test, so a list, a cooldown or the survival mode left by an earlier one
    // would leak into this one.
    NETWORK_PEERS.set(std::nullopt);
    HIT_COOLDOWN.set(0.0f);
    SURVIVAL_MODE.set(false);
    app.insert_resource(Peers{});
    app.insert_resource(PeerCounts{});
    app.insert_resource(fw::Time<>{});
    app.insert_resource(vehicle::VehicleChoices::create({sedan()}));
    // Without ground, street traffic counts as standing on no loaded cell and stays hidden. Tests
    // that want to see it on a road ask for ground.
    if (with_ground) app.insert_resource(ground());
    app.add_systems(fw::Update{}, fw::system("kelvo::network::sync_peers", &sync_peers));
  }
  // Every ground cell near the origin is loaded; the river map is the
  // city's own.
  static world::CityGround ground() {
    world::CityGround g;
    g.rivers = rivers::RiverMap::from_embedded();
    for (int x = -40; x <= 40; ++x)
      for (int z = -40; z <= 40; ++z) {
        const world::WorldCellId id{x, z};
        // Each of the 81 by 81 cells gets an entry in the catalog and one marked as uploaded, so
        // that it counts as loaded. The entries are empty, which gives flat ground.
        g.ground_catalog[id] = {};
        g.ground_cells[id].uploaded = true;
      }
    return g;
  }
  void send(std::vector<Peer> list) { NETWORK_PEERS.set(std::move(list)); }
  // Moves the clock by hand and then runs Update alone, so the blend factor of each frame is known
  // exactly.
  void frame(float dt = 1.0f / 60.0f) {
    app.world().resource_mut<fw::Time<>>().bypass_change_detection().advance_by(fw::Duration::from_secs_f64(dt));
    app.world().run_schedule(fw::label<fw::Update>());
  }
  const Peers& peers() { return app.world().resource<Peers>(); }
  // Throws when the id is not tracked, so a test that expects a peer to be gone has to ask
  // contains instead.
  const TrackedPeer& peer(const std::string& id) { return peers().tracked.at(id); }
  const fw::Transform& transform_of(const std::string& id) { return *app.world().get<fw::Transform>(peer(id).root); }
  fw::Visibility visibility_of(const std::string& id) { return *app.world().get<fw::Visibility>(peer(id).root); }
  // Peer roots (their colliders, entities of their own, left out).
  std::size_t roots() {
    std::size_t n = 0;
    // Car parts and driver figures are children and drop out through ChildOf; colliders drop out
    // through PhysicsBody.
    fw::run_system_once(app.world(), fw::system("count_roots", [&](fw::Query<const fw::Transform&, std::tuple<fw::Without<fw::ChildOf>, fw::Without<engine::PhysicsBody>>> q) {
                          for (const fw::Transform& t : q) {
                            (void)t;
                            ++n;
                          }
                        }));
    return n;
  }
  // Inserting again replaces the resource, which is how a test moves the player between frames.
  void player(fw::Vec3 at, bool driving = false) { app.insert_resource(LocalPlayer{at, driving}); }
  // Figures recorded (look, drawn, seed) and given what the character code
  // inserts that this system reads: seat weight and motion speed.
  void figures(std::vector<std::tuple<std::string, bool, std::uint32_t>>& made) {
    // The callback keeps a reference to made, so the vector must live until the last frame that
    // can make a figure.
    app.insert_resource(PeerFigures{[&made](fw::Commands& c, fw::Entity e, std::string_view look, bool drawn,
                                            std::uint32_t seed) {
      made.emplace_back(std::string(look), drawn, seed);
      // Without these two components sync_peers has no seat weight or speed to write.
      c.entity(e).insert(digitaltwin::scan_character::ScanSeated{}, digitaltwin::scan_character::ScanLocomotion{});
    }});
  }
};

// One row of the table: a sentence that says what must hold, and the code that checks it.
struct Scenario {
  const char* name;
  std::function<void()> run;
};

// Each row builds its own harness, so the rows do not depend on their order.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      {"a list of 100 valid peers makes 80",
       [] {
         Harness h;
         std::vector<Peer> list;
         // The cut goes by place in the list, so p0 to p79 stay and p80 to p99 are dropped.
         for (int i = 0; i < 100; ++i) list.push_back(walker("p" + std::to_string(i), static_cast<float>(i)));
         h.send(list);
         h.frame();
         EXPECT_EQ(h.peers().tracked.size(), 80u);
         EXPECT_EQ(h.roots(), 80u);
         EXPECT_TRUE(h.peers().tracked.contains("p79"));
         EXPECT_FALSE(h.peers().tracked.contains("p80"));
       }},
      {"the first record of an id counts",
       [] {
         Harness h;
         // The repeated id lies at another x, so the target tells which of the two records was
         // taken.
         h.send({walker("a", 1.0f), walker("a", 9.0f)});
         h.frame();
         EXPECT_EQ(h.peers().tracked.size(), 1u);
         EXPECT_EQ(h.peer("a").target.x, 1.0f);
       }},
      {"a record without a finite yaw is skipped and its tracked peer leaves",
       [] {
         Harness h;
         h.send({walker("a"), walker("b")});
         h.frame();
         Peer bad = walker("a");
         // The bad record is skipped before its id is marked as seen, so the tracked peer is
         // treated as departed. The new peer with an infinite x is not spawned at all, which
         // leaves one root.
         bad.yaw = std::nanf("");
         Peer inf = walker("c");
         inf.x = INFINITY;
         h.send({bad, walker("b"), inf});
         h.frame();
         EXPECT_FALSE(h.peers().tracked.contains("a"));
         EXPECT_FALSE(h.peers().tracked.contains("c"));
         EXPECT_EQ(h.roots(), 1u);
       }},
      {"a car that becomes a walker is spawned again as a walker",
       [] {
         Harness h;
         h.send({car("x")});
         h.frame();
         // The old root is remembered to show that the change made a new entity and removed this
         // one.
         const fw::Entity first = h.peer("x").root;
         EXPECT_TRUE(h.peer("x").car);
         // Body, four wheels, four tires, two uprights.
         EXPECT_EQ(h.app.world().get<fw::Children>(first)->size(), 11u);
         h.send({walker("x")});
         h.frame();
         EXPECT_FALSE(h.peer("x").car);
         EXPECT_NE(h.peer("x").root, first);
         EXPECT_FALSE(h.app.world().is_alive(first));
         EXPECT_EQ(h.roots(), 1u);
       }},
      {"a street car with seed 0x0300 gets colour 3",
       [] {
         Harness h;
         Peer p = car("local-street-7");
         // Shifted right by eight bits this is 3, the fourth colour of the table, {44, 76, 110}.
         p.appearance_seed = 0x0300;
         // Any negative value means the same side, so -5 has to arrive as -1.
         p.signal = -5;
         h.send({p});
         h.frame();
         EXPECT_TRUE(h.peer("local-street-7").street.street);
         EXPECT_EQ(h.peer("local-street-7").street.signal, -1);
         // The collider of street traffic starts switched off, and without ground nothing switches
         // it on.
         EXPECT_TRUE(h.peer("local-street-7").collider_off);
         const fw::Entity root = h.peer("local-street-7").root;
         EXPECT_EQ(h.app.world().get<PeerTurnSignal>(root)->signal, -1);
         // The body is spawned before the wheels, so it is child 0.
         const fw::Entity body = (*h.app.world().get<fw::Children>(root))[0];
         const CarPart& part = *h.app.world().get<CarPart>(body);
         EXPECT_EQ(part.colour, (Rgb8{44, 76, 110}));
         EXPECT_EQ(part.street_root, root);
         EXPECT_EQ(part.kind, PartKind::Body);
         // Not street traffic: no colour, no signal.
         h.send({car("remote-7")});
         h.frame();
         const fw::Entity other = h.peer("remote-7").root;
         EXPECT_EQ(h.app.world().get<PeerTurnSignal>(other), nullptr);
       }},
      {"a move of 20 m jumps; a move of 5 m glides",
       [] {
         Harness h;
         h.send({walker("far"), walker("near")});
         h.frame();
         h.frame();
         h.send({walker("far", 20.0f), walker("near", 5.0f)});
         // The list is reconciled before the glide, so this one frame already takes a step. The
         // squared distances are 400 and 25: the first is beyond the snap limit, and the second
         // moves by the blend factor times 5.
         h.frame();
         EXPECT_EQ(h.transform_of("far").translation.x, 20.0f);
         const float near = h.transform_of("near").translation.x;
         EXPECT_NEAR(near, 5.0f * blend_factor(1.0f / 60.0f), 1e-5f);
         // Two seconds of frames, enough for the glide to come within a tenth of a millimetre.
         for (int i = 0; i < 120; ++i) h.frame();
         EXPECT_NEAR(h.transform_of("near").translation.x, 5.0f, 1e-4f);
       }},
      {"a wreck is rolled by about 4.3 degrees and never shows a driver",
       [] {
         Harness h;
         Peer p = car("w");
         p.wreck = true;
         p.driver = DriverAppearance{"chauffeur", 3};
         // The player stands next to the car, so distance cannot be the reason for the missing
         // driver.
         h.player({1.0f, 0.0f, 1.0f});
         h.send({p});
         h.frame();
         const fw::Entity root = h.peer("w").root;
         // The rotation has no yaw, so its whole angle is the roll. It follows from w as twice the
         // arc cosine: 0.075 radians are about 4.3 degrees.
         const float roll = 2.0f * std::acos(h.app.world().get<fw::Transform>(root)->rotation.w) * 180.0f / 3.14159265f;
         EXPECT_NEAR(roll, 4.3f, 0.05f);
         EXPECT_NE(h.app.world().get<WreckSmoke>(root), nullptr);
         for (int i = 0; i < 3; ++i) h.frame();
         EXPECT_FALSE(h.peer("w").driver_figure.has_value());
       }},
      {"the driver shows within 36 m, stays to 44 m and is made again for a new look",
       [] {
         Harness h;
         Peer p = car("d");
         p.driver = DriverAppearance{"chauffeur", 3};
         h.send({p});
         // At 40 m the square is 1600, above the limit of 1296 for showing a driver, so none is
         // made although the distance would be enough to keep one.
         h.player({40.0f, 0.0f, 0.0f});
         h.frame();
         h.frame();
         EXPECT_FALSE(h.peer("d").driver_figure.has_value());
         h.player({30.0f, 0.0f, 0.0f});
         h.frame();
         // The id is stored as soon as the spawn is queued, so it is there after a single frame.
         ASSERT_TRUE(h.peer("d").driver_figure.has_value());
         const fw::Entity figure = *h.peer("d").driver_figure;
         h.frame();
         const fw::Transform seat = *h.app.world().get<fw::Transform>(figure);
         EXPECT_FLOAT_EQ(seat.translation.x, 1.8f * -0.19f);
         EXPECT_FLOAT_EQ(seat.translation.y, 1.4f - 1.27f);
         EXPECT_FLOAT_EQ(seat.translation.z, 2.7f * -0.045f);
         EXPECT_EQ(seat.scale, (fw::Vec3{0.92f, 1.0f, 1.0f}));
         // 43 m gives 1849, which is beyond the show limit but within the keep limit of 1936, so
         // the same figure has to stay.
         h.player({43.0f, 0.0f, 0.0f});
         h.frame();
         EXPECT_EQ(h.peer("d").driver_figure, figure);
         // Only the seed differs. The figure is made again at 43 m, because a respawn is bound by
         // the keep distance and not by the shorter show distance.
         p.driver = DriverAppearance{"chauffeur", 4};
         h.send({p});
         h.frame();
         ASSERT_TRUE(h.peer("d").driver_figure.has_value());
         EXPECT_NE(*h.peer("d").driver_figure, figure);
         // 45 m gives 2025, above the keep limit, so the figure goes.
         h.player({45.0f, 0.0f, 0.0f});
         h.frame();
         EXPECT_FALSE(h.peer("d").driver_figure.has_value());
       }},
      {"street traffic is hidden off loaded dry ground, and everywhere in survival mode",
       [] {
         Harness h(true);
         // A point of the city's river channels that no bridge crosses for cars.
         const auto& map = h.app.world().resource<world::CityGround>().rivers;
         std::optional<fw::Vec3> wet;
         // The map is the real one, so the test searches for a wet point instead of naming one.
         // The finer step of 4 m makes it less likely to step over a channel.
         for (int x = -900; x <= 900 && !wet; x += 4)
           for (int z = -900; z <= 900 && !wet; z += 4)
             if (!map.is_dry_ground({static_cast<float>(x), 0.0f, static_cast<float>(z)}, true))
               wet = fw::Vec3{static_cast<float>(x), 0.0f, static_cast<float>(z)};
         ASSERT_TRUE(wet.has_value());
         std::optional<fw::Vec3> dry;
         for (int x = -900; x <= 900 && !dry; x += 16)
           if (map.is_dry_ground({static_cast<float>(x), 0.0f, 0.0f}, true)) dry = fw::Vec3{static_cast<float>(x), 0.0f, 0.0f};
         ASSERT_TRUE(dry.has_value());
         Peer river = car("local-street-1", wet->x, wet->z);
         river.appearance_seed = 1;
         Peer road = car("local-street-2", dry->x, dry->z);
         road.appearance_seed = 2;
         // Far outside the cells that the harness loaded, so this car is hidden for want of ground
         // and not because of water.
         Peer off_map = car("local-street-3", 5000.0f, 5000.0f);
         off_map.appearance_seed = 3;
         h.send({river, road, off_map});
         h.frame();
         // The first frame only queues the spawns; the second finds the roots and decides about
         // the ground.
         h.frame();
         EXPECT_EQ(h.visibility_of("local-street-1"), fw::Visibility::Hidden);
         EXPECT_TRUE(h.peer("local-street-1").collider_off);
         EXPECT_EQ(h.visibility_of("local-street-3"), fw::Visibility::Hidden);
         EXPECT_EQ(h.visibility_of("local-street-2"), fw::Visibility::Inherited);
         EXPECT_FALSE(h.peer("local-street-2").collider_off);
         EXPECT_TRUE(h.peer("local-street-2").ground_valid);
         // Standing on the ground: the empty ground's height.
         EXPECT_FLOAT_EQ(h.transform_of("local-street-2").translation.y, -0.041f);
         // The car still stands on dry, loaded ground, so what hides it now can only be the mode.
         // Its height sample must be dropped too.
         SURVIVAL_MODE.set(true);
         h.frame();
         EXPECT_EQ(h.visibility_of("local-street-2"), fw::Visibility::Hidden);
         EXPECT_TRUE(h.peer("local-street-2").collider_off);
         EXPECT_FALSE(h.peer("local-street-2").ground_valid);
         SURVIVAL_MODE.set(false);
       }},
      {"a car passing the walking player at 10 m/s knocks once, then the cooldown holds",
       [] {
         Harness h;
         const float dt = 1.0f / 60.0f;
         h.player({0.0f, 0.0f, 0.0f});
         // Two cars heading for the player along +z, one behind the other.
         Peer first = car("first", 0.0f, -2.5f), second = car("second", 0.4f, -6.0f);
         h.send({first, second});
         h.frame(dt);
         h.frame(dt);
         float z1 = -2.5f, z2 = -6.0f;
         std::size_t hits = 0;
         for (int i = 0; i < 30; ++i) {
           // At 10 m/s each frame adds about 0.167 m, so 30 frames move both targets by 5 m. A
           // fresh list goes out each time, as the cars only glide towards their last target.
           z1 += 10.0f * dt;
           z2 += 10.0f * dt;
           first.z = z1;
           second.z = z2;
           h.send({first, second});
           h.frame(dt);
           hits = h.app.world().resource<PeerCounts>().hits;
         }
         EXPECT_EQ(hits, 1u);
         // Nothing in this harness counts the cooldown down, so it still has its full value after
         // the last frame.
         EXPECT_FLOAT_EQ(HIT_COOLDOWN.get(), 3.4f);
       }},
      {"in survival mode a named peer's car cannot knock; an unnamed one can",
       [] {
         for (const bool named : {true, false}) {
           Harness h;
           // Set after the harness is built, since its constructor switches the mode off.
           SURVIVAL_MODE.set(true);
           const float dt = 1.0f / 60.0f;
           h.player({0.0f, 0.0f, 0.0f});
           // This id lacks the street prefix, so the car is not hidden in survival mode and the
           // name alone decides about the knock.
           Peer p = car("c", 0.0f, -3.0f);
           if (named) p.name = "Dara";
           h.send({p});
           h.frame(dt);
           for (int i = 0; i < 30; ++i) {
             p.z += 10.0f * dt;
             h.send({p});
             h.frame(dt);
           }
           EXPECT_EQ(h.app.world().resource<PeerCounts>().hits, named ? 0u : 1u) << named;
           SURVIVAL_MODE.set(false);
         }
       }},
      {"a driving player is never knocked; a slow car never knocks",
       [] {
         // Two cases in one loop: at 10 m/s the player is driving, at 2 m/s the player walks and
         // the car is too slow.
         for (const float speed : {10.0f, 2.0f}) {
           Harness h;
           const float dt = 1.0f / 60.0f;
           h.player({0.0f, 0.0f, 0.0f}, speed > 5.0f);
           Peer p = car("c", 0.0f, -3.0f);
           h.send({p});
           h.frame(dt);
           // 120 frames carry the slow car's target 4 m, from z -3 to z 1, and so past the player.
           // It had every chance to knock and only its speed prevents it.
           for (int i = 0; i < 120; ++i) {
             p.z += speed * dt;
             h.send({p});
             h.frame(dt);
           }
           EXPECT_EQ(h.app.world().resource<PeerCounts>().hits, 0u) << speed;
         }
       }},
      {"walkers get their figure and a remote walker its combat pose, refreshed in place",
       [] {
         Harness h;
         std::vector<std::tuple<std::string, bool, std::uint32_t>> made;
         h.figures(made);
         Peer remote = walker("r");
         remote.weapon = "willow";
         remote.pitch = 0.3f;
         Peer street = walker("local-street-2");
         street.appearance_seed = 77;
         h.send({remote, street});
         h.frame();
         ASSERT_EQ(made.size(), 2u);
         // A remote walker brings its look alone; the flag and the seed belong to street traffic
         // and stay false and 0.
         EXPECT_EQ(made[0], std::make_tuple(std::string("citizen"), false, 0u));
         EXPECT_EQ(made[1], std::make_tuple(std::string("citizen"), true, 77u));
         const auto* pose = h.app.world().get<weapons::CombatPose>(h.peer("r").root);
         ASSERT_NE(pose, nullptr);
         // The pose carries the id of the peer, not its display name.
         EXPECT_EQ(pose->name, "r");
         EXPECT_EQ(pose->weapon, "willow");
         EXPECT_EQ(h.app.world().get<weapons::CombatPose>(h.peer("local-street-2").root), nullptr);
         const fw::Entity root = h.peer("r").root;
         remote.weapon = "cedar";
         h.send({remote, street});
         h.frame();
         EXPECT_EQ(h.peer("r").root, root);
         EXPECT_EQ(h.app.world().get<weapons::CombatPose>(root)->weapon, "cedar");
         // An update in place must not ask for a figure again, so the count is still two after the
         // weapon changed.
         EXPECT_EQ(made.size(), 2u);
       }},
      {"walking figures show within 55 m with their speed, and the seat weight snaps",
       [] {
         Harness h;
         std::vector<std::tuple<std::string, bool, std::uint32_t>> made;
         h.figures(made);
         Peer p = walker("w");
         h.player({54.0f, 0.0f, 0.0f});
         h.send({p});
         h.frame();
         // The walker has to move for a speed to show. Shifted by 1 m at a distance of 54 m it
         // stays in range, as 54 squared plus 1 is 2917, below 55 squared, 3025.
         p.z = 1.0f;
         h.send({p});
         h.frame();
         const fw::Entity root = h.peer("w").root;
         EXPECT_EQ(*h.app.world().get<fw::Visibility>(root), fw::Visibility::Inherited);
         EXPECT_GT(h.app.world().get<digitaltwin::scan_character::ScanLocomotion>(root)->speed_mps, 0.0f);
         h.player({56.0f, 0.0f, 0.0f});
         h.frame();
         EXPECT_EQ(*h.app.world().get<fw::Visibility>(root), fw::Visibility::Hidden);
         // The walker is still gliding at this moment; its speed is 0 because it is out of range.
         EXPECT_EQ(h.app.world().get<digitaltwin::scan_character::ScanLocomotion>(root)->speed_mps, 0.0f);
         p.seated = true;
         h.send({p});
         float previous = 0.0f;
         // The player is still 56 m away, so this also shows that a hidden figure goes on sitting
         // down. The weight must not fall back on the way.
         for (int i = 0; i < 60; ++i) {
           h.frame();
           const float w = h.app.world().get<digitaltwin::scan_character::ScanSeated>(root)->amount;
           EXPECT_GE(w, previous);
           previous = w;
         }
         // An exact comparison is possible because the last thousandth is snapped.
         EXPECT_EQ(previous, 1.0f);
         // A blend factor of 0 takes the movement out and leaves only the snap: 0.0005 is under
         // the limit of 0.001, while 0.002 in the next line is not.
         EXPECT_EQ(next_seat_weight(0.9995f, true, 0.0f), 1.0f);
         EXPECT_EQ(next_seat_weight(0.998f, true, 0.0f), 0.998f);
       }},
      {"a driver figure is made by the character code and sits",
       [] {
         Harness h;
         std::vector<std::tuple<std::string, bool, std::uint32_t>> made;
         h.figures(made);
         Peer p = car("d");
         p.driver = DriverAppearance{"chauffeur", 3};
         h.player({30.0f, 0.0f, 0.0f});
         h.send({p});
         h.frame();
         // The car's root is queued in the first frame, so its driver can only be made in this
         // one.
         h.frame();
         ASSERT_TRUE(h.peer("d").driver_figure.has_value());
         ASSERT_EQ(made.size(), 1u);
         // The seed of 3 is not passed on, because this car is not street traffic.
         EXPECT_EQ(made[0], std::make_tuple(std::string("chauffeur"), false, 0u));
         h.frame();
         // The recording callback inserted a default seat weight; the full weight queued after it
         // has to win.
         EXPECT_EQ(h.app.world().get<digitaltwin::scan_character::ScanSeated>(*h.peer("d").driver_figure)->amount, 1.0f);
       }},
  };
  return table;
}

TEST(Peers, scenario_table) {
  for (const Scenario& s : scenarios()) {
    // Names the scenario in each failure message. A failed ASSERT leaves only the function of its
    // own row, so the rows after it still run.
    SCOPED_TRACE(s.name);
    s.run();
  }
}

TEST(Peers, rotation_and_fall) {
  // Yaw about +y, then the fall about the car's side axis, clamped.
  const fw::Quat upright = target_rotation(1.0f, false, -0.5f);
  // The negative fall counts as 0, which leaves the plain yaw.
  EXPECT_NEAR(upright.angle_between(fw::Quat::from_rotation_y(1.0f)), 0.0f, 1e-6f);
  const fw::Quat fallen = target_rotation(0.0f, false, 3.0f);
  // A fall of 3 radians is cut to 1.47, so the figure lies down but does not turn over.
  EXPECT_NEAR(fallen.angle_between(fw::Quat::IDENTITY), 1.47f, 1e-5f);
  EXPECT_NEAR(target_rotation(0.0f, true, 0.0f).angle_between(fw::Quat::IDENTITY), 0.0749999f, 1e-4f);
}

TEST(Peers, figure_hysteresis) {
  struct Case {
    bool has, wanted, changed;
    float d2;
    FigureChange want;
  };
  // 1296 is 36 squared and 1936 is 44 squared. Both limits belong to the near side, so each is
  // tested on the limit and one above it. The rows at distance 1 show that an unwanted figure goes
  // however near the player is.
  const Case cases[] = {
      {false, true, false, 1296.0f, FigureChange::Spawn},  {false, true, false, 1297.0f, FigureChange::None},
      {true, true, false, 1936.0f, FigureChange::None},    {true, true, false, 1937.0f, FigureChange::Remove},
      {true, false, false, 1.0f, FigureChange::Remove},    {true, true, true, 1.0f, FigureChange::Respawn},
      {false, false, false, 1.0f, FigureChange::None},
  };
  for (const Case& c : cases) EXPECT_EQ(figure_change(c.has, c.wanted, c.changed, c.d2), c.want) << c.d2;
}

}  // namespace
}  // namespace kelvo::game::network

namespace kelvo::game::network {
namespace {

// Works on a table filled by hand, as peers_near reads nothing but the entries and needs no app.
TEST(PeersNear, walking_peers_within_two_metres_and_the_height_band) {
  Peers peers;
  auto add = [&](const char* id, fw::Vec3 at, bool car, bool seated) {
    TrackedPeer p;
    p.id = id;
    // The search looks at the target, so no root or transform has to exist.
    p.target = at;
    p.car = car;
    p.seated = seated;
    peers.tracked.emplace(id, std::move(p));
  };
  add("near", {1.0f, 0.5f, 1.0f}, false, false);
  add("edge", {2.0f, 0.0f, 0.0f}, false, false);    // distance exactly 2
  add("high", {0.0f, 1.8f, 0.0f}, false, false);    // height exactly 1.8
  add("car", {0.5f, 0.0f, 0.0f}, true, false);
  add("seated", {0.0f, 0.0f, 0.5f}, false, true);
  const std::vector<fw::Vec2> near = peers_near(peers, {0.0f, 0.0f, 0.0f});
  ASSERT_EQ(near.size(), 1u);
  // Only x and z come back; the height of 0.5 served just for the check of the band.
  EXPECT_EQ(near[0], (fw::Vec2{1.0f, 1.0f}));
  EXPECT_TRUE(peers_near(Peers{}, {}).empty());
}

}  // namespace
}  // namespace kelvo::game::network

namespace kelvo::game::network {
namespace {

// The peer system with the game's physics plugin, frames of one fixed step.
struct PhysicsHarness {
  fw::App app;
  PhysicsHarness() {
    NETWORK_PEERS.set(std::nullopt);
    HIT_COOLDOWN.set(0.0f);
    SURVIVAL_MODE.set(false);
    app.add_plugins(fw::TimePlugin{}, fw::TransformPlugin{});
    // Each update advances by 15.625 ms, which is 1/64 of a second, whatever the real time. The
    // physics steps are then the same on each run.
    app.insert_resource(
        fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_nanos(15'625'000)}});
    app.add_plugins(engine::DrovanPhysicsPlugin{});
    app.insert_resource(Peers{});
    app.insert_resource(PeerCounts{});
    app.insert_resource(vehicle::VehicleChoices::create({sedan()}));
    // The ground of the other harness, so that the street car can be switched on once it stands on
    // a dry place.
    app.insert_resource(Harness::ground());
    app.add_systems(fw::Update{}, fw::system("kelvo::network::sync_peers", &sync_peers));
  }
  // What a ray of the walking player's layers along `direction` from
  // `origin` hits first.
  std::optional<fw::Entity> ray(fw::Vec3 origin, fw::Vec3 direction) {
    fw::SystemState<engine::PhysicsQueries> s(app.world());
    auto [q] = s.get(app.world());
    engine::PhysicsCastFilter filter;
    // The ray takes the layers of the walking player, so it meets what would stop that player and
    // not simply any collider.
    filter.layers = {vehicle::WALKER_MEMBERSHIP, vehicle::WALKER_MASK};
    const auto hit = engine::cast_physics_ray(q, {origin.x, origin.y, origin.z},
                                              {direction.x, direction.y, direction.z}, 20.0f, filter);
    // A miss within the 20 m is an empty result, which the tests compare with directly.
    if (!hit) return std::nullopt;
    return hit->entity;
  }
  const TrackedPeer& peer(const std::string& id) { return app.world().resource<Peers>().tracked.at(id); }
};

// A peer car and a peer walker get colliders the physics world sees: a ray
// at the car's side hits the car's box, one at the walker its capsule. A
// street car over a river has its collider switched off, so the same ray
// passes through; once it has moved onto dry ground the collider is on and
// has followed it there. A peer that leaves takes its collider with it.
TEST(Peers, a_ray_at_a_peer_car_hits_its_collider) {
  PhysicsHarness h;
  // A point of the river channels that no bridge crosses for cars, and
  // dry ground away from the other peers (every cell near them is loaded).
  const auto& map = h.app.world().resource<world::CityGround>().rivers;
  std::optional<fw::Vec3> wet, dry;
  for (int x = -900; x <= 900 && !wet; x += 4)
    for (int z = -900; z <= 900 && !wet; z += 4)
      if (!map.is_dry_ground({static_cast<float>(x), 0.0f, static_cast<float>(z)}, true))
        wet = fw::Vec3{static_cast<float>(x), 0.0f, static_cast<float>(z)};
  // Starts at x 40 to stay clear of the two peers near the origin, which the ray could otherwise
  // hit.
  for (int x = 40; x <= 900 && !dry; x += 16)
    if (map.is_dry_ground({static_cast<float>(x), 0.0f, 0.0f}, true)) dry = fw::Vec3{static_cast<float>(x), 0.0f, 0.0f};
  ASSERT_TRUE(wet && dry);
  Peer street = car("local-street-9", wet->x, wet->z);
  street.appearance_seed = 9;
  NETWORK_PEERS.set(std::vector<Peer>{car("remote-car", 0.0f, 0.0f), walker("remote-walker", 0.0f, 10.0f), street});
  // Several updates, because the first only queues the spawns and later ones must place the roots
  // and let physics take in the colliders.
  for (int i = 0; i < 4; ++i) h.app.update();

  ASSERT_TRUE(h.peer("remote-car").collider);
  // Copied now, since the walker's entry will be gone from the table when the id is needed again.
  const fw::Entity walker_collider = *h.peer("remote-walker").collider;
  EXPECT_EQ(h.ray({5.0f, PEER_CAR_COLLIDER_LIFT, 0.0f}, {-1.0f, 0.0f, 0.0f}), h.peer("remote-car").collider);
  EXPECT_EQ(h.ray({5.0f, PEER_WALKER_COLLIDER_LIFT, 10.0f}, {-1.0f, 0.0f, 0.0f}), h.peer("remote-walker").collider);
  // Over the river: off, and the ray passes.
  ASSERT_TRUE(h.peer("local-street-9").collider_off);
  // Kept to show later that the same collider was switched on again and not replaced by a new one.
  const fw::Entity street_collider = *h.peer("local-street-9").collider;
  EXPECT_TRUE(h.app.world().contains<physics::bridge::ColliderDisabled>(street_collider));
  EXPECT_EQ(h.ray({wet->x + 5.0f, PEER_CAR_COLLIDER_LIFT, wet->z}, {-1.0f, 0.0f, 0.0f}), std::nullopt);
  // On dry ground: on again, and hit (it stands on the ground there).
  street.x = dry->x;
  street.z = dry->z;
  // The walker is left out of this list, which is how a peer leaves.
  NETWORK_PEERS.set(std::vector<Peer>{car("remote-car", 0.0f, 0.0f), street});
  for (int i = 0; i < 4; ++i) h.app.update();
  ASSERT_FALSE(h.peer("local-street-9").collider_off);
  EXPECT_FALSE(h.app.world().contains<physics::bridge::ColliderDisabled>(street_collider));
  const float y = h.app.world().get<fw::Transform>(h.peer("local-street-9").root)->translation.y;
  // The ray is raised by the root's height, because the car now stands at ground level, which need
  // not be 0.
  EXPECT_EQ(h.ray({dry->x + 5.0f, y + PEER_CAR_COLLIDER_LIFT, dry->z}, {-1.0f, 0.0f, 0.0f}), street_collider);
  // The walker left: its collider went with it.
  EXPECT_FALSE(h.app.world().is_alive(walker_collider));
  // The same ray that hit the walker before now passes, so the collider has left the physics world
  // as well as the entity table.
  EXPECT_EQ(h.ray({5.0f, PEER_WALKER_COLLIDER_LIFT, 10.0f}, {-1.0f, 0.0f, 0.0f}), std::nullopt);
}

}  // namespace
}  // namespace kelvo::game::network
