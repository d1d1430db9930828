/*
 * Collects the game's state into plain input records once a frame and turns them into a HUD report
 * when one is due. The work is in two parts. Wardrobe, ground, travel and gate are read every
 * frame, because the start-up gate must advance between reports too. Everything else is read only
 * after the report slot is granted, which keeps the other frames cheap. The read functions copy
 * from one owner into one record, and an absent owner leaves that record at its defaults. The
 * finished report goes to the sink or the HUD link.
 */
#include "kelvo/game/status/status_system.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/read_outs.hpp"

#include "fw/core/log.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/projection.hpp"
#include "fw/time.hpp"
#include "fw/scene.hpp"
#include "kelvo/game/rain/rain.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/applied_quality.hpp"
#include "kelvo/engine/core/camera_lighting.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/engine/core/gpu_duration_metrics.hpp"
#include "kelvo/engine/core/runtime_metrics.hpp"
#include "kelvo/game/hud/link.hpp"
#include "kelvo/game/map_overview/overview_map.hpp"
#include "kelvo/game/scene_look/scene_presets.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/scenery/venue_room.hpp"
#include "kelvo/game/scenery/window_lights.hpp"
#include "kelvo/game/scene_look/street_fixtures.hpp"
#include "kelvo/game/nitro/nitro.hpp"
#include "kelvo/game/tire_smoke/tire_smoke.hpp"
#include "kelvo/game/grass/grass.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/game/vegetation/vegetation_status.hpp"
#include "kelvo/game/vehicle/vehicle_parts.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/world/city_travel.hpp"
#include "kelvo/lit_renderer/lights/diffuse_irradiance_grid.hpp"
#include "kelvo/game/impact_marks/impact_marks.hpp"
#include "kelvo/game/weapons/combat_effects.hpp"
#include "kelvo/game/weapons/weapon_range.hpp"
#include "kelvo/game/characters/character_status.hpp"
#include "kelvo/game/characters/roster.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "kelvo/game/records/car_center.hpp"
#include "kelvo/game/state/view_focus.hpp"

