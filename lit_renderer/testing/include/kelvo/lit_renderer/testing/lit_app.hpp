#pragma once
// A whole lit application for pixel checks: the framework's plugins without
// a window, the render plugin on this run's GPU back end (lavapipe under
// KELVO_GPU_TEST_BACKEND=vulkan, the software core otherwise), the lit
// renderer's PbrPlugin with material preparation on, and the core passes.
// Every frame runs the real path: extraction, specialisation, queueing,
// the mesh and view bind groups and the camera schedule.
//
// The camera draws into a half-float image with no tonemapping, so the read
// back is the HDR main texture's radiance times the camera's exposure.
//
//   LitApp lit(64, 48);
//   lit.spawn_camera(fw::Transform::from_xyz(0, 2, 6).looking_at({0, 0, 0}, fw::Vec3::Y));
//   lit.spawn_mesh(fw::UvSphere{}.mesh(), StandardMaterial{}, fw::Transform{});
//   const std::vector<render_passes::testing::HalfTexel> px = lit.draw(8);
//
// On the software back end nothing is drawn: `draw` returns an empty list
// (the frames still run every system).
//
// `draw_view_textures` reads what the camera's prepasses wrote instead (the
// prepass depth, normals, motion vectors and the deferred G-buffer, each
// present when the camera has that prepass): a render-world system copies
// them out at the end of the frame, after the frame's passes were
// submitted and before the view's textures go back to the cache.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/framework_plugins.hpp"
#include "fw/core/fatal.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/projection.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/transform/transform.hpp"
#include "fw/window/window_plugin.hpp"
#include "kelvo/gpu_core/testing/test_backend.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/plugin/pbr_plugin.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"
#include "kelvo/render/core/gpu_readback.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/tonemapping.hpp"
#include "kelvo/render_passes/core_pipeline/core_pipeline_plugin.hpp"
#include "kelvo/render_passes/prepass/prepass_textures.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::lit_renderer::testing {

// Main world: the image to read back at the next Update (a request
// spawned outside a frame would lose its ReadbackOnce before extraction),
// and the bytes once they arrive.
struct LitAppReadback {
  std::optional<fw::Handle<fw::Image>> request;
  std::optional<std::vector<std::byte>> data;
};

// Render world: the bytes of the view textures of the last frame that
// asked for them (rows tightly packed; none where the view has no such
// texture).
struct LitAppViewTextures {
  bool requested = false;
  std::optional<std::vector<std::byte>> depth, normal, motion_vectors, deferred;
};

class LitApp {
public:
  // `asset_root`: where the asset server loads from (shaders a material
  // names by path, such as the build's assets/); empty: the default.
  // `limits`: maxima the device is lowered to, such as the WebGL2 limits
  // (no storage buffers) that force the uniform forms of skins and morphs.
  LitApp(std::uint32_t width, std::uint32_t height, std::string asset_root = {},
         std::optional<gpu_core::Limits> limits = std::nullopt)
      : width_(width), height_(height) {
    fw::testing::init_task_pools();
    fw::PluginGroupBuilder group = fw::FrameworkPlugins{}.build();
    if (!asset_root.empty()) {
      fw::AssetPlugin assets;
      assets.file_path = std::move(asset_root);
      assets.meta_check = fw::AssetMetaCheck::Never;
      group.set(std::move(assets));
    }
    fw::WindowPlugin window;
    window.primary_window.reset();
    group.set(std::move(window));
    group.disable<fw::WindowLoopPlugin>();
    render::RenderPlatform platform;
    platform.make_instance = [](const gpu_core::InstanceDescriptor& d) {
      return gpu_api::Instance::from_core(gpu_core::testing::make_test_core(d));
    };
    app.insert_resource(std::move(platform));
    render::RenderPlugin render_plugin;
    render::WebvaneSettings settings = render::WebvaneSettings::defaults();
    settings.constrained_limits = std::move(limits);
    render_plugin.render_creation = render::RenderCreation::automatic(std::move(settings));
    render_plugin.synchronous_pipeline_compilation = true;
    group.add(std::move(render_plugin));
    group.add(PbrPlugin{});
    app.insert_resource(MaterialPreparationSwitch{true});
    app.add_plugins(std::move(group));
    app.add_plugins(render_passes::CorePipelinePlugin{});
    app.insert_resource(LitAppReadback{});
    app.add_observer([](fw::On<render::ReadbackComplete> ev, fw::ResMut<LitAppReadback> out) {
      out.write().data = ev.event().data;
    });
    app.add_systems(fw::Update{}, fw::system("lit test app: read back the target", [](fw::World& w) {
                      if (auto image = std::move(w.resource_mut<LitAppReadback>().write().request)) {
                        w.resource_mut<LitAppReadback>().write().request.reset();
                        w.spawn(render::Readback::texture(std::move(*image)), render::ReadbackOnce{});
                      }
                    }));
    fw::SubApp& render_app = app.sub_app(fw::label<fw::RenderApp>());
    render_app.insert_resource(LitAppViewTextures{});
    render_app.add_systems(
        render::Render{},
        fw::SystemConfigs(fw::system("lit test app: read the view textures", &read_view_textures))
            .after(render::RenderSystems::Render)
            .before(render::RenderSystems::Cleanup));
    fw::Image target = fw::Image::new_target_texture(width, height, fw::TextureFormat::Rgba16Float);
    target.texture_descriptor.usage = target.texture_descriptor.usage | fw::texture_usages::COPY_SRC;
    target_ = images().add(std::move(target));
  }
  ~LitApp() {
    for (const auto& e : gpu_core::testing::take_validation_errors()) ADD_FAILURE() << "Vulkan validation error: " << e;
  }

