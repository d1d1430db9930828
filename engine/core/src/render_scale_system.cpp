#include <cmath>
#include <functional>

#include "fw/scene.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/engine_plugin.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/render/view/tonemapping.hpp"

namespace kelvo::engine {
namespace {

namespace attr = fw::mesh_attributes;

// A 2 × 2 plane facing +Y.
fw::Mesh present_quad() {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::all());
  mesh.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(
                                            {{-1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, 1.0f}}));
  mesh.insert_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(4, {0.0f, 1.0f, 0.0f})));
  mesh.insert_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2({{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}));
  mesh.insert_indices(fw::Indices::u32({0, 3, 1, 1, 3, 2}));
  return mesh;
}

std::uint64_t id_of(const fw::UntypedAssetId& id) { return std::hash<fw::UntypedAssetId>{}(id); }

class EcsSurfaceHost final : public SurfaceHost {
public:
  EcsSurfaceHost(fw::Commands& commands, SurfaceObjects& objects, fw::Assets<fw::Image>* images,
                 fw::Assets<lit_renderer::StandardMaterial>* materials, fw::Assets<fw::Mesh>* meshes,
                 std::function<fw::Camera*(fw::Entity)> camera)
      : commands_(commands), objects_(objects), images_(images), materials_(materials), meshes_(meshes),
        camera_(std::move(camera)) {}

  std::uint64_t create_image(SurfaceSize size) override {
    if (!images_) return 0;
    fw::Image image = fw::Image::new_target_texture(size.first, size.second, fw::TextureFormat::Rgba8Unorm);
    // The camera writes through an sRGB view of the linear texture; the
    // device refuses a view format the texture was not created to allow.
    image.texture_descriptor.view_formats = {fw::TextureFormat::Rgba8UnormSrgb};
    image.texture_view_descriptor = fw::TextureViewDescriptor{};
    image.texture_view_descriptor->format = fw::TextureFormat::Rgba8UnormSrgb;
    fw::Handle<fw::Image> handle = images_->add(std::move(image));
    const std::uint64_t id = id_of(handle.untyped_id());
    objects_.images[id] = handle;
    return id;
  }
  void remove_image(std::uint64_t image) override {
    if (auto it = objects_.images.find(image); it != objects_.images.end()) {
      if (images_) images_->remove(it->second.id());
      objects_.images.erase(it);
    }
  }
  std::optional<SurfaceSize> image_size(std::uint64_t image) const override {
    auto it = objects_.images.find(image);
    if (it == objects_.images.end() || !images_) return std::nullopt;
    const fw::Image* i = images_->get(it->second);
    if (!i) return std::nullopt;
    return SurfaceSize{i->width(), i->height()};
  }
  std::uint64_t create_material(std::uint64_t image) override {
    if (!materials_) return 0;
    lit_renderer::StandardMaterial m;
    m.unlit = true;
    m.double_sided = false;
    // The present camera has no deferred prepass, and a deferred material
    // never draws in the forward pass: a quad that followed the renderer's
    // default went missing once the default turned deferred (the game turns
    // it so for screen-space reflections and keeps it), and the frame was
    // the present camera's flat clear colour.
    m.opaque_render_method = lit_renderer::OpaqueRendererMethod::Forward;
    if (auto it = objects_.images.find(image); it != objects_.images.end()) m.base_color_texture = it->second;
    fw::Handle<lit_renderer::StandardMaterial> handle = materials_->add(std::move(m));
    const std::uint64_t id = id_of(handle.untyped_id());
    objects_.materials[id] = handle;
    return id;
  }
  void set_material_image(std::uint64_t material, std::uint64_t image) override {
    auto m = objects_.materials.find(material);
    auto i = objects_.images.find(image);
    if (m == objects_.materials.end() || i == objects_.images.end() || !materials_) return;
    if (auto* mat = materials_->get_mut(m->second)) mat->base_color_texture = i->second;
  }
  void remove_material(std::uint64_t material) override {
    if (auto it = objects_.materials.find(material); it != objects_.materials.end()) {
      if (materials_) materials_->remove(it->second.id());
      objects_.materials.erase(it);
    }
  }
  bool camera_touched = false;
  void set_camera_target(fw::Entity entity, SurfaceTarget target) override {
    fw::Camera* camera = camera_(entity);
    if (!camera) return;  // despawned: nothing to give back
    if (target.kind == SurfaceTarget::Kind::Image) {
      if (auto it = objects_.images.find(target.id); it != objects_.images.end())
        camera->target = fw::render_target::Image{it->second, 1.0f};
    } else {
      // Only a camera on the primary window is ever taken over.
      camera->target = fw::render_target::Window{fw::WindowRef::primary()};
    }
  }
  fw::Entity spawn_quad(std::uint64_t material, float aspect) override {
    if (!objects_.quad_mesh && meshes_) objects_.quad_mesh = meshes_->add(present_quad());
    fw::Transform t;
    t.rotation = fw::Quat{0.7071068f, 0.0f, 0.0f, 0.7071068f};
    t.scale = {aspect, 1.0f, 1.0f};
    fw::EntityCommands e = commands_.spawn(t, fw::NotShadowCaster{}, fw::NotShadowReceiver{},
                                           fw::RenderLayers::layer(PRESENT_LAYER));
    if (objects_.quad_mesh) e.insert(fw::Mesh3d{*objects_.quad_mesh});
    if (auto it = objects_.materials.find(material); it != objects_.materials.end())
      e.insert(lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{it->second});
    return e.id();
  }
  fw::Entity spawn_present_camera() override {
    fw::Camera camera;
    camera.order = 1;  // after the managed camera has drawn its image
    // A lit 3D view needs its light clusters like any other camera: without
    // them the view gets no mesh view bind group and the quad never draws.
    // The image is already tonemapped and graded by the managed camera; a
    // 3D camera tonemaps by default, and a second curve over the finished
    // picture crushes its darks (the lit ground came out almost black).
    return commands_
        .spawn(fw::Camera3d{}, camera, fw::ClusterConfig{}, render::Tonemapping::None, fw::Projection{.value = fw::OrthographicProjection{}},
               fw::Transform::from_xyz(0.0f, 0.0f, 2.0f).looking_at({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}),
               fw::RenderLayers::layer(PRESENT_LAYER))
        .id();
  }
  void set_quad_scale(fw::Entity quad, float aspect) override {
    fw::Transform t;
    t.rotation = fw::Quat{0.7071068f, 0.0f, 0.0f, 0.7071068f};
    t.scale = {aspect, 1.0f, 1.0f};
    commands_.entity(quad).insert(t);
  }
  void despawn(fw::Entity entity) override { commands_.entity(entity).despawn(); }

private:
  fw::Commands& commands_;
  SurfaceObjects& objects_;
  fw::Assets<fw::Image>* images_;
  fw::Assets<lit_renderer::StandardMaterial>* materials_;
  fw::Assets<fw::Mesh>* meshes_;
  std::function<fw::Camera*(fw::Entity)> camera_;
};

}  // namespace

