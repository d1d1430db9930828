// Frames of the whole lit application (LitApp, 1280 x 720) with and without
// the screen-space effects; run with KELVO_GPU_TEST_BACKEND=vulkan for
// lavapipe, where the frames are drawn and each timed frame waits for the
// device. Read as ratios within one run:
//
// - BM_AmbientOcclusionFrame/0 against /1: a sunlit ground with 100 boxes
//   seen by a camera with depth and normal prepasses, without and with High
//   ambient occlusion (the three compute passes and the lit shading's
//   read). Goal: at most 1.5 times.
// - BM_ReflectionsFrame/0 against /1: the same scene drawn deferred (depth
//   and deferred prepasses), without and with screen-space reflections
//   (the full-screen pass after deferred lighting). Goal: at most 1.5 times.

#include <benchmark/benchmark.h>

#include <memory>
#include <numbers>

#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {
namespace {

constexpr std::uint32_t WARM_UP_FRAMES = 8;

void frame(testing::LitApp& lit) {
  lit.app.update();
  if (testing::LitApp::drawing())
    (void)lit.app.sub_app(fw::RenderApp{}).world().resource<render::RenderDevice>().device.poll(
        gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
}

// The box field; `deferred` draws its materials through the G-buffer, and
// the ground is smooth enough to reflect.
std::unique_ptr<testing::LitApp> box_field(bool deferred, fw::Entity& camera) {
  auto lit = std::make_unique<testing::LitApp>(1280, 720);
  fw::World& world = lit->app.world();
  camera = lit->spawn_camera(fw::Transform::from_xyz(0, 12, 30).looking_at({0, 0, 0}, fw::Vec3::Y)).id();
  fw::Transform sun;
  sun.rotation = fw::Quat::from_euler(fw::EulerRot::YXZ, 0.6f, -0.9f, 0.0f);
  lit->spawn_sun(fw::DirectionalLight{.illuminance = 10000.0f, .shadows_enabled = false}, sun);
  StandardMaterial ground_look;
  ground_look.perceptual_roughness = 0.2f;
  StandardMaterial box_look;
  box_look.base_color = fw::Color::linear_rgba(0.6f, 0.5f, 0.4f, 1.0f);
  if (deferred) ground_look.opaque_render_method = box_look.opaque_render_method = OpaqueRendererMethod::Deferred;
  fw::Transform ground;
  ground.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
  lit->spawn_mesh(fw::Rectangle{{50.0f, 50.0f}}.mesh(), ground_look, ground);
  const fw::Handle<fw::Mesh> box = lit->meshes().add(fw::Cuboid::from_size({0.4f, 0.8f, 0.4f}).mesh());
  const fw::Handle<StandardMaterial> material = lit->materials().add(box_look);
  for (int i = 0; i < 100; ++i)
    world.spawn(fw::Mesh3d{box}, MeshMaterial3d<StandardMaterial>{material},
                fw::Transform::from_xyz(-45.0f + 10.0f * float(i % 10), 0.4f, -45.0f + 10.0f * float(i / 10)));
  return lit;
}

void run(testing::LitApp& lit, benchmark::State& state) {
  lit.start();
  for (std::uint32_t i = 0; i < WARM_UP_FRAMES; ++i) frame(lit);
  for (auto _ : state) frame(lit);
}

void BM_AmbientOcclusionFrame(benchmark::State& state) {
  fw::Entity camera;
  auto lit = box_field(false, camera);
  lit->app.world().entity(camera).insert(render_passes::DepthPrepass{}, render_passes::NormalPrepass{});
  if (state.range(0) != 0) lit->app.world().entity(camera).insert(ScreenSpaceAmbientOcclusion{});
  run(*lit, state);
}
BENCHMARK(BM_AmbientOcclusionFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReflectionsFrame(benchmark::State& state) {
  fw::Entity camera;
  auto lit = box_field(true, camera);
  lit->app.world().entity(camera).insert(render_passes::DepthPrepass{}, render_passes::DeferredPrepass{});
  if (state.range(0) != 0) lit->app.world().entity(camera).insert(ScreenSpaceReflections{});
  run(*lit, state);
}
BENCHMARK(BM_ReflectionsFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::lit_renderer
