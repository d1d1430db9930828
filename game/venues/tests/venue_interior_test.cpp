// The venue interior: what an enter builds, the actions that apply and
// those consumed without effect, and the walking model.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/game/state/handlers.hpp"
#include "kelvo/game/venues/venue_interior.hpp"
#include "kit_fixture.hpp"

namespace kelvo::game::venues {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

// The argument packs two numbers, variant = argument % 36 and block = argument / 36, so 40 gives
// variant 4 and block 1. In these rows the layout follows variant / 3 % 3: variant 35 gives 11 and
// then 2. The largest 32-bit argument is included to show that nothing overflows on the way; its
// variant is 3.
TEST(VenueInterior, enter_arguments_choose_the_room) {
  struct Case {
    std::uint8_t kind;
    std::uint32_t argument;
    std::uint32_t variant, block;
    std::uint8_t layout, panel;
    float width, cashier_x, line;
    std::size_t preset;
  } cases[] = {
      {2, 0, 0, 0, 0, 5, 8.6f, 0.68f, -3.5f, 0},
      {3, 40, 4, 1, 1, 6, 6.7f, -0.12f, -2.96f, 4},
      {1, 8, 8, 0, 2, 7, 8.3f, 1.48f, -3.5f, 0},
      {5, 36 * 7 + 35, 35, 7, 2, 6, 11.6f, 1.48f, -3.5f, 0},
      {2, 4294967295u, 3, 4294967295u / 36, 1, 5, 9.6f, -0.12f, -3.5f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.argument));
    const VenueSetup s = derive_venue(c.kind, c.argument);
    EXPECT_EQ(s.variant, c.variant);
    EXPECT_EQ(s.block, c.block);
    EXPECT_EQ(s.layout, c.layout);
    EXPECT_EQ(s.panel, c.panel);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.cashier_x, c.cashier_x);
    EXPECT_EQ(s.counter_line, c.line);
    // The product is meant to wrap at 32 bits. For variant 4 it is 10617743076, which wraps to
    // 2027808484, and the remainder by 20 is then 4.
    EXPECT_EQ(s.seed, static_cast<std::uint32_t>(c.variant * 2654435769u));
    EXPECT_EQ(s.preset, s.seed % 20);
    if (c.kind == 2 && c.argument == 0) {
      EXPECT_EQ(s.preset, c.preset);
    }
  }
}

// A room with its kit and world but no app, so actions are applied directly and neither the
// request slot nor the system's own conditions take part.
struct RoomWorld {
  testing::KitFixture fx;
  fw::World world;
  VenueRoom room;
  vehicle::Drive drive;

  // Applies one action and flushes it, so that spawned and removed entities are visible to the
  // checks right after the call. Actions 2 and 3 enter a room of that kind, and 7 leaves.
  void act(std::uint8_t action, std::uint32_t argument = 0) {
    {
      fw::Commands commands = world.commands();
      apply_venue_action(commands, room, fx.kit, drive, {action, argument});
    }
    world.flush_commands();
  }
};

