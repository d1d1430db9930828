/*
 * Connects the player's simulation to the ECS. Player control works on plain copies of the walker
 * and car, writes back what changed and leaves a requested step for the character controller. Once
 * physics has moved the bodies, the pose system advances their history and passes the player's
 * position to the view focus and the peers. Each drawn frame then blends the last two poses to
 * place the camera, car visual, wheels and lamps. Drive is the state these systems share, while
 * slots such as HUD_VIEW, CITY_TRAVEL_REQUEST and DRIVE_STATUS exchange values with code outside
 * the ECS.
 */
#include "player_systems.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "fw/ecs/world.hpp"
#include "fw/input.hpp"
#include "fw/scene.hpp"
#include "fw/scene/projection.hpp"
#include "fw/time.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/controls/controls.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/engine/physics/queries.hpp"
#include "kelvo/game/game_audio/audio_cue.hpp"
#include "kelvo/game/hud/link.hpp"
#include "kelvo/game/network/peers.hpp"
#include "kelvo/game/scene_look/city_travel_request.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/records/car_center.hpp"
#include "kelvo/game/scenery/venue_room.hpp"
#include "kelvo/game/state/look_control.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/game/vehicle/player_bodies.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/vehicle/player_physics.hpp"
#include "kelvo/game/vehicle/car_dynamics.hpp"
#include "kelvo/game/vehicle/vehicle_view.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/city_ground_view.hpp"

