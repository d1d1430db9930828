/*
 * Places one extra scanned figure with simulated hair beside the avatar and reports on hair and
 * digital humans. The figure is spawned in the first update; once it has a Rig,
 * describe_hair_figure gives it the DigitalHuman component. With a render sub-app,
 * record_main_pass_parts also sorts the game camera's visible entities into body parts and stores
 * them in a shared record, from which print_digital_human_summary takes its count. The print
 * functions read the world directly and run outside the schedules.
 */
#include "hair_figure.hpp"

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fw/app/main_schedule.hpp"
#include "fw/app/sub_app.hpp"
#include "fw/extract/extract.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_meshes.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/gpu_job.hpp"
#include "kelvo/digitaltwin/human_hair/hair_components.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/digital_human.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/digitaltwin/scan_character/rig_setup.hpp"
#include "kelvo/game/asset_cache/manifest.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/main_pass_humans/main_pass_humans.hpp"
#include "kelvo/render/render_resource/retained_view_entity.hpp"

namespace kelvo::game_main {
namespace {

namespace sc = kelvo::digitaltwin::scan_character;
namespace hair = kelvo::digitaltwin::hair;
namespace physics = kelvo::digitaltwin::hair::hair_physics;

// The figure's body file: its digest is the manifest's, which is the digest
// of the generated file.
constexpr const char* BODY_FILE = "scan-game/male-ultra.drscan";
// Beside the avatar, which starts at the origin.
constexpr fw::Vec3 FIGURE_AT{0.9f, 0.006f, 0.0f};

// An empty tag that lets the queries here pick out this figure from the other scanned characters.
struct HairFigure {};

// Spawned in the first update rather than at start-up: the guide simulation
// ranks characters by entity index, highest first, so the figure spawned
// after the roster is among the four it steps.
void spawn_hair_figure(fw::Commands commands, fw::Local<bool> spawned) {
  // The flag is local to the system and starts false, so the later updates return here and one
  // figure is spawned per app.
  if (*spawned) return;
  *spawned = true;
  commands.spawn(HairFigure{}, fw::Transform::from_translation(FIGURE_AT), fw::Visibility::Inherited,
                 sc::ScanCharacter{.sex = sc::BodySex::Male, .tier = sc::QualityTier::Ultra}, sc::ScanLocomotion{0.0f},
                 sc::ScanJumpProgress{}, sc::ScanSeated{}, physics::HairAttachment{}, fw::Name("Hair card figure"));
}

// State for a system's Local: from_world fills it when the local is created, so the manifest is
// loaded once and not on each update.
struct BodyDigest {
  std::string sha256;
  static BodyDigest from_world(fw::World&) {
    const game::asset_cache::AssetManifest manifest = game::asset_cache::load_builtin_manifest();
    const auto it = manifest.digests.find(BODY_FILE);
    // A body file without a manifest entry gives an empty digest, and the figure is still
    // described with it.
    return {it != manifest.digests.end() ? it->second : std::string()};
  }
};

// Runs each update but acts once per figure: it waits until a Rig is present, and the DigitalHuman
// it inserts takes the figure out of the query.
void describe_hair_figure(fw::Commands commands, fw::Local<BodyDigest> digest,
                          fw::Query<std::tuple<fw::Entity, const sc::Rig&>, fw::With<HairFigure>,
                                    fw::Without<sc::DigitalHuman>>
                              figures) {
  figures.for_each([&](fw::Entity e, const sc::Rig& rig) {
    commands.entity(e).insert(sc::describe_digital_human(rig, {BODY_FILE, digest->sha256}));
  });
}

// The Without filter makes this a one-time step per camera, while a game camera spawned later is
// still picked up on a following update.
void mark_lod_cameras(fw::Commands commands,
                      fw::Query<fw::Entity, fw::With<game::GameCamera>, fw::Without<sc::EyeLodCamera>> cameras) {
  cameras.for_each([&](fw::Entity e) { commands.entity(e).insert(sc::EyeLodCamera{}); });
}

// There is no default case, so a compiler can warn when a new status lacks a name; the "?" after
// the switch covers values outside the enumerators.
const char* status_name(physics::HairGuideStatus s) {
  switch (s) {
    case physics::HairGuideStatus::Rest: return "Rest";
    case physics::HairGuideStatus::CpuForced: return "CpuForced";
    case physics::HairGuideStatus::Cpu: return "Cpu";
    case physics::HairGuideStatus::GpuPending: return "GpuPending";
    case physics::HairGuideStatus::GpuApplied: return "GpuApplied";
    case physics::HairGuideStatus::InvalidGuides: return "InvalidGuides";
    case physics::HairGuideStatus::InvalidSettings: return "InvalidSettings";
    case physics::HairGuideStatus::NoHeadBone: return "NoHeadBone";
  }
  return "?";
}

namespace mp = game::main_pass_humans;

// The digital humans' parts among the game camera's visible entities, for
// the render world's count of what its main phases hold of them. Garment
// entities are the wardrobe's own: their names are the garment rows', so
// they are told apart by the characters' slot lists. Every 15th frame:
// parts change only when a character is dressed or its hair level moves.
void record_main_pass_parts(
    fw::Res<mp::MainPassHumansRecord> record, fw::Local<std::uint32_t> frame,
    fw::Query<const apparel::WardrobeMeshes&> wardrobes,
    fw::Query<std::tuple<fw::Entity, const fw::VisibleEntities&>, fw::With<game::GameCamera>> cameras,
    fw::Query<std::tuple<fw::Option<const hair::HairVisual&>, fw::Option<const fw::Name&>>> parts_of) {
  // The counter is tested before it grows, so the first run records and then runs 15, 30 and so
  // on. Between them the record is left untouched.
  if ((*frame)++ % 15 != 0) return;
  std::set<fw::Entity> garments;
  wardrobes.for_each([&](const apparel::WardrobeMeshes& m) {
    for (const auto& slot : m.slots)
      if (slot) garments.insert(slot->entity);
  });
  std::optional<fw::Entity> camera;
  mp::HumanParts parts;
  cameras.for_each([&](fw::Entity e, const fw::VisibleEntities& visible) {
    // Only the first camera the query yields is recorded; lists of several cameras would mix in
    // one count.
    if (camera) return;
    camera = e;
    for (const auto& [cls, list] : visible.classes()) {
      for (fw::Entity v : list) {
        // Garments are settled before the names are read, since a garment's own name says nothing
        // about its being one.
        if (garments.contains(v)) {
          parts[v] = {mp::HumanPart::Garment};
          continue;
        }
        auto got = parts_of.get(v);
        if (!got) continue;
        auto [visual, name] = *got;
        // An entity with a HairVisual is settled here whatever its name: cards are recorded with
        // their level, other kinds are skipped.
        if (visual) {
          if (visual->kind == hair::HairVisualKind::Cards) parts[v] = {mp::HumanPart::Cards, visual->lod};
          continue;
        }
        if (!name) continue;
        // The names must match the spawned parts' names letter for letter; a part renamed
        // elsewhere drops out of the count without an error.
        const std::string_view n = name->as_str();
        if (n == "Scan body") parts[v] = {mp::HumanPart::Body};
        else if (n == "Scan eyes") parts[v] = {mp::HumanPart::Eyes};
        else if (n == "Hair fibers") parts[v] = {mp::HumanPart::Haircut};
        else if (n == "Scalp coverage and hairline") parts[v] = {mp::HumanPart::Scalp};
      }
    }
  });
  // Recorded even with no camera and no parts, so an earlier camera's list does not linger.
  record->record_parts(camera, std::move(parts));
}

}  // namespace

void add_hair_figure(fw::App& app) {
  // The main-pass count of the digital humans runs in the render world.
  if (fw::SubApp* render_app = app.get_sub_app(fw::label<fw::RenderApp>())) {
    // This comes before the system below, which takes MainPassHumansRecord as a required resource.
    // Without a render sub-app neither is added.
    mp::add_main_pass_humans(app, *render_app);
    app.add_systems(fw::Last{}, fw::system("kelvo::hair_figure::record_main_pass_parts", &record_main_pass_parts));
  }
  // The three need no fixed order among themselves: each finds its work through a flag or filter,
  // at the latest on a later update.
  app.add_systems(fw::Update{}, fw::systems(fw::system("kelvo::hair_figure::spawn_hair_figure", &spawn_hair_figure),
                                            fw::system("kelvo::hair_figure::describe_hair_figure", &describe_hair_figure),
                                            fw::system("kelvo::hair_figure::mark_lod_cameras", &mark_lod_cameras)));
}

void print_hair_summary(fw::App& app) {
  fw::World& world = app.world();
  fw::SystemState<fw::Query<std::tuple<fw::Entity, fw::Option<const hair::HairStatus&>,
                                       fw::Option<const hair::HairAttached&>>,
                            fw::With<HairFigure>>>
      figures(world);
  auto [q] = figures.get(world);
  std::string cards = "no figure";
  q.for_each([&](fw::Entity e, fw::Option<const hair::HairStatus&> status, fw::Option<const hair::HairAttached&> attached) {
    // No HairStatus yet means the hair has not been processed, which differs from a status of
    // Unsupported.
    if (!status) {
      cards = "waiting";
      return;
    }
    // The missing attachment is caught here too because the lines below dereference it.
    if (*status == hair::HairStatus::Unsupported || !attached) {
      cards = "Unsupported";
      return;
    }
    const fw::Children* parts = world.get<fw::Children>(attached->root);
    // The root counts as one entity beside its children: a live root with four children gives 5, a
    // despawned one gives 0.
    const std::size_t entities = world.is_alive(attached->root) ? 1 + (parts ? parts->size() : 0) : 0;
    std::optional<std::uint64_t> level;
    // The level comes from a card part that belongs to this figure and is explicitly Visible;
    // Inherited does not count. With several such parts the last one wins, and with none the text
    // says "hidden".
    if (parts) {
      for (fw::Entity part : *parts) {
        const hair::HairVisual* v = world.get<hair::HairVisual>(part);
        const fw::Visibility* shown = world.get<fw::Visibility>(part);
        if (v && v->owner == e && v->kind == hair::HairVisualKind::Cards && shown && *shown == fw::Visibility::Visible)
          level = v->lod;
      }
    }
    cards = "Ready, " + std::to_string(attached->meshes.size()) + " meshes, " + std::to_string(entities) +
            " entities, level " + (level ? std::to_string(*level) : std::string("hidden"));
  });
  std::printf("kelvo_game: hair cards: %s\n", cards.c_str());

  // This query has no HairFigure filter, so the guide numbers cover all characters with guide
  // motion, not just the figure.
  fw::SystemState<fw::Query<const physics::HairGuideMotion&>> motions(world);
  auto [m] = motions.get(world);
  std::size_t characters = 0;
  std::uint64_t applied = 0;
  std::map<std::string, std::size_t> statuses;
  m.for_each([&](const physics::HairGuideMotion& motion) {
    ++characters;
    // Two characters with 3 and 5 results add up to 8 applied. Jobs started and timed out come
    // from GpuState instead, and print as 0 without it.
    applied += motion.gpu_results;
    ++statuses[status_name(motion.status)];
  });
  std::string list;
  for (const auto& [name, n] : statuses) list += (list.empty() ? "" : ", ") + name + " " + std::to_string(n);
  const auto* state = world.get_resource<physics::gpu::GpuState>();
  std::printf("kelvo_game: hair guides: %zu characters, statuses %s, GPU jobs started %llu / applied %llu / timed out "
              "%llu%s\n",
              characters, list.empty() ? "none" : list.c_str(),
              static_cast<unsigned long long>(state ? state->next_generation : 0),
              static_cast<unsigned long long>(applied), static_cast<unsigned long long>(state ? state->timeouts : 0),
              state ? "" : " (no render sub-app: CPU only)");
}

// Tells three cases apart: no record, a record without a count yet, and a finished count.
void print_digital_human_summary(fw::App& app) {
  const auto* record = app.world().get_resource<game::main_pass_humans::MainPassHumansRecord>();
  if (record == nullptr) {
    std::printf("kelvo_game: digital humans in the main pass: no render world\n");
    return;
  }
  const std::optional<game::main_pass_humans::MainPassHumans> counted = record->counted();
  if (!counted) {
    std::printf("kelvo_game: digital humans in the main pass: not counted (no game camera or no frame drawn)\n");
    return;
  }
  std::printf("kelvo_game: digital humans in the main pass: %s\n",
              game::main_pass_humans::describe_main_pass_humans(*counted).c_str());
}

}  // namespace kelvo::game_main