namespace kelvo::game::status {

namespace {

using CameraItem = std::tuple<const fw::Transform&, const fw::Projection&, const fw::Camera&,
                              fw::Option<const engine::AppliedCameraLighting&>>;

void read_camera(CameraInputs& out, const fw::Transform& transform, const fw::Projection& projection,
                 const fw::Camera& camera, const engine::AppliedCameraLighting* lighting) {
  out.translation = transform.translation;
  out.rotation = transform.rotation;
  // Other projections leave the perspective record empty. The report then has no verticalFov key
  // and takes its view range from the scene settings.
  if (const auto* p = std::get_if<fw::PerspectiveProjection>(&projection.value)) {
    out.perspective = PerspectiveRead{.vertical_fov_rad = p->fov, .far = p->far};
  }
  // Both sizes are kept, because render_size prefers the viewport and falls back to the whole
  // target.
  if (camera.viewport) out.viewport_size = camera.viewport->physical_size;
  if (camera.computed.target_info) out.target_size = camera.computed.target_info->physical_size;
  if (lighting) out.lighting = *lighting;
}

// Each pointer may be null, and its part of the record then keeps its defaults. The parts do not
// depend on one another, so their order is free.
void read_quality(QualityInputs& out, const engine::DynamicQualityController* controller,
                  const engine::DeviceCapabilities* caps, const engine::RuntimeMetrics* metrics,
                  const engine::AppliedQuality* applied, const engine::GpuDurationMetrics* gpu) {
  if (controller) {
    out.active_tier = controller->applied().profile;
    out.controller_selection = controller->selection();
    // The controller halves the city's detail from its second pressure step on.
    out.detail_factor = controller->pressure_scale();
    // Copied into a string of its own, so the record does not depend on the controller's storage.
    out.reason = std::string(controller->reason());
  }
  if (caps) {
    out.adapter = caps->adapter_name;
    out.device_limit = caps->max_texture_dimension_2d;
    out.compute_shaders = caps->compute_shaders;
    // Until the device has been probed its limits say nothing, and model_detail_tier uses this
    // flag to leave them out of account.
    out.device_detected = caps->state != engine::DeviceState::NotProbed;
    out.backend = caps->backend;
  }
  if (metrics) out.frame_ms = metrics->frame_ms;
  if (applied) {
    out.render_scale = applied->render_scale;
    out.shadow_map_size = applied->directional_shadow_map_size;
    out.shadow_distance = applied->shadow_distance;
    out.render_size = applied->render_target_size;
  }
  if (gpu) out.gpu_timestamps = gpu->support;
}

void read_venue(VenueRead& out, const VenueRoom& room) {
  out.inside = room.is_open();
  out.seated = room.is_seated();
  // The seats are appended, so the record must come in with an empty list. Only the standing point
  // of each seat is kept, which is the point venue_room measures distances to.
  out.seats.reserve(room.seats.size());
  for (const VenueSeat& seat : room.seats) out.seats.push_back(seat.stand);
  out.position = room.position;
  out.cashier = room.cashier;
  out.layout = room.layout;
}

// Turns an optional resource into a plain pointer, null when the resource is absent. The first
// dereference opens the option and the second the resource handle. The pointer borrows the
// resource, so it must not be kept beyond the frame.
template <class T>
const T* ptr(const fw::Option<fw::Res<T>>& r) {
  return r ? &**r : nullptr;
}

// The loading state of the city ground. The probe around the start point
// reads the resource through the pointer, which lives for the frame.
void read_ground(StartupInputs& out, const world::CityGround& ground) {
  out.start_ready = ground.has_cell_at(world::START_POINT);
  // The probe is handed over as a function, not as a result, so that advance_startup_gate can skip
  // it when the gate is ready or the start cell is not loaded.
  out.clear_around = [g = &ground](const fw::Vec3& p) { return g->is_clear_around(p); };
  out.start_area_failed = ground.spawn_area_failed();
  // The uploaded flags are added on top of what the record holds, so it must start at zero. Here
  // and for the districts below, the total of what could load comes from the catalog, not from the
  // map of what has been loaded.
  for (const auto& [key, cell] : ground.ground_cells) out.cells_ready += cell.uploaded;
  out.cell_entries = ground.ground_cells.size();
  out.pending_cells = ground.ground_loading.size();
  out.total_cells = ground.ground_catalog.size();
  out.detail_cells = ground.detail_cells.size();
  for (const auto& [key, district] : ground.districts) out.districts_ready += district.uploaded;
  out.total_districts = ground.district_catalog.size();
  // Counts the entries of the detail map, which is separate from the districts map summed above.
  out.district_cells = ground.detail_districts.size();
  out.district_bytes = districts::loaded_detail_bytes(ground);
}

// The drive's boost values become the report's nitro values. The reserve is the charge left and
// the level is the power, and mixing them up would still compile.
void read_drive(DriveRead& out, const vehicle::Drive& d) {
  const vehicle::DriveDynamics& m = d.motion;
  out.nitro_charge = d.boost_reserve;
  out.nitro_power = d.boost_level;
  out.nitro_depleted = d.boost_depleted;
  out.ground = m.body.contact_heights;
  out.hubs = m.body.wheel_heights;
  out.travel = m.body.wheel_travel;
  out.ride_height = m.body.body_height;
  out.pitch = m.body.body_pitch;
  out.roll = m.body.body_roll;
  out.velocity = m.velocity;
  out.rear_lock = m.rear_lock;
  out.slip_angle_rad = m.slip_angle;
  // Only the strength of each of the four dents is taken.
  for (std::size_t i = 0; i < 4; ++i) out.dent_depth[i] = m.dents[i].strength;
  out.impact_joules = m.impact_energy;
  out.impact_count = m.impact_count;
  // The car's own position, which the chassis group and the reflection key use. The view focus is
  // filled in separately by the system.
  out.chassis_position = d.car_position;
  out.heading = d.car_yaw;
  out.stamina = d.stamina;
  out.driving = d.driving();
  out.near_car = d.near_car;
  out.headlamps = d.headlamps;
  out.high_beam = d.high_beam;
  out.running = d.run_toggle;
  out.seated = d.seated;
  out.winded = d.winded;
  out.braking = d.braking;
  out.handbrake = d.handbrake;
  out.car_ready = d.car_ready;
  out.car_present = d.car_present;
  out.gait = d.gait;
  out.turn_signal = d.turn_signal;
}

void read_travel(StartupInputs& out, const world::CityTravel& t) {
  // Every state other than idle counts as pending.
  out.travel_pending = t.state != world::TRAVEL_IDLE;
  // The job's byte is read once, so the report works on a copy. The acquire order makes whatever
  // was written before a releasing store of that value visible here. Without a job the optional
  // stays empty.
  if (t.job) out.travel_gate = t.job->load(std::memory_order_acquire);
  // A refused request is reported in the same way as a failed one.
  out.travel_failed = t.failed != 0 || t.refused != 0;
}

}  // namespace

namespace {

namespace sc = digitaltwin::scan_character;
using AvatarQuery = fw::Query<std::tuple<const characters::Character&, const sc::CharacterAssetStatus&>>;
using CombatQuery =
    fw::Query<std::tuple<const weapons::CombatPose&, fw::Option<const weapons::CombatAnimation&>, const fw::Visibility&,
                         fw::Has<sc::ScanFirstPerson>, fw::Option<const sc::ScanHandTargets&>>>;
using HeldQuery = fw::Query<std::tuple<const weapons::CombatProp&, const fw::ChildOf&>>;

// The wardrobe's read-out: the worn preset, its view, whether the avatar's
// scan is in (its loaded slot is the preset while its body is resident).
void read_wardrobe(WardrobeRead& out, const characters::Wardrobe& w, AvatarQuery& avatars) {
  // The index is narrowed to a byte here and to a signed byte for the loaded slot below, where -1
  // is taken to mean none. A preset index above 127 would not fit there.
  out.character = static_cast<std::uint8_t>(w.active);
  out.view = w.view;
  out.ready = w.scan_ready;
  out.failed = w.failed;
  out.gait = w.gait;
  // Set before the search, so that a missing avatar, or one whose body is not resident, reads as
  // not loaded and holds the gate back.
  out.loaded_slot = -1;
  for (auto [character, asset] : avatars) {
    if (character.kind != characters::CharacterKind::Avatar) continue;
    if (asset.resident_body()) out.loaded_slot = static_cast<std::int8_t>(w.active);
    // Only the first avatar found is looked at, whether or not its body is resident. Characters of
    // other kinds are passed over before this point.
    break;
  }
  out.status = characters::write_status(w);
}

void read_poses(std::vector<CombatPoseRead>& out, CombatQuery& poses, HeldQuery& held) {
  // Every combat pose is recorded, not just the player's; combat and weapon_detail pick out the
  // one named "self" later.
  for (auto [pose, anim, visibility, first_person, hands] : poses) {
    CombatPoseRead r;
    r.id = pose.name;
    r.weapon = pose.weapon;
    // A pose without an animation keeps the record's defaults for the blends and the detail flag.
    if (anim) {
      r.aim_blend = anim->aim;
      r.reload_progress = anim->reload;
      r.recoil = anim->recoil;
      r.detail = anim->detail_in_use;
    }
    r.visible = visibility == fw::Visibility::Inherited;
    r.first_person = first_person;
    if (hands) {
      // The lookup succeeds only if the held entity is a combat prop and also has a parent, so a
      // prop that is not parented to anything does not count as attached.
      auto prop = held.get(hands->held);
      r.holds_attached_prop = prop.has_value();
    }
    out.push_back(std::move(r));
  }
}

// The range object's inputs from the range weapon.
void read_range(WeaponRangeRead& out, const weapons::WeaponRange& r) {
  out.aim_blend = r.aim_blend;
  out.shots = r.shots;
  out.hits = r.hits;
  // Both timers hold the time remaining. range() relies on that when it turns the reload timer
  // into progress and takes zero to mean finished.
  out.reload_timer = r.reload_remaining;
  out.equip_timer = r.equip_remaining;
  for (std::size_t i = 0; i < WEAPON_COUNT; ++i) {
    out.loaded[i] = r.rounds[i].loaded;
    out.reserve[i] = r.rounds[i].reserve;
    // Written as exactly 1 or 0, because range() adds these values up to count the available
    // weapons.
    out.owned[i] = r.available[i] ? 1 : 0;
  }
  // Copied unchecked; range() stops the program if it lies outside the roster.
  out.selected = r.selected;
  out.active = r.active;
  out.inspecting = r.inspecting;
}

}  // namespace

void add_status_report(fw::App& app) {
  // The system takes the counter as a required resource, unlike most of its others, so it has to
  // exist before the first run.
  app.init_resource<ReportCount>();
  app.add_systems(
      fw::Update{},
      fw::system(
          "kelvo::render_scene::report_status",
          [](fw::Single<CameraItem, fw::With<GameCamera>> camera, fw::Res<fw::Time<fw::Real>> time,
             fw::Option<fw::Res<fw::FrameCount>> frames,
             fw::Option<fw::Res<engine::DynamicQualityController>> controller,
             fw::Option<fw::Res<engine::DeviceCapabilities>> caps, fw::Option<fw::Res<engine::RuntimeMetrics>> metrics,
             fw::Option<fw::Res<engine::AppliedQuality>> applied,
             fw::Option<fw::Res<engine::GpuDurationMetrics>> gpu, fw::Option<fw::Res<QualitySelection>> selection,
             fw::Option<fw::Res<graphics::SceneGraphics>> scene, fw::Option<fw::Res<Weather>> weather,
             fw::Option<fw::Res<SceneSunlight>> sunlight, fw::Option<fw::Res<VenueRoom>> venue,
             fw::Option<fw::Res<vehicle::VehicleChoices>> choices, fw::Option<fw::Res<ReportSink>> sink,
             fw::Option<fw::Res<world::CityGround>> ground,
             fw::Option<fw::Res<map_overview::OverviewAssets>> overview,
             fw::Option<fw::Res<world::CitySurfaces>> surfaces, fw::Option<fw::Res<vehicle::Drive>> drive,
             fw::Option<fw::Res<world::CityTravel>> travel, fw::Option<fw::Res<rain::RainStatus>> rain,
             fw::Option<fw::Res<uploads::StartupGate>> gate,
             fw::Query<std::tuple<const fw::Visibility&, const fw::PointLight&>, fw::With<nitro::Jet>> jets,
             fw::Query<std::tuple<const vehicle::DeformablePanel&, const fw::Mesh3d&>> panels,
             fw::Option<fw::Res<tire_smoke::TireSmoke>> smoke,
             fw::Option<fw::Res<vegetation::VegetationField>> trees,
             fw::Option<fw::Res<grass::GrassField>> lawns,
             fw::Option<fw::Res<lit_renderer::DiffuseIrradianceGrid>> irradiance, fw::ResMut<ReportCount> sent,
             fw::Local<ReportClock> clock, fw::Option<fw::Res<weapons::WeaponRange>> range,
             fw::Option<fw::Res<WeaponAssets>> weapon_assets, fw::Option<fw::Res<weapons::CombatVisuals>> combat,
             fw::Option<fw::Res<impact_marks::ImpactMarks>> marks, impact_marks::MarkPositions mark_positions,
             fw::Option<fw::Res<characters::Wardrobe>> wardrobe, AvatarQuery avatars, CombatQuery poses,
             HeldQuery held, fw::Option<fw::Res<ViewFocus>> view_focus,
             fw::Query<std::tuple<const car_centers::CarCenter&, const fw::Transform&, const fw::Visibility&>>
                 centres,
             fw::Query<const fw::SpotLight&, fw::With<street_lights::StreetLight>> street_lamps,
             fw::Query<const fw::PointLight&, fw::With<windows::WindowLight>> window_lamps) {
            // Built anew each frame. The readers rely on this, as several of them append to lists
            // or add to counters.
            StatusInputs in;
            // Read before the gate step, which needs the view, the ready flag and the loaded slot.
            // Without a wardrobe the roster stays empty too, and the character key goes out as an
            // empty name.
            if (wardrobe) {
              read_wardrobe(in.character.wardrobe, **wardrobe, avatars);
              // The roster keeps the order of the presets, because the wardrobe's active index is
              // used to look up the name in it.
              for (const characters::CharacterPreset& p : characters::CHARACTER_PRESETS)
                in.character.roster.emplace_back(p.id);
            }
            if (ground) read_ground(in.startup, **ground);
            if (travel) read_travel(in.startup, **travel);
            // The gate opens once the streets clear and the avatar is ready.
            if (gate) in.startup.gate = (*gate)->byte.get();
            // Comes before the slot check, so the gate is tried every frame and does not wait up
            // to 0.2 s for the next report.
            const StartupReadiness readiness = advance_startup_gate(in.startup, in.character.wardrobe);
            bool first = false;
            // Frames without a due report end here. The clock starts at 0, so the first run
            // already gets a slot.
            if (!take_report_slot(*clock, time->elapsed_secs_f64(), first)) return;

            const auto& [transform, projection, cam, lighting] = *camera;
            read_camera(in.camera, transform, projection, cam, lighting ? &*lighting : nullptr);
            read_quality(in.quality, ptr(controller), ptr(caps), ptr(metrics), ptr(applied), ptr(gpu));
            // This is the player's chosen mode, kept apart from the controller's active tier; the
            // two go out as qualityMode and profile.
            if (selection) in.quality.quality_mode = (*selection)->profile;
            if (scene) in.quality.scene = **scene;
            if (frames) in.quality.frame_counter = (*frames)->value;
            if (weather) in.scene.weather = **weather;
            if (sunlight) in.scene.sunlight = **sunlight;
            if (venue) read_venue(in.scene.venue, **venue);
            in.scene.clock = SKY_CLOCK.get();
            // The pooled street and window lights: the report counts the lit
            // ones, so a script can wait for night to light the streets.
            for (const fw::SpotLight& lamp : street_lamps) in.scene.street_lights.push_back(lamp.intensity);
            for (const fw::PointLight& lamp : window_lamps) in.scene.window_lights.push_back(lamp.intensity);
            if (rain) {
              in.scene.rain_drops = (*rain)->drops;
              in.scene.rain_ripples = (*rain)->ripples;
              in.scene.rain_strength = (*rain)->strength;
            }
            in.scene.map_zoom = HUD_VIEW.get().map_zoom;
            // Ready once the map is placed (its file request is then cleared).
            if (overview && !(*overview)->geometry) in.scene.map_state = 2;
            if (surfaces) in.scene.relief_surfaces = world::surface_relief_count(**surfaces);
            in.drive.native = DRIVE_STATUS.get();
            if (drive) read_drive(in.drive.drive, **drive);
            in.character.survival = SURVIVAL_MODE.get();
            read_poses(in.character.poses, poses, held);
            // This shared view mode feeds only the combat group. The wardrobe's view and the range
            // decide characterView.
            in.character.combat_view = COMBAT_VIEW_MODE.get();
            if (range) read_range(in.character.range, **range);
            if (weapon_assets) in.character.detailed_model_slot = (*weapon_assets)->shown_detail;
            if (combat) {
              in.character.vehicle_hits = (*combat)->vehicle_hits;
              in.character.explosions = (*combat)->explosions;
            }
            if (marks) {
              // Without a controller the profile comes from a freshly built one, so the impact
              // status is still written for a valid tier.
              const engine::QualityProfile profile =
                  controller ? (*controller)->applied().profile : engine::DynamicQualityController{}.applied().profile;
              in.scene.impacts = impact_marks::write_status(**marks, profile, mark_positions);
            }
            // Optional in the system's parameters but required by the report: a null pointer stops
            // the program in add_drive_keys. The choices must therefore exist by the first frame
            // in which this system runs.
            in.drive.choices = ptr(choices);
            if (view_focus) in.drive.focus = (*view_focus)->focus;
            // Two positions are kept for each centre: the ground-plane pair is used for the
            // nearness test, and the transform's translation is what the report shows.
            for (auto [centre, transform, visibility] : centres)
              in.drive.car_centres.push_back({centre.id, {centre.at[0], centre.at[1]}, transform.translation,
                                              visibility == fw::Visibility::Hidden});
            // The light's intensity tells whether a jet is burning. Hidden jets are recorded too,
            // since they count as nozzles.
            for (auto [visibility, light] : jets)
              in.drive.jets.push_back({visibility == fw::Visibility::Hidden, light.intensity});
            // Mesh identities are compared as hashes of their asset ids. Equal ids give equal
            // hashes, so a panel that still shows its undamaged mesh is never counted as crumpled.
            const std::hash<fw::AssetId<fw::Mesh>> identity;
            for (auto [panel, mesh] : panels)
              in.drive.panels.push_back({identity(panel.pristine.id()), identity(mesh.handle.id())});
            if (smoke) {
              in.drive.smoke_active = (*smoke)->particles.size();
              in.drive.smoke_emitted = (*smoke)->spawn_count;
            }
            // Without the vegetation field or the grass field their writers
            // run over empty ones (the inputs' defaults).
            if (trees) in.scene.vegetation = vegetation::status_json(**trees);
            if (lawns) in.scene.grass = grass::grass_status(**lawns);
            // The grid counts as present while its region's scale is positive.
            if (irradiance) {
              // Drops what the record holds by default, so that only the grid's own samples enter
              // the minimum and maximum.
              in.scene.probes.clear();
              // The order of the components matters: indirect_light takes the first three as
              // bounced light and the fourth as sky visibility.
              for (const fw::Vec4& p : (*irradiance)->samples) in.scene.probes.push_back({p.x, p.y, p.z, p.w});
              in.scene.probe_intensity = (*irradiance)->region.z;
            }

            // Uses the readiness from the start of this run and does not read the gate again, so
            // the start-up keys agree with one another even if another thread moves the gate
            // meanwhile.
            const hud::JsonValue report = build_status(in, readiness, first);
            // The function inside the sink is tested as well, because calling an empty
            // std::function throws. A set sink replaces the HUD link; a report never goes to both.
            if (sink && (*sink)->send) {
              (*sink)->send(report);
            } else {
              hud::send_to_hud("state", report);
            }
            // The level is checked first, so the whole tree is turned into text only when the
            // trace log will take it.
            if (fw::log_enabled(fw::LogLevel::Trace, REPORT_LOG_TARGET)) FW_TRACE(REPORT_LOG_TARGET, "{}", report.dump());
            // Counts each report handed over, including one that the HUD link drops.
            sent.write().sent += 1;
          }));
}

}  // namespace kelvo::game::status
