#pragma once
// Windows in the render world: extraction of every main-world window into
// its render-world twin, the surface each gets (configured once, then again
// on resize or a new present mode), the texture acquired from it for the
// frames that draw it, and WindowRenderPlugin, which schedules all three.
//
// Threads: extraction runs in the extract step (main world read only); the
// surface and acquisition systems run on the render thread.

#include <optional>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/window/window.hpp"
#include "fw/window/window_events.hpp"
#include "kelvo/render/core/render_resources.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/window_records.hpp"

namespace kelvo::render {

// Render-world resource: the acquisitions and presents of the run, for the
// game's exit line and the tests.
struct WindowFrameCounts {
  std::uint64_t acquired = 0;
  std::uint64_t presented = 0;
};

void extract_render_windows(
    fw::Commands commands, fw::Query<std::tuple<fw::Entity, fw::Mut<ExtractedWindow>>> extracted,
    fw::Extract<fw::MessageReader<fw::WindowClosing>> closing,
    fw::Extract<fw::Query<std::tuple<const fw::SubEntity&, const fw::Window&, const fw::RawHandleWrapper&,
                                     fw::Has<fw::PrimaryWindow>>>>
        windows,
    fw::Extract<fw::RemovedComponents<fw::RawHandleWrapper>> removed_handles,
    fw::Extract<fw::RemovedComponents<fw::PrimaryWindow>> removed_primary,
    fw::Extract<fw::Query<const fw::SubEntity&>> links);

// The first mode of the requested mode's fallback list that the surface
// offers (logging a fallback from an explicitly requested mode at info
// level); none when it offers no mode of the list (every list ends with
// Fifo, so: a surface without Fifo).
std::optional<fw::PresentMode> choose_present_mode(const ExtractedWindow& window,
                                                   const gpu_core::SurfaceCapabilities& capabilities);

// The surface format: the first sRGB 8-bit RGBA/BGRA format offered, else
// the first offered. Its view format: none for an sRGB format, else its
// sRGB twin, else the format itself.
gpu_core::TextureFormat choose_surface_format(const std::vector<gpu_core::TextureFormat>& offered);
std::optional<gpu_core::TextureFormat> surface_view_format(gpu_core::TextureFormat format);

// Surface configuration marker: the surface of this window offered no
// usable present mode; it is tried again when the window is resized or its
// present mode changes.
struct SurfaceRefused {};

// A new surface configured for the window: RENDER_ATTACHMENT, the chosen
// format and view format, the window's size, alpha mode and latency (2 when
// it asks for none), the chosen present mode. None, with an error naming the
// offered modes, when no present mode can be chosen; no formats at all stop
// with "No supported formats for surface".
std::optional<SurfaceData> configure_new_surface(const ExtractedWindow& window, fw::Entity entity,
                                                 gpu_api::Surface surface, const gpu_api::Adapter& adapter,
                                                 const gpu_api::Device& device);
// After a resize or a new present mode: drops the window's texture and view,
// sets the new size and a freshly chosen present mode and configures again;
// false (logged, configuration kept) when no present mode can be chosen.
bool reconfigure_surface(ExtractedWindow& window, fw::Entity entity, SurfaceData& data,
                         const gpu_api::Adapter& adapter, const gpu_api::Device& device);

bool window_surfaces_need_configuration(
    fw::Query<std::tuple<const ExtractedWindow&, fw::Has<SurfaceData>, fw::Has<SurfaceRefused>>> windows);

void configure_window_surfaces(fw::Commands commands,
                               fw::Query<std::tuple<fw::Entity, fw::Mut<ExtractedWindow>, const fw::RawHandleWrapper&,
                                                    fw::Option<fw::Mut<SurfaceData>>, fw::Has<SurfaceRefused>>>
                                   windows,
                               fw::Res<RenderInstance> instance, fw::Res<RenderAdapter> adapter,
                               fw::Res<RenderDevice> device);

// One acquisition: Success and Suboptimal attach the texture; Outdated
// configures the surface again and tries once more (a second failure is a
// warning and leaves swap_chain_format alone); Occluded is silent; Timeout,
// Lost and Validation are errors. True when a texture was attached.
bool acquire_window_texture(ExtractedWindow& window, const SurfaceData& data, const gpu_api::Device& device);
// Some sorted camera that does not skip its output targets the window.
bool window_is_drawn_to(const SortedCameras& cameras, fw::Entity main_window);

void acquire_window_textures(
    fw::Query<std::tuple<const fw::MainEntity&, fw::Mut<ExtractedWindow>, fw::Option<const SurfaceData&>>> windows,
    fw::Res<RenderDevice> device, fw::Res<SortedCameras> cameras, fw::Option<fw::ResMut<WindowFrameCounts>> counts);

struct WindowRenderPlugin : fw::Plugin {
  void build(fw::App& app) override;
};
FW_TYPE_PATH(WindowRenderPlugin, "volmar_render::view::window::WindowRenderPlugin")

}  // namespace kelvo::render
