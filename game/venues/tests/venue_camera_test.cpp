// The venue camera: the chase camera in the room and its clamps, the near
// and first-person views, the nod inside and outside, and the layers.

#include <gtest/gtest.h>

#include <cmath>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/world.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/game/venues/venue_camera.hpp"

namespace kelvo::game::venues {
namespace {

// A filled interior is what makes the room count as open; the empty entity handle is enough
// because these tests never look it up. Position holds x and then z, and the width of 8.6 puts the
// side walls at x = -4.3 and 4.3.
VenueRoom open_room(float x = 0.0f, float z = 0.0f) {
  VenueRoom room;
  room.interior = fw::Entity();
  room.width = 8.6f;
  room.position = {x, z};
  return room;
}

// The view looks along its local -z, so the y of the result is the sine of the upward tilt.
fw::Vec3 forward(const fw::Transform& t) { return t.rotation * fw::Vec3{0.0f, 0.0f, -1.0f}; }

TEST(VenueCamera, chase_near_and_first_person_positions) {
  struct Case {
    const char* what;
    VenueRoom room;
    float yaw, pitch;
    std::uint8_t view;
    fw::Vec3 at;
  };
  VenueRoom seated = open_room();
  seated.seated_blend = 1.0f;
  VenueRoom nodding = open_room();
  nodding.nod = 0.5f;
  // At yaw 0 the camera sits on the +z side of the player, and pitch 0.19 gives a level offset of
  // the full 2.85. The wall row would reach 3.5 + 2.85 = 6.35 and is held at 4.3 - 0.16 = 4.14;
  // the door row would reach 6.85 and is held at 4.7. Extreme pitches stop at 0.74 and 0.31 from
  // level, which shortens the offset along z by the cosine, and the height is held as well.
  const Case cases[] = {
      {"chase at the centre", open_room(), 0.0f, 0.19f, 0, {0.0f, 71.11f, 2.85f}},
      {"near view is 1.65 behind", open_room(), 0.0f, 0.19f, VIEW_NEAR, {0.0f, 71.11f, 1.65f}},
      {"held inside the side wall", open_room(3.5f, 0.0f), std::numbers::pi_v<float> / 2.0f, 0.19f, 0,
       {4.3f - 0.16f, 71.11f, 0.0f}},
      {"held before the door", open_room(0.0f, 4.0f), 0.0f, 0.19f, 0, {0.0f, 71.11f, 4.7f}},
      {"held under the ceiling", open_room(), 0.0f, -2.0f, 0, {0.0f, 73.03f, 2.85f * std::cos(0.74f)}},
      {"held over the floor", open_room(), 0.0f, 2.0f, 0, {0.0f, 70.86f, 2.85f * std::cos(0.31f)}},
      {"nod raises the chase camera", nodding, 0.0f, 0.19f, 0, {0.0f, 71.27f, 2.85f}},
      {"first person standing", open_room(1.0f, 2.0f), 0.0f, 0.5f, VIEW_FIRST, {1.0f, 71.63f, 2.0f}},
      {"first person seated", seated, 0.0f, 0.5f, VIEW_FIRST, {0.0f, 71.235f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = venue_camera_transform(c.room, c.yaw, c.pitch, c.view, fw::Transform{});
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(t->translation.x, c.at.x, 1e-4f);
    EXPECT_NEAR(t->translation.y, c.at.y, 1e-4f);
    EXPECT_NEAR(t->translation.z, c.at.z, 1e-4f);
  }
  // At the centre it looks along -z at (0, 71.11, -0.91), level.
  const auto centre = venue_camera_transform(open_room(), 0.0f, 0.19f, 0, fw::Transform{});
  const fw::Vec3 f = forward(*centre);
  EXPECT_NEAR(f.x, 0.0f, 1e-5f);
  EXPECT_NEAR(f.y, 0.0f, 1e-5f);
  EXPECT_NEAR(f.z, -1.0f, 1e-5f);
  // First person keeps the pitch unclamped.
  const auto eye = venue_camera_transform(open_room(), 0.0f, 1.0f, VIEW_FIRST, fw::Transform{});
  EXPECT_NEAR(forward(*eye).y, std::sin(1.0f), 1e-5f);
}

TEST(VenueCamera, outside_a_room_only_the_nod_tilts_the_view) {
  VenueRoom closed;
  // The starting yaw of 0.3 tells the axes apart: a tilt about the world x axis would give a y of
  // only -cos(0.3) * sin(0.16), about -0.152 instead of -0.159.
  const fw::Transform start = fw::Transform::from_xyz(5, 2, 1).with_rotation(fw::Quat::from_rotation_y(0.3f));
  EXPECT_FALSE(venue_camera_transform(closed, 0.0f, 0.0f, 0, start).has_value());
  closed.nod = 0.5f;
  const auto tilted = venue_camera_transform(closed, 0.0f, 0.0f, 0, start);
  ASSERT_TRUE(tilted.has_value());
  EXPECT_EQ(tilted->translation, start.translation);
  // Down by 0.16 radians about the camera's own x axis.
  EXPECT_NEAR(forward(*tilted).y, -std::sin(0.16f), 1e-5f);
}

// Counts the entities whose layers were written in a frame, so repeated writes of an equal value
// would show up too.
struct LayerChanges {
  int changes = 0;
};

TEST(VenueCamera, entering_switches_the_camera_to_layer_seven_once) {
  fw::App app;
  VenueRoom room = open_room();
  app.insert_resource(room);
  vehicle::Drive drive;
  drive.view_yaw = 0.0f;
  drive.view_pitch = 0.19f;
  app.insert_resource(drive);
  app.init_resource<LayerChanges>();
  // Spawned without layers, so the first placement has to add them and that counts as the one
  // change.
  const fw::Entity camera = app.world().spawn(GameCamera{}, fw::Transform{}).id();
  app.add_systems(fw::Update{}, fw::system("place_venue_camera", &place_venue_camera));
  app.add_systems(fw::PostUpdate{},
                  fw::system("count", [](fw::Query<fw::Entity, fw::Changed<fw::RenderLayers>> changed,
                                         fw::ResMut<LayerChanges> seen) { seen.write().changes += static_cast<int>(changed.count()); }));
  // The first frame makes the switch; the other two show that the system leaves layers alone that
  // are already right.
  for (int i = 0; i < 3; ++i) app.update();
  ASSERT_NE(app.world().get<fw::RenderLayers>(camera), nullptr);
  EXPECT_EQ(*app.world().get<fw::RenderLayers>(camera), fw::RenderLayers::layer(7));
  EXPECT_EQ(app.world().resource<LayerChanges>().changes, 1);
  EXPECT_NEAR(app.world().get<fw::Transform>(camera)->translation.z, 2.85f, 1e-4f);
}

}  // namespace
}  // namespace kelvo::game::venues
