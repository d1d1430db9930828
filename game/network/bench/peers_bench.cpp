// The peer system over 80 peers: a frame of gliding (no new list), and a
// frame that reconciles a new list of the same 80 (targets moved). The
// reference is a bare loop that moves 80 positions the same way.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "kelvo/game/network/peers.hpp"
#include "kelvo/game/state/slots.hpp"

namespace {

using namespace kelvo::game;

// The shift moves x alone. Ids, models and seeds stay the same from list to list, so a later list
// moves existing peers instead of spawning or despawning any.
std::vector<network::Peer> list_of_80(float shift) {
  std::vector<network::Peer> list;
  for (int i = 0; i < 80; ++i) {
    network::Peer p;
    // Odd entries are street traffic, which needs both this prefix and a seed, giving 40 street
    // and 40 remote peers. Seeds spread the colours: i = 3 gives 291, whose bits 8 to 10 are 1.
    p.id = (i % 2 ? "local-street-" : "remote-") + std::to_string(i);
    p.model = i % 3 == 0 ? "sedan" : "citizen";
    if (i % 2) p.appearance_seed = static_cast<std::uint32_t>(i * 97);
    p.x = static_cast<float>(i) * 3.0f + shift;
    p.z = static_cast<float>(i % 9) * 4.0f;
    p.yaw = 0.1f * static_cast<float>(i);
    list.push_back(std::move(p));
  }
  return list;
}

struct PeerWorld {
  fw::App app;
  PeerWorld() {
    vehicle::VehicleSpec s;
    s.id = "sedan";
    s.body = "sedan-body.ksp";
    s.wheels = {{"wheel.ksp", {0.8f, 0.35f, 1.35f}, true, std::nullopt}};
    s.size = {1.8f, 1.4f, 4.5f};
    app.insert_resource(network::Peers{});
    app.insert_resource(network::PeerCounts{});
    app.insert_resource(fw::Time<>{});
    app.insert_resource(vehicle::VehicleChoices::create({s}));
    world::CityGround g;
    // Marks 13 by 9 cells as uploaded, because street peers are hidden where the ground is not
    // loaded.
    for (int x = -4; x <= 8; ++x)
      for (int z = -4; z <= 4; ++z) {
        g.ground_catalog[{x, z}] = {};
        g.ground_cells[{x, z}].uploaded = true;
      }
    app.insert_resource(std::move(g));
    app.insert_resource(network::LocalPlayer{{10.0f, 0.0f, 10.0f}, false});
    app.add_systems(fw::Update{}, fw::system("kelvo::network::sync_peers", &network::sync_peers));
    // Time advances once here and not in frame(), so every frame sees the same step of 1/60 s.
    app.world().resource_mut<fw::Time<>>().bypass_change_detection().advance_by(fw::Duration::from_secs_f64(1.0 / 60.0));
    SURVIVAL_MODE.set(false);
    HIT_COOLDOWN.set(10.0f);
    // The list is consumed and its peers spawned before timing starts; the second frame already
    // runs over existing entities.
    NETWORK_PEERS.set(list_of_80(0.0f));
    frame();
    frame();
  }
  void frame() { app.world().run_schedule(fw::label<fw::Update>()); }
};

void BM_SyncPeers80Frame(benchmark::State& state) {
  PeerWorld w;
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_SyncPeers80Frame);

void BM_SyncPeers80Reconcile(benchmark::State& state) {
  PeerWorld w;
  float shift = 0.0f;
  for (auto _ : state) {
    // Building 80 peers with their strings is kept out of the measured time.
    state.PauseTiming();
    // Cycles through 0.25, 0.5, 0.75, 1, 1.25 and 0. Every jump is far below the 12 m snap
    // distance, so peers blend toward their targets.
    shift = shift > 1.0f ? 0.0f : shift + 0.25f;
    NETWORK_PEERS.set(list_of_80(shift));
    state.ResumeTiming();
    w.frame();
  }
}
BENCHMARK(BM_SyncPeers80Reconcile);

// Reference: 80 positions and rotations blended the same way in a bare loop.
void BM_Bare80Blend(benchmark::State& state) {
  std::vector<fw::Vec3> at(80), target(80);
  std::vector<fw::Quat> rot(80, fw::Quat::IDENTITY);
  for (int i = 0; i < 80; ++i) target[i] = {static_cast<float>(i), 0.0f, 1.0f};
  // The same factor as a peer frame: 1 - e^(-22/60), about 0.307.
  const float u = 1.0f - std::exp(-22.0f / 60.0f);
  for (auto _ : state) {
    for (int i = 0; i < 80; ++i) {
      at[i] = at[i] + (target[i] - at[i]) * u;
      rot[i] = rot[i].slerp(fw::Quat::from_rotation_y(0.1f * static_cast<float>(i)), u);
    }
    // Makes the results count as used, so the compiler cannot drop the loop.
    benchmark::DoNotOptimize(at.data());
    benchmark::DoNotOptimize(rot.data());
  }
}
BENCHMARK(BM_Bare80Blend);

}  // namespace
