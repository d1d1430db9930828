/*
 * Selects a physics scene by the environment variable KELVO_PHYSICS_SCENE, times the fixed physics
 * steps, and prints a text summary of the resulting physics state. load_physics_scene must run
 * before print_physics_summary, because it creates the step clock and probe resources that the
 * summary reads unconditionally. Systems in the fixed schedule fill those resources while the app
 * runs, and the tear scene adds a third resource with systems of its own. A scene is either built
 * straight into a physics world or spawned as course entities. Both the tear driver and the
 * summary pick their physics context through scene_physics, so they look at the same world.
 */
#include "physics_scene.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app/main_schedule.hpp"
#include "kelvo/engine/physics/courses.hpp"
#include "kelvo/engine/physics/physics_plugin.hpp"
#include "kelvo/engine/physics/queries.hpp"
#include "kelvo/game/scene_look/street_fixtures.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/world_build.hpp"
#include "kelvo/physics/bridge/bridge.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_driver.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::game {

namespace {

namespace bridge = physics::bridge;
using geometry::Vec3;

// Allows sleeping and leaves the other material fields at their defaults. The box scenes in the
// table share it, so bodies that come to rest there can show up in the summary's sleeping count.
physics::scenes::BoxMaterial sleeping_boxes() {
  physics::scenes::BoxMaterial m;
  m.can_sleep = true;
  return m;
}

namespace courses = engine::courses;

// The course scenes sit far from the city (whose ground would overlap the
// course's) at this offset.
constexpr float COURSE_X = 1000.f;

// The scenes KELVO_PHYSICS_SCENE may name, one row each: engine-only
// scenes built straight into the default context, or course scenes of
// plugin entities.
struct PhysicsScene {
  // Compared with the whole value of the variable, so the match is exact and case-sensitive.
  std::string_view name;
  // Null in rows that use spawn or drive. The loader tests the three pointers separately, so a row
  // sets just the ones it needs.
  void (*build)(physics::PhysicsWorld& world);
  // Called after the loader has added the course systems, so a spawn function need not add them
  // itself.
  void (*spawn)(fw::App& app);
  // Scenes driven each step: builds into the world and adds the systems.
  void (*drive)(fw::App& app, physics::PhysicsWorld& world) = nullptr;
};

// Declared ahead because the table takes its address, while the body needs TearDrive and
// scene_physics, which are defined further down.
void drive_tear_scene(fw::App& app, physics::PhysicsWorld& world);
// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// PhysicsScene. Rows that leave out the last field get a null drive from its default initializer.
// The loader takes the first matching row, so names must be unique, and it lists them in this
// order when no row matches.
const PhysicsScene PHYSICS_SCENES[] = {
    {"pyramid", [](physics::PhysicsWorld& w) { physics::scenes::pyramid(w, 30, 0.05f, sleeping_boxes()); }, nullptr},
    {"pile", [](physics::PhysicsWorld& w) { physics::scenes::pile(w, 10, 1.1f, 12.f, sleeping_boxes()); }, nullptr},
    {"stack", [](physics::PhysicsWorld& w) { physics::scenes::stack(w, 10, sleeping_boxes()); }, nullptr},
    {"chain", [](physics::PhysicsWorld& w) { physics::scenes::chain_scene(w); }, nullptr},
    {"ragdolls", [](physics::PhysicsWorld& w) { physics::scenes::ragdolls(w); }, nullptr},
    {"multibody",
     [](physics::PhysicsWorld& w) {
       // Both builders fill the same world, so the multibody totals in the summary cover the chain
       // and the ragdolls together.
       physics::scenes::multibody_chain(w);
       physics::scenes::multibody_ragdolls(w);
     },
     nullptr},
    {"jelly", [](physics::PhysicsWorld& w) { physics::scenes::jelly(w); }, nullptr},
    {"hanging_jelly", [](physics::PhysicsWorld& w) { physics::scenes::hanging_jelly(w); }, nullptr},
    {"soft_drop", [](physics::PhysicsWorld& w) { physics::scenes::soft_drop(w); }, nullptr},
    {"soft_pair", [](physics::PhysicsWorld& w) { physics::scenes::soft_pair(w, -0.3f); }, nullptr},
    {"soft_pile", [](physics::PhysicsWorld& w) { physics::scenes::soft_pile(w); }, nullptr},
    {"folded_sheet", [](physics::PhysicsWorld& w) { physics::scenes::folded_sheet(w, physics::scenes::FOLDED_SHEET_GAP); }, nullptr},
    {"tear", nullptr, nullptr, &drive_tear_scene},
    {"walker", nullptr,
     [](fw::App& app) {
       // The course and everything placed on it must use the same COURSE_X. Here the walker starts
       // at x = 1000 + 2 = 1002, and top_step_x is asked about the course at that same offset.
       courses::spawn_course(app.world(), 3, COURSE_X);
       courses::spawn_walker(app.world(), COURSE_X + 2.f, 0.f, {1.5f, 0, 0}, 0.f, courses::top_step_x(COURSE_X));
     }},
    {"vehicle", nullptr,
     [](fw::App& app) {
       courses::spawn_course(app.world(), 0, COURSE_X);
       // The car starts at x = 1000 - 20 = 980.
       courses::spawn_car(app.world(), COURSE_X - 20.f, -20.f, 100.f);
     }},
    {"joints", nullptr,
     [](fw::App& app) {
       courses::spawn_course(app.world(), 0, COURSE_X);
       courses::spawn_chain(app.world(), {COURSE_X + 10.f, 6.f, 10.f}, 8);
     }},
};

// The probe ray straight down from the start point, cast once the static
// city collider is in the physics world.
constexpr Vec3 PROBE_ORIGIN{world::START_POINT.x, world::START_POINT.y, world::START_POINT.z};
// In metres, and also the figure printed when the ray finds nothing, so the message follows a
// change made here.
constexpr float PROBE_DISTANCE = 100.f;
// The world's group only: the walker, which stands on the start point, and
// the car are bodies of their own groups and are not what the probe asks.
constexpr engine::PhysicsCastFilter PROBE_FILTER{engine::CollisionLayers{1u, 1u}, std::nullopt};
// The two fields together tell three outcomes apart: not cast yet, cast without a hit, and cast
// with a hit.
struct PhysicsProbe {
  bool cast = false;
  std::optional<engine::PhysicsRayHit> hit;
};

// Runs in every fixed step but does its work once. It waits until some entity has both the static
// city collider and a collider handle, since a ray cast earlier would have no city collider to
// meet. The answer describes that moment; colliders added later do not change it.
void probe_start_point(fw::ResMut<PhysicsProbe> probe,
                       fw::Query<fw::Entity, fw::With<world::StaticCityCollider>,
                                 fw::With<bridge::ColliderHandleComponent>>
                           statics,
                       engine::PhysicsQueries queries) {
  if (probe->cast || statics.is_empty()) return;
  PhysicsProbe& p = probe.write();
  // Set whatever the ray finds, so a miss is a final result and is not tried again in the next
  // step.
  p.cast = true;
  p.hit = engine::cast_physics_ray(queries, PROBE_ORIGIN, {0, -1, 0}, PROBE_DISTANCE, PROBE_FILTER);
}

// The start system writes the time point, and the end system adds the elapsed time and counts the
// step. The steady clock is used because it cannot jump backwards when the system time is
// adjusted, which would spoil the sum.
struct PhysicsStepClock {
  std::chrono::steady_clock::time_point started;
  double seconds = 0.0;
  unsigned long long steps = 0;
};

// Returns null both for the default entity value, which stands for no entity, and for an entity
// without a context. The pointer leads into the component held by the world, so callers look it up
// again when they need it and do not store it.
bridge::PhysicsContext* context_at(fw::World& w, fw::Entity e) {
  if (e == fw::Entity{}) return nullptr;
  auto ctx = w.get_mut<bridge::PhysicsContext>(e);
  return ctx ? &ctx->bypass_change_detection() : nullptr;
}

// The context the summary describes: the engine scene's own when one was
// loaded, else the default one.
bridge::PhysicsContext* scene_physics(fw::World& w) {
  // If several entities carry a scene context, the first one listed is taken.
  const std::vector<fw::Entity> scenes = bridge::entities_with<engine::SceneContext>(w);
  return context_at(w, scenes.empty() ? bridge::default_context(w) : scenes.front());
}

// The tear scene's bar, how many steps its ends have been driven, and
// what its tears did (from the bridge's tear messages).
struct TearDrive {
  physics::scenes::TearBar scene;
  // Raised before it is used, so the first driven step counts as 1.
  unsigned long long steps = 0;
  // Taken once the bar is built and before any step, so the summary can set it against the count
  // at the end.
  std::size_t soft_bodies_at_start = 0;
  std::size_t tear_events = 0;
  std::size_t particle_splits = 0;
};

// Builds the bar, stores its state as a resource, and adds one system that moves the bar's ends
// before the step and another that counts tears after it. The resource exists just for this scene,
// and the summary uses its presence to decide whether to print the tear line.
void drive_tear_scene(fw::App& app, physics::PhysicsWorld& world) {
  TearDrive drive;
  drive.scene = physics::scenes::uniform_tear_bar(world, 0.1f);
  // Must come before the insert below, which moves the local value away.
  drive.soft_bodies_at_start = world.soft_bodies.len();
  app.world().insert_resource(std::move(drive));
  const fw::Label fixed = fw::label<fw::FixedUpdate>();
  // Takes the whole world as its parameter because scene_physics has to search it for the context.
  app.add_systems(fixed, fw::SystemConfigs(fw::system("kelvo::drive_tear_bar", [](fw::World& w) {
                                               bridge::PhysicsContext* ctx = scene_physics(w);
                                               auto d = w.get_resource_mut<TearDrive>();
                                               if (ctx == nullptr || !d) return;
                                               // Uses the configured timestep if there is one, else
                                               // 1/60 s.
                                               const float dt = w.get_resource<bridge::TimestepMode>() != nullptr
                                                                    ? w.resource<bridge::TimestepMode>().dt
                                                                    : 1.f / 60.f;
                                               TearDrive& drive = d->bypass_change_detection();
                                               ++drive.steps;
                                               // Passes the time driven so far, as a product and
                                               // not a running sum, so rounding errors do not build
                                               // up. With dt = 1/60, step 30 passes 0.5 s. The
                                               // ordering below places this after the backend sync
                                               // and before the simulation step, so the step
                                               // already sees the new drive.
                                               physics::scenes::drive_tear_bar(*ctx->world, drive.scene,
                                                                               dt * static_cast<float>(drive.steps));
                                             }))
                             .after(bridge::PhysicsSet::SyncBackend)
                             .before(bridge::PhysicsSet::StepSimulation));
  // Ordered after the writeback set, unlike the driver, which has to run before the step.
  app.add_systems(fixed, fw::SystemConfigs(fw::system("kelvo::count_tears",
                                                      [](fw::MessageReader<bridge::SoftBodyTearMessage> tears,
                                                         fw::ResMut<TearDrive> drive) {
                                                        // One message counts as one event but may carry
                                                        // several splits: two messages with 3 and 1 splits
                                                        // add 2 events and 4 splits.
                                                        for (const bridge::SoftBodyTearMessage& m : tears.read()) {
                                                          TearDrive& d = drive.write();
                                                          ++d.tear_events;
                                                          d.particle_splits += m.particle_splits;
                                                        }
                                                      }))
                             .after(bridge::PhysicsSet::Writeback));
}

// Gathers the matching entities into a list and returns its length, so the cost grows with the
// number of matches.
template <class T>
std::size_t count_with(fw::World& w) {
  return bridge::entities_with<T>(w).size();
}

}  // namespace

