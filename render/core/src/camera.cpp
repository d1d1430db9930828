/*
 * Keeps each camera's computed size and projection matrix current in the main world, copies
 * drawable cameras into the render world and puts them in drawing order. camera_system writes
 * Camera::computed, which extract_cameras reads, so a camera whose target size has never been
 * resolved is not extracted. sort_cameras then works on the ExtractedCamera records and writes
 * each one's index_on_target back. Queries, message cursors and working lists live in resources
 * between runs, since these functions take a whole World instead of system parameters.
 * CameraPlugin::build registers the components and schedules all three.
 */
#include "kelvo/render/core/camera.hpp"

#include <algorithm>
#include <numeric>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>
#include <vector>

#include "fw/app/main_schedule.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/observer.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/render/core/kept_query.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/view/color_grading.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_settings_plugin.hpp"

namespace kelvo::render {

namespace {

constexpr const char* TARGET = "volmar_render::camera";
constexpr float DEFAULT_EXPOSURE = 0.001001908f;

using PrimaryWindowQuery = KeptQuery<fw::Entity, fw::With<fw::PrimaryWindow>>;

// What camera_system keeps between runs (a main-world resource).
struct CameraSystemState {
  PrimaryWindowQuery primary_window;
  KeptQuery<std::tuple<fw::Mut<fw::Camera>, fw::Mut<fw::Projection>>> cameras;
  // Each cursor remembers how far it has read its message queue, so a run handles only what
  // arrived since the previous one.
  fw::MessageCursor<fw::WindowCreated> created;
  fw::MessageCursor<fw::WindowResized> resized;
  fw::MessageCursor<fw::WindowScaleFactorChanged> scaled;
  fw::MessageCursor<fw::AssetEvent<fw::Image>> images;
  // The tick against which is_added and is_changed are judged in camera_system, which builds its
  // query by hand and so has to keep this itself.
  fw::Tick last_run{0};
};

// Passes each unread message of type T to f and moves the cursor on. A world without a Messages<T>
// resource counts as having no messages.
template <class T, class F>
void read_messages(fw::World& world, fw::MessageCursor<T>& cursor, F&& f) {
  if (const auto* m = world.get_resource<fw::Messages<T>>())
    for (const T& message : cursor.read(*m)) f(message);
}

// Takes the first match in query order if several windows carry the marker, and gives none if
// there is no primary window.
std::optional<fw::Entity> primary_window(fw::World& world, PrimaryWindowQuery& kept) {
  for (fw::Entity e : kept.all(world)) return e;
  return std::nullopt;
}

// What the camera extraction keeps between frames (a render-world resource):
// its queries of the main world.
struct CameraExtractState {
  PrimaryWindowQuery primary_window;
  // Requires the link to a render-world twin, so a camera that has not been given one yet is not
  // extracted.
  KeptQuery<std::tuple<fw::Entity, const fw::SubEntity&>, fw::With<fw::Camera>> cameras;
};

// What sort_cameras keeps between frames (a render-world resource): its
// query and the storage of its working lists, emptied on every run.
struct SortCamerasState {
  KeptQuery<std::tuple<fw::Entity, const ExtractedCamera&>> cameras;
  std::vector<SortedCamera> found;
  // Positions into `found`; sort_cameras sorts these instead of the records.
  std::vector<std::size_t> order;
  // Cameras numbered so far per target; a frame has a handful of targets.
  std::vector<std::pair<fw::NormalizedRenderTarget, std::size_t>> on_target;
};

// Truncation towards zero, negatives to 0, beyond the range to the largest.
std::uint32_t to_u32_saturating(float v) noexcept {
  // Written as a negated comparison so that NaN, for which every comparison is false, also gives
  // 0.
  if (!(v > 0.0f)) return 0;
  // The bound is 2^32, because 2^32 - 1 has no exact float. Converting a float at or above it to
  // uint32 would be undefined behaviour.
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Only the field that belongs to `kind` is read, so the code that makes the error needs to fill in
// just that one.
std::string MissingRenderTargetError::message() const {
  switch (kind) {
    case Kind::Window:
      return "RenderTarget::Window missing (" + fw::to_string(window) +
             "): Make sure the provided entity has a Window component.";
    case Kind::Image: {
      std::string id;
      fw_display(id, image);
      return "RenderTarget::Image missing (" + id +
             "): Make sure the Image's usages include RenderAssetUsages::MAIN_WORLD.";
    }
    case Kind::TextureView:
      return "RenderTarget::TextureView missing (" + std::to_string(texture_view) +
             "): make sure the texture view handle was not removed.";
  }
  return {};
}

// Finds the physical size and scale factor of a resolved target. A window brings its own scale
// factor, an image takes the one stored in the target, and manual views and None targets use 1. An
// empty window_of or a null `images` is reported as a missing target; a None target cannot fail,
// as it carries its own size.
fw::Expected<fw::RenderTargetInfo, MissingRenderTargetError> get_render_target_info(
    const fw::NormalizedRenderTarget& target, const std::function<const fw::Window*(fw::Entity)>& window_of,
    const fw::Assets<fw::Image>* images, const ManualTextureViews& views) {
  using T = fw::NormalizedRenderTarget;
  if (const auto* w = std::get_if<T::Window>(&target.value)) {
    const fw::Window* window = window_of ? window_of(w->window) : nullptr;
    if (!window) return fw::unexpected(MissingRenderTargetError{MissingRenderTargetError::Kind::Window, w->window});
    return fw::RenderTargetInfo{{window->physical_width(), window->physical_height()}, window->scale_factor()};
  }
  if (const auto* i = std::get_if<T::Image>(&target.value)) {
    const fw::Image* image = images ? images->get(i->handle) : nullptr;
    if (!image) {
      MissingRenderTargetError e{MissingRenderTargetError::Kind::Image};
      e.image = i->handle.id();
      return fw::unexpected(std::move(e));
    }
    return fw::RenderTargetInfo{{image->width(), image->height()}, i->scale_factor};
  }
  if (const auto* v = std::get_if<T::TextureView>(&target.value)) {
    auto it = views.views.find(v->handle.value);
    if (it == views.views.end()) {
      MissingRenderTargetError e{MissingRenderTargetError::Kind::TextureView};
      e.texture_view = v->handle.value;
      return fw::unexpected(std::move(e));
    }
    return fw::RenderTargetInfo{it->second.size, 1.0f};
  }
  // The branches above have returned for the other kinds; std::get would throw if the variant held
  // anything else here.
  const auto& n = std::get<T::None>(target.value);
  return fw::RenderTargetInfo{{n.width, n.height}, 1.0f};
}

// Fits the viewport into a target of the given size, each axis on its own. On a 600-pixel axis,
// position 100 with extent 800 keeps its position and gets extent 500, while position 700 moves to
// 599 with extent 1. The extent becomes 0 only when the target is 0 pixels long or the extent
// already was 0.
void clamp_viewport(fw::Viewport& viewport, fw::UVec2 size) noexcept {
  auto axis = [](std::uint32_t& position, std::uint32_t& extent, std::uint32_t target) {
    // Summed in 64 bits because a 32-bit sum could wrap: position 4294967295 plus extent 2 would
    // give 1 and pass as fitting.
    if (std::uint64_t(position) + extent <= target) return;
    if (position >= target) {
      position = target == 0 ? 0 : target - 1;
      extent = target == 0 ? 0 : 1;
    } else {
      extent = target - position;
    }
  };
  axis(viewport.physical_position.x, viewport.physical_size.x, size.x);
  axis(viewport.physical_position.y, viewport.physical_size.y, size.y);
}

// Recomputes target info, viewport and projection matrix for the cameras whose target, projection,
// viewport size or sub view changed. It first gathers the changed windows and images from the
// messages, then tests each camera against them. A camera whose target is missing does not stop
// the rest; the first such error is returned at the end.
fw::SystemResult camera_system(fw::World& world) {
  if (!world.contains_resource<CameraSystemState>()) world.insert_resource(CameraSystemState{});
  CameraSystemState& state = world.resource_mut<CameraSystemState>().write();
  std::unordered_set<fw::Entity> changed_windows, scale_changed;
  read_messages(world, state.created, [&](const fw::WindowCreated& m) { changed_windows.insert(m.window); });
  read_messages(world, state.resized, [&](const fw::WindowResized& m) { changed_windows.insert(m.window); });
  read_messages(world, state.scaled, [&](const fw::WindowScaleFactorChanged& m) {
    // A scale change enters both sets: the first makes the camera update, the second lets its
    // viewport be rescaled.
    changed_windows.insert(m.window);
    scale_changed.insert(m.window);
  });
  std::vector<fw::AssetId<fw::Image>> changed_images;
  read_messages(world, state.images, [&](const fw::AssetEvent<fw::Image>& e) {
    // Other event kinds are ignored, so the removal of an image does not by itself make its
    // cameras update.
    if (e.kind == fw::AssetEventKind::Added || e.kind == fw::AssetEventKind::Modified) changed_images.push_back(e.id);
  });
  const std::optional<fw::Entity> primary = primary_window(world, state.primary_window);
  const fw::Assets<fw::Image>* images = world.get_resource<fw::Assets<fw::Image>>();
  // get_render_target_info takes the views by reference, so a world without the resource gets this
  // empty table, in which every lookup fails as a missing texture view.
  static const ManualTextureViews NO_VIEWS;
  const ManualTextureViews* views = world.get_resource<ManualTextureViews>();
  if (!views) views = &NO_VIEWS;
  auto window_of = [&world](fw::Entity e) { return world.get<fw::Window>(e); };

  const fw::Tick last_run = state.last_run;
  // Saved as last_run at the end, so the next run can tell later changes from those handled here.
  const fw::Tick this_run = world.increment_change_tick();
  std::optional<MissingRenderTargetError> first_error;
  fw::Query<std::tuple<fw::Mut<fw::Camera>, fw::Mut<fw::Projection>>> q(world, state.cameras.state(world), last_run,
                                                                         this_run);
  for (auto [camera, projection] : q) {
    const std::optional<fw::NormalizedRenderTarget> target = fw::normalize_render_target(camera->target, primary);
    // A target that cannot be resolved at all is passed over silently; only a resolved target that
    // cannot be found counts as an error.
    if (!target) continue;
    const fw::Camera::Computed& computed = camera->computed;
    const fw::Entity* window = target->window_entity();
    // Stays false for manual texture views and None targets, whose cameras therefore update only
    // through the other conditions below.
    bool target_changed = window && changed_windows.contains(*window);
    if (const auto* image = std::get_if<fw::NormalizedRenderTarget::Image>(&target->value))
      target_changed = std::find(changed_images.begin(), changed_images.end(), image->handle.id()) != changed_images.end();
    // The size in use now, compared below with the one saved at the last update. Giving a camera
    // on an 800x600 target a 400x300 viewport makes the two differ and triggers an update;
    // changing only the viewport's position does not.
    const std::optional<fw::UVec2> viewport_size =
        camera->viewport ? std::optional<fw::UVec2>(camera->viewport->physical_size)
                         : (computed.target_info ? std::optional<fw::UVec2>(computed.target_info->physical_size)
                                                 : std::nullopt);
    const bool update = target_changed || camera.is_added() || projection.is_changed() ||
                        viewport_size != computed.old_viewport_size ||
                        camera->sub_camera_view != computed.old_sub_camera_view;
    if (!update) continue;
    auto info = get_render_target_info(*target, window_of, images, *views);
    if (!info) {
      // This camera keeps what it had; the others are still brought up to
      // date. The first failure is reported.
      if (!first_error) first_error = info.error();
      continue;
    }
    // Write access is taken only after the update test and the target lookup have passed, so
    // cameras that need nothing are not marked changed.
    fw::Camera& c = camera.write();
    // Keeps the viewport's logical size when the window's scale factor changes: going from 1 to
    // 1.5 turns 400x300 at (100, 0) into 600x450 at (150, 0). This has to come before target_info
    // is overwritten, because the old scale factor is read from there.
    if (c.computed.target_info && window && scale_changed.contains(*window) && c.viewport) {
      const float ratio = info->scale_factor / c.computed.target_info->scale_factor;
      fw::Viewport& v = *c.viewport;
      v.physical_position = {to_u32_saturating(float(v.physical_position.x) * ratio),
                             to_u32_saturating(float(v.physical_position.y) * ratio)};
      v.physical_size = {to_u32_saturating(float(v.physical_size.x) * ratio),
                         to_u32_saturating(float(v.physical_size.y) * ratio)};
    }
    // Clamped after the rescaling, since the enlarged viewport may reach past the target's new
    // size.
    if (c.viewport) clamp_viewport(*c.viewport, info->physical_size);
    c.computed.target_info = *info;
    const fw::UVec2 physical = c.viewport ? c.viewport->physical_size : info->physical_size;
    // Projections work in logical pixels: 1600x900 physical pixels at scale factor 2 give 800x450.
    const float width = float(physical.x) / info->scale_factor;
    const float height = float(physical.y) / info->scale_factor;
    // A zero size, such as that of a minimised window, has no usable aspect ratio, so the old
    // matrix stays. The saved size is not renewed either, so the comparison above keeps failing
    // and the camera is tried again on each run until it has an area.
    if (width != 0.0f && height != 0.0f) {
      // Bypassed so that this system's own resizing does not count as a projection change, which
      // is one of the reasons for an update.
      fw::Projection& p = projection.bypass_change_detection();
      p.update(width, height);
      if (c.sub_camera_view) {
        const fw::SubCameraView& s = *c.sub_camera_view;
        c.computed.clip_from_view =
            p.clip_from_view_for_sub_view({float(s.full_size.x), float(s.full_size.y)},
                                          {float(s.offset.x), float(s.offset.y)}, {float(s.size.x), float(s.size.y)});
      } else {
        c.computed.clip_from_view = p.clip_from_view();
      }
      // Saved after clamping, so a viewport that was cut down here compares equal on the next run.
      c.computed.old_viewport_size = physical;
      c.computed.old_sub_camera_view = c.sub_camera_view;
    }
  }
  // Advances even when some camera failed; that camera is looked at again once one of the update
  // conditions holds anew.
  world.resource_mut<CameraSystemState>().write().last_run = this_run;
  if (first_error) return fw::unexpected(fw::SystemError{first_error->message()});
  return {};
}

// Looks the format up in render-world data, so it gives none while the window, image or view is
// not present there. Callers must treat none as "not known yet", not as an error.
std::optional<gpu_core::TextureFormat> target_texture_format(const fw::World& render,
                                                             const fw::NormalizedRenderTarget& target) {
  using T = fw::NormalizedRenderTarget;
  if (const auto* w = std::get_if<T::Window>(&target.value)) {
    const fw::SubEntityMap* links = render.get_resource<fw::SubEntityMap>();
    if (!links) return std::nullopt;
    // The target names the main-world window, while the extracted record sits on its render-world
    // twin; this map leads from one to the other.
    auto it = links->links.find(w->window);
    if (it == links->links.end()) return std::nullopt;
    const ExtractedWindow* window = render.get<ExtractedWindow>(it->second);
    return window ? window->swap_chain_view_format : std::nullopt;
  }
  if (const auto* i = std::get_if<T::Image>(&target.value)) {
    const auto* images = render.get_resource<RenderAssets<GpuImage>>();
    const GpuImage* image = images ? images->get(i->handle.id()) : nullptr;
    if (!image) return std::nullopt;
    // A format set explicitly for the view wins over the texture's own, because the view is what
    // gets drawn to.
    if (image->texture_view_descriptor && image->texture_view_descriptor->format)
      return *image->texture_view_descriptor->format;
    return image->texture_format;
  }
  if (const auto* v = std::get_if<T::TextureView>(&target.value)) {
    const auto* views = render.get_resource<ManualTextureViews>();
    if (!views) return std::nullopt;
    auto it = views->views.find(v->handle.value);
    return it == views->views.end() ? std::nullopt : std::optional(it->second.format);
  }
  return std::nullopt;
}

// Picks the main pass format by precedence: HDR first, then the sRGB compositing space, then the
// target's own format, and Rgba8UnormSrgb when nothing is known. An HDR camera thus gets
// Rgba16Float whatever its compositing space or target.
gpu_core::TextureFormat main_pass_texture_format(bool hdr, std::optional<fw::CompositingSpace> space,
                                                 const std::optional<fw::NormalizedRenderTarget>& target,
                                                 std::optional<gpu_core::TextureFormat> target_format) {
  if (hdr) return gpu_core::TextureFormat::Rgba16Float;
  if (space == fw::CompositingSpace::Srgb) return gpu_core::TextureFormat::Rgba8Unorm;
  if (target_format) {
    // The two formats differ only in channel order. The swap applies to windows alone; an image
    // target in Bgra8UnormSrgb keeps its format.
    if (target && target->window_entity() && *target_format == gpu_core::TextureFormat::Bgra8UnormSrgb)
      return gpu_core::TextureFormat::Rgba8UnormSrgb;
    return *target_format;
  }
  return gpu_core::TextureFormat::Rgba8UnormSrgb;
}

// Each step of 1 in ev100 halves the result: 0 gives about 0.833, 1 about 0.417. A camera without
// the component gets the default constant.
float camera_exposure(const fw::Exposure* exposure) noexcept {
  if (!exposure) return DEFAULT_EXPOSURE;
  return std::exp2(-exposure->ev100) / 1.2f;
}

namespace {

// Mirrors an optional component onto the view. The removal matters because views persist between
// frames: without it, a component taken off the camera would linger in the render world.
template <class T>
void copy_or_remove(fw::World& main, fw::World& render, fw::Entity camera, fw::Entity view) {
  if (const T* value = main.get<T>(camera)) {
    render.insert(view, T(*value));
  } else if (render.contains<T>(view)) {
    render.remove<T>(view);
  }
}

// Strips a view that must not be drawn while keeping its entity. Inactive cameras also lose their
// visible-entity lists; cameras with a zero-size target keep them.
void remove_view_components(fw::World& render, fw::Entity view, bool with_visible_entities) {
  render.remove<ExtractedCamera, ExtractedView, ResolvedCompositingSpace, TemporalJitter, MipBias, fw::RenderLayers,
                fw::Projection, NoIndirectDrawing, ViewUniformOffset>(view);
  if (with_visible_entities) render.remove<RenderVisibleEntities>(view);
}

}  // namespace

void extract_cameras(fw::World& render) {
  fw::World& main = render.resource<fw::MainWorld>().get();
  if (!render.contains_resource<CameraMainPassTextureFormats>()) render.insert_resource(CameraMainPassTextureFormats{});
  // Rebuilt every frame, so only cameras extracted in this frame have an entry.
  render.resource_mut<CameraMainPassTextureFormats>().write().formats.clear();
  // Without the support resource the mode counts as 0, which below marks every extracted view
  // NoIndirectDrawing.
  const std::uint8_t preprocessing =
      render.get_resource<GpuPreprocessingSupport>() ? render.resource<GpuPreprocessingSupport>().max_supported_mode : 0;
  CameraExtractState& kept = kept_state<CameraExtractState>(render);
  const std::optional<fw::Entity> primary = primary_window(main, kept.primary_window);

  struct Found {
    fw::Entity camera;
    fw::Entity view;
  };
  std::vector<Found> cameras;
  for (auto [e, link] : kept.cameras.all(main)) cameras.push_back({e, link.entity});
  std::size_t extracted = 0;
  for (const Found& f : cameras) {
    const fw::Camera& camera = *main.get<fw::Camera>(f.camera);
    // The link can outlive the twin, and components must not be inserted on a dead entity.
    if (!render.is_alive(f.view)) continue;
    if (!camera.is_active) {
      remove_view_components(render, f.view, true);
      continue;
    }
    const ColorGrading* grading = main.get<ColorGrading>(f.camera);
    if (!camera.computed.target_info) continue;  // size not known yet: left as it was
    const fw::UVec2 target_size = camera.computed.target_info->physical_size;
    const fw::UVec2 origin = camera.viewport ? camera.viewport->physical_position : fw::UVec2{0, 0};
    const fw::UVec2 size = camera.viewport ? camera.viewport->physical_size : target_size;
    if (target_size.x == 0 || target_size.y == 0) {
      remove_view_components(render, f.view, false);
      continue;
    }

    RenderExtractedVisibleEntities visible;
    if (render.contains<RenderVisibleEntities>(f.view)) {
      // The old lists are moved out and refilled, so their vectors keep their capacity from frame
      // to frame.
      if (auto existing = render.get_mut<RenderExtractedVisibleEntities>(f.view))
        visible = std::move(existing->bypass_change_detection());
    }
    if (const fw::VisibleEntities* main_visible = main.get<fw::VisibleEntities>(f.camera)) {
      for (const auto& [cls, entities] : main_visible->classes()) {
        std::vector<VisibleEntityPair>& list = visible.classes[cls];
        list.clear();
        for (fw::Entity e : entities) {
          const fw::SubEntity* link = main.get<fw::SubEntity>(e);
          // An entity without a render-world twin stays in the list under the placeholder, so its
          // main-world identity is still available.
          list.emplace_back(link ? link->entity : fw::Entity::PLACEHOLDER, fw::MainEntity{e});
        }
      }
    }

    const std::optional<fw::NormalizedRenderTarget> target = fw::normalize_render_target(camera.target, primary);
    const bool hdr = main.contains<fw::Hdr>(f.camera);
    const fw::CompositingSpace* space = main.get<fw::CompositingSpace>(f.camera);
    std::optional<gpu_core::TextureFormat> target_format;
    if (target) target_format = target_texture_format(render, *target);
    const gpu_core::TextureFormat format = main_pass_texture_format(
        hdr, space ? std::optional(*space) : std::nullopt, target, target_format);
    render.resource_mut<CameraMainPassTextureFormats>().write().formats[f.view] = format;

    ExtractedCamera extracted_camera;
    extracted_camera.target = target;
    extracted_camera.physical_viewport_size = size;
    extracted_camera.physical_target_size = target_size;
    extracted_camera.viewport = camera.viewport;
    if (const CameraRenderGraph* graph = main.get<CameraRenderGraph>(f.camera)) extracted_camera.render_graph = *graph;
    extracted_camera.order = camera.order;
    extracted_camera.output_mode = camera.output_mode;
    extracted_camera.msaa_writeback = camera.msaa_writeback;
    extracted_camera.clear_color = camera.clear_color;
    // Provisional; sort_cameras sets the real index once the order of all cameras is known.
    extracted_camera.index_on_target = 0;
    extracted_camera.exposure = camera_exposure(main.get<fw::Exposure>(f.camera));
    extracted_camera.hdr = hdr;

    ExtractedView view;
    // Built from the main-world camera entity, so the key stays the same from frame to frame.
    view.retained_view_entity = RetainedViewEntity{f.camera, std::nullopt, 0};
    view.clip_from_view = camera.computed.clip_from_view;
    if (const fw::GlobalTransform* t = main.get<fw::GlobalTransform>(f.camera)) view.world_from_view = *t;
    view.viewport = ViewRect{origin.x, origin.y, size.x, size.y};
    view.color_grading = grading ? *grading : ColorGrading{};
    view.main_texture_format = format;
    view.invert_culling = camera.invert_culling;

    const fw::Frustum* frustum = main.get<fw::Frustum>(f.camera);
    render.insert(f.view, std::move(extracted_camera), ResolvedCompositingSpace::of(space ? std::optional(*space) : std::nullopt),
                  std::move(view), std::move(visible), frustum ? *frustum : fw::Frustum{});
    // Inserted only when absent, so that existing contents are not replaced by an empty set.
    if (!render.contains<RenderVisibleEntities>(f.view)) render.insert(f.view, RenderVisibleEntities{});
    copy_or_remove<TemporalJitter>(main, render, f.camera, f.view);
    copy_or_remove<MipBias>(main, render, f.camera, f.view);
    copy_or_remove<fw::RenderLayers>(main, render, f.camera, f.view);
    copy_or_remove<fw::Projection>(main, render, f.camera, f.view);
    if (main.contains<NoIndirectDrawing>(f.camera) || preprocessing < 2) {
      render.insert(f.view, NoIndirectDrawing{});
    } else if (render.contains<NoIndirectDrawing>(f.view)) {
      render.remove<NoIndirectDrawing>(f.view);
    }
    ++extracted;
  }
  if (auto counts = render.get_resource_mut<CameraFrameCounts>()) counts->write().extracted = extracted;
}

// Rebuilds SortedCameras by order, then by target, numbers the cameras that share a target and
// warns once about ties. It writes index_on_target, so it has to run after extract_cameras, which
// resets that field to 0.
void sort_cameras(fw::World& render) {
  if (!render.contains_resource<SortedCameras>()) render.insert_resource(SortedCameras{});
  std::vector<SortedCamera>& sorted = render.resource_mut<SortedCameras>().write().cameras;
  sorted.clear();
  SortCamerasState& kept = kept_state<SortCamerasState>(render);
  std::vector<SortedCamera>& found = kept.found;
  found.clear();
  for (auto [e, camera] : kept.cameras.all(render))
    found.push_back(SortedCamera{e, camera.order, camera.target, camera.output_mode});
  auto less = [](const SortedCamera& a, const SortedCamera& b) {
    if (a.order != b.order) return a.order < b.order;
    // Within one order, cameras without a target come first, and two of them compare as equal.
    if (!a.target || !b.target) return !a.target && b.target.has_value();
    return *a.target < *b.target;
  };
  // Sorts positions and moves each record once. (Records moved about inside
  // a merge sort made GCC 12 report their optional targets uninitialised.)
  // Equal cameras keep their query order through the position as the last
  // key, so the sort is stable without the merge sort's heap buffer.
  std::vector<std::size_t>& order = kept.order;
  order.resize(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (less(found[a], found[b])) return true;
    if (less(found[b], found[a])) return false;
    return a < b;
  });
  for (const std::size_t i : order) sorted.push_back(std::move(found[i]));
  std::vector<std::pair<std::int64_t, std::optional<fw::NormalizedRenderTarget>>> ambiguous;
  kept.on_target.clear();
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const SortedCamera& c = sorted[i];
    // Sorting has put equal cameras side by side, so comparing neighbours finds every tie. Two
    // cameras of the same order that both lack a target count as a tie too.
    if (i > 0 && sorted[i - 1].order == c.order && sorted[i - 1].target == c.target) {
      const auto key = std::pair(c.order, c.target);
      // Three cameras with the same order and target match twice but are listed once.
      if (std::find(ambiguous.begin(), ambiguous.end(), key) == ambiguous.end()) ambiguous.push_back(key);
    }
    if (c.target) {
      auto counter = std::find_if(kept.on_target.begin(), kept.on_target.end(),
                                  [&](const auto& entry) { return entry.first == *c.target; });
      if (counter == kept.on_target.end()) counter = kept.on_target.insert(counter, {*c.target, 0});
      std::size_t& n = counter->second;
      // The index counts earlier cameras on the same target: cameras in the order A, B, A get 0, 0
      // and 1. A camera without a target keeps 0.
      if (auto camera = render.get_mut<ExtractedCamera>(c.entity)) camera->write().index_on_target = n;
      ++n;
    }
  }
  if (auto counts = render.get_resource_mut<CameraFrameCounts>()) counts->write().sorted = sorted.size();
  static std::atomic<bool> warn_once{true};
  // The flag is exchanged only when there is a tie, so frames without one do not use up the single
  // warning.
  if (ambiguous.empty() || !warn_once.exchange(false)) return;
  std::string set = "{";
  for (std::size_t i = 0; i < ambiguous.size(); ++i) {
    if (i) set += ", ";
    set += '(';
    set += std::to_string(ambiguous[i].first);
    set += ", ";
    if (ambiguous[i].second) {
      set += "Some(";
      fw_debug(set, *ambiguous[i].second);
      set += ")";
    } else {
      set += "None";
    }
    set += ")";
  }
  set += "}";
  FW_WARN(TARGET,
          "Camera order ambiguities detected for active cameras with the following priorities: {}. To fix this, "
          "ensure there is exactly one Camera entity spawned with a given order for a given RenderTarget. "
          "Ambiguities should be resolved because either (1) multiple active cameras were spawned accidentally, "
          "which will result in rendering multiple instances of the scene or (2) for cases where multiple active "
          "cameras is intentional, ambiguities could result in unpredictable render results.",
          set);
}

// Sets up the main-world half first and returns early when there is no render sub-app, so camera
// sizes and projections are still computed in an app that does not render.
void CameraPlugin::build(fw::App& app) {
  register_view_settings(app.type_registry());
  // A failed registration stops the program, since extraction and rendering count on these
  // components being present.
  auto required = [](auto result) {
    if (!result) fw::fatal("CameraPlugin: a required component could not be registered");
  };
  // A plain Msaa{} would be sample count 0, which no device accepts.
  required(app.world().register_required_components_with<fw::Camera, Msaa>([] { return DEFAULT_MSAA; }));
  required(app.register_required_components<fw::Camera, fw::SyncToSubWorld>());
  required(app.register_required_components<fw::Camera3d, ColorGrading>());
  required(app.register_required_components<fw::Camera3d, fw::Exposure>());
  app.add_plugins(fw::ExtractComponentPlugin<fw::CameraMainTextureUsages>{});
  // Scheduled here as well as in PostUpdate, so cameras spawned during start-up have their
  // computed values before the first regular update.
  app.add_systems(fw::PostStartup{}, fw::SystemConfigs(fw::system("volmar_render::camera::camera_system", &camera_system))
                                         .in_set(fw::CameraUpdateSystems::Update));
  app.add_systems(fw::PostUpdate{}, fw::SystemConfigs(fw::system("volmar_render::camera::camera_system", &camera_system))
                                        .in_set(fw::CameraUpdateSystems::Update));
  // A camera nobody can draw: said once, when the camera appears.
  app.add_observer([](fw::On<fw::Add, fw::Camera> on, fw::Query<fw::Entity, fw::With<CameraRenderGraph>> graphs) {
    if (graphs.contains(on.target())) return;
    FW_WARN(TARGET,
            "Entity {} has a `Camera` component, but it doesn't have a render graph configured. Usually, adding a "
            "`Camera2d` or `Camera3d` component will work.\n        However, you may instead need to enable "
            "`volmar_core_pipeline`, or may want to manually add a `CameraRenderGraph` component to create a custom "
            "render graph.",
            fw::to_string(on.target()));
  });
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& render = sub->world();
  // Unlike the resources below, an existing SortedCameras is kept; sort_cameras empties it on
  // every run anyway.
  if (!render.contains_resource<SortedCameras>()) render.insert_resource(SortedCameras{});
  render.insert_resource(CameraMainPassTextureFormats{});
  render.insert_resource(CameraFrameCounts{});
  render.insert_resource(DirtySpecializations{});
  render.insert_resource(DirtyWireframeSpecializations{});
  using D = DirtySpecializationSystems;
  // The clearing must come first, or it would wipe out what the two checks record for the same
  // frame.
  sub->configure_sets(fw::ExtractSchedule{}, fw::chain_sets(D::Clear, D::CheckForChanges, D::CheckForRemovals));
  sub->add_systems(fw::ExtractSchedule{},
                   fw::system("volmar_render::camera::extract_cameras", &extract_cameras));
  sub->add_systems(fw::ExtractSchedule{},
                   fw::SystemConfigs(fw::system("volmar_render::camera::clear_dirty_specializations",
                                                &clear_dirty_specializations<DirtySpecializations>))
                       .in_set(D::Clear));
  sub->add_systems(fw::ExtractSchedule{},
                   fw::SystemConfigs(fw::system("volmar_render::camera::clear_dirty_wireframe_specializations",
                                                &clear_dirty_specializations<DirtyWireframeSpecializations>))
                       .in_set(D::Clear));
  sub->add_systems(fw::ExtractSchedule{},
                   fw::SystemConfigs(fw::system("volmar_render::camera::expire_specializations_for_views",
                                                &expire_specializations_for_views<DirtySpecializations>))
                       .in_set(RenderSystems::Cleanup));
  sub->add_systems(fw::ExtractSchedule{},
                   fw::SystemConfigs(fw::system("volmar_render::camera::expire_wireframe_specializations_for_views",
                                                &expire_specializations_for_views<DirtyWireframeSpecializations>))
                       .in_set(RenderSystems::Cleanup));
  // Runs in the Render schedule, so the views written during extraction are in place when they are
  // sorted.
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::camera::sort_cameras", &sort_cameras))
                                 .in_set(RenderSystems::CreateViews));
}

}  // namespace kelvo::render
