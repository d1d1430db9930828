// Vehicle assembly: requests, loads, the mounted child sets, lamps, paint
// and the presentation ask, over a fake asset side.

#include "kelvo/game/vehicle/vehicle_assembly.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/game/state/slots.hpp"
#include "fw/testing/fatal.hpp"

namespace kelvo::game::vehicle {
namespace {

// Stands in for a mounted mesh: it records what spawn_part was asked for, so a test can read the
// mounted set back from the world without any mesh data.
struct FakePart {
  PartKind kind;
  std::string path;
  bool body;
};
struct FakeJet {
  ExhaustPort port;
};

// Asset side driven by the test. States are looked up by path, so a test can turn a part to Loaded
// or Failed between two frames; load() records the call and never changes a state.
class FakeAssets final : public AssemblyAssets {
public:
  std::map<std::string, PartLoad> states;  // by path; absent: loading
  std::map<std::uint32_t, std::string> paths;
  std::vector<std::string> loaded;  // load calls in order

  fw::UntypedHandle load(std::string_view path) override {
    loaded.emplace_back(path);
    // The index is the low 24 bits of the path hash, so loading a path twice gives the same handle
    // and path_of can map it back. Two test paths must not share these bits, or the later load
    // would take over the entry of the earlier one.
    const std::uint32_t index = static_cast<std::uint32_t>(std::hash<std::string_view>{}(path) & 0xFFFFFF);
    paths[index] = std::string(path);
    return fw::UntypedHandle::weak(fw::UntypedAssetId(fw::AssetId<fw::Mesh>::from_index(index, 0)));
  }
  PartLoad state(const fw::UntypedHandle& h) const override {
    const auto it = states.find(path_of(h));
    return it == states.end() ? PartLoad::Loading : it->second;
  }
  void spawn_part(fw::Commands& c, fw::Entity parent, const fw::UntypedHandle& h, PartKind kind, bool body) override {
    c.spawn(FakePart{kind, path_of(h), body}, fw::ChildOf{parent});
  }
  void spawn_jet(fw::Commands& c, fw::Entity parent, const ExhaustPort& port) override {
    c.spawn(FakeJet{port}, fw::ChildOf{parent});
  }
  // Two copies of one id give the body mesh list a known length and content to compare with.
  std::vector<fw::UntypedAssetId> mesh_ids(const fw::UntypedHandle& h) const override { return {h.id(), h.id()}; }
  std::string path_of(const fw::UntypedHandle& h) const {
    return paths.at(std::get<fw::AssetIndex>(h.id().typed<fw::Mesh>().repr()).index);
  }
  // Covers the paths requested so far and overwrites their earlier states. A part first requested
  // later still reads as Loading, so call this after the frame that issues the loads.
  void all(PartLoad s) {
    for (const auto& [i, p] : paths) states[p] = s;
  }
};

// Uprights on the front pair only, and no tail lamps, signal lamps or exhaust, so the defaults for
// these come into play. Only the body path depends on the id; a second model shares the tire,
// wheel and upright paths.
VehicleSpec coupe(std::string id = "coupe") {
  VehicleSpec s;
  s.id = id;
  s.body = id + "-body.ksp";
  s.tire = "tire.ksp";
  s.wheels = {{"wheel.ksp", {0.8f, 0.35f, 1.35f}, true, "upright.ksp"},
              {"wheel.ksp", {-0.8f, 0.35f, 1.35f}, true, "upright.ksp"},
              {"wheel.ksp", {0.8f, 0.35f, -1.35f}, false, std::nullopt},
              {"wheel.ksp", {-0.8f, 0.35f, -1.35f}, false, std::nullopt}};
  s.radius = 0.3f;
  s.size = {1.8f, 1.4f, 4.4f};
  s.lamps = {{{-0.62f, 0.6f, 2.1f}, {0.62f, 0.6f, 2.1f}}};
  s.headlamp_color = {1.0f, 0.94f, 0.78f};
  return s;
}

struct Rig {
  fw::World world;
  FakeAssets assets;
  VehicleChoices choices;
  Drive drive;
  VehicleMaterials vm;
  fw::Entity visual;
  explicit Rig(std::vector<VehicleSpec> specs) : choices(VehicleChoices::create(std::move(specs))) {
    // The slots are global, so a request or paint left by an earlier test would otherwise reach
    // this rig's first frame.
    VEHICLE_REQUEST.set(std::nullopt);
    VEHICLE_PAINT.set({});
    visual = world.spawn(fw::Transform{}).id();
  }
  // One assembly step. The commands are recorded in the inner scope and flushed after it, so on
  // return the world already holds the children that this step spawned.
  AssemblyOutcome frame() {
    AssemblyOutcome out;
    {
      fw::Commands c = world.commands();
      out = assemble_vehicle(choices, drive, vm, c, AssemblyFrame{visual, &assets, nullptr, nullptr});
    }
    world.flush_commands();
    return out;
  }
  void request(const std::string& id) { VEHICLE_REQUEST.set(id); }
  // Looks at direct children only: the wheel and tire meshes under a wheel do not show up when the
  // visual is asked. The pointers lead into the world, so read them before the next frame().
  template <class C>
  std::vector<const C*> children_with(fw::Entity parent) {
    std::vector<const C*> out;
    const fw::Children* kids = world.get<fw::Children>(parent);
    if (!kids) return out;
    for (fw::Entity e : *kids)
      if (const C* c = world.get<C>(e)) out.push_back(c);
    return out;
  }
};

TEST(VehicleAssembly, mounts_body_jet_wheels_tires_uprights_and_lamps_once_every_part_loaded) {
  Rig r({coupe()});
  r.request("coupe");
  r.frame();
  ASSERT_TRUE(r.choices.pending);
  // Body, tire, then per wheel the wheel and its upright.
  EXPECT_EQ(r.assets.loaded, (std::vector<std::string>{"coupe-body.ksp", "tire.ksp", "wheel.ksp", "upright.ksp",
                                                        "wheel.ksp", "upright.ksp", "wheel.ksp", "wheel.ksp"}));
  EXPECT_FALSE(r.drive.car_ready);
  // One of the four distinct paths is now loaded; the other three have no entry and read as
  // Loading, so the request must stay pending.
  r.assets.states["coupe-body.ksp"] = PartLoad::Loaded;
  r.frame();
  EXPECT_TRUE(r.choices.pending);  // still missing parts
  r.assets.all(PartLoad::Loaded);
  const std::uint32_t generation = r.drive.car_generation;
  // The reserve and the dent get the values of a used car, to show that the mount resets them to 1
  // and 0.
  r.drive.boost_reserve = 0.2f;
  r.drive.motion.dents[0].strength = 1.0f;
  EXPECT_TRUE(r.frame().mounted);
  EXPECT_FALSE(r.choices.pending);
  EXPECT_TRUE(r.choices.mounted);
  EXPECT_TRUE(r.drive.car_ready);
  EXPECT_EQ(r.drive.car_generation, generation + 1);
  EXPECT_EQ(r.drive.boost_reserve, 1.0f);
  EXPECT_EQ(r.drive.motion.dents[0].strength, 0.0f);

  const auto parts = r.children_with<FakePart>(r.visual);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]->kind, PartKind::Body);
  EXPECT_TRUE(parts[0]->body);
  // The default port: (-0.31 w, 0.212, 0.073 - l / 2).
  const auto jets = r.children_with<FakeJet>(r.visual);
  ASSERT_EQ(jets.size(), 1u);
  // With width 1.8 and length 4.4 the port lies at x = -0.558 and z = 0.073 - 2.2 = -2.127, just
  // inside the rear end at -2.2.
  EXPECT_FLOAT_EQ(jets[0]->port.at[0], -0.31f * 1.8f);
  EXPECT_FLOAT_EQ(jets[0]->port.at[2], 0.073f - 2.2f);
  EXPECT_EQ(jets[0]->port.radius, 0.023f);
  EXPECT_EQ(r.children_with<WheelVisual>(r.visual).size(), 4u);
  // Only the two front wheels name an upright, and the uprights hang beside the wheels under the
  // visual, not under the wheel entities.
  EXPECT_EQ(r.children_with<WheelUpright>(r.visual).size(), 2u);
  // Each wheel holds its wheel and tire meshes.
  const fw::Children& kids = *r.world.get<fw::Children>(r.visual);
  for (fw::Entity e : kids) {
    if (!r.world.get<WheelVisual>(e)) continue;
    const auto meshes = r.children_with<FakePart>(e);
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0]->kind, PartKind::Wheel);
    EXPECT_EQ(meshes[1]->kind, PartKind::Tire);
  }
  // Two head lamps, no tail lamps, the rear signals mirrored, the front
  // signals sit 0.75 in front of the front wheels (> 0.34): all four lit.
  std::map<BeamKind, int> beams;
  for (const VehicleBeam* b : r.children_with<VehicleBeam>(r.visual)) beams[b->kind]++;
  EXPECT_EQ(beams[BeamKind::Head], 2);
  EXPECT_EQ(beams[BeamKind::Tail], 0);
  // The spec has no signal lamps, so the front pair goes by the head lamps: z 2.1 against the
  // front axle at 1.35 gives the 0.75.
  EXPECT_EQ(beams[BeamKind::Signal], 4);
  EXPECT_EQ(*r.choices.body_meshes, (std::vector<fw::UntypedAssetId>(2, r.choices.body_meshes->front())));

  // A second model replaces every child.
  r.choices.specs.push_back(coupe("dede"));
  r.request("dede");
  r.frame();
  r.assets.all(PartLoad::Loaded);
  r.frame();
  EXPECT_EQ(r.choices.current, 1u);
  const auto dede = r.children_with<FakeJet>(r.visual);
  ASSERT_EQ(dede.size(), 1u);
  EXPECT_EQ(dede[0]->port.radius, 0.019f);
  EXPECT_EQ(dede[0]->port.direction, (game::Vec3{0.0f, -0.16f, -1.0f}));
  EXPECT_EQ(r.children_with<FakePart>(r.visual).size(), 1u);
  EXPECT_EQ(r.children_with<WheelVisual>(r.visual).size(), 4u);
}

