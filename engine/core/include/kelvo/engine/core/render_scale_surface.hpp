#pragma once
// Renders the one camera marked DrovanCameraQuality at the applied render
// scale: into an offscreen image of the scaled size, shown over the window by
// an engine-owned present camera on a flat quad. When no scaling is needed the
// camera renders straight into the window again and the offscreen objects go.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "fw/ecs/entity.hpp"
#include "kelvo/engine/core/applied_quality.hpp"
#include "kelvo/engine/core/camera_anti_aliasing.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace kelvo::engine {

// Marker on the camera whose resolution follows the quality settings.
struct DrovanCameraQuality {};

// The most pixels the offscreen image of each profile may have (Eco..Ultra).
struct RenderPixelBudget {
  std::array<std::uint32_t, 4> pixels{600000, 1100000, 2560000, 8294400};
};

// Base scale per applied profile, used with the pixel budget.
inline constexpr std::array<double, 4> PIXEL_BUDGET_BASE_SCALE{0.7, 0.85, 1.0, 1.0};

using SurfaceSize = std::pair<std::uint32_t, std::uint32_t>;

// The rendered size for a window of w × h at scale `s` of `profile`.
SurfaceSize render_scale_target_size(std::uint32_t w, std::uint32_t h, float s, QualityProfile profile,
                                     const RenderPixelBudget* budget);

// Where a camera renders. Opaque ids are the host's (window entity bits,
// image handle ids, anything else).
struct SurfaceTarget {
  enum class Kind : std::uint8_t { PrimaryWindow, Image, Other };
  Kind kind = Kind::PrimaryWindow;
  std::uint64_t id = 0;
  bool operator==(const SurfaceTarget&) const = default;
};

struct QualitySurface {
  std::optional<std::uint64_t> image;
  std::optional<std::uint64_t> material;
  std::optional<SurfaceTarget> saved_target;
  std::optional<fw::Entity> camera;
  std::optional<fw::Entity> present_camera;
  std::optional<fw::Entity> quad;
  SurfaceSize size{0, 0};  // 0 × 0: none
};

// The world operations the surface needs; the ECS system implements them
// with the asset stores and the command queue.
class SurfaceHost {
public:
  virtual ~SurfaceHost() = default;
  virtual std::uint64_t create_image(SurfaceSize size) = 0;  // Rgba8Unorm with an sRGB view, render target
  virtual void remove_image(std::uint64_t image) = 0;
  virtual std::optional<SurfaceSize> image_size(std::uint64_t image) const = 0;
  virtual std::uint64_t create_material(std::uint64_t image) = 0;  // unlit, white, not double-sided
  virtual void set_material_image(std::uint64_t material, std::uint64_t image) = 0;
  virtual void remove_material(std::uint64_t material) = 0;
  virtual void set_camera_target(fw::Entity camera, SurfaceTarget target) = 0;
  virtual fw::Entity spawn_quad(std::uint64_t material, float aspect) = 0;  // render layer 31
  virtual fw::Entity spawn_present_camera() = 0;                            // render layer 31
  virtual void set_quad_scale(fw::Entity quad, float aspect) = 0;
  virtual void despawn(fw::Entity entity) = 0;
};

struct SurfaceCameraView {
  fw::Entity entity;
  bool active = true;
  bool custom_viewport = false;
  SurfaceTarget target;
  std::optional<CameraAntiAliasing> anti_aliasing;
};

struct SurfaceWindowView {
  std::uint32_t physical_width = 0;
  std::uint32_t physical_height = 0;
};

// One run of `update_render_scale_surface`. `camera` is the first marked 3D
// camera, if any; `window` the primary window, if any.
void update_render_scale_surface_step(const DynamicQualityController& controller, const RenderPixelBudget* budget,
                                      const std::optional<SurfaceWindowView>& window,
                                      const std::optional<SurfaceCameraView>& camera, QualitySurface& surface,
                                      AppliedQuality& applied, SurfaceHost& host);

// Restores the managed camera's own target, then removes the offscreen objects.
void tear_down_surface(QualitySurface& surface, SurfaceHost& host);

}  // namespace kelvo::engine
