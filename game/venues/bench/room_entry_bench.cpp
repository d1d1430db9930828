// Entering a room (action 2 on foot: the old room despawned, the root, the
// kit pieces, the cashier and its bones spawned through commands, the room
// record reset) against a plain loop that despawns its previous root and
// spawns as many entities straight into the world: each kit piece with the
// kit bundle (mesh, material, transform, render layer, parent) and every
// other entity with a name, transform, visibility and parent. The loop
// leaves out the cashier's character records, which attach_scan_character
// adds to one entity. The goal is a ratio of at most 1.5.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "../tests/kit_fixture.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/venues/venue_interior.hpp"

namespace {

namespace gv = kelvo::game::venues;

struct Room {
  gv::testing::KitFixture fx;
  fw::World world;
  kelvo::game::VenueRoom room;
  kelvo::game::vehicle::Drive drive;
  gv::VenueLog log;

  void enter() {
    {
      fw::Commands commands = world.commands();
      gv::apply_venue_action(commands, room, fx.kit, drive, {2, 0}, &log);
    }
    world.flush_commands();
  }
};

void BM_VenueRoomEntry(benchmark::State& state) {
  Room r;
  r.enter();
  for (auto _ : state) r.enter();
  state.counters["entities"] = static_cast<double>(r.world.entities().len());
}
BENCHMARK(BM_VenueRoomEntry)->Unit(benchmark::kMicrosecond);

void BM_VenueRoomPlainSpawnLoop(benchmark::State& state) {
  // The room's own counts: kit pieces and all entities a kind 2 entry makes.
  Room measure;
  const std::size_t before = measure.world.entities().len();
  measure.enter();
  const std::size_t total = measure.world.entities().len() - before;
  const std::size_t pieces = measure.log.pieces;
  gv::testing::KitFixture fx;
  fw::World world;
  std::optional<fw::Entity> root;
  for (auto _ : state) {
    if (root) world.despawn(*root);
    root = world.spawn(fw::Name("Kelvo venue interior"), fw::Transform::from_xyz(0.0f, gv::VENUE_HEIGHT, 0.0f),
                       fw::Visibility::Inherited)
               .id();
    for (std::size_t i = 0; i < pieces; ++i) {
      const float f = static_cast<float>(i);
      world.spawn(fw::Mesh3d{i % 3 == 0 ? fx.kit.cylinder : fx.kit.cube},
                  kelvo::lit_renderer::MeshMaterial3d<kelvo::lit_renderer::StandardMaterial>{fx.kit.materials[i % gv::KIT_MATERIAL_COUNT]},
                  fw::Transform::from_xyz(0.1f * f, 0.0f, -0.1f * f).with_scale({1.0f, 0.5f, 2.0f}),
                  fw::RenderLayers::layer(7), fw::ChildOf{*root});
    }
    for (std::size_t i = pieces + 1; i < total; ++i)
      world.spawn(fw::Name("Venue part"), fw::Transform{}, fw::Visibility::Inherited, fw::ChildOf{*root});
  }
  state.counters["entities"] = static_cast<double>(total);
  state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_VenueRoomPlainSpawnLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