TEST(VehicleAssembly, drops_requests_while_driving_or_for_unknown_models) {
  Rig r({coupe()});
  r.drive.mode = MODE_DRIVING;
  r.request("coupe");
  r.frame();
  EXPECT_FALSE(r.choices.pending);
  EXPECT_FALSE(VEHICLE_REQUEST.get());  // dropped, not deferred
  r.drive.mode = MODE_ON_FOOT;
  r.request("Coupe");
  r.frame();
  EXPECT_FALSE(r.choices.pending);
  // Holds for both requests: a deferred first request would have loaded its parts in the second
  // frame, when the player is on foot.
  EXPECT_TRUE(r.assets.loaded.empty());
}

TEST(VehicleAssembly, re_requesting_the_mounted_model_cancels_a_pending_load_and_a_failure_keeps_the_old_car) {
  Rig r({coupe(), coupe("sedan")});
  r.request("coupe");
  r.frame();
  r.assets.all(PartLoad::Loaded);
  r.frame();
  ASSERT_TRUE(r.choices.mounted);
  // The shared tire, wheel and upright paths are already Loaded, so sedan-body.ksp alone keeps
  // this request pending.
  r.request("sedan");
  r.frame();
  ASSERT_TRUE(r.choices.pending);
  EXPECT_FALSE(r.drive.car_ready);  // mounted while loading
  r.request("coupe");
  r.frame();
  EXPECT_FALSE(r.choices.pending);
  EXPECT_TRUE(r.drive.car_ready);
  EXPECT_EQ(r.choices.current, 0u);

  r.request("sedan");
  r.frame();
  r.assets.states["sedan-body.ksp"] = PartLoad::Failed;
  // Counted before the failing frame, to show that the old car's children outlive a failed load.
  const auto before = r.children_with<FakePart>(r.visual).size();
  r.frame();
  EXPECT_FALSE(r.choices.pending);
  EXPECT_TRUE(r.choices.load_failed);
  EXPECT_EQ(r.choices.current, 0u);
  EXPECT_EQ(r.children_with<FakePart>(r.visual).size(), before);
  // The next accepted request clears the flag.
  r.request("coupe");
  r.frame();
  EXPECT_FALSE(r.choices.load_failed);
}

