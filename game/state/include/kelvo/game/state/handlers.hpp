#pragma once
// The HUD command handlers. Each takes arguments the bridge has already
// converted, checks them, and records the request in a shared slot; none
// touches the game world. A request that fails a check is dropped without a
// trace: nothing is logged and nothing is answered. Every check runs before
// any slot is touched.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/game/state/slots.hpp"

namespace kelvo::game {

// ---- walking view, map camera, mouse look
void set_walk_ui(float walk_x, float walk_z, std::uint8_t flags);
void add_mouse_look(float dx, float dy);
void set_map_camera(float zoom, float x, float z, float height);
void queue_walk_action(std::string_view name);

// ---- vehicle, paint, frontages
void queue_vehicle(std::string model_id);
void set_vehicle_paint(std::string model_id, std::string_view colour);
void queue_venue_frontage(std::uint32_t id, std::span<const float> placement, float heading, std::uint8_t variant,
                          std::vector<std::uint8_t> pixels);
void select_venue_frontages(std::span<const std::uint32_t> ids);

// ---- survival, pose, knock-down, combat view
void set_survival_mode(bool on);
void park_survival_car(bool present, float x, float y, float z, float heading);
void apply_network_pose(float x, float y, float z, float heading, bool drive, bool relative);
void character_knockdown(float seconds);
void set_combat_view(std::string_view weapon, std::uint8_t mode, bool armed, bool engaged, float reload_duration_ms,
                     float reload_remaining_ms);

// ---- network
void update_network_peers(std::string_view text);
void set_local_player_name(std::string_view name);

// ---- weather, sky, profile, weapons, combat effects
void queue_weather(std::string_view name);
void set_sky_clock(std::int32_t minute);
// False (and nothing queued) for a name that is none of the profiles.
bool queue_graphics_profile(std::string_view name);
void queue_range_weapon(std::string_view name);
void set_weapon_trigger(bool held);
void queue_weapon_action(std::string_view name);
void queue_combat_effect(bool flag, std::array<float, 3> first, std::array<float, 3> second,
                         std::string_view target_kind, std::string_view detail);

// ---- requests for the venue, travel and wardrobe systems
void queue_venue_action(std::uint8_t action, std::uint32_t argument);
void queue_city_travel(float x, float z, float further, std::optional<float> height, std::optional<bool> flag);
void queue_wardrobe_edit(std::string_view key, std::string_view value);
void queue_wardrobe_restore(std::string_view text);
void queue_wardrobe_action(bool flag);

// "rrggbb" in either case; anything else (a "#" or a sign in front
// included) gives none.
std::optional<Rgb> parse_hex_rgb(std::string_view text);

}  // namespace kelvo::game