TEST(VenueInterior, entering_builds_the_room_and_its_cashier) {
  RoomWorld w;
  w.drive.view_yaw = 0.4f;
  w.act(2, 0);
  ASSERT_TRUE(w.room.is_open());
  EXPECT_EQ(w.room.width, 8.6f);
  EXPECT_EQ(w.room.layout, 0);
  // This point lies 1.11 in front of the counter line, on the door side, at z = -2.39. It is not
  // where the cashier's figure stands.
  EXPECT_EQ(w.room.cashier, (std::array<float, 2>{0.68f, -3.5f + 1.11f}));
  EXPECT_EQ(w.room.position, (std::array<float, 2>{0.0f, 3.18f}));
  EXPECT_EQ(w.room.heading, PI);
  // The view yaw at the moment of entry is kept, because walking is measured against it.
  EXPECT_EQ(w.room.entry_heading, 0.4f);
  const fw::Entity root = *w.room.interior;
  EXPECT_EQ(w.world.get<fw::Transform>(root)->translation, (fw::Vec3{0.0f, 70.0f, 0.0f}));
  EXPECT_EQ(w.world.get<fw::Name>(root)->as_str(), "Kelvo venue interior");
  std::size_t cashiers = 0;
  auto state = w.world.query<std::tuple<fw::Entity, const fw::Transform&, const fw::ChildOf&,
                                        const digitaltwin::scan_character::ScanCharacter&>,
                             fw::With<VenueCashier>>();
  for (auto [e, t, parent, scan] :
       fw::Query<std::tuple<fw::Entity, const fw::Transform&, const fw::ChildOf&,
                            const digitaltwin::scan_character::ScanCharacter&>,
                 fw::With<VenueCashier>>(w.world, state, {}, w.world.change_tick())) {
    ++cashiers;
    EXPECT_EQ(parent.get(), root);
    EXPECT_NEAR(t.translation.x, 0.68f, 1e-6f);
    EXPECT_NEAR(t.translation.y, 0.008f, 1e-6f);
    // The figure stands 0.73 behind the counter line of -3.5, relative to the root.
    EXPECT_NEAR(t.translation.z, -4.23f, 1e-6f);
    EXPECT_EQ(static_cast<int>(scan.tier), 0);
    EXPECT_EQ(w.world.get<fw::Name>(e)->as_str(), "Venue cashier");
  }
  EXPECT_EQ(cashiers, 1u);

  // A second enter replaces the room: the old root is gone, the new room
  // starts standing at the door facing pi.
  w.room.position = {1.0f, -1.0f};
  // Moves the player away from the starting values first, so that a state carried over from the
  // old room would be noticed.
  w.room.heading = 0.0f;
  w.act(3, 40);
  ASSERT_TRUE(w.room.is_open());
  EXPECT_NE(*w.room.interior, root);
  EXPECT_FALSE(w.world.get_entity(root).has_value());
  EXPECT_EQ(w.room.position, (std::array<float, 2>{0.0f, 3.18f}));
  EXPECT_EQ(w.room.heading, PI);
  EXPECT_EQ(w.room.width, 6.7f);
  EXPECT_EQ(w.room.layout, 1);
  EXPECT_NEAR(w.room.cashier[0], -0.12f, 1e-6f);
  EXPECT_NEAR(w.room.cashier[1], -1.85f, 1e-6f);
}

TEST(VenueInterior, leaving_only_from_the_doorway_on_foot) {
  // Leaving needs z beyond 3.48, with 3.48 itself still inside, and x close enough to the middle
  // of the door: 1.0 passes and 1.1 does not. The last row is deep in the doorway and fails only
  // because the player is seated.
  struct Case {
    std::array<float, 2> at;
    bool seated, leaves;
  } cases[] = {
      {{1.0f, 3.6f}, false, true},  {{1.1f, 3.6f}, false, false}, {{0.0f, 3.4f}, false, false},
      {{0.0f, 3.48f}, false, false}, {{0.0f, 4.0f}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at[0]) + ", " + std::to_string(c.at[1]));
    // Each case gets a fresh room, since a successful leave closes the one it ran in.
    RoomWorld w;
    w.act(2, 0);
    const fw::Entity root = *w.room.interior;
    w.room.position = c.at;
    // Any seat value marks the player as seated; it need not be one of the room's own seats.
    if (c.seated) w.room.seat = VenueSeat{};
    w.act(7);
    EXPECT_EQ(w.room.is_open(), !c.leaves);
    EXPECT_EQ(w.world.get_entity(root).has_value(), !c.leaves);
  }
}