// The probe and the clock are set up before the variable is read, so they work without a chosen
// scene too. An unset variable returns silently, while a name that matches no row prints the valid
// names and builds nothing.
void load_physics_scene(fw::App& app) {
  app.init_resource<PhysicsStepClock>();
  app.init_resource<PhysicsProbe>();
  const fw::Label fixed = fw::label<fw::FixedUpdate>();
  // Waits for the integration's feedback set, so that collider handles attached up to that point
  // in the step are visible to the query.
  app.add_systems(fixed, fw::SystemConfigs(fw::system("kelvo::probe_start_point", &probe_start_point))
                             .after(engine::PhysicsIntegrationSet::Feedback));
  // This system and the next bracket the simulation set: one runs between sync and simulation, the
  // other between simulation and writeback. Sync and writeback therefore stay out of the measured
  // time. Moving either constraint changes what the reported milliseconds mean.
  app.add_systems(fixed, fw::SystemConfigs(fw::system("kelvo::physics_step_start", [](fw::ResMut<PhysicsStepClock> c) {
                                               c.write().started = std::chrono::steady_clock::now();
                                             }))
                             .after(bridge::PhysicsSet::SyncBackend)
                             .before(bridge::PhysicsSet::StepSimulation));
  app.add_systems(fixed, fw::SystemConfigs(fw::system("kelvo::physics_step_end", [](fw::ResMut<PhysicsStepClock> c) {
                                               PhysicsStepClock& clock = c.write();
                                               clock.seconds += std::chrono::duration<double>(
                                                                    std::chrono::steady_clock::now() - clock.started)
                                                                    .count();
                                               ++clock.steps;
                                             }))
                             .after(bridge::PhysicsSet::StepSimulation)
                             .before(bridge::PhysicsSet::Writeback));
  const char* env = std::getenv("KELVO_PHYSICS_SCENE");
  if (env == nullptr) return;
  const std::string_view name = env;
  for (const PhysicsScene& scene : PHYSICS_SCENES)
    if (scene.name == name) {
      // The engine's own scenes stand at the origin, in the city: they get
      // a world of their own.
      if (scene.build != nullptr || scene.drive != nullptr) {
        bridge::PhysicsContext* ctx = context_at(app.world(), courses::scene_context(app.world()));
        if (scene.build != nullptr) scene.build(*ctx->world);
        if (scene.drive != nullptr) scene.drive(app, *ctx->world);
      }
      if (scene.spawn != nullptr) {
        // Added before the entities are spawned, and just for course rows, so the engine-only
        // scenes run without these systems.
        courses::add_course_systems(app);
        scene.spawn(app);
      }
      // Leaves at the first match; reaching the code after the loop therefore means that the name
      // is unknown.
      return;
    }
  std::string names;
  for (const PhysicsScene& scene : PHYSICS_SCENES) names += (names.empty() ? "" : ", ") + std::string(scene.name);
  // The name is a string view, so it is printed with an explicit length and does not rely on a
  // terminator.
  std::printf("kelvo_game: unknown KELVO_PHYSICS_SCENE \"%.*s\" (%s); the world stays empty\n",
              static_cast<int>(name.size()), name.data(), names.c_str());
}

