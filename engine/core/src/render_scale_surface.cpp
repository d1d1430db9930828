/*
 * Draws the managed camera into an offscreen image of a chosen size and shows that image through a
 * quad and a second camera. Each update works out the target size, then tears the surface down,
 * builds it or resizes it, and writes the outcome to AppliedQuality. QualitySurface keeps the ids
 * and the camera's saved target between updates.
 */
#include "kelvo/engine/core/render_scale_surface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo::engine {

namespace {

// Casting a NaN or out-of-range double to an integer is undefined, so those cases return before
// the cast. The result is at least 1: 0.4 truncates to 0 and is raised to 1.
std::uint32_t to_extent(double v) {
  if (std::isnan(v) || v <= 0.0) return 1;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(v), 1);
}

bool camera_usable(const SurfaceCameraView& c, const QualitySurface& surface) {
  if (!c.active || c.custom_viewport) return false;
  // A camera already taken over must still point at the surface's own image; once it is retargeted
  // elsewhere it no longer counts as usable. Any other camera must draw to the primary window.
  if (surface.camera && *surface.camera == c.entity) {
    return surface.image && c.target.kind == SurfaceTarget::Kind::Image && c.target.id == *surface.image;
  }
  return c.target.kind == SurfaceTarget::Kind::PrimaryWindow;
}

}  // namespace

SurfaceSize render_scale_target_size(std::uint32_t w, std::uint32_t h, float s, QualityProfile profile,
                                     const RenderPixelBudget* budget) {
  if (budget != nullptr && profile != QualityProfile::Auto) {
    const auto i = static_cast<std::size_t>(profile);
    const double pixels = std::max<std::uint32_t>(budget->pixels[i], 1);
    const double b = PIXEL_BUDGET_BASE_SCALE[i];
    // The uniform scale at which the window would hold exactly the budgeted pixels. For 1920 by
    // 1080 and 518400 pixels it is sqrt(0.25) = 0.5; with s and b both 1.0, f is 0.5 and the
    // result is 960 by 540.
    const double root = std::sqrt(pixels / (static_cast<double>(w) * static_cast<double>(h)));
    const double f = static_cast<double>(s) / b * std::min(root, b);  // NaN root stays NaN
    return {to_extent(std::floor(w * f)), to_extent(std::floor(h * f))};
  }
  const float f = std::clamp(s, 0.5f, 1.0f);
  return {to_extent(std::round(static_cast<float>(w) * f)), to_extent(std::round(static_cast<float>(h) * f))};
}

// Gives the camera its saved target back before the image is removed, so it is not left pointing
// at a removed image. On an empty surface it makes no host calls, so repeated calls are harmless.
void tear_down_surface(QualitySurface& surface, SurfaceHost& host) {
  if (surface.camera) {
    host.set_camera_target(*surface.camera, surface.saved_target.value_or(SurfaceTarget{}));
    surface.camera.reset();
    surface.saved_target.reset();
  }
  if (surface.present_camera) host.despawn(*surface.present_camera);
  if (surface.quad) host.despawn(*surface.quad);
  surface.present_camera.reset();
  surface.quad.reset();
  if (surface.image) host.remove_image(*surface.image);
  if (surface.material) host.remove_material(*surface.material);
  surface.image.reset();
  surface.material.reset();
  surface.size = {0, 0};
}

void update_render_scale_surface_step(const DynamicQualityController& controller, const RenderPixelBudget* budget,
                                      const std::optional<SurfaceWindowView>& window,
                                      const std::optional<SurfaceCameraView>& camera, QualitySurface& surface,
                                      AppliedQuality& applied, SurfaceHost& host) {
  // A missing or zero-sized window leaves the surface and the applied values as they were, and
  // keeps zero out of the divisions below.
  if (!window || window->physical_width == 0 || window->physical_height == 0) return;
  const std::uint32_t w = window->physical_width;
  const std::uint32_t h = window->physical_height;
  const bool usable = camera && camera_usable(*camera, surface);
  const SurfaceSize target =
      render_scale_target_size(w, h, controller.applied().render_scale, controller.applied().profile, budget);

  if (!usable || target == SurfaceSize{w, h}) {
    tear_down_surface(surface, host);
    if (usable) {
      applied.render_scale = 1.0f;
      applied.render_target_size = SurfaceSize{w, h};
      applied.anti_aliasing = camera->anti_aliasing;
    } else {
      applied.render_scale.reset();
      applied.render_target_size.reset();
      applied.anti_aliasing.reset();
    }
    return;
  }

  // When another camera is picked, the old one is released first; that clears surface.camera, so
  // the next block records the new one.
  if (surface.camera && *surface.camera != camera->entity) tear_down_surface(surface, host);
  if (!surface.camera) {
    surface.saved_target = camera->target;
    surface.camera = camera->entity;
    surface.size = {0, 0};
  }

  const float aspect = static_cast<float>(w) / static_cast<float>(h);
  if (!surface.image) {
    const std::uint64_t image = host.create_image(target);
    host.set_camera_target(camera->entity, SurfaceTarget{SurfaceTarget::Kind::Image, image});
    const std::uint64_t material = host.create_material(image);
    surface.image = image;
    surface.material = material;
    surface.quad = host.spawn_quad(material, aspect);
    surface.present_camera = host.spawn_present_camera();
  } else if (surface.size != target) {
    // The camera is moved to the new image before the old one is removed. The material and quad
    // keep their ids and are updated in place.
    const std::uint64_t image = host.create_image(target);
    host.set_camera_target(camera->entity, SurfaceTarget{SurfaceTarget::Kind::Image, image});
    host.remove_image(*surface.image);
    surface.image = image;
    if (surface.material) host.set_material_image(*surface.material, image);
    if (surface.quad) host.set_quad_scale(*surface.quad, aspect);
  }
  surface.size = target;

  // Reports the size the host really holds, not the one requested. An image 1440 wide in a window
  // 1920 wide gives a scale of 0.75.
  if (const auto size = host.image_size(*surface.image)) {
    applied.render_target_size = *size;
    applied.render_scale = static_cast<float>(size->first) / static_cast<float>(w);
  } else {
    applied.render_target_size.reset();
    applied.render_scale.reset();
  }
  applied.anti_aliasing = camera->anti_aliasing;
}

}  // namespace kelvo::engine
