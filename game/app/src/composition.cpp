/*
 * Holds the game's start-up wiring as data and applies it to an app. A table of numbered calls
 * lists systems, their schedules and their order constraints, along with resource and asset
 * registrations. compose walks that table, asks the caller's hooks who supplies each row, and
 * either adds the system, orders one a plugin has already added, or records the row as absent.
 * Rows refer to each other by name only, and system_label turns both a row's name and a
 * constraint's target into the same label, so the two spellings must match exactly.
 */
#include "kelvo/game/app/composition.hpp"

#include "fw/app/main_schedule.hpp"
#include "kelvo/engine/physics/physics_plugin.hpp"

namespace kelvo::game::app {
namespace {

using K = Constraint::Kind;
constexpr Constraint after(std::string_view t) { return {K::After, t}; }
constexpr Constraint before(std::string_view t) { return {K::Before, t}; }

// Names that several rows order themselves by. A typing slip in a constant fails to compile, while
// one in a quoted name yields a label that no system belongs to, so that the constraint orders
// nothing.
constexpr std::string_view DRIVE = "vehicle::drive_and_camera";
constexpr std::string_view SUN_CAMERA = "render_scene::apply_sun_and_camera";
constexpr std::string_view MAP_CAMERA = "map_overview::blend_map_camera";
constexpr std::string_view REPORT = "render_scene::report_status";
constexpr std::string_view DETAIL_DISTRICTS = "districts::stream_detail_districts";
constexpr std::string_view CITY_SURFACES = "render_assets::update_city_surfaces";
constexpr std::string_view APPLY_GRAPHICS = "graphics::apply_graphics_options";
// The camera's writers: the combat view reads the camera they leave.
constexpr std::string_view CAMERA_LAYERS = "venues::update_camera_layers";

CompositionCall systems(std::uint8_t n, GameSchedule s, std::vector<SystemRow> rows) {
  return {n, CallKind::AddSystems, s, std::move(rows), {}};
}
// A registration belongs to no schedule. Startup merely fills the field, and compose copies it
// into the result entry without using it to register anything.
CompositionCall other(std::uint8_t n, CallKind k, std::vector<std::string_view> types) {
  return {n, k, GameSchedule::Startup, {}, std::move(types)};
}

// Numbers run from 1 without gaps, in table order, and no system name appears twice; the
// composition tests check both. The order of the calls is not an execution order: a system that
// must run before or after another has to say so in its constraints.
std::vector<CompositionCall> make_table() {
  using S = GameSchedule;
  std::vector<CompositionCall> t;
  t.push_back(other(1, CallKind::RegisterAsset, {"CityMesh"}));
  t.push_back(systems(2, S::Startup, {{"world::create_start_material", {}}}));
  t.push_back(systems(3, S::Startup, {{"shahrdari::spawn_town_hall", {}}}));
  t.push_back(systems(4, S::Update, {{"grass::update_grass", {after(DRIVE), after(SUN_CAMERA)}}}));
  t.push_back(systems(5, S::Update, {{"shahrdari::update_clock", {after("render_scene::update_city_lights")}}}));
  t.push_back(systems(6, S::Update, {{"shahrdari::run_fireworks", {after(DRIVE), after(SUN_CAMERA)}}}));
  t.push_back(other(7, CallKind::Register, {"CityMesh"}));
  t.push_back(other(8, CallKind::InitResources, {"ExhaustFx", "CombatVisuals"}));
  // These six carry no constraints, so the table promises no order among them, nor against the
  // Startup rows of other calls.
  t.push_back(systems(9, S::Startup,
                      {{"world::create_base_material", {}},
                       {"world::build_world", {}},
                       {"vehicle::spawn_player", {}},
                       {"install_action_map", {}},
                       {"render_scene::spawn_scene", {}},
                       {"weapon_models::spawn_weapon_models", {}}}));
  t.push_back(systems(10, S::FixedUpdate, {{"vehicle::player_control", {before("PhysicsSet::ApplyMotion")}}}));
  t.push_back(systems(11, S::FixedUpdate, {{"gameplay::record_body_poses", {after("PhysicsSet::Feedback")}}}));
  // The longest run of orders in the frame passes through this group: the drive, then
  // blend_map_camera (33), update_camera_layers (29), update_view_mode, update_combat_pose,
  // update_range_targets, update_marks and last report_status (42). A new constraint that points
  // backwards along this path closes a cycle.
  t.push_back(systems(12, S::Update,
                      {{"look_control", {}},
                       {"weapons::handle_weapon_input", {}},
                       {"characters::apply_wardrobe", {}},
                       {"characters::update_locomotion", {}},
                       {DRIVE, {}},
                       // The seat overrides where the character motion put the
                       // avatar, from the car visual the drive just placed.
                       {"vehicle::seat_characters", {after(DRIVE), after("characters::update_locomotion")}},
                       {"vehicle::deform_panels", {}},
                       {"network::sync_peers", {}},
                       {"characters::update_view_mode",
                        {before("combat_pose::update_combat_pose"), after(DRIVE), after(CAMERA_LAYERS)}},
                       {"combat_pose::update_combat_pose", {after(DRIVE), after(CAMERA_LAYERS)}},
                       {"weapon_models::update_weapon_models", {}},
                       {"weapon_models::place_view_model", {}},
                       {"weapons::update_range_targets",
                        {after("weapons::handle_weapon_input"), after("combat_pose::update_combat_pose")}},
                       {"weapons::animate_pulse_effects", {}},
                       {"weapons::apply_combat_effects", {}},
                       {"impact_marks::update_marks",
                        {after("weapons::update_range_targets"), after("weapons::apply_combat_effects")}}}));
  t.push_back(systems(13, S::Startup, {{"characters::spawn_characters", {}}}));
  t.push_back(systems(14, S::Update, {{"characters::toggle_pedestrian_colliders", {}}}));
  t.push_back(other(15, CallKind::InitResources, {"Peers"}));
  t.push_back(systems(16, S::Update, {{"render_scene::scan_cells", {after(DRIVE)}}}));
  t.push_back(systems(17, S::Update, {{"world::finish_streamed_meshes", {after("network::sync_peers")}}}));
  t.push_back(systems(18, S::Update, {{"vehicle::blink_peer_signals", {after("world::finish_streamed_meshes")}}}));
  t.push_back(systems(19, S::Update, {{"motion_blur::update_motion_blur", {after(MAP_CAMERA)}}}));
  t.push_back(systems(20, S::Startup,
                      {{"clouds::spawn_cloud_dome", {}},
                       {"rain::spawn_rain_layers", {}},
                       {"tire_smoke::spawn_smoke_meshes", {}}}));
  t.push_back(systems(21, S::Startup, {{"car_centers::build_car_centers", {}}}));
  t.push_back(other(22, CallKind::InitResources, {"VenueRoom", "Frontages"}));
  t.push_back(systems(23, S::Startup, {{"venue_frontages::spawn_frontages", {}}}));
  t.push_back(systems(24, S::Update, {{"venues::update_exteriors", {after(DETAIL_DISTRICTS)}}}));
  t.push_back(systems(25, S::Startup, {{"venues::build_venues", {}}}));
  t.push_back(systems(26, S::Update, {{"venues::update_food_van", {after(DETAIL_DISTRICTS)}}}));
  // Sits between look_control and update_locomotion of call 12. Since seat_characters and
  // layer_avatars both follow update_locomotion, they also run after the interior update.
  t.push_back(systems(
      27, S::Update, {{"venues::update_interior", {after("look_control"), before("characters::update_locomotion")}}}));
  t.push_back(systems(28, S::Update, {{"venues::layer_avatars", {after("characters::update_locomotion")}}}));
  t.push_back(systems(29, S::Update, {{CAMERA_LAYERS, {after(MAP_CAMERA), before(REPORT)}}}));
  t.push_back(other(30, CallKind::RegisterAsset, {"OverviewGeometry"}));
  t.push_back(systems(31, S::Startup, {{"map_overview::setup_overview", {}}}));
  t.push_back(systems(32, S::Update, {{"map_overview::spawn_overview", {before(MAP_CAMERA)}}}));
  t.push_back(systems(33, S::Update, {{MAP_CAMERA, {after(DRIVE), after(SUN_CAMERA), before(REPORT)}}}));
  // stream_detail_districts is the last link of the chain in call 40, so waiting for it means
  // waiting for the whole city streaming of this frame.
  t.push_back(systems(34, S::Update, {{"car_centers::settle_car_centers", {after(DETAIL_DISTRICTS), after(DRIVE)}}}));
  t.push_back(systems(35, S::Update, {{"render_scene::update_depth_focus", {after(MAP_CAMERA)}}}));
  t.push_back(systems(36, S::Update, {{"clouds::follow_camera", {after(DRIVE), after(SUN_CAMERA)}}}));
  t.push_back(systems(37, S::Update, {{"rain::update_rain", {after(DRIVE), after("render_scene::apply_presets")}}}));
  t.push_back(systems(38, S::Update, {{"tire_smoke::update_tire_smoke", {after(DRIVE)}}}));
  t.push_back(
      systems(39, S::Update, {{"vehicle::update_dents_and_ground", {after(DRIVE), after("vehicle::assemble_vehicle")}}}));
  // The city streaming: always one after another, the whole chain after the
  // city surfaces of the same frame.
  t.push_back({40,
               CallKind::AddChain,
               S::Update,
               {{"city_travel::apply_city_travel", {after(CITY_SURFACES)}},
                {"world::stream_ground", {after(CITY_SURFACES)}},
                {"districts::stream_districts", {after(CITY_SURFACES)}},
                {"world::stream_detail_cells", {after(CITY_SURFACES)}},
                {DETAIL_DISTRICTS, {after(CITY_SURFACES)}}},
               {}});
  t.push_back(systems(41, S::Update,
                      {{"vehicle::assemble_vehicle", {after(APPLY_GRAPHICS)}},
                       {"vehicle::update_lamps", {after(APPLY_GRAPHICS)}}}));
  // A row may name a target that stands later in the table or in another call, because targets are
  // labels and not references to rows. report_status gathers six predecessors here, and calls 29
  // and 33 add two more from their side with before(REPORT).
  t.push_back(systems(42, S::Update,
                      {{"street_lights::update_street_lights", {after(DRIVE)}},
                       {"clouds::update_clouds", {after(DRIVE), after("render_scene::update_city_lights")}},
                       {REPORT,
                        {after("rain::update_rain"), after("tire_smoke::update_tire_smoke"),
                         after("vehicle::update_dents_and_ground"), after("weapons::update_range_targets"),
                         after("impact_marks::update_marks"), after("vehicle::update_lamps")}},
                       {"render_scene::apply_presets", {}},
                       {APPLY_GRAPHICS, {}},
                       {SUN_CAMERA, {}},
                       {"render_scene::update_city_lights", {}},
                       {"render_scene::follow_sun", {}},
                       {"indirect_light::update_indirect_light", {}},
                       {CITY_SURFACES, {}},
                       {"tire_smoke::update_smoke_lighting", {}}}));
  t.push_back(systems(43, S::Update, {{"game_audio::play_audio_cues", {after(DRIVE)}}}));
  return t;
}

// Adds a row's constraints to a system one at a time. Each step moves the configuration into the
// builder call and takes the result back, so c is whole again for the next constraint; a row
// without constraints returns it unchanged.
fw::SystemConfigs constrained(fw::SystemConfigs c, const SystemRow& row) {
  for (const Constraint& k : row.constraints) {
    c = k.kind == K::After ? std::move(c).after(system_label(k.target)) : std::move(c).before(system_label(k.target));
  }
  return c;
}

// The same for a set, used when a plugin owns the system and only the set named after the row can
// be ordered.
fw::SetConfigs constrained(fw::SetConfigs c, const SystemRow& row) {
  for (const Constraint& k : row.constraints) {
    c = k.kind == K::After ? std::move(c).after(system_label(k.target)) : std::move(c).before(system_label(k.target));
  }
  return c;
}

}  // namespace

// Built on the first call and then shared by reference for the rest of the program, so callers who
// want a variant, as the tests do, must copy it.
const std::vector<CompositionCall>& composition_table() {
  static const std::vector<CompositionCall> table = make_table();
  return table;
}

// The full name a row's system is expected to carry: "look_control" becomes "kelvo::look_control".
// A system added under another name does not answer to the row's label.
std::string system_name(std::string_view name) { return "kelvo::" + std::string(name); }

// Without the three special cases, "PhysicsSet::Feedback" would become the label "system
// kelvo::PhysicsSet::Feedback", which the physics step's sets do not carry, and record_body_poses
// would lose its place after the step.
fw::Label system_label(std::string_view name) {
  // The physics step's sets are the physics plugin's own.
  if (name == "PhysicsSet::Register") return fw::label(engine::PhysicsIntegrationSet::Register);
  if (name == "PhysicsSet::ApplyMotion") return fw::label(engine::PhysicsIntegrationSet::ApplyMotion);
  if (name == "PhysicsSet::Feedback") return fw::label(engine::PhysicsIntegrationSet::Feedback);
  // The key every named system is ordered by.
  return fw::Label::intern("system " + system_name(name));
}

// Update leaves the switch by break, so the return below it serves both that case and the
// compiler's need for a value on every path.
fw::Label schedule_label(GameSchedule schedule) {
  switch (schedule) {
    case GameSchedule::Startup: return fw::label<fw::Startup>();
    case GameSchedule::FixedUpdate: return fw::label<fw::FixedUpdate>();
    case GameSchedule::Update: break;
  }
  return fw::label<fw::Update>();
}

std::string_view schedule_name(GameSchedule schedule) {
  switch (schedule) {
    case GameSchedule::Startup: return "start-up";
    case GameSchedule::FixedUpdate: return "fixed update";
    case GameSchedule::Update: break;
  }
  return "update";
}

// Registrations take effect at once through hooks.other, while systems are only added and ordered
// here, to run later with their schedule. Every row and every type ends up in exactly one of the
// two result lists, so their sizes add up to the table's contents.
CompositionResult compose(fw::App& app, const std::vector<CompositionCall>& table, const CompositionHooks& hooks) {
  CompositionResult result;
  for (const CompositionCall& call : table) {
    if (call.kind != CallKind::AddSystems && call.kind != CallKind::AddChain) {
      for (std::string_view type : call.types) {
        // An unset hook counts as a refusal, so the type is reported absent and the walk goes on.
        const bool done = hooks.other && hooks.other(app, call.kind, type);
        (done ? result.added : result.absent).push_back({call.number, call.schedule, std::string(type), {}, false});
      }
      continue;
    }
    const fw::Label schedule = schedule_label(call.schedule);
    std::vector<fw::Label> chain;
    for (const SystemRow& row : call.systems) {
      // Asked once per row. An unset hook makes each system absent, which lets a caller compose
      // with registrations alone.
      SystemSource source = hooks.system ? hooks.system(row.name) : SystemSource::absent();
      CompositionEntry entry{call.number, call.schedule, std::string(row.name), {}};
      // The chain links the members that exist, in table order.
      if (call.kind == CallKind::AddChain && source.kind != SystemSource::Kind::Absent)
        chain.push_back(system_label(row.name));
      switch (source.kind) {
        case SystemSource::Kind::Absent:
          result.absent.push_back(std::move(entry));
          // Continues the loop over rows, not the switch, and so skips the push into result.added
          // below. The constraints of an absent row are dropped with it.
          continue;
        case SystemSource::Kind::Add:
          app.add_systems(schedule, constrained(std::move(*source.system), row));
          break;
        case SystemSource::Kind::ByPlugin: {
          // The plugin's system joins the row's set, so the row's own
          // constraints and every constraint naming the row reach it.
          const fw::Label placed = fw::Label::intern("system " + source.plugin_system);
          // When the plugin's system already bears the row's full name, both labels are equal, and
          // putting the set into itself would make it its own parent.
          if (placed != system_label(row.name)) {
            app.configure_sets(schedule, fw::SetConfigs(placed).in_set(system_label(row.name)));
          }
          app.configure_sets(schedule, constrained(fw::SetConfigs(system_label(row.name)), row));
          entry.placed_as = source.plugin_system;
          break;
        }
      }
      result.added.push_back(std::move(entry));
    }
    // Linked as sets and not as systems, so a member supplied by a plugin can take its place too.
    // If only stream_ground and stream_detail_districts exist, the chain holds two labels and ties
    // them directly; a single member has nothing to be linked to.
    if (chain.size() > 1) app.configure_sets(schedule, fw::SetConfigs::of(std::move(chain), fw::SetConfigs::Chain::Chained));
  }
  return result;
}

}  // namespace kelvo::game::app
