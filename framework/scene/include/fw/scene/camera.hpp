#pragma once
// Camera data. The camera update (target size, projection update, computed
// values) belongs to the render core; this layer holds the records and keeps
// frusta and visibility (VisibilitySystems).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "fw/asset/handle.hpp"
#include "fw/color/color.hpp"
#include "fw/ecs/component.hpp"
#include "fw/gpu_types/blend_state.hpp"
#include "fw/gpu_types/descriptors.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/math/mat4.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/projection.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"
#include "fw/window/window.hpp"

namespace fw {

// Part of the target a camera draws to, in physical pixels.
struct Viewport {
  UVec2 physical_position{0, 0};
  UVec2 physical_size{1, 1};
  float depth_min = 0.0f, depth_max = 1.0f;
  friend bool operator==(const Viewport&, const Viewport&) = default;
};

struct ManualTextureViewHandle {
  std::uint32_t value = 0;
  friend constexpr bool operator==(ManualTextureViewHandle, ManualTextureViewHandle) = default;
};

// Where a camera draws: a window, an image asset (drawn at its size times
// `scale_factor` logical units), a manual texture view registered by handle,
// or nowhere with a stand-in size (headless tests).
namespace render_target {
struct Window {
  WindowRef window;
};
struct Image {
  Handle<fw::Image> handle;
  float scale_factor = 1.0f;
};
struct TextureView {
  ManualTextureViewHandle handle;
};
struct None {
  UVec2 size{1, 1};
};
}  // namespace render_target
using RenderTarget =
    std::variant<render_target::Window, render_target::Image, render_target::TextureView, render_target::None>;

// A render target with its window reference resolved to the window entity.
// Ordered window < image < texture view < none; windows by entity, images
// by asset id then scale factor (NaN equal to NaN, after every number),
// texture views by handle, sizes by width then height.
struct NormalizedRenderTarget {
  struct Window {
    Entity window;
  };
  using Image = render_target::Image;
  using TextureView = render_target::TextureView;
  struct None {
    std::uint32_t width = 1, height = 1;
  };
  std::variant<Window, Image, TextureView, None> value;

  static NormalizedRenderTarget window(Entity e) { return {Window{e}}; }
  const Entity* window_entity() const noexcept {
    const Window* w = std::get_if<Window>(&value);
    return w ? &w->window : nullptr;
  }

  friend bool operator==(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b) noexcept {
    return compare(a, b) == 0;
  }
  friend bool operator<(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b) noexcept {
    return compare(a, b) < 0;
  }
  // -1, 0 or 1.
  static int compare(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b) noexcept;
};
struct NormalizedRenderTargetHash {
  std::size_t operator()(const NormalizedRenderTarget& t) const noexcept;
};
void fw_debug(std::string& out, const NormalizedRenderTarget& t);

// The camera's target with a primary-window reference resolved to `primary`;
// none when it names the primary window and there is none.
std::optional<NormalizedRenderTarget> normalize_render_target(const RenderTarget& target,
                                                              std::optional<Entity> primary);

// The system set of the camera update (target sizes, viewports,
// projections); it runs before VisibilitySystems::UpdateFrusta in PostUpdate.
enum class CameraUpdateSystems { Update };

struct ClearColorConfig {
  enum class Kind : std::uint8_t { Default, Custom, None } kind = Kind::Default;
  Color color;  // Custom only
};

// How the camera's output joins the target: written with blending, or not
// at all (an intermediate camera whose result another one reads).
struct CameraOutputMode {
  enum class Kind : std::uint8_t { Write, Skip } kind = Kind::Write;
  // Write only: how the output joins what earlier cameras left in the
  // target; none lets the renderer choose (overwrite for the first camera on
  // a target, alpha blending for later ones).
  std::optional<BlendState> blend_state;
  std::optional<ClearColorConfig> clear_color;  // Write only; none: keep
};

enum class MsaaWriteback : std::uint8_t { Off, Auto, Always };

// A piece of a larger virtual view (tiled and multi-monitor rendering).
struct SubCameraView {
  UVec2 full_size{1, 1};
  UVec2 offset{0, 0};
  UVec2 size{1, 1};
  friend bool operator==(const SubCameraView&, const SubCameraView&) = default;
};

struct RenderTargetInfo {
  UVec2 physical_size{1, 1};
  float scale_factor = 1.0f;
};

struct Camera {
  bool is_active = true;
  // Cameras draw in ascending order; ties are reported by the render core.
  std::int32_t order = 0;
  std::optional<Viewport> viewport;
  RenderTarget target = render_target::Window{WindowRef::primary()};
  CameraOutputMode output_mode{};
  MsaaWriteback msaa_writeback = MsaaWriteback::Auto;
  ClearColorConfig clear_color{};
  bool invert_culling = false;
  std::optional<SubCameraView> sub_camera_view;

  // Computed by the camera update (render core).
  struct Computed {
    std::optional<RenderTargetInfo> target_info;
    std::optional<UVec2> old_viewport_size;
    std::optional<SubCameraView> old_sub_camera_view;
    Mat4 clip_from_view = Mat4::IDENTITY;
  } computed{};

  using Required = Require<Transform, Visibility, Frustum, VisibleEntities, Projection>;
};

struct Camera2d {};

enum class LoadOp : std::uint8_t { Load, Clear };

struct ScreenSpaceTransmissionQuality {
  enum class Level : std::uint8_t { Low, Medium, High, Ultra } level = Level::Medium;
};

struct Camera3d {
  // Clear value for the depth buffer (0 is the far plane with reversed depth).
  LoadOp depth_load_op = LoadOp::Clear;
  float depth_clear_value = 0.0f;
  TextureUsages depth_texture_usages = texture_usages::RENDER_ATTACHMENT;
  std::uint32_t screen_space_specular_transmission_steps = 1;
  ScreenSpaceTransmissionQuality screen_space_specular_transmission_quality{};
  using Required = Require<Camera>;
};

// Render with a high-dynamic-range intermediate target.
struct Hdr {};

struct Exposure {
  float ev100 = 9.7f;  // a sunny day
  static constexpr float EV100_SUNLIGHT = 15.0f;
  static constexpr float EV100_OVERCAST = 12.0f;
  static constexpr float EV100_INDOOR = 7.0f;
  static constexpr float EV100_BLENDER = 9.7f;
  // Multiplier applied to scene light: 1 / (1.2 * 2^ev100).
  float exposure() const noexcept;
};

enum class CompositingSpace : std::uint8_t { Linear, Srgb, Oklab };

struct CameraMainTextureUsages {
  TextureUsages usages = texture_usages::RENDER_ATTACHMENT | texture_usages::TEXTURE_BINDING;
};

// Renders the main pass at another resolution than the target.
struct MainPassResolutionOverride {
  UVec2 size{1, 1};
};

// The colour Default clears use (a resource).
struct ClearColor {
  Color color = Color::srgb_u8(43, 44, 47);
};

}  // namespace fw