void update_render_scale_surface(
    fw::Commands commands, fw::Res<DynamicQualityController> controller, fw::ResMut<AppliedQuality> applied,
    fw::ResMut<QualitySurface> surface, fw::Option<fw::Res<RenderPixelBudget>> budget,
    fw::Query<const fw::Window&, fw::With<fw::PrimaryWindow>> windows,
    fw::Query<std::tuple<fw::Entity, fw::Mut<fw::Camera>, fw::Option<const CameraAntiAliasing&>,
                         fw::Has<DrovanCameraQuality>>,
              fw::With<fw::Camera3d>> cameras,
    fw::Option<fw::ResMut<fw::Assets<fw::Image>>> images,
    fw::Option<fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>>> materials,
    fw::Option<fw::ResMut<fw::Assets<fw::Mesh>>> meshes, fw::Local<SurfaceObjects> objects) {
  std::optional<SurfaceWindowView> window;
  if (auto w = windows.single())
    window = SurfaceWindowView{w->get().resolution.physical_width(), w->get().resolution.physical_height()};
  std::optional<SurfaceCameraView> camera;
  // Only the first marked camera counts.
  for (auto [entity, cam, aa, marked] : cameras) {
    if (!marked) continue;
    const fw::Camera& c = *cam;
    SurfaceTarget target{SurfaceTarget::Kind::Other, 0};
    if (const auto* win = std::get_if<fw::render_target::Window>(&c.target); win && !win->window.entity) {
      target = {SurfaceTarget::Kind::PrimaryWindow, 0};
    } else if (const auto* img = std::get_if<fw::render_target::Image>(&c.target)) {
      target = {SurfaceTarget::Kind::Image, id_of(img->handle.untyped_id())};
    }
    camera = SurfaceCameraView{.entity = entity,
                               .active = c.is_active,
                               .custom_viewport = c.viewport.has_value(),
                               .target = target,
                               .anti_aliasing = aa ? std::optional<CameraAntiAliasing>(*aa) : std::nullopt};
    break;
  }
  EcsSurfaceHost host(commands, *objects, images ? &(*images).write() : nullptr,
                      materials ? &(*materials).write() : nullptr, meshes ? &(*meshes).write() : nullptr,
                      [&](fw::Entity e) -> fw::Camera* {
                        auto item = cameras.get_mut(e);
                        if (!item) return nullptr;
                        return &std::get<1>(*item).write();
                      });
  update_render_scale_surface_step(*controller, budget ? &**budget : nullptr, window, camera,
                                   surface.bypass_change_detection(), applied.bypass_change_detection(), host);
  surface.set_changed();
  applied.set_changed();
}

}  // namespace kelvo::engine
