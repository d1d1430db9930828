#pragma once
// Cameras: the main-world camera update (target sizes, viewports,
// projections), extraction into the render world (ExtractedCamera,
// ExtractedView, visible entities, main-pass formats), the drawing order
// (SortedCameras) and CameraPlugin, which schedules them.
//
// Threads: camera_system runs in the main world's PostUpdate; extraction in
// the extract step (main world read only); sorting on the render thread.

#include <optional>
#include <string>
#include <unordered_map>

#include "fw/app/app.hpp"
#include "fw/asset/asset_event.hpp"
#include "fw/asset/assets.hpp"
#include "fw/core/expected.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/messages.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "fw/window/window_events.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/texture_plugin.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"
#include "kelvo/render/view/window_records.hpp"

namespace kelvo::render {

// A camera target that cannot be found. The message names what is missing.
struct MissingRenderTargetError {
  enum class Kind : std::uint8_t { Window, Image, TextureView } kind = Kind::Window;
  fw::Entity window;
  fw::AssetId<fw::Image> image;
  std::uint32_t texture_view = 0;
  std::string message() const;
};

// The size and scale factor of a target: the window's, the image's (at the
// target's scale factor), the manual view's (scale 1), or the stored size.
// `window_of` answers the window component of an entity, null when it has
// none; `images` may be null (no image store).
fw::Expected<fw::RenderTargetInfo, MissingRenderTargetError> get_render_target_info(
    const fw::NormalizedRenderTarget& target, const std::function<const fw::Window*(fw::Entity)>& window_of,
    const fw::Assets<fw::Image>* images, const ManualTextureViews& views);

// Per-axis clamp of a viewport into a target of `size`: a viewport reaching
// past the edge is cut at it; one starting at or past it becomes the last
// pixel (0 wide at position 0 for an empty target).
void clamp_viewport(fw::Viewport& viewport, fw::UVec2 size) noexcept;

// Main world: brings every camera's target information, viewport and
// projection up to date when its target changed size or scale, it was
// added, its projection, viewport size or sub-view changed. A camera whose
// target is missing is skipped (keeping what it had); the rest are still
// updated, and the first such error is returned.
fw::SystemResult camera_system(fw::World& world);

// Render-world resource: the main-pass texture format of each extracted
// camera (render-world entity), refilled every extraction.
struct CameraMainPassTextureFormats {
  std::unordered_map<fw::Entity, gpu_core::TextureFormat> formats;
};

// Render-world resource of the GPU preprocessing code; its mode (0 none, 1
// preprocessing, 2 with culling) decides NoIndirectDrawing. Read as 0 while
// it is absent.
struct GpuPreprocessingSupport {
  std::uint8_t max_supported_mode = 0;
  // Decided from the world's RenderDevice and RenderAdapter (gpu_preprocessing.hpp).
  static GpuPreprocessingSupport from_world(fw::World& render);
};

// The format a target is written in: a window's swap-chain view format, an
// image's view format (else its texture format), a manual view's format;
// none for a sized empty target and for anything not found.
std::optional<gpu_core::TextureFormat> target_texture_format(const fw::World& render,
                                                             const fw::NormalizedRenderTarget& target);
// HDR: Rgba16Float; an Srgb compositing space: Rgba8Unorm; else the target's
// format (a window's Bgra8UnormSrgb read as Rgba8UnormSrgb), else
// Rgba8UnormSrgb.
gpu_core::TextureFormat main_pass_texture_format(bool hdr, std::optional<fw::CompositingSpace> space,
                                                 const std::optional<fw::NormalizedRenderTarget>& target,
                                                 std::optional<gpu_core::TextureFormat> target_format);
// 2^-ev100 / 1.2; 0.001001908 (ev100 9.7) without an exposure component.
float camera_exposure(const fw::Exposure* exposure) noexcept;

// Extract step (render world; the main world through MainWorld).
void extract_cameras(fw::World& render);

// Render world, CreateViews: SortedCameras by (order, target), stable;
// numbers each target's cameras in that order and warns once per run about
// equal keys.
void sort_cameras(fw::World& render);

// Render-world per-frame counts the game reports at exit.
struct CameraFrameCounts {
  std::size_t extracted = 0;
  std::size_t sorted = 0;
};

struct CameraPlugin : fw::Plugin {
  void build(fw::App& app) override;
};
FW_TYPE_PATH(CameraPlugin, "volmar_render::camera::CameraPlugin")

}  // namespace kelvo::render