  // True when this run draws (the Vulkan device is present).
  static bool drawing() { return gpu_core::testing::vulkan_requested() && !gpu_core::testing::vulkan_missing(); }

  fw::Assets<fw::Mesh>& meshes() { return app.world().resource_mut<fw::Assets<fw::Mesh>>().write(); }
  fw::Assets<fw::Image>& images() { return app.world().resource_mut<fw::Assets<fw::Image>>().write(); }
  fw::Assets<StandardMaterial>& materials() { return app.world().resource_mut<fw::Assets<StandardMaterial>>().write(); }

  // A perspective camera drawing into the image, without MSAA (deferred
  // cameras need one sample, and interiors compare pixel for pixel).
  fw::EntityWorldMut spawn_camera(const fw::Transform& transform, float fov_y = 0.8f) {
    fw::Camera camera;
    camera.target = fw::render_target::Image{target_, 1.0f};
    camera.clear_color = fw::ClearColorConfig{fw::ClearColorConfig::Kind::Custom, fw::Color::linear_rgba(0, 0, 0, 1)};
    return app.world().spawn(
        fw::Camera3d{}, std::move(camera), fw::Hdr{},
        fw::Projection{.value = projection(fov_y)},
        fw::Exposure{}, render::Tonemapping::None, render::DebandDither::Disabled, render::Msaa::Off,
        fw::ClusterConfig{}, transform);
  }
  // The clip-from-world matrix of a camera spawn_camera made at `transform`.
  fw::PerspectiveProjection projection(float fov_y) const {
    return {.fov = fov_y, .aspect_ratio = float(width_) / float(height_), .near = 0.1f, .far = 100.0f};
  }
  fw::Mat4 clip_from_world(const fw::Transform& transform, float fov_y = 0.8f) const {
    return projection(fov_y).clip_from_view() * transform.to_matrix().inverse();
  }
  fw::EntityWorldMut spawn_sun(fw::DirectionalLight light, const fw::Transform& transform) {
    return app.world().spawn(light, transform);
  }
  fw::EntityWorldMut spawn_mesh(fw::Mesh mesh, StandardMaterial material, const fw::Transform& transform) {
    return app.world().spawn(fw::Mesh3d{meshes().add(std::move(mesh))},
                             MeshMaterial3d<StandardMaterial>{materials().add(std::move(material))}, transform);
  }

  // Runs `frames` frames, then reads the target back (a few more frames
  // until it arrives); the texels row by row, `width` × `height`. Empty when
  // nothing draws or the read-back never came.
  std::vector<render_passes::testing::HalfTexel> draw(std::uint32_t frames) {
    start();
    for (std::uint32_t i = 0; i < frames; ++i) app.update();
    app.world().resource_mut<LitAppReadback>().write().data.reset();
    app.world().resource_mut<LitAppReadback>().write().request = target_;
    for (int i = 0; i < 8 && !app.world().resource<LitAppReadback>().data; ++i) app.update();
    std::vector<render_passes::testing::HalfTexel> out;
    const auto& data = app.world().resource<LitAppReadback>().data;
    if (!data || !drawing()) return out;
    const std::size_t pitch = (std::size_t{width_} * 8 + 255) / 256 * 256;
    out.reserve(std::size_t{width_} * height_);
    for (std::uint32_t y = 0; y < height_; ++y) {
      std::vector<std::byte> row(data->begin() + std::ptrdiff_t(y * pitch),
                                 data->begin() + std::ptrdiff_t(y * pitch + std::size_t{width_} * 8));
      for (const auto& t : render_passes::testing::from_half_bytes(row)) out.push_back(t);
    }
    return out;
  }

  // Runs `frames` frames and one more that reads the camera's prepass
  // textures back. Empty records when nothing draws.
  LitAppViewTextures draw_view_textures(std::uint32_t frames) {
    start();
    for (std::uint32_t i = 0; i < frames; ++i) app.update();
    fw::World& render_world = app.sub_app(fw::label<fw::RenderApp>()).world();
    LitAppViewTextures request;
    request.requested = true;
    render_world.insert_resource(std::move(request));
    app.update();
    LitAppViewTextures out = std::move(render_world.resource_mut<LitAppViewTextures>().write());
    render_world.insert_resource(LitAppViewTextures{});
    if (!drawing()) return {};
    return out;
  }

  // Finishes the plugins (the first draw does it); plugins a test adds go
  // before it.
  void start() {
    if (started_) return;
    started_ = true;
    if (app.plugins_state() != fw::PluginsState::Ready) fw::fatal("the lit test app's plugins are not ready after build");
    app.finish();
    app.cleanup();
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  fw::App app;

private:
  static void read_view_textures(fw::ResMut<LitAppViewTextures> out, fw::Res<render::RenderDevice> device,
                                 fw::Query<const render_passes::ViewPrepassTextures&> views) {
    if (!out->requested) return;
    LitAppViewTextures& o = out.write();
    o.requested = false;
    gpu_core::Core& core = device->device.inner()->core();
    auto read = [&core](const render::CachedTexture& t) { return core.debug_read_texture(t.texture.object.id()); };
    for (const render_passes::ViewPrepassTextures& t : views) {
      if (t.depth) o.depth = read(t.depth->texture);
      if (t.normal) o.normal = read(t.normal->texture());
      if (t.motion_vectors) o.motion_vectors = read(t.motion_vectors->texture());
      if (t.deferred) o.deferred = read(t.deferred->texture());
    }
  }

  std::uint32_t width_, height_;
  fw::Handle<fw::Image> target_;
  bool started_ = false;
};

}  // namespace kelvo::lit_renderer::testing