TEST(VehicleAssembly, asks_for_presentation_once_ready_and_present_with_a_new_cell_per_car) {
  Rig r({coupe()});
  r.request("coupe");
  r.frame();
  r.assets.all(PartLoad::Loaded);
  // Kept for comparison: the mount must swap in a new cell, so that a state stored for the
  // previous car is not read as the state of the new one.
  const auto first = r.choices.presentation;
  r.frame();
  ASSERT_NE(r.choices.presentation, first);
  EXPECT_EQ(r.choices.presentation->load(), 0);  // not present yet
  // A ready car alone leaves the cell at 0; the step to 1 needs car_present as well.
  r.drive.car_present = true;
  r.frame();
  EXPECT_EQ(r.choices.presentation->load(), 1);
  r.choices.presentation->store(3);
  r.frame();
  EXPECT_EQ(r.choices.presentation->load(), 3);  // later states are left alone
}

TEST(VehicleAssembly, a_paint_set_for_the_selected_model_reaches_the_paint_table) {
  Rig r({coupe()});
  VEHICLE_PAINT.set({{"coupe", PaintChange{true, Rgb{255, 128, 0}}}, {"nope", PaintChange{true, Rgb{1, 2, 3}}}});
  r.frame();
  ASSERT_EQ(r.choices.paints.count("coupe"), 1u);
  EXPECT_EQ(r.choices.paints.at("coupe"), (Rgb{255, 128, 0}));
  EXPECT_EQ(r.choices.paints.count("nope"), 0u);
}

