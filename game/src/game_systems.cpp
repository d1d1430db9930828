/*
 * Answers the composition table's questions about this program and prints reports on the result.
 * find_system turns a row name into a system to add, the name of a system that a plugin adds, or
 * absent, by trying several lookups in a fixed order; other_call carries out registrations and
 * resource set-up and says whether it served the call. print_composition then compares the result
 * with the real schedules, so it has to run after the rows are placed. The venue and combat
 * summaries only read components and resources.
 */
#include "game_systems.hpp"

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "city_world.hpp"
#include "fw/asset/reflect_asset.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/world.hpp"
#include "hud_systems.hpp"
#include "player_systems.hpp"
#include "vehicle_systems.hpp"
#include "kelvo/game/nitro/nitro.hpp"
#include "kelvo/game/districts/detail_districts.hpp"
#include "kelvo/game/districts/district_streaming.hpp"
#include "kelvo/game/map_overview/overview_map.hpp"
#include "kelvo/game/motion_blur/motion_blur.hpp"
#include "kelvo/game/network/peers.hpp"
#include "kelvo/game/render_assets/city_look.hpp"
#include "kelvo/game/car_centers/car_centers.hpp"
#include "kelvo/game/scenery/frontages.hpp"
#include "kelvo/game/scenery/venue_room.hpp"
#include "kelvo/game/venues/food_vans.hpp"
#include "kelvo/game/venues/venue_camera.hpp"
#include "kelvo/game/venues/venue_exteriors.hpp"
#include "kelvo/game/venues/venue_interior.hpp"
#include "kelvo/game/venues/venue_kit.hpp"
#include "kelvo/game/grass/grass.hpp"
#include "kelvo/game/world/base_material.hpp"
#include "kelvo/game/world/detail_cells.hpp"
#include "kelvo/game/world/ground_streaming.hpp"
#include "kelvo/game/world/indirect_light.hpp"
#include "kelvo/game/impact_marks/impact_marks.hpp"
#include "kelvo/game/weapons/combat_assets.hpp"
#include "kelvo/game/weapons/combat_effects.hpp"
#include "kelvo/game/weapons/pulse_effects.hpp"
#include "kelvo/game/weapons/shots.hpp"
#include "kelvo/game/weapons/view_models.hpp"
#include "kelvo/game/weapons/weapon_range.hpp"
#include "kelvo/game/characters/combat_pose.hpp"
#include "kelvo/game/characters/driver_seat.hpp"
#include "kelvo/game/characters/locomotion.hpp"
#include "kelvo/game/characters/roster.hpp"
#include "kelvo/game/characters/wardrobe_edits.hpp"