// Reads the state at the time of the call. Without a context most lines are still printed, with
// zeros, so the output keeps its shape; lines about walkers, vehicles, soft body quality and tears
// appear when there is something to describe.
void print_physics_summary(fw::App& app) {
  fw::World& w = app.world();
  const PhysicsStepClock& clock = w.resource<PhysicsStepClock>();
  const bridge::PhysicsContext* ctx = scene_physics(w);
  // The mean over all steps so far, guarded against division by zero. For example, 0.06 s over 120
  // steps gives 0.5 ms.
  const double ms = clock.steps == 0 ? 0.0 : clock.seconds * 1e3 / static_cast<double>(clock.steps);
  std::printf("kelvo_game: physics: %llu steps, %.3f ms per step, %zu bodies, %zu sleeping, ", clock.steps, ms,
              ctx != nullptr ? ctx->world->bodies.len() : 0, ctx != nullptr ? ctx->world->sleeping_body_count() : 0);
  // Rows count the generic rows of multibody links too, so a world of
  // multibodies alone has rows without impulse joints.
  const std::size_t joint_rows = ctx != nullptr ? ctx->world->pipeline.solver().joint_row_count() : 0;
  // Prints the short form when there are neither impulse joints nor rows. Testing the joints alone
  // would hide the rows of a world that has just multibodies.
  if (ctx == nullptr || (ctx->world->impulse_joints.len() == 0 && joint_rows == 0))
    std::printf("joints 0\n");
  else
    std::printf("joints %zu, rows %zu, largest anchor gap %.2f mm\n", ctx->world->impulse_joints.len(), joint_rows,
                static_cast<double>(physics::scenes::largest_anchor_gap(*ctx->world)) * 1e3);
  const physics::scenes::MultibodyCounts mbs =
      ctx != nullptr ? physics::scenes::multibody_counts(*ctx->world) : physics::scenes::MultibodyCounts{};
  std::printf("kelvo_game: physics: multibodies %zu, degrees of freedom %zu\n", mbs.multibodies, mbs.degrees_of_freedom);
  // Takes the entity world and not the physics context, so this line does not depend on ctx.
  const courses::CourseCounts joints = courses::joint_counts(w);
  std::printf("kelvo_game: physics: joints active %zu, pending %zu, refused %zu\n", joints.joints_active,
              joints.joints_pending, joints.joints_refused);
  for (fw::Entity e : bridge::entities_with<courses::CourseWalker>(w)) {
    const courses::CourseWalker& walker = *w.get<courses::CourseWalker>(e);
    const auto* motion = w.get<engine::CharacterMotion>(e);
    // The foot height is capped at the top of the stairs, so the result cannot exceed STEP_COUNT.
    // Rounding to the nearest step absorbs small contact offsets: a foot at 3.97 step heights
    // counts as 4 steps, one at 3.4 as 3.
    const int steps = static_cast<int>(std::lround(std::min(walker.highest_foot, courses::STEP_HEIGHT * courses::STEP_COUNT) /
                                                   courses::STEP_HEIGHT));
    // A walker without a motion component is reported as not grounded.
    std::printf("kelvo_game: physics: walker grounded %s, steps climbed %d\n",
                motion != nullptr && motion->grounded ? "yes" : "no", steps);
  }
  for (fw::Entity e : bridge::entities_with<bridge::RayCastVehicle>(w)) {
    const bridge::RayCastVehicle& v = *w.get<bridge::RayCastVehicle>(e);
    std::size_t on_ground = 0;
    // Adds one for a wheel in contact and zero otherwise.
    for (const bridge::VehicleWheel& wheel : v.wheels) on_ground += wheel.state.in_contact;
    std::printf("kelvo_game: physics: vehicle speed %.2f m/s, wheels on ground %zu of %zu\n",
                static_cast<double>(v.current_vehicle_speed), on_ground, v.wheels.size());
  }
  const PhysicsProbe& probe = w.resource<PhysicsProbe>();
  if (!probe.cast) {
    std::printf("kelvo_game: physics: probe ray not cast (no static collider)\n");
  } else if (!probe.hit) {
    std::printf("kelvo_game: physics: probe ray from the start point down: no hit within %.0f m\n",
                static_cast<double>(PROBE_DISTANCE));
  } else {
    // The filter limits the ray to collision groups, not to one entity, so the hit entity is
    // checked for the city component before it is named.
    const char* what = w.contains<world::StaticCityCollider>(probe.hit->entity) ? "the static city collider"
                                                                                : "another collider";
    // The ray direction has length 1, so the time of impact equals the distance in metres.
    std::printf("kelvo_game: physics: probe ray from the start point down hit %s at %.3f m\n", what,
                static_cast<double>(probe.hit->time_of_impact));
  }
  std::size_t particles = 0, cells = 0, clusters = 0, proxies = 0, deformable = 0;
  if (ctx != nullptr) {
    ctx->world->soft_bodies.bodies.for_each([&](physics::SoftBodyHandle, const physics::SoftBody& b) {
      particles += b.particles.size();
      cells += b.cells.size();
      for (const physics::SoftCluster& c : b.clusters) {
        ++clusters;
        // Clusters are all counted, but a proxy just where the cluster reports one present, so
        // proxies never exceed clusters.
        proxies += c.present() ? 1 : 0;
      }
    });
    ctx->world->colliders.for_each(
        [&](physics::ColliderHandle, const physics::Collider& c) { deformable += c.is_deformable(); });
  }
  std::printf("kelvo_game: physics: soft bodies %zu, particles %zu, cells %zu, clusters %zu, proxies %zu, deformable "
              "colliders %zu\n",
              ctx != nullptr ? ctx->world->soft_bodies.len() : 0, particles, cells, clusters, proxies, deformable);
  const physics::SoftStepTotals soft = ctx != nullptr ? ctx->world->pipeline.soft_totals : physics::SoftStepTotals{};
  // The casts make the arguments match %llu whatever integer width the totals use.
  std::printf("kelvo_game: physics: soft step: bodies synced %llu, colliders refreshed %llu, non-finite %llu\n",
              static_cast<unsigned long long>(soft.bodies_synced), static_cast<unsigned long long>(soft.colliders_refreshed),
              static_cast<unsigned long long>(soft.non_finite));
  if (ctx != nullptr && ctx->world->soft_bodies.len() > 0)
    std::printf("kelvo_game: physics: soft: max stretch %.3f, volume error %.2f %%\n",
                static_cast<double>(physics::scenes::largest_soft_stretch(*ctx->world)),
                static_cast<double>(physics::scenes::largest_soft_volume_error(*ctx->world)));
  if (ctx != nullptr && ctx->world->soft_bodies.len() > 0) {
    // Resting: no particle faster than 5 cm/s; penetration: depth below the
    // ground box's top face (y = 0).
    std::size_t resting = 0;
    // Depth starts at zero, so particles above the ground add nothing: y = -0.004 gives 4 mm,
    // while y = 0.2 leaves the value unchanged.
    float depth = 0.f, fastest_all = 0.f;
    ctx->world->soft_bodies.bodies.for_each([&](physics::SoftBodyHandle, const physics::SoftBody& b) {
      float fastest = 0.f;
      for (const physics::SoftParticle& p : b.particles) {
        fastest = std::max(fastest, geometry::norm(p.velocity));
        depth = std::max(depth, -p.position.y);
      }
      // The limit is strict and applies to a body's fastest particle, so one moving particle keeps
      // the whole body from counting as resting. A body without particles counts as resting.
      resting += fastest < 0.05f ? 1 : 0;
      fastest_all = std::max(fastest_all, fastest);
    });
    std::printf("kelvo_game: physics: soft: bodies %zu, resting %zu, max penetration %.1f mm, volume error %.2f %%\n",
                ctx->world->soft_bodies.len(), resting, static_cast<double>(depth * 1000.f),
                static_cast<double>(physics::scenes::largest_soft_volume_error(*ctx->world)));
    // The row count is a snapshot of the last solve, not a total over the run.
    std::printf("kelvo_game: physics: soft: contact rows %zu of the last solve, fastest particle %.3f m/s\n",
                ctx->world->pipeline.solver().soft_constraints().contact_constraints.size(),
                static_cast<double>(fastest_all));
  }
  // Absent unless the tear scene was loaded. The line sets the soft body count at the start
  // against the present one, so bodies that came apart show as a higher second number.
  if (const auto* tears = w.get_resource<TearDrive>())
    std::printf("kelvo_game: physics: soft bodies %zu \u2192 %zu, tear events %zu, particle splits %zu\n",
                tears->soft_bodies_at_start, ctx != nullptr ? ctx->world->soft_bodies.len() : 0, tears->tear_events,
                tears->particle_splits);
  const physics::SoftContactCounts contacts =
      ctx != nullptr ? physics::count_soft_contacts(ctx->world->narrow_phase) : physics::SoftContactCounts{};
  std::printf("kelvo_game: physics: soft contacts: vertex %zu, edge %zu, volume regions %zu, self %zu\n",
              contacts.vertex, contacts.edge, contacts.volume_regions, contacts.self);
  // One collider entity can hold many parts, so both are shown: two colliders with 5 and 7 parts
  // print as 2 (12 parts).
  std::size_t statics = 0, parts = 0;
  for (fw::Entity e : bridge::entities_with<world::StaticCityCollider>(w)) {
    ++statics;
    parts += w.get<world::StaticCityCollider>(e)->parts;
  }
  // This resource, the city ground and the seam topology are optional; a missing one is reported
  // as zero.
  const auto* street = w.get_resource<street_lights::StreetFixtureColliders>();
  std::size_t districts = 0;
  // Counts the districts that hold a collider entity at this moment, not all the districts in the
  // map.
  if (const auto* ground = w.get_resource<world::CityGround>())
    for (const auto& [key, cell] : ground->districts) districts += cell.collider_entity.has_value();
  const auto* seams = w.get_resource<engine::StaticSeamTopology>();
  std::printf(
      "kelvo_game: physics: colliders static %zu (%zu parts), street cells %zu, districts %zu; registered %zu, backend "
      "ready %zu; seam boxes %zu\n",
      statics, parts, street != nullptr ? street->spawned.size() : 0, districts, count_with<engine::PhysicsRegistered>(w),
      count_with<engine::BackendReady>(w), seams != nullptr ? seams->boxes.size() : 0);
}

}  // namespace kelvo::game
