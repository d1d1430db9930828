// Frames of the whole lit application (LitApp: the real plugins, drawing
// into a read-back image) on this run's GPU back end; run with
// KELVO_GPU_TEST_BACKEND=vulkan for lavapipe, where the frames are drawn and
// each timed frame waits for the device. Every figure is a pair in this
// binary, read as a ratio:
//
// - BM_LightsToQueueing/100 against /10000: a sun with four cascades and 300
//   point lights over 100 or 10,000 static boxes plus 10 boxes moved every
//   frame; timed from the frame's start (the main world's visibility
//   included) to the end of the render world's queueing. Goal: 10,000 at
//   most 1.5 times 100.
// - BM_CascadedShadowFrame/0 against /1: the box field's frame with shadow
//   maps off, and with a sun casting four 1,024-texel cascades. Goal: at
//   most 2 times.
// - BM_DistanceFogFrame/0 against /1: the frame without and with
//   exponential-squared distance fog. Goal: at most 1.05 times.
// - BM_ContactShadowFrame/0 against /1: a depth-prepass camera without and
//   with the sun's contact shadows. Goal: at most 1.5 times.
// - BM_GeneratedEnvironmentMapFrame/0 against /1: the box field's frame
//   without and with a generated 128 environment map on the camera, filtered
//   every frame (no goal: the ratio goes into the closing note; the counter
//   "maps_filtered" is 1 when the generation ran).
// - BM_TransmissiveFrame: a transmissive quad over the boxes; the counter
//   "copy_textures_made" counts the view's transmission copies made after
//   the first frame (goal: 0, the copy comes from the texture cache).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <set>

#include "fw/scene/primitive_meshes.hpp"
#include "fw/image_io/texel_packing.hpp"
#include "fw/scene/light_probe.hpp"
#include "kelvo/lit_renderer/contact_shadows/contact_shadows.hpp"
#include "kelvo/lit_renderer/light_probe/generate/generator_passes.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/shadows/shadow_queueing.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/lit_renderer/transmission/main_transmissive_pass_3d.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t WARM_UP_FRAMES = 8;

// Render-world resource: when this frame's queueing ended.
struct QueueingEnd {
  std::shared_ptr<std::atomic<std::int64_t>> at = std::make_shared<std::atomic<std::int64_t>>(0);
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Field {
  std::unique_ptr<testing::LitApp> lit;
  std::vector<fw::Entity> moving;
  fw::Entity camera;
};

struct FieldOptions {
  std::uint32_t width = 128, height = 72;
  std::uint32_t static_boxes = 100;
  std::uint32_t moving_boxes = 0;
  std::uint32_t point_lights = 0;
  bool sun_shadows = true;
  bool sun_contact_shadows = false;
  std::uint32_t cascade_size = 1024;
};

// A ground of 100 m with boxes on a square grid, one mesh and one material
// shared by all; the camera looks over it from 12 m up.
Field box_field(const FieldOptions& o) {
  Field f;
  f.lit = std::make_unique<testing::LitApp>(o.width, o.height);
  testing::LitApp& lit = *f.lit;
  lit.app.insert_resource(fw::DirectionalLightShadowMap{o.cascade_size});
  lit.app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = 200.0f});
  f.camera =
      lit.spawn_camera(fw::Transform::from_xyz(0, 12, 30).looking_at({0, 0, 0}, fw::Vec3::Y)).id();
  fw::Transform sun;
  sun.rotation = fw::Quat::from_euler(fw::EulerRot::YXZ, 0.6f, -0.9f, 0.0f);
  lit.app.world().spawn(fw::DirectionalLight{.illuminance = 10000.0f,
                                             .shadows_enabled = o.sun_shadows,
                                             .contact_shadows_enabled = o.sun_contact_shadows},
                        fw::CascadeShadowConfigBuilder{.num_cascades = 4, .maximum_distance = 80.0f}.build(), sun);
  fw::Transform ground;
  ground.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
  lit.spawn_mesh(fw::Rectangle{{50.0f, 50.0f}}.mesh(), StandardMaterial{}, ground);
  const fw::Handle<fw::Mesh> box = lit.meshes().add(fw::Cuboid::from_size({0.4f, 0.8f, 0.4f}).mesh());
  StandardMaterial look;
  look.base_color = fw::Color::linear_rgba(0.6f, 0.5f, 0.4f, 1.0f);
  const fw::Handle<StandardMaterial> material = lit.materials().add(look);
  const auto side = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(o.static_boxes))));
  const float step = 96.0f / static_cast<float>(side);
  for (std::uint32_t i = 0; i < o.static_boxes; ++i) {
    const float x = -48.0f + step * (static_cast<float>(i % side) + 0.5f);
    const float z = -48.0f + step * (static_cast<float>(i / side) + 0.5f);
    lit.app.world().spawn(fw::Mesh3d{box}, MeshMaterial3d<StandardMaterial>{material},
                          fw::Transform::from_xyz(x, 0.4f, z));
  }
  for (std::uint32_t i = 0; i < o.moving_boxes; ++i)
    f.moving.push_back(lit.app.world()
                           .spawn(fw::Mesh3d{box}, MeshMaterial3d<StandardMaterial>{material},
                                  fw::Transform::from_xyz(static_cast<float>(i) - 5.0f, 1.5f, 0.0f))
                           .id());
  for (std::uint32_t i = 0; i < o.point_lights; ++i) {
    const float a = 2.399963f * static_cast<float>(i);  // golden-angle spiral over the field
    const float r = 45.0f * std::sqrt((static_cast<float>(i) + 0.5f) / static_cast<float>(o.point_lights));
    lit.app.world().spawn(fw::PointLight{.intensity = 20000.0f, .range = 4.0f},
                          fw::Transform::from_xyz(r * std::cos(a), 2.0f, r * std::sin(a)));
  }
  return f;
}