namespace kelvo::game {
namespace {

using app::SystemSource;

// The range weapon, its shots and effects, the view models and the marks.
SystemSource find_combat_system(std::string_view name) {
  namespace w = weapons;
  // The compared text is the table's row name; the text given to fw::system is the name the
  // schedule will know. print_composition searches for that second name, so the two are edited
  // together. The function may be called something else: this row runs setup_weapons.
  if (name == "weapon_models::spawn_weapon_models")
    return SystemSource::add(fw::system("kelvo::weapon_models::spawn_weapon_models", &w::weapon_models::setup_weapons));
  if (name == "weapons::handle_weapon_input")
    return SystemSource::add(fw::system("kelvo::weapons::handle_weapon_input", &w::update_weapon_range));
  if (name == "weapons::update_range_targets")
    return SystemSource::add(fw::system("kelvo::weapons::update_range_targets", &w::resolve_shots));
  if (name == "weapons::animate_pulse_effects")
    return SystemSource::add(fw::system("kelvo::weapons::animate_pulse_effects", &w::update_pulses));
  if (name == "weapons::apply_combat_effects")
    return SystemSource::add(fw::system("kelvo::weapons::apply_combat_effects", &w::apply_combat_effects));
  if (name == "weapon_models::update_weapon_models")
    return SystemSource::add(
        fw::system("kelvo::weapon_models::update_weapon_models", &w::weapon_models::show_detail_model));
  if (name == "weapon_models::place_view_model")
    return SystemSource::add(fw::system("kelvo::weapon_models::place_view_model", &w::weapon_models::place_view_model));
  if (name == "impact_marks::update_marks")
    return SystemSource::add(fw::system("kelvo::impact_marks::update_marks", &impact_marks::expire_marks));
  // Absent here means only that this group does not know the name; find_system then goes on to its
  // next lookup.
  return SystemSource::absent();
}

// The scanned characters: spawn, wardrobe, motion, combat view and props.
SystemSource find_character_system(std::string_view name) {
  namespace c = characters;
  if (name == "characters::spawn_characters")
    return SystemSource::add(fw::system("kelvo::characters::spawn_characters", &c::spawn_characters));
  if (name == "characters::apply_wardrobe")
    return SystemSource::add(fw::system("kelvo::characters::apply_wardrobe", &c::apply_wardrobe_edits));
  if (name == "characters::update_locomotion")
    return SystemSource::add(fw::system("kelvo::characters::update_locomotion", &c::move_characters));
  // A vehicle:: row answered among the characters. find_vehicle_system is asked earlier, so this
  // line is reached only while that lookup returns absent for the same name.
  if (name == "vehicle::seat_characters")
    return SystemSource::add(fw::system("kelvo::vehicle::seat_characters", &vehicle::seat_driver));
  if (name == "characters::update_view_mode")
    return SystemSource::add(fw::system("kelvo::characters::update_view_mode", &combat_pose::update_player_view));
  if (name == "combat_pose::update_combat_pose")
    return SystemSource::add(fw::system("kelvo::combat_pose::update_combat_pose", &combat_pose::update_combat_pose));
  if (name == "characters::toggle_pedestrian_colliders")
    return SystemSource::add(
        fw::system("kelvo::characters::toggle_pedestrian_colliders", &c::toggle_pedestrian_colliders));
  return SystemSource::absent();
}

// The car centres, the venue kit, interiors, camera, exteriors and vans.
SystemSource find_venue_system(std::string_view name) {
  namespace v = venues;
  // The answer holds no schedule or order; those belong to the table's row. Here the build row
  // runs spawn_car_centers and the settle row runs place_car_centers.
  if (name == "car_centers::build_car_centers")
    return SystemSource::add(fw::system("kelvo::car_centers::build_car_centers", &car_centers::spawn_car_centers));
  if (name == "car_centers::settle_car_centers")
    return SystemSource::add(fw::system("kelvo::car_centers::settle_car_centers", &car_centers::place_car_centers));
  if (name == "venue_frontages::spawn_frontages")
    return SystemSource::add(fw::system("kelvo::venue_frontages::spawn_frontages", &v::setup_exterior_assets));
  if (name == "venues::update_exteriors")
    return SystemSource::add(fw::system("kelvo::venues::update_exteriors", &v::build_exteriors));
  if (name == "venues::build_venues")
    return SystemSource::add(fw::system("kelvo::venues::build_venues", &v::setup_venue_kit));
  if (name == "venues::update_food_van")
    return SystemSource::add(fw::system("kelvo::venues::update_food_van", &v::spawn_food_vans));
  if (name == "venues::update_interior")
    return SystemSource::add(fw::system("kelvo::venues::update_interior", &v::run_venue_interior));
  if (name == "venues::layer_avatars")
    return SystemSource::add(fw::system("kelvo::venues::layer_avatars", &v::tag_venue_avatars));
  if (name == "venues::update_camera_layers")
    return SystemSource::add(fw::system("kelvo::venues::update_camera_layers", &v::place_venue_camera));
  return SystemSource::absent();
}

// The system hook. The first lookup that knows the name wins, in this order: venues, vehicles, the
// names listed here, combat, characters, then the plugin map. A name present in two of them is
// served by the earlier one.
SystemSource find_system(std::string_view name) {
  // The test is against Absent alone, so whatever other kind of answer a helper gives is passed on
  // unchanged.
  if (SystemSource venue = find_venue_system(name); venue.kind != SystemSource::Kind::Absent) return venue;
  if (SystemSource vehicle = find_vehicle_system(name); vehicle.kind != SystemSource::Kind::Absent) return vehicle;
  // Systems the composition adds itself.
  if (name == "world::create_start_material")
    return SystemSource::add(fw::system("kelvo::world::create_start_material", &world::create_start_material));
  if (name == "world::create_base_material")
    return SystemSource::add(fw::system("kelvo::world::create_base_material", &world::create_base_material));
  // build_world_system() returns a finished system, as do the other calls ending in _system below.
  // The system's name is set inside that function, so a renamed row needs a matching change there
  // for the schedule check to find it.
  if (name == "world::build_world") return SystemSource::add(build_world_system());
  if (name == "grass::update_grass")
    return SystemSource::add(fw::system("kelvo::grass::update_grass", &grass::update_grass));
  if (name == "indirect_light::update_indirect_light")
    return SystemSource::add(
        fw::system("kelvo::indirect_light::update_indirect_light", &indirect_light::update_indirect_light));
  if (name == "install_action_map") return SystemSource::add(install_action_map_system());
  if (name == "look_control") return SystemSource::add(look_control_system());
  if (name == "map_overview::setup_overview")
    return SystemSource::add(fw::system("kelvo::map_overview::setup_overview", &map_overview::setup_overview));
  if (name == "map_overview::spawn_overview")
    return SystemSource::add(fw::system("kelvo::map_overview::spawn_overview", &map_overview::spawn_overview));
  if (name == "map_overview::blend_map_camera")
    return SystemSource::add(fw::system("kelvo::map_overview::blend_map_camera", &map_overview::blend_map_camera));
  if (name == "render_assets::update_city_surfaces")
    return SystemSource::add(
        fw::system("kelvo::render_assets::update_city_surfaces", &render_assets::update_city_surfaces));
  if (name == "graphics::apply_graphics_options") return SystemSource::add(apply_graphics_options_system());
  // The city streaming chain's members that exist.
  if (name == "world::stream_ground")
    return SystemSource::add(fw::system("kelvo::world::stream_ground", &world::stream_ground));
  if (name == "world::stream_detail_cells")
    return SystemSource::add(fw::system("kelvo::world::stream_detail_cells", &world::stream_detail_cells));
  if (name == "districts::stream_districts")
    return SystemSource::add(fw::system("kelvo::districts::stream_districts", &districts::stream_districts));
  if (name == "districts::stream_detail_districts")
    return SystemSource::add(
        fw::system("kelvo::districts::stream_detail_districts", &districts::stream_detail_districts));
  // The player.
  if (name == "vehicle::spawn_player") return SystemSource::add(spawn_player_system());
  if (name == "vehicle::player_control") return SystemSource::add(player_control_system());
  if (name == "gameplay::record_body_poses") return SystemSource::add(record_body_poses_system());
  if (name == "vehicle::drive_and_camera") return SystemSource::add(drive_and_camera_system());
  if (name == "city_travel::apply_city_travel") return SystemSource::add(apply_city_travel_system());
  if (name == "game_audio::play_audio_cues") return SystemSource::add(play_audio_cues_system());
  if (name == "motion_blur::update_motion_blur")
    return SystemSource::add(
        fw::system("kelvo::motion_blur::update_motion_blur", &motion_blur::update_motion_blur));
  if (name == "network::sync_peers")
    return SystemSource::add(fw::system("kelvo::network::sync_peers", &network::sync_peers));
  if (SystemSource combat = find_combat_system(name); combat.kind != SystemSource::Kind::Absent) return combat;
  if (SystemSource body = find_character_system(name); body.kind != SystemSource::Kind::Absent) return body;
  // Systems their module's plugin adds, under these names.
  static const std::map<std::string_view, std::string> BY_PLUGIN = {
      {"shahrdari::spawn_town_hall", "kelvo::shahrdari::spawn_clock_fixtures"},
      {"shahrdari::update_clock", "kelvo::shahrdari::update_clock"},
      {"shahrdari::run_fireworks", "kelvo::shahrdari::update_fireworks"},
      {"render_scene::spawn_scene", "kelvo::render_scene::spawn_render_scene"},
      {"render_scene::apply_sun_and_camera", "kelvo::render_scene::apply_scene_graphics"},
      {"render_scene::update_city_lights", "kelvo::render_scene::apply_scene_lighting"},
      {"render_scene::follow_sun", "kelvo::rivers::light_river_material"},
      {"render_scene::scan_cells", "kelvo::street_lights::stream_street_colliders"},
      {"render_scene::update_depth_focus", "kelvo::render_scene::update_depth_focus"},
      {"clouds::spawn_cloud_dome", "kelvo::clouds::spawn_cloud_dome"},
      {"clouds::follow_camera", "kelvo::clouds::update_cloud_dome"},
      {"clouds::update_clouds", "kelvo::clouds::update_cloud_shadows"},
      {"rain::spawn_rain_layers", "kelvo::rain::spawn_rain_layers"},
      {"rain::update_rain", "kelvo::rain::update_rain"},
      {"render_scene::apply_presets", "kelvo::scene_look::apply_scene_presets"},
      {"render_scene::report_status", "kelvo::render_scene::report_status"},
      {"street_lights::update_street_lights", "kelvo::street_lights::update_street_lights"},
  };
  // Nothing is added for these rows: by_plugin only carries the name under which a module's plugin
  // adds the system. "render_scene::follow_sun", for example, gives
  // "kelvo::rivers::light_river_material", which could not be derived from the row. The map is
  // built on first use, and its string_view keys point at literals, so they stay valid.
  if (auto it = BY_PLUGIN.find(name); it != BY_PLUGIN.end()) return SystemSource::by_plugin(it->second);
  return SystemSource::absent();
}

// The hook for calls that are not systems. True means the call was carried out or its resource is
// already there; false leaves it unserved. The kind is tested before the type because CityMesh
// occurs under both RegisterAsset and Register, with a different function for each.
bool other_call(fw::App& app, app::CallKind kind, std::string_view type) {
  switch (kind) {
    case app::CallKind::RegisterAsset:
      if (type == "CityMesh") {
        register_city_mesh(app);
        return true;
      }
      if (type == "OverviewGeometry") {
        register_overview(app);
        return true;
      }
      return false;
    // A row may set up more than the type it names: Peers brings PeerCounts, and Frontages brings
    // VenueLog. Nothing is created for VenueRoom; the answer is true only if the world already
    // holds it, so the scenery plugin has to be added before this call.
    case app::CallKind::InitResources:
      if (type == "ExhaustFx") {
        app.init_resource<nitro::ExhaustFx>();
        return true;
      }
      // print_combat_summary prints nothing at all when this resource is missing.
      if (type == "CombatVisuals") {
        app.init_resource<weapons::CombatVisuals>();
        return true;
      }
      if (type == "Peers") {
        app.init_resource<network::Peers>();
        app.init_resource<network::PeerCounts>();
        return true;
      }
      if (type == "Frontages") {
        app.init_resource<Frontages>();
        app.init_resource<venues::VenueLog>();
        return true;
      }
      // VenueRoom comes with the scenery plugin.
      return type == "VenueRoom" && app.world().contains_resource<VenueRoom>();
    case app::CallKind::Register:
      if (type == "CityMesh") {
        fw::register_asset_reflect<world::CityMesh>(app);
        return true;
      }
      return false;
    // Other kinds are declined, so a new CallKind needs its own case here before its rows can
    // count as served.
    default:
      return false;
  }
}

}  // namespace

app::CompositionHooks game_composition_hooks() { return {.system = &find_system, .other = &other_call}; }

// Builds the two name lists, collects the system names from three schedules, then counts how many
// added systems are among them. Systems that a plugin adds after this call would be counted as
// missing.
void print_composition(fw::App& app, const app::CompositionResult& result) {
  std::string added, absent;
  for (const auto& e : result.added) {
    added += " " + e.name;
    // The suffix appears only when the placed name differs from the one derived from the row, as
    // with "shahrdari::spawn_town_hall", whose system is "kelvo::shahrdari::spawn_clock_fixtures".
    if (!e.placed_as.empty() && e.placed_as != app::system_name(e.name)) added += " (as " + e.placed_as + ")";
  }
  for (const auto& e : result.absent) absent += " " + e.name;
  // Every added system must be in its schedule, under its own name.
  std::map<app::GameSchedule, std::set<std::string>> scheduled;
  // Change detection is bypassed so that printing a report does not mark the schedules as changed.
  fw::Schedules& schedules = app.world().resource_mut<fw::Schedules>().bypass_change_detection();
  // A row placed in a schedule outside these three meets an empty set below and counts as missing,
  // so a further GameSchedule value has to be listed here too.
  for (const auto s : {app::GameSchedule::Startup, app::GameSchedule::FixedUpdate, app::GameSchedule::Update}) {
    if (fw::Schedule* schedule = schedules.get(app::schedule_label(s))) {
      // The names go into a set, so the check shows that a system is present, not how many copies
      // of it there are.
      for (std::string& n : schedule->ordered_system_names(app.world())) scheduled[s].insert(std::move(n));
    }
  }
  std::size_t found = 0, systems = 0;
  for (const auto& e : result.added) {
    // Rows without a system are left out of both counts. With three added rows, one of them a
    // resource, the report says 3 added and at best 2 of 2 in their schedules.
    if (!e.system) continue;
    ++systems;
    const std::string own = e.placed_as.empty() ? app::system_name(e.name) : e.placed_as;
    found += scheduled[e.schedule].contains(own);
  }
  std::printf("kelvo_game: game systems added %zu:%s\n", result.added.size(), added.c_str());
  std::printf("kelvo_game: game systems absent %zu:%s\n", result.absent.size(), absent.c_str());
  std::printf("kelvo_game: game systems in their schedules: %zu of %zu\n", found, systems);
}

// Gathers car centres and vans in one system run, then prints up to four lines. The car centre and
// van lines appear on each call; those for frontages and rooms depend on their resources.
void print_venue_summary(fw::App& app) {
  fw::World& w = app.world();
  std::string placed;
  std::size_t shown = 0, total = 0;
  std::string vans;
  // The lambda has finished when run_system_once returns, so it can capture the locals by
  // reference and the printing below can rely on them.
  fw::run_system_once(
      w, fw::system("kelvo::venue_summary",
                    [&](fw::Query<std::tuple<const car_centers::CarCenter&, const fw::Transform&, const fw::Visibility&>>
                            centres,
                        fw::Query<std::tuple<const fw::Name&, const fw::Transform&>> named) {
                      for (auto [centre, transform, visibility] : centres) {
                        ++total;
                        // Only the centre's own flag is tested, after it has been counted in
                        // total; Inherited counts as shown, without a look at the parent. Five
                        // centres with two hidden print as 3 placed of 5.
                        if (visibility == fw::Visibility::Hidden) continue;
                        ++shown;
                        const fw::Vec3 t = transform.translation;
                        char at[96];
                        // snprintf cuts an entry with a very long id to 95 characters and the
                        // terminator.
                        std::snprintf(at, sizeof at, " %s at (%.2f, %.2f, %.2f)", centre.id.c_str(), t.x, t.y, t.z);
                        placed += at;
                      }
                      for (auto [name, transform] : named) {
                        // Vans are found by their exact display name, so a change to that text
                        // where they are spawned has to be repeated here.
                        if (name.as_str() != "Kelvo street-food van") continue;
                        // Van 0 stands at spot 0's x less 2.
                        const bool first = transform.translation.x == venues::FOOD_VAN_SPOTS[0].x - 2.0f;
                        // The test on x is an exact float comparison. With spot 0 at x = 10, a van
                        // at x = 8 is van 0, and one at another x is listed as van 1.
                        vans += first ? " van 0" : " van 1";
                      }
                    }));
  std::printf("kelvo_game: car centres: %zu placed of %zu:%s\n", shown, total, placed.c_str());
  if (const auto* f = w.get_resource<Frontages>())
    std::printf("kelvo_game: venue frontages: %zu built, %zu pending, %zu lamps lit\n", f->built.size(),
                f->pending.size(), f->lit.size());
  // The room is looked up apart from the log because either can exist alone; without a room the
  // line ends in "outside".
  if (const auto* log = w.get_resource<venues::VenueLog>()) {
    const auto* room = w.get_resource<VenueRoom>();
    std::printf("kelvo_game: venue rooms entered %u; last kind %u: %zu pieces, %zu seats, %zu obstacles; %s\n",
                log->entries, log->kind, log->pieces, log->seats, log->obstacles,
                room && room->is_open() ? "inside" : "outside");
  }
  std::printf("kelvo_game: food vans built:%s\n", vans.empty() ? " none" : vans.c_str());
}

void print_combat_summary(fw::App& app) {
  fw::World& w = app.world();
  const auto* range = w.get_resource<weapons::WeaponRange>();
  const auto* assets = w.get_resource<WeaponAssets>();
  const auto* marks = w.get_resource<impact_marks::ImpactMarks>();
  const auto* combat = w.get_resource<weapons::CombatVisuals>();
  // All four resources are needed. A missing line in the output therefore means that one of them
  // was not set up, not that no shots were fired.
  if (!range || !assets || !marks || !combat) return;
  std::size_t views = 0, targets = 0, ready = 0;
  fw::run_system_once(w, fw::system("kelvo::combat_summary", [&](fw::Query<const weapons::ViewModel&> v,
                                                                   fw::Query<const weapons::RangeTarget&> t) {
    views = v.count();
    targets = t.count();
  }));
  // Each flag adds 0 or 1. The 9 in the text below is a literal, separate from the length of this
  // list, so a change in the number of models touches both.
  for (const bool r : assets->ready) ready += r;
  std::printf("kelvo_game: weapons: %zu view models, %zu range targets, %zu of 9 models ready; range %s, %u shots, "
              "%u hits; marks %zu live of %u, %u windows broken; survival %u vehicle hits, %u explosions\n",
              views, targets, ready, range->active ? "drawn" : "holstered", range->shots, range->hits,
              marks->marks.size(), marks->total, marks->broken_windows, combat->vehicle_hits, combat->explosions);
}

}  // namespace kelvo::game
