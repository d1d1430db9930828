/*
 * Sets the game camera while a venue room is open, and tilts it for a nod when none is. The first
 * function is arithmetic on the room state and returns nothing when the camera should stay as it
 * is. The system function feeds it the view angles and mode, writes the result and moves the
 * camera to the interior layer while a room is open.
 */
#include "kelvo/game/venues/venue_camera.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvo/game/venues/venue_content.hpp"
#include "kelvo/game/venues/venue_interior.hpp"

namespace kelvo::game::venues {

std::optional<fw::Transform> venue_camera_transform(const VenueRoom& room, float view_yaw, float view_pitch,
                                                    std::uint8_t view, const fw::Transform& current) {
  // A half sine: nod 0 gives no offset and nod 0.5 the full 0.16.
  const float n = 0.16f * std::sin(std::numbers::pi_v<float> * room.nod);
  if (!room.is_open()) {
    if (n <= 0.0f) return std::nullopt;
    fw::Transform t = current;
    // The tilt is applied on top of the current rotation, so the street camera has to be set anew
    // before each call.
    t.rotation = current.rotation * fw::Quat::from_rotation_x(-n);
    return t;
  }
  const float px = room.position[0], pz = room.position[1], b = room.seated_blend;
  const float a = view_yaw - room.entry_heading, half = room.width / 2.0f;
  const float pitch = std::clamp(view_pitch - 0.19f, -0.74f, 0.31f);
  const fw::Quat q = fw::Quat::from_euler(fw::EulerRot::YXZ, a, pitch, 0.0f);
  // Standing gives 71.11; fully seated (b = 1) gives 70.885.
  const float head = VENUE_HEIGHT + 0.055f * b + 1.11f - 0.28f * b;
  const float d = view == VIEW_NEAR ? 1.65f : 2.85f;
  const fw::Vec3 k = q * fw::Vec3{0.0f, 0.0f, 1.0f};
  // The camera sits d behind the player, clamped axis by axis to stay inside the walls: a room 6
  // wide allows x from -2.84 to 2.84. Aiming comes after the clamp, so the player stays in view.
  const fw::Vec3 c{std::clamp(px + d * k.x, 0.16f - half, half - 0.16f), std::clamp(n + head + d * k.y, 70.86f, 73.03f),
                   std::clamp(pz + d * k.z, -4.64f, 4.7f)};
  const fw::Vec3 look{px - 0.91f * std::sin(a), head, pz - 0.91f * std::cos(a)};
  fw::Transform t = fw::Transform::from_translation(c).looking_at(look, {0.0f, 1.0f, 0.0f});
  t.scale = {1.0f, 1.0f, 1.0f};
  // First person replaces both place and rotation and uses the unclamped pitch.
  if (view == VIEW_FIRST) {
    t.translation = {px, VENUE_HEIGHT + 0.055f * b + 1.63f - 0.45f * b, pz};
    t.rotation = fw::Quat::from_euler(fw::EulerRot::YXZ, a, view_pitch, 0.0f);
  }
  return t;
}

void place_venue_camera(fw::Option<fw::Res<VenueRoom>> room, fw::Option<fw::Res<vehicle::Drive>> drive,
                        fw::Option<fw::Res<characters::Wardrobe>> wardrobe,
                        fw::Query<std::tuple<fw::Mut<fw::Transform>, fw::Option<fw::Mut<fw::RenderLayers>>, fw::Entity>,
                                  fw::With<GameCamera>>
                            cameras,
                        fw::Commands commands) {
  if (!room) return;
  auto camera = cameras.single();
  if (!camera) return;
  auto& [transform, layers, entity] = *camera;
  const vehicle::Drive on_foot{};
  const vehicle::Drive& d = drive ? **drive : on_foot;
  const std::uint8_t view = wardrobe ? (*wardrobe)->view : 0;
  if (const auto t = venue_camera_transform(**room, d.view_yaw, d.view_pitch, view, *transform)) transform.write() = *t;
  if (!(*room)->is_open()) return;
  const fw::RenderLayers interior = fw::RenderLayers::layer(VENUE_LAYER);
  if (!layers) {
    commands.entity(entity).insert(interior);
  } else {
    (*layers).set_if_neq(interior);  // written once, on the first frame in the room
  }
}

}  // namespace kelvo::game::venues