TEST(VehicleLamps, tail_lamps_start_by_brake_and_lamps_and_signals_over_a_wheel_get_no_light) {
  VehicleSpec s = coupe();
  s.tail_lamps = {{{-0.6f, 0.7f, -2.1f}, {0.6f, 0.7f, -2.1f}}};
  // Front signals 0.2 in front of the front axle (< 0.34): suppressed; the
  // rear pair 0.5 behind the rear axle: lit, mirrored sides.
  s.signal_lamps = std::array<LampPair, 2>{
      LampPair{{{-0.7f, 0.6f, 1.55f}, {0.7f, 0.6f, 1.55f}}},
      LampPair{{{-0.7f, 0.6f, -1.85f}, {0.7f, 0.6f, -1.85f}}}};
  // Braking wins over the lamps: 155 with both on, 44 with the lamps alone, 0 with neither. The
  // tail lamps are spawned in all three cases, a dark one with intensity 0.
  struct Case {
    bool braking, headlamps;
    float tail;
  } cases[] = {{true, true, 155.0f}, {false, true, 44.0f}, {false, false, 0.0f}};
  for (const Case& c : cases) {
    Drive d;
    d.braking = c.braking;
    d.headlamps = c.headlamps;
    int tails = 0, signals = 0;
    for (const LampSpawn& l : lamp_spawns(s, d)) {
      if (l.beam.kind == BeamKind::Tail) {
        ++tails;
        EXPECT_EQ(l.light.intensity, c.tail);
        EXPECT_EQ(l.home.normal, (fw::Vec3{0, 0, -1}));
        // The light stands 0.025 off its anchor along the normal: z -2.1 becomes -2.125.
        EXPECT_FLOAT_EQ(l.transform.translation.z, l.home.anchor.z - 0.025f);
      }
      if (l.beam.kind == BeamKind::Signal) {
        ++signals;
        EXPECT_EQ(l.home.normal, (fw::Vec3{0, 0, -1}));
        // The car faces +z with y up, so +x is its left: x 0.7 gives side -1 and x -0.7 gives side
        // 1.
        EXPECT_EQ(l.beam.side, l.home.anchor.x > 0.0f ? -1 : 1);
        EXPECT_FALSE(l.light.shadows_enabled);
        EXPECT_TRUE(l.light.contact_shadows_enabled);
      }
      if (l.beam.kind == BeamKind::Head) {
        // Shines forward and slightly down.
        const fw::Vec3 axis = l.transform.rotation * fw::Vec3{0, 0, -1};
        // The light shines along its local -z, and a cosine of 0.99 allows about 8 degrees off the
        // forward axis +z.
        EXPECT_GT(axis.z, 0.99f);
        EXPECT_LT(axis.y, 0.0f);
      }
    }
    EXPECT_EQ(tails, 2);
    EXPECT_EQ(signals, 2);
  }
  // Without signal lamps the rear pair is the tail lamps.
  s.signal_lamps.reset();
  // The height tells the source: the tail lamps are at y 0.7, the head lamps at 0.6.
  int rear = 0;
  for (const LampSpawn& l : lamp_spawns(s, Drive{}))
    rear += l.beam.kind == BeamKind::Signal && l.home.normal.z < 0.0f && l.home.anchor.y == 0.7f;
  EXPECT_EQ(rear, 2);
}

TEST(VehicleParts, a_part_whose_asset_is_missing_at_mount_stops_the_program) {
  fw::World world;
  fw::Commands c = world.commands();
  VehicleMaterials vm;
  fw::Assets<fw::Image> images;
  fw::Assets<VehicleMaterial> materials;
  fw::Assets<fw::Mesh> meshes;
  // A null source stops the mount with this message, so a car is not left with a part silently
  // absent.
  EXPECT_FATAL(mount_ready_part(nullptr, vm, c, world.spawn_empty().id(), MountAssets{images, materials, meshes}, true,
                                {}),
               "ready vehicle asset");
  // An asset without responses is mounted as a plain streamed mesh.
  bool plain = false;
  const VehicleMeshSource none{};
  mount_ready_part(&none, vm, c, world.spawn_empty().id(), MountAssets{images, materials, meshes}, true,
                   [&] { plain = true; });
  EXPECT_TRUE(plain);
}

}  // namespace
}  // namespace kelvo::game::vehicle