namespace kelvo::game {
namespace {

using vehicle::BodyPose;
using vehicle::Drive;

// The first star opens the option and the second the resource handle; an absent resource gives
// null. The pointer is borrowed from the system's parameter, so it must not be kept beyond the
// current run.
template <class T>
const T* ptr(const fw::Option<fw::Res<T>>& r) {
  return r ? &**r : nullptr;
}

// The factor is not clamped: 0 gives a, 1 gives b, and values outside that range extrapolate. From
// 2 to 6 with t = 0.25 gives 3.
fw::Vec3 lerp(fw::Vec3 a, fw::Vec3 b, float t) { return a + (b - a) * t; }

}  // namespace

// The systems below take these as required parameters, so they must be inserted before the first
// run. LocalPlayer starts at the point where the walker spawns, on foot, so peers never see a
// position from before the spawn.
void add_player_resources(fw::App& app) {
  app.insert_resource(Drive{});
  app.insert_resource(world::CityTravel{});
  app.insert_resource(PlayerRunStats{});
  app.insert_resource(network::LocalPlayer{vehicle::HOME_POINT, false});
}

// The other systems fetch these entities with single(), so this has to run exactly once: a second
// walker or car would make them return early.
fw::SystemConfigs spawn_player_system() {
  return fw::system("kelvo::vehicle::spawn_player", [](fw::Commands commands) {
    // Both ends of the pose start at the same point, so the first blended frames stand still
    // instead of sweeping in from the origin.
    commands.spawn(Walker{}, engine::PhysicsBody{engine::PhysicsBody::Character}, engine::CharacterMotion{},
                   vehicle::walker_controller_settings(), vehicle::walker_layers(), vehicle::walker_shape(),
                   fw::Transform::from_translation(vehicle::HOME_POINT),
                   BodyPose{vehicle::HOME_POINT, vehicle::HOME_POINT});
    // The car's box follows the current vehicle (player control keeps it in
    // step); until then it is the size of a small car, out of sight.
    commands.spawn(Car{}, engine::PhysicsBody{engine::PhysicsBody::KinematicPosition},
                   vehicle::car_layers(), engine::CollisionShape::cuboid({0.9f, 0.58f, 2.0f}),
                   fw::Transform::from_translation(vehicle::CAR_AWAY), BodyPose{vehicle::CAR_AWAY, vehicle::CAR_AWAY});
    // The visual is an entity apart from the physics body: the body moves in fixed steps, while
    // the visual gets a blended transform in each drawn frame. It stays hidden until the car is
    // both present and ready.
    commands.spawn(CarVisual{}, fw::Transform::from_translation(vehicle::CAR_AWAY), fw::Visibility::Hidden);
  });
}

// Gathers the ECS state into PlayerBodies and PlayerFrame, lets vehicle::player_control change the
// copies, then writes the results back. The With and Without filters keep the walker and car
// queries disjoint, which they must be because both ask for a mutable Transform and BodyPose.
fw::SystemConfigs player_control_system() {
  return fw::system(
      "kelvo::vehicle::player_control",
      [](fw::Res<fw::Time<>> time, fw::Res<fw::Time<fw::Real>> real, fw::ResMut<Drive> drive,
         fw::ResMut<world::CityTravel> travel, fw::Option<fw::Res<world::CityGround>> ground,
         fw::Option<fw::Res<vehicle::VehicleChoices>> choices, fw::Option<fw::Res<VenueRoom>> venue,
         fw::Option<fw::Res<Weather>> weather, fw::Option<fw::Res<TouchDrive>> touch,
         fw::Option<fw::Res<fw::ButtonInput<fw::KeyCode>>> keys,
         fw::Query<fw::Mut<engine::controls::Controls>> controls,
         fw::Query<std::tuple<fw::Mut<fw::Transform>, fw::Mut<BodyPose>, fw::Mut<engine::CharacterMotion>>,
                   fw::With<Walker>, fw::Without<Car>>
             walkers,
         fw::Query<std::tuple<fw::Mut<fw::Transform>, fw::Mut<BodyPose>, fw::Mut<engine::CollisionShape>,
                              fw::Mut<engine::PhysicsBody>>,
                   fw::With<Car>, fw::Without<Walker>>
             cars,
         engine::PhysicsQueries physics, fw::Local<vehicle::PlayerControlMemory> memory,
         fw::Query<const car_centers::CarCenter&> centres) {
        // Until the city ground and the vehicle choices exist, nothing is simulated and Drive, the
        // travel state and the bodies keep their values.
        if (!ground || !choices) return;
        auto walker = walkers.single();
        auto car = cars.single();
        if (!walker || !car) return;
        // Only the first Controls component drives the player. Taking write access counts as a
        // change on every run that gets this far, whether or not a value differs afterwards.
        engine::controls::Controls* player = nullptr;
        for (fw::Mut<engine::controls::Controls> c : controls) {
          player = &c.write();
          break;
        }
        if (!player) return;
        auto& [walker_transform, walker_pose, walker_motion] = *walker;
        auto& [car_transform, car_pose, car_box, car_body] = *car;
        // A new vehicle brings its own box.
        (void)vehicle::keep_car_box(car_box, car_body, (*choices)->current_spec());

        const world::CityGroundView view(**ground);
        // A scratch copy of both bodies. Control may change it freely, and comparing it with the
        // components afterwards shows what has to be written.
        vehicle::PlayerBodies bodies;
        bodies.walker = walker_transform->translation;
        bodies.walker_pose = *walker_pose;
        // The character controller's answer to the last step; the step asked
        // for starts empty (the controller consumes it every fixed update).
        bodies.walker_grounded = walker_motion->grounded;
        bodies.car = car_transform->translation;
        bodies.car_rotation = car_transform->rotation;
        bodies.car_pose = *car_pose;

        // The frame holds pointers to the local ground view and physics queries and to the
        // borrowed catalog, so it is valid for this run only and must not be stored.
        vehicle::PlayerFrame frame;
        frame.dt = time->delta_secs();
        // Real seconds, the same clock apply_city_travel_system passes along with a request. Both
        // must stay on one clock, or times recorded by one could not be compared with times read
        // by the other.
        frame.real_time = real->elapsed_secs_f64();
        frame.venue_open = venue && (*venue)->interior.has_value();
        frame.ground_ready = (*ground)->spawn_ready;
        // A missing Weather resource counts as value 0, the same value the audio system ends up
        // with through Weather{}.
        frame.weather = weather ? static_cast<std::uint8_t>(**weather) : 0;
        frame.ground = &view;
        const vehicle::PhysicsCarQueries queries(physics);
        frame.queries = &queries;
        frame.catalog = &**choices;
        std::vector<fw::Vec3> centre_points;
        // Car centres are stored as two ground coordinates; the second one becomes z and the
        // height is zero. A centre at (12, -30) becomes the point (12, 0, -30).
        for (const car_centers::CarCenter& c : centres) centre_points.push_back({c.at[0], 0.0f, c.at[1]});
        frame.car_centers = centre_points;
        // These are held states, not key-down events, so a key counts in each step while it is
        // down. The order left, right, up, down is positional and must match the fields of
        // frame.keys.
        if (keys) {
          const auto& k = **keys;
          frame.keys = {k.pressed(fw::KeyCode::ArrowLeft), k.pressed(fw::KeyCode::ArrowRight),
                        k.pressed(fw::KeyCode::ArrowUp), k.pressed(fw::KeyCode::ArrowDown)};
        }
        if (touch) frame.touch = **touch;

        // Drive, travel, bodies, controls and memory are all passed to be changed in place. The
        // memory is a system Local, so it carries over from one fixed step to the next.
        vehicle::player_control(drive.write(), travel.write(), bodies, *player, frame, *memory);

        // Each component is compared before it is written, so a body at rest does not register as
        // changed and cause transform work for everything that follows it.
        if (walker_transform->translation != bodies.walker) walker_transform.write().translation = bodies.walker;
        if (*walker_pose != bodies.walker_pose) walker_pose.write() = bodies.walker_pose;
        // Position and rotation live in one Transform, so a change in either one writes both.
        if (car_transform->translation != bodies.car || car_transform->rotation != bodies.car_rotation) {
          fw::Transform& t = car_transform.write();
          t.translation = bodies.car;
          t.rotation = bodies.car_rotation;
        }
        if (*car_pose != bodies.car_pose) car_pose.write() = bodies.car_pose;

        // The step the character controller carries out in this fixed update.
        const fw::Vec3 step = bodies.walker_motion;
        // Written on every run, unlike the components above: a zero step has to replace an earlier
        // request, or the walker could go on with a step that control no longer asks for.
        walker_motion.write().desired_translation = {step.x, step.y, step.z};
      });
}

// Has to run after the physics step, because it reads the transform and the effective translation
// that the character controller produced, not the step that was asked for.
fw::SystemConfigs record_body_poses_system() {
  return fw::system("kelvo::gameplay::record_body_poses",
                    [](fw::Res<fw::Time<>> time, fw::Res<Drive> drive, fw::ResMut<ViewFocus> focus,
                       fw::ResMut<network::LocalPlayer> player,
                       fw::Query<std::tuple<const fw::Transform&, const engine::CharacterMotion&>, fw::With<Walker>>
                           walkers,
                       fw::Query<const fw::Transform&, fw::With<Car>> cars,
                       fw::Query<std::tuple<const fw::Transform&, fw::Mut<BodyPose>>> poses,
                       fw::ResMut<PlayerRunStats> stats) {
                      auto walker = walkers.single();
                      auto car = cars.single();
                      if (walker && car) {
                        const auto& [walker_transform, walker_motion] = *walker;
                        // What the character controller moved the walker by in this step.
                        const geometry::Vec3 moved = walker_motion.effective_translation;
                        // Only ground distance on foot counts: a step of 0.03 in x and 0.04 in z
                        // adds 0.05 m, while a pure fall or rise adds nothing. The zero test
                        // leaves the stats unwritten while the walker stands still.
                        if (!drive->driving() && (moved.x != 0.f || moved.z != 0.f))
                          stats.write().walked += static_cast<double>(std::hypot(moved.x, moved.z));
                        // One point, worked out from the drive state and both positions, feeds the
                        // focus and the peers' record, so the two cannot disagree within a step.
                        const fw::Vec3 p =
                            vehicle::active_body(*drive, walker_transform.translation, car->get().translation);
                        vehicle::track_focus(focus.write(), p, time->delta_secs());
                        // What the peers see of the local player.
                        if (player->position != p || player->driving != drive->driving()) {
                          network::LocalPlayer& me = player.write();
                          me.position = p;
                          me.driving = drive->driving();
                        }
                      }
                      // Outside the check above, so histories advance even if the walker or the
                      // car is missing. A step without movement must advance them too, or the view
                      // would keep blending across the last movement again and again.
                      for (auto [transform, pose] : poses) vehicle::advance_pose(pose.write(), transform.translation);
                    });
}

// The per-frame view pass. Its mutable Transform queries for camera, car visual, wheels and
// uprights exclude one another through Without filters; a new query that writes Transform needs
// the same. The lamp query writes SpotLight only and therefore needs none.
fw::SystemConfigs drive_and_camera_system() {
  return fw::system(
      "kelvo::vehicle::drive_and_camera",
      [](fw::Res<fw::Time<>> time, fw::Res<fw::Time<fw::Fixed>> fixed, fw::Res<Drive> drive,
         fw::Option<fw::Res<world::CityGround>> ground, fw::Option<fw::Res<vehicle::VehicleChoices>> choices,
         fw::Query<const BodyPose&, fw::With<Walker>> walkers, fw::Query<const BodyPose&, fw::With<Car>> cars,
         fw::Query<std::tuple<fw::Mut<fw::Transform>, fw::Mut<fw::Projection>>, fw::With<GameCamera>,
                   fw::Without<CarVisual>, fw::Without<vehicle::WheelVisual>, fw::Without<vehicle::WheelUpright>>
             cameras,
         fw::Query<std::tuple<fw::Mut<fw::Transform>, fw::Mut<fw::Visibility>>, fw::With<CarVisual>,
                   fw::Without<GameCamera>>
             visuals,
         fw::Query<std::tuple<const vehicle::WheelVisual&, fw::Mut<fw::Transform>>, fw::Without<GameCamera>,
                   fw::Without<CarVisual>, fw::Without<vehicle::WheelUpright>>
             wheels,
         fw::Query<std::tuple<const vehicle::WheelUpright&, fw::Mut<fw::Transform>>, fw::Without<GameCamera>,
                   fw::Without<CarVisual>, fw::Without<vehicle::WheelVisual>>
             uprights,
         fw::Query<std::tuple<const vehicle::VehicleBeam&, const vehicle::LampHome&, fw::Mut<fw::SpotLight>>> lamps,
         engine::PhysicsQueries physics, fw::Local<vehicle::CameraBoom> boom) {
        // Without a single walker, car and camera the whole pass is skipped, lamps and
        // DRIVE_STATUS included. The car visual is looked up later and may be absent.
        auto walker = walkers.single();
        auto car = cars.single();
        auto camera = cameras.single();
        if (!walker || !car || !camera) return;
        const Drive& d = *drive;
        // The share of the next fixed step that has already elapsed. With positions 10.0 and 10.4
        // and alpha 0.25 the body is drawn at 10.1, so the picture trails the simulation by at
        // most one step.
        const float alpha = static_cast<float>(fixed->overstep_fraction());
        const fw::Vec3 walker_at = lerp(walker->get().previous, walker->get().current, alpha);
        const fw::Vec3 car_at = lerp(car->get().previous, car->get().current, alpha);
        // Headings wrap, so they go through lerp_angle: a plain blend from 3.1 to -3.1 would pass
        // through 0 and swing the car right round.
        const float car_yaw = vehicle::lerp_angle(d.car_yaw_previous, d.car_yaw, alpha);
        // A blended copy that is deliberately not const: the wheel heights in it are raised below
        // for drawing, and the simulated motion in Drive stays as it was.
        vehicle::BodySample sample = vehicle::lerp_sample(d.motion.previous, d.motion.body, alpha);
        const float body_height = sample.body_height;
        const float dt = time->delta_secs();
        const HudView hud = HUD_VIEW.get();
        vehicle::ViewFlags flags;
        flags.survival = SURVIVAL_MODE.get();
        flags.combat = COMBAT_ACTIVE.get();
        flags.combat_view_mode = COMBAT_VIEW_MODE.get();
        // Drops the on-foot boom's memory while another view is in charge, so the foot camera does
        // not resume from where it was before the ride.
        if (d.driving() || flags.first_person || flags.inspect || flags.range) boom->initialised = false;

        auto& [cam_transform, projection] = *camera;
        float portrait = 0.0f;
        // Any other kind of projection is left alone, and portrait then stays 0 for the foot
        // camera.
        if (auto* p = std::get_if<fw::PerspectiveProjection>(&projection->value)) {
          portrait = vehicle::portrait_factor(p->aspect_ratio);
          const float target = vehicle::fov_target(flags, d, d.motion.velocity.length(), hud.map_zoom);
          const float near = vehicle::near_plane(flags, d);
          // The field of view is eased, so it needs a tolerance to settle: 0.90000 against a
          // target of 0.90003 writes nothing. The near plane is assigned directly and can be
          // compared exactly.
          if (std::abs(p->fov - target) > 0.00005f || p->near != near) {
            auto& out = std::get<fw::PerspectiveProjection>(projection.write().value);
            out.fov = vehicle::ease_fov(out.fov, target, dt);
            out.near = near;
          }
        }
        // The physics pose supplies x and z only; the height comes from the motion sample, so the
        // drawn body follows the simulated body height.
        const fw::Vec3 car_body{car_at.x, body_height, car_at.z};
        // The rightmost rotation applies first: roll, then pitch, then heading. Swapping the order
        // would tilt the car about world axes instead of its own.
        const fw::Quat visual_rotation =
            fw::Quat::from_rotation_y(car_yaw) *
            (fw::Quat::from_rotation_x(sample.body_pitch) * fw::Quat::from_rotation_z(sample.body_roll));
        const vehicle::PhysicsCarQueries queries(physics);
        // Being on foot is tested first, so the driver's eye and chase views are reached only
        // while driving. The foot and chase cameras receive the physics queries; the driver's eye
        // does not.
        const vehicle::CameraPose pose =
            !d.driving() ? vehicle::foot_camera(d, flags, *boom, &queries, walker_at, portrait, dt)
            : (flags.first_person || flags.range) ? vehicle::driver_eye_camera(d, car_body, visual_rotation, car_yaw)
                                                  : vehicle::chase_camera(d, &queries, car_body, car_yaw, flags.near);
        if (cam_transform->translation != pose.position || cam_transform->rotation != pose.rotation) {
          fw::Transform& t = cam_transform.write();
          t.translation = pose.position;
          t.rotation = pose.rotation;
        }
        if (auto visual = visuals.single()) {
          auto& [transform, visibility] = *visual;
          // An absent car is moved to CAR_AWAY with no rotation, so its visual does not linger at
          // the last place it was drawn.
          const fw::Vec3 at = d.car_present ? fw::Vec3{car_at.x, body_height, car_at.z} : vehicle::CAR_AWAY;
          const fw::Quat tilt =
              fw::Quat::from_rotation_x(sample.body_pitch) * fw::Quat::from_rotation_z(sample.body_roll);
          const fw::Quat rotation = d.car_present ? fw::Quat::from_rotation_y(car_yaw) * tilt : fw::Quat::IDENTITY;
          if (transform->translation != at || transform->rotation != rotation) {
            fw::Transform& t = transform.write();
            t.translation = at;
            t.rotation = rotation;
          }
          // A car that is present but not ready is already placed, yet still hidden. Inherited
          // rather than Visible lets a hidden parent keep it hidden.
          const fw::Visibility shown =
              d.car_present && d.car_ready ? fw::Visibility::Inherited : fw::Visibility::Hidden;
          if (*visibility != shown) visibility.write() = shown;
        }
        // Wheels and uprights: level under the tilting body, steered, rolled;
        // a wheel whose spring moved is kept out of the ground under it.
        if (choices) {
          const vehicle::VehicleSpec& spec = (*choices)->current_spec();
          const float steering = d.steering_previous + (d.steering - d.steering_previous) * alpha;
          const fw::Quat tilt = fw::Quat::from_rotation_x(sample.body_pitch) * fw::Quat::from_rotation_z(sample.body_roll);
          const fw::Quat heading = fw::Quat::from_rotation_y(car_yaw);
          // Only front wheels steer; rear wheels and indexes beyond the spec get 0. Each front
          // wheel's own sideways offset goes into the angle, so the left and right wheels can turn
          // by different amounts.
          auto steer_of = [&](std::uint32_t i) {
            return i < spec.wheels.size() && spec.wheels[i].front
                       ? vehicle::ackermann_angle(steering, spec.wheels[i].at[0], spec.wheelbase)
                       : 0.0f;
          };
          // Per-wheel state is read for indexes 0 to 3 only. With a six-wheeled spec the first
          // four are adjusted here, and pose_of gives the other two the body height and no spin.
          const std::size_t n = std::min<std::size_t>(spec.wheels.size(), 4);
          if (ground) {
            const world::CityGroundView view(**ground);
            for (std::size_t k = 0; k < n; ++k) {
              // Skips the ground lookup for a wheel whose spring hardly moved in the last step:
              // travel from 0.051 to 0.052 is skipped, 0.050 to 0.055 is checked.
              if (std::abs(d.motion.body.wheel_travel[k] - d.motion.previous.wheel_travel[k]) <= 0.002f) continue;
              const auto& at = spec.wheels[k].at;
              // The mount is turned by the heading alone, without pitch or roll, and its height
              // comes from the wheel's own sample.
              const fw::Vec3 centre = fw::Vec3{car_at.x, sample.wheel_heights[k], car_at.z} +
                                      heading * fw::Vec3{at[0], 0.0f, at[2]};
              const float floor = vehicle::tire_contact_height(spec, view, centre,
                                                               car_yaw + steer_of(static_cast<std::uint32_t>(k)));
              // The floor can only lift a wheel: 0.31 over a floor of 0.34 becomes 0.34, while
              // 0.36 stays, so a wheel in the air is not pulled down.
              sample.wheel_heights[k] = std::max(sample.wheel_heights[k], floor);
            }
          }
          // Shared by both loops below: a wheel takes the `wheel` rotation and its upright the
          // `upright` rotation from the same calculation, so the pair stays together. Spin wraps
          // like the heading and is blended with lerp_angle.
          auto pose_of = [&](std::uint32_t i, fw::Vec3 mount) {
            const float height = i < 4 ? sample.wheel_heights[i] : body_height;
            const float spin = i < 4 ? vehicle::lerp_angle(d.wheel_spin_previous[i], d.wheel_spin[i], alpha) : 0.0f;
            return vehicle::wheel_pose(mount, height, body_height, tilt, steer_of(i), spin);
          };
          for (auto [wheel, transform] : wheels) {
            const vehicle::WheelPose p = pose_of(wheel.index, wheel.mount);
            if (transform->translation != p.translation || transform->rotation != p.wheel) {
              fw::Transform& t = transform.write();
              t.translation = p.translation;
              t.rotation = p.wheel;
            }
          }
          for (auto [upright, transform] : uprights) {
            const vehicle::WheelPose p = pose_of(upright.index, upright.mount);
            if (transform->translation != p.translation || transform->rotation != p.upright) {
              fw::Transform& t = transform.write();
              t.translation = p.translation;
              t.rotation = p.upright;
            }
          }
        }
        // Lamps, written only when they change.
        for (auto [beam, home, light] : lamps) {
          const vehicle::LampValues v =
              vehicle::lamp_values(beam.kind, d, home.broken, beam.side, fixed->elapsed_secs_f64());
          const fw::SpotLight& now = *light;
          const bool head = beam.kind == vehicle::BeamKind::Head;
          // For lamps other than head lamps only the intensity is compared and written; their
          // range, angles and shadows stay as they are. For head lamps the fields compared and the
          // fields copied must match: one that is only compared would force a write in every
          // frame, one that is only copied would lag.
          if (now.intensity != v.intensity || (head && (now.range != v.range || now.outer_angle != v.outer_angle ||
                                                        now.inner_angle != v.inner_angle ||
                                                        now.shadows_enabled != v.shadows))) {
            fw::SpotLight& l = light.write();
            l.intensity = v.intensity;
            if (head) {
              l.range = v.range;
              l.outer_angle = v.outer_angle;
              l.inner_angle = v.inner_angle;
              l.shadows_enabled = v.shadows;
            }
          }
        }
        // The status uses the same blended positions as the picture. While driving, the point is
        // the car's, raised by CAR_LIFT; on foot it is the walker's and the reported heading is 0.
        const fw::Vec3 player = d.driving() ? fw::Vec3{car_at.x, body_height + vehicle::CAR_LIFT, car_at.z} : walker_at;
        DRIVE_STATUS.set(vehicle::drive_status(d, player, d.driving() ? car_yaw : 0.0f, pose));
      });
}

fw::SystemConfigs apply_city_travel_system() {
  return fw::system("kelvo::city_travel::apply_city_travel",
                    [](fw::Res<fw::Time<fw::Real>> real, fw::ResMut<world::CityTravel> travel,
                       fw::Option<fw::Res<world::CityGround>> ground) {
                      // The request is taken out of its slot before the ground is looked at, so it
                      // is handled once, even when the ground does not exist yet.
                      const CityTravelRequest request = CITY_TRAVEL_REQUEST.take();
                      if (!request) return;
                      const world::CityGround* g = ptr(ground);
                      // Without ground both checks answer false, so no destination counts as in
                      // the catalog or as dry.
                      scene_look::TravelChecks checks{
                          [g](fw::Vec3 p) { return g && g->in_catalog(p); },
                          [g](fw::Vec3 p) { return g && g->rivers.is_dry_ground(p, false); }};
                      (void)scene_look::apply_city_travel(travel.write(), request, real->elapsed_secs_f64(), checks);
                    });
}

// Collects one frame's inputs, and build_audio_cue decides from them and its remembered state
// whether the HUD should get a cue. The state is a Local, so it lasts between frames.
fw::SystemConfigs play_audio_cues_system() {
  return fw::system(
      "kelvo::game_audio::play_audio_cues",
      [](fw::Res<fw::Time<>> time, fw::ResMut<Drive> drive, fw::Option<fw::Res<uploads::StartupGate>> gate,
         fw::Option<fw::Res<world::CityTravel>> travel, fw::Option<fw::Res<VenueRoom>> venue,
         fw::Option<fw::Res<world::CityGround>> ground, fw::Option<fw::Res<Weather>> weather,
         fw::Res<ViewFocus> focus, fw::Option<fw::Res<vehicle::VehicleChoices>> choices,
         fw::Query<const engine::CharacterMotion&, fw::With<Walker>> walkers,
         fw::Query<const fw::Transform&, fw::With<GameCamera>> cameras, fw::ResMut<PlayerRunStats> stats,
         fw::Local<game_audio::AudioCueState> state) {
        auto walker = walkers.single();
        auto camera = cameras.single();
        // Returns before the cue state is touched, so a frame without ground, vehicles, walker or
        // camera leaves it as it was.
        if (!walker || !camera || !ground || !choices) return;
        const world::CityGroundView view(**ground);
        game_audio::AudioInputs in;
        in.now = time->elapsed_secs_f64();
        in.startup_stage = gate ? (*gate)->load() : 0;
        in.travel = ptr(travel);
        // The room's position and velocity are filled in only with an interior; otherwise the
        // inputs keep their defaults.
        if (venue && (*venue)->interior) {
          in.indoors = true;
          in.room_position = {(*venue)->position[0], (*venue)->position[1]};
          in.room_velocity = {(*venue)->velocity[0], (*venue)->velocity[1]};
        }
        in.ground = &view;
        const Weather w = weather ? **weather : Weather{};
        in.weather = static_cast<std::uint8_t>(w);
        in.daylight = sky_light(w).daylight;
        in.focus = *focus;
        in.catalog = &**choices;
        in.hud = HUD_VIEW.get();
        in.walker_grounded = walker->get().grounded;
        in.camera_rotation = camera->get().rotation;
        // An empty result sends nothing and is not counted, so the cue total matches the number of
        // messages handed to the HUD. Drive is passed for writing, since building a cue may change
        // it.
        if (auto cue = game_audio::build_audio_cue(*state, drive.write(), in)) {
          hud::send_to_hud("audio", *cue);
          stats.write().cues += 1;
        }
      });
}

// Prints nothing at all if any of the three resources is missing, so the absence of the line is
// itself a sign that the player was not set up.
void print_player_summary(fw::App& app) {
  const Drive* d = app.world().get_resource<Drive>();
  const world::CityTravel* t = app.world().get_resource<world::CityTravel>();
  const PlayerRunStats* s = app.world().get_resource<PlayerRunStats>();
  if (!d || !t || !s) return;
  // Stays at the origin when there is no walker. The one-off system is needed because the query
  // has to be run against the world outside the schedule.
  fw::Vec3 walker{};
  fw::run_system_once(app.world(),
                      fw::system("kelvo::player_position", [&](fw::Query<const fw::Transform&, fw::With<Walker>> q) {
                        for (const fw::Transform& tr : q) walker = tr.translation;
                      }));
  // The order decides which word wins: a travel still under way hides earlier outcomes, and a
  // refusal or failure hides a job. Idle with a job and neither flag set prints "arrived"; idle
  // with nothing set prints "none".
  const char* travel = t->state != world::TRAVEL_IDLE ? "pending"
                       : t->refused                   ? "refused"
                       : t->failed                    ? "failed"
                       : t->job                       ? "arrived"
                                                      : "none";
  std::printf("kelvo_game: player: mode %s, position (%.2f, %.2f, %.2f), walked %.2f m, travel %s, cues %llu\n",
              d->driving() ? "driving" : "on foot", static_cast<double>(walker.x), static_cast<double>(walker.y),
              static_cast<double>(walker.z), s->walked, travel, static_cast<unsigned long long>(s->cues));
}

}  // namespace kelvo::game
