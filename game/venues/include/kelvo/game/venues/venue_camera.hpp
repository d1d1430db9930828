#pragma once
// The game camera inside a venue room: a chase (or near) camera behind the
// player, held inside the room's walls, ceiling and floor, looking at a
// point just ahead along the yaw, or the player's own eye in first-person
// view; the camera is moved to the interior's render layer 7 alone.
// Outside a room it only adds the nod of the venue's nod timer, a short
// downward tilt on top of whatever rotation the camera has.

#include <optional>

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/characters/wardrobe.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/scenery/venue_room.hpp"
#include "kelvo/game/vehicle/player_control.hpp"

namespace kelvo::game::venues {

// Wardrobe views the camera tells apart.
inline constexpr std::uint8_t VIEW_NEAR = 1;
inline constexpr std::uint8_t VIEW_FIRST = 3;

// The camera's new transform for this frame, or none when nothing changes
// (closed room and no nod).
std::optional<fw::Transform> venue_camera_transform(const VenueRoom& room, float view_yaw, float view_pitch,
                                                    std::uint8_t view, const fw::Transform& current);

void place_venue_camera(fw::Option<fw::Res<VenueRoom>> room, fw::Option<fw::Res<vehicle::Drive>> drive,
                        fw::Option<fw::Res<characters::Wardrobe>> wardrobe,
                        fw::Query<std::tuple<fw::Mut<fw::Transform>, fw::Option<fw::Mut<fw::RenderLayers>>, fw::Entity>,
                                  fw::With<GameCamera>>
                            cameras,
                        fw::Commands commands);

}  // namespace kelvo::game::venues