// Runs the real system through the request slot. The slot is global and outlives the app, so a
// request left in it could reach a later test; taking from it both checks and empties it.
TEST(VenueInterior, requests_that_do_not_apply_are_consumed) {
  fw::App app;
  testing::KitFixture fx;
  app.insert_resource(fw::Time<fw::Real>{});
  app.insert_resource(VenueRoom{});
  app.insert_resource(fx.kit);
  vehicle::Drive driving;
  driving.mode = vehicle::MODE_DRIVING;
  app.insert_resource(driving);
  app.add_systems(fw::Update{}, fw::system("run_venue_interior", &run_venue_interior));
  // Entering while driving: nothing opens, and the request is gone.
  queue_venue_action(2, 0);
  app.update();
  EXPECT_FALSE(app.world().resource<VenueRoom>().is_open());
  EXPECT_FALSE(VENUE_ACTION_REQUEST.take().has_value());
  // Sitting or leaving without a room change nothing; an action above 8
  // never reaches the slot.
  for (std::uint8_t a : {6, 7, 9}) {
    queue_venue_action(a, 0);
    app.update();
    EXPECT_FALSE(VENUE_ACTION_REQUEST.take().has_value());
    EXPECT_FALSE(app.world().resource<VenueRoom>().is_open());
  }
  // A nod runs down at 1.4 a second over at most 0.05 s a frame.
  queue_venue_action(8, 0);
  // The frame of 0.2 s counts as 0.05, so the nod falls by 0.07 to 0.93 and not to 0.72. It starts
  // and runs down in the same update, with no room open and the player still driving.
  app.world().resource_mut<fw::Time<fw::Real>>().write().advance_by(fw::Duration::from_secs_f64(0.2));
  app.update();
  EXPECT_FLOAT_EQ(app.world().resource<VenueRoom>().nod, 1.0f - 1.4f * 0.05f);
}

TEST(VenueInterior, seats_in_reach_and_standing_up) {
  VenueRoom room;
  room.interior = fw::Entity();
  room.width = 8.6f;
  // Each seat lists its sit point, its stand point and the heading taken when sitting. Reach is
  // measured to the stand points, here x = -1.5 and x = -0.5.
  const VenueSeat a{{-2.0f, 0.0f}, {-1.5f, 0.0f}, 0.0f}, b{{-1.0f, 0.0f}, {-0.5f, 0.0f}, PI};
  room.seats = {a, b};
  room.position = {-1.0f, 0.0f};  // both stand points 0.5 away: the first wins
  EXPECT_EQ(room.nearest_seat(), a);
  room.position = {-0.9f, 0.0f};
  EXPECT_EQ(room.nearest_seat(), b);
  // The nearer stand point is 0.85 away, just out of reach.
  room.position = {0.35f, 0.0f};  // beyond 0.84 of every stand point
  EXPECT_FALSE(room.nearest_seat().has_value());
  room.position = {-0.6f, 0.1f};
  // The player is about 0.14 from the stand point of b, so sitting down picks b, moves the player
  // onto its sit point and turns them to its heading.
  toggle_seat(room);
  ASSERT_TRUE(room.is_seated());
  EXPECT_EQ(room.position, b.sit);
  EXPECT_EQ(room.heading, PI);
  // A stick of length 0.2 stands the player up at the stand point and
  // walks in the same frame.
  walk_venue_room(room, {0.0f, 0.2f}, 0.0f, 0.05f);
  EXPECT_FALSE(room.is_seated());
  // x is exactly the stand point's because the stick has no sideways part; walking off from the
  // sit point would have left it at -1.
  EXPECT_EQ(room.position[0], b.stand[0]);
  EXPECT_LT(room.position[1], b.stand[1]);
}