void move_boxes(Field& f, std::uint64_t frame) {
  for (std::size_t i = 0; i < f.moving.size(); ++i) {
    if (auto t = f.lit->app.world().get_mut<fw::Transform>(f.moving[i]))
      t->write().translation.z = std::sin(0.1f * static_cast<float>(frame) + static_cast<float>(i));
  }
}

// One frame, waiting for the device when it draws.
void frame(testing::LitApp& lit) {
  lit.app.update();
  if (testing::LitApp::drawing())
    (void)lit.app.sub_app(fw::RenderApp{}).world().resource<render::RenderDevice>().device.poll(
        gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
}

void warm_up(Field& f) {
  f.lit->start();
  for (std::uint32_t i = 0; i < WARM_UP_FRAMES; ++i) {
    move_boxes(f, i);
    frame(*f.lit);
  }
}

void BM_LightsToQueueing(benchmark::State& state) {
  Field f = box_field({.width = 64, .height = 36, .static_boxes = static_cast<std::uint32_t>(state.range(0)),
                       .moving_boxes = 10, .point_lights = 300});
  fw::SubApp& render = f.lit->app.sub_app(fw::RenderApp{});
  QueueingEnd end;
  render.world().insert_resource(end);
  render.add_systems(render::Render{},
                     fw::SystemConfigs(fw::system("bench: queueing end", [](fw::Res<QueueingEnd> e) {
                       e->at->store(now_ns());
                     })).in_set(render::RenderSystems::PhaseSort));
  warm_up(f);
  std::uint64_t n = WARM_UP_FRAMES;
  for (auto _ : state) {
    move_boxes(f, n++);
    const std::int64_t start = now_ns();
    frame(*f.lit);
    state.SetIterationTime(static_cast<double>(end.at->load() - start) * 1e-9);
  }
  // Entities the shadow views park for the next frame: a steady field parks none.
  std::size_t parked = 0;
  for (const auto& [view, entry] : render.world().resource<PendingShadowQueues>().queues.views) parked += entry.pending.size();
  state.counters["shadow_parked"] = static_cast<double>(parked);
}
BENCHMARK(BM_LightsToQueueing)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CascadedShadowFrame(benchmark::State& state) {
  Field f = box_field({.static_boxes = 400, .sun_shadows = state.range(0) != 0});
  warm_up(f);
  for (auto _ : state) frame(*f.lit);
}
BENCHMARK(BM_CascadedShadowFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DistanceFogFrame(benchmark::State& state) {
  Field f = box_field({.static_boxes = 400});
  if (state.range(0) != 0)
    f.lit->app.world().entity(f.camera).insert(
        DistanceFog{.color = fw::Color::linear_rgba(0.59f, 0.69f, 0.74f, 1.0f),
                    .falloff = FogFalloff::exponential_squared(0.0014f)});
  warm_up(f);
  for (auto _ : state) frame(*f.lit);
}
BENCHMARK(BM_DistanceFogFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ContactShadowFrame(benchmark::State& state) {
  Field f = box_field({.static_boxes = 400, .sun_shadows = false, .sun_contact_shadows = true});
  f.lit->app.world().entity(f.camera).insert(render_passes::DepthPrepass{});
  if (state.range(0) != 0) f.lit->app.world().entity(f.camera).insert(ContactShadows{});
  warm_up(f);
  for (auto _ : state) frame(*f.lit);
}
BENCHMARK(BM_ContactShadowFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GeneratedEnvironmentMapFrame(benchmark::State& state) {
  Field f = box_field({.static_boxes = 400});
  if (state.range(0) != 0) {
    // A sky-like cube: light above, darker below.
    std::vector<std::uint8_t> texel(8);
    const fw::Vec4 sky{0.5f, 0.6f, 0.9f, 1.0f};
    for (int c = 0; c < 4; ++c) {
      const std::uint16_t h = fw::f32_to_f16(sky[c]);
      std::memcpy(texel.data() + 2 * c, &h, 2);
    }
    fw::Image cube = fw::Image::new_fill({128, 128, 6}, fw::TextureDimension::D2, texel, fw::TextureFormat::Rgba16Float,
                                         fw::RenderAssetUsages::all());
    cube.texture_descriptor.usage = fw::TextureUsages::from_bits(fw::texture_usages::COPY_SRC.bits |
                                                                 fw::texture_usages::TEXTURE_BINDING.bits);
    fw::TextureViewDescriptor view;
    view.dimension = fw::TextureViewDimension::Cube;
    cube.texture_view_descriptor = view;
    fw::GeneratedEnvironmentMapLight generated;
    generated.environment_map = f.lit->app.world().resource_mut<fw::Assets<fw::Image>>().write().add(std::move(cube));
    generated.intensity = 2000.0f;
    f.lit->app.world().entity(f.camera).insert(std::move(generated));
  }
  warm_up(f);
  for (auto _ : state) frame(*f.lit);
  auto& render = f.lit->app.sub_app(fw::RenderApp{}).world();
  auto maps = render.query<const generate::GeneratorBindGroups&>();
  state.counters["maps_filtered"] = static_cast<double>(fw::Query<const generate::GeneratorBindGroups&>(render, maps, {}, render.change_tick()).count());
}
BENCHMARK(BM_GeneratedEnvironmentMapFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TransmissiveFrame(benchmark::State& state) {
  Field f = box_field({.static_boxes = 100});
  f.lit->app.world().entity(f.camera).insert(ScreenSpaceTransmission{});
  StandardMaterial glass;
  glass.specular_transmission = 0.9f;
  glass.perceptual_roughness = 0.2f;
  f.lit->spawn_mesh(fw::Rectangle{{3.0f, 2.0f}}.mesh(), glass, fw::Transform::from_xyz(0, 2, 20));
  warm_up(f);
  const fw::World& render = f.lit->app.sub_app(fw::RenderApp{}).world();
  const fw::Entity view = f.lit->app.world().get<fw::SubEntity>(f.camera)->entity;
  std::set<std::uint32_t> copies;
  for (auto _ : state) {
    frame(*f.lit);
    if (const auto* t = render.get<ViewTransmissionTexture>(view)) copies.insert(t->texture.texture.id.value());
  }
  state.counters["copy_textures_made"] = static_cast<double>(copies.empty() ? 0 : copies.size() - 1);
}
BENCHMARK(BM_TransmissiveFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::lit_renderer
