// Frames of the whole lit application (LitApp, 1280 x 720) with and without
// the city's atmosphere; run with KELVO_GPU_TEST_BACKEND=vulkan for
// lavapipe, where the frames are drawn and each timed frame waits for the
// device. Read as a ratio within one run:
//
// - BM_AtmosphereFrame/0 against /1: a sunlit ground with 100 boxes under a
//   plain clear colour, and under the earth-like atmosphere (the game's
//   planet, medium resolution and table settings: the four tables, the sky
//   pass and the aerial perspective every frame). Goal: at most 2 times.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "fw/scene/atmosphere.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_settings.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {
namespace {

constexpr std::uint32_t WARM_UP_FRAMES = 8;

void frame(testing::LitApp& lit) {
  lit.app.update();
  if (testing::LitApp::drawing())
    (void)lit.app.sub_app(fw::RenderApp{}).world().resource<render::RenderDevice>().device.poll(
        gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
}

void BM_AtmosphereFrame(benchmark::State& state) {
  auto lit = std::make_unique<testing::LitApp>(1280, 720);
  fw::World& world = lit->app.world();
  const fw::Entity camera = lit->spawn_camera(fw::Transform::from_xyz(0, 12, 30).looking_at({0, 4, 0}, fw::Vec3::Y)).id();
  fw::Transform sun;
  sun.rotation = fw::Quat::from_euler(fw::EulerRot::YXZ, 0.6f, -0.5f, 0.0f);
  lit->spawn_sun(fw::DirectionalLight{.illuminance = 10000.0f, .shadows_enabled = false}, sun);
  fw::Transform ground;
  ground.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
  lit->spawn_mesh(fw::Rectangle{{50.0f, 50.0f}}.mesh(), StandardMaterial{}, ground);
  const fw::Handle<fw::Mesh> box = lit->meshes().add(fw::Cuboid::from_size({0.4f, 0.8f, 0.4f}).mesh());
  const fw::Handle<StandardMaterial> material = lit->materials().add(StandardMaterial{});
  for (int i = 0; i < 100; ++i)
    world.spawn(fw::Mesh3d{box}, MeshMaterial3d<StandardMaterial>{material},
                fw::Transform::from_xyz(-45.0f + 10.0f * float(i % 10), 0.4f, -45.0f + 10.0f * float(i / 10)));
  if (state.range(0) != 0) {
    // The game's planet: surface at y = 0, 100 km of air, tables of 64.
    fw::Handle<fw::ScatteringMedium> medium =
        world.resource_mut<fw::Assets<fw::ScatteringMedium>>().write().add(fw::ScatteringMedium::earthlike(64, 64));
    world.spawn(fw::Atmosphere{.inner_radius = 6'360'000.0f,
                               .outer_radius = 6'460'000.0f,
                               .ground_albedo = {0.3f, 0.3f, 0.3f},
                               .medium = std::move(medium)},
                fw::Transform::from_translation({0.0f, -6'360'000.0f, 0.0f}));
    world.entity(camera).insert(game_atmosphere_settings());
  }
  lit->start();
  for (std::uint32_t i = 0; i < WARM_UP_FRAMES; ++i) frame(*lit);
  for (auto _ : state) frame(*lit);
}
BENCHMARK(BM_AtmosphereFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::lit_renderer