TEST(VenueInterior, walking_speed_time_step_and_sliding) {
  fw::ButtonInput<fw::KeyCode> keys;
  keys.press(fw::KeyCode::KeyW);
  keys.press(fw::KeyCode::KeyD);
  const fw::Vec2 v = venue_walk_input(HudView{}, &keys);
  // Two keys together must not be faster than one: the diagonal is scaled from a length of about
  // 1.41 back to 1.
  EXPECT_FLOAT_EQ(std::sqrt(v.x * v.x + v.y * v.y), 1.0f);
  HudView locked;
  locked.walk_ui[0] = true;
  locked.walk_x = 1.0f;
  // The lock silences the stick and the keys alike, though both are active here.
  EXPECT_EQ(venue_walk_input(locked, &keys), (fw::Vec2{0.0f, 0.0f}));

  VenueRoom room;
  room.interior = fw::Entity();
  room.width = 11.6f;
  room.position = {0.0f, 0.0f};
  // Two seconds are enough to reach full speed. At 1.85 the diagonal covers at most about 2.62 on
  // each axis, so no wall is met, which would have cut the velocity.
  for (int i = 0; i < 40; ++i) walk_venue_room(room, v, 0.0f, 0.05f);
  EXPECT_NEAR(std::hypot(room.velocity[0], room.velocity[1]), 1.85f, 1e-3f);
  // Up and right with the view where it was at the entry: +x and -z.
  EXPECT_GT(room.velocity[0], 0.0f);
  EXPECT_LT(room.velocity[1], 0.0f);
  const auto before = room.position;
  // A step of zero time stops the player outright instead of keeping the old velocity, and leaves
  // the position untouched.
  walk_venue_room(room, v, 0.0f, 0.0f);
  EXPECT_EQ(room.velocity, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(room.position, before);

  // Walls: never |x| >= width/2 - 0.3 or |z| >= 4.65.
  room.position = {5.4f, -4.6f};
  for (int i = 0; i < 40; ++i) walk_venue_room(room, v, 0.0f, 0.05f);
  EXPECT_LT(room.position[0], 5.5f);
  EXPECT_GT(room.position[1], -4.65f);

  // A box ahead on x: the x move is refused, z still moves (sliding).
  VenueRoom slide;
  slide.interior = fw::Entity();
  slide.width = 11.6f;
  // The box covers x from 0.5 to 1.5 and z from -3 to 3. A step at 1.85 would bring the player's
  // centre only to about 0.34, so the refusal shows that a margin is kept around the player.
  slide.obstacles = {{1.0f, 0.0f, 0.5f, 3.0f}};
  slide.position = {0.25f, 0.0f};
  slide.velocity = {1.85f, -1.85f};
  walk_venue_room(slide, {1.0f, 1.0f}, 0.0f, 0.05f);
  EXPECT_EQ(slide.position[0], 0.25f);
  EXPECT_LT(slide.position[1], 0.0f);
  // The blocked axis also loses its speed, so nothing stored up is released once the box is
  // passed.
  EXPECT_EQ(slide.velocity[0], 0.0f);
}

TEST(VenueInterior, avatar_layers_for_the_player_and_the_cashier_while_inside) {
  fw::App app;
  VenueRoom room;
  app.insert_resource(room);
  app.add_systems(fw::Update{}, fw::system("tag_venue_avatars", &tag_venue_avatars));
  fw::World& w = app.world();
  const fw::Entity avatar = w.spawn(characters::Character{}, fw::Transform{}).id();
  const fw::Entity body = w.spawn(fw::Mesh3d{}, fw::Transform{}, fw::ChildOf{avatar}).id();
  // The hair hangs from the body and not from the avatar itself, so tagging has to go down the
  // whole tree.
  const fw::Entity hair = w.spawn(fw::Mesh3d{}, fw::Transform{}, fw::ChildOf{body}).id();
  const fw::Entity walker = w.spawn(characters::Character{.kind = characters::CharacterKind::Pedestrian}).id();
  const fw::Entity stranger = w.spawn(fw::Mesh3d{}, fw::Transform{}, fw::ChildOf{walker}).id();
  const fw::Entity cashier = w.spawn(VenueCashier{}, fw::Mesh3d{}, fw::Transform{}).id();
  app.update();
  EXPECT_EQ(w.get<VenueAvatarLayer>(body), nullptr);  // closed: nothing tagged
  // Opening the room takes only a filled handle; no interior is built for this test.
  w.resource_mut<VenueRoom>().write().interior = fw::Entity();
  app.update();
  // Layer 7 is the one the venue camera switches to. Layer 0 has to stay beside it, because the
  // tags are not removed on leaving and the avatar must still be drawn outside.
  const fw::RenderLayers both = fw::RenderLayers::layer(0).with(7);
  for (fw::Entity e : {body, hair, cashier}) {
    ASSERT_NE(w.get<VenueAvatarLayer>(e), nullptr);
    EXPECT_EQ(*w.get<fw::RenderLayers>(e), both);
  }
  // The mesh below a pedestrian stays untagged even while the room is open, so only the player's
  // avatar and the cashier are affected here.
  EXPECT_EQ(w.get<VenueAvatarLayer>(stranger), nullptr);
  // The layers stay after the player leaves.
  w.resource_mut<VenueRoom>().write().interior.reset();
  app.update();
  EXPECT_EQ(*w.get<fw::RenderLayers>(body), both);
}

}  // namespace
}  // namespace kelvo::game::venues
