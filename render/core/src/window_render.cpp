/*
 * Mirrors the main world's windows into the render world and keeps a configured surface and a
 * current swap chain texture for them. Extraction copies size and present mode and flags what
 * changed. Configuration then creates missing surfaces and reconfigures flagged ones, and
 * acquisition attaches a texture to the windows that need one. The flags are set anew at each
 * extraction, so configuration has to run in the same frame and before acquisition. A window whose
 * surface offers no usable present mode is marked as refused and left alone until it changes.
 */
#include "kelvo/render/core/window_render.hpp"

#include "kelvo/render/core/screenshot.hpp"

#include <string>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/render/core/native_window.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render {

namespace {

constexpr const char* TARGET = "volmar_render::view::window";

// The conversions below are plain casts, so both enums must number their members alike. These
// checks stop the build if one of the tested members moves.
static_assert(static_cast<int>(fw::PresentMode::Mailbox) == static_cast<int>(gpu_core::PresentMode::Mailbox));
static_assert(static_cast<int>(fw::PresentMode::AutoVsync) == static_cast<int>(gpu_core::PresentMode::AutoVsync));
static_assert(static_cast<int>(fw::CompositeAlphaMode::Inherit) == static_cast<int>(gpu_core::CompositeAlphaMode::Inherit));

gpu_core::PresentMode to_core(fw::PresentMode m) { return static_cast<gpu_core::PresentMode>(m); }
fw::PresentMode from_core(gpu_core::PresentMode m) { return static_cast<fw::PresentMode>(m); }

std::string mode_list(const std::vector<gpu_core::PresentMode>& modes) {
  std::string out = "[";
  for (std::size_t i = 0; i < modes.size(); ++i) {
    // The separator precedes each item but the first, so an empty list gives "[]".
    if (i) out += ", ";
    out += present_mode_name(from_core(modes[i]));
  }
  return out + "]";
}

bool offers(const gpu_core::SurfaceCapabilities& caps, fw::PresentMode m) {
  for (gpu_core::PresentMode p : caps.present_modes)
    if (p == to_core(m)) return true;
  return false;
}

const char* status_name(const gpu_api::SurfaceAcquireResult& r) {
  // Indexed by the variant's active alternative, so the names must stay in the order in which the
  // result type declares its alternatives.
  static const char* NAMES[] = {"Success", "Suboptimal", "Timeout", "Occluded", "Outdated", "Lost", "Validation"};
  return NAMES[r.index()];
}

// The texture of a Success or Suboptimal result.
std::optional<gpu_api::SurfaceTexture> texture_of(gpu_api::SurfaceAcquireResult& r) {
  // The texture is moved out, so call this once per result. The active alternative does not
  // change, and the status can still be read afterwards.
  if (auto* ok = std::get_if<gpu_api::SurfaceAcquireSuccess>(&r)) return std::move(ok->texture);
  if (auto* sub = std::get_if<gpu_api::SurfaceAcquireSuboptimal>(&r)) return std::move(sub->texture);
  return std::nullopt;
}

// Query items come either as the component itself or as a wrapper with get(). The choice is made
// at compile time by testing for an entity member.
template <class Item>
fw::Entity link_entity(const Item& item) {
  if constexpr (requires { item.entity; }) {
    return item.entity;
  } else {
    return item.get().entity;
  }
}

}  // namespace

// Creates or updates the render-world record of each window that has a raw handle, then drops the
// records of windows that closed or lost their handle. SubEntity links a main-world window to its
// render-world entity. New components and removals go through commands, while existing records are
// changed in place.
void extract_render_windows(
    fw::Commands commands, fw::Query<std::tuple<fw::Entity, fw::Mut<ExtractedWindow>>> extracted,
    fw::Extract<fw::MessageReader<fw::WindowClosing>> closing,
    fw::Extract<fw::Query<std::tuple<const fw::SubEntity&, const fw::Window&, const fw::RawHandleWrapper&,
                                     fw::Has<fw::PrimaryWindow>>>>
        windows,
    fw::Extract<fw::RemovedComponents<fw::RawHandleWrapper>> removed_handles,
    fw::Extract<fw::RemovedComponents<fw::PrimaryWindow>> removed_primary,
    fw::Extract<fw::Query<const fw::SubEntity&>> links) {
  for (auto [link, window, handles, primary] : *windows) {
    const fw::Entity e = link.entity;
    if (primary) commands.entity(e).insert(fw::PrimaryWindow{});
    // A minimised window can report a size of zero, which a surface cannot be configured with, so
    // 0x0 is recorded as 1x1.
    const std::uint32_t width = std::max<std::uint32_t>(1, window.physical_width());
    const std::uint32_t height = std::max<std::uint32_t>(1, window.physical_height());
    if (auto found = extracted.get(e)) {
      ExtractedWindow& w = std::get<1>(*found).write();
      // A view is of no use once its texture has been given up. If the texture is still held, the
      // view stays too, and acquisition can use the pair again.
      if (!w.swap_chain_texture->has_value()) w.swap_chain_view.reset();
      // Compared before the stored values are overwritten below. A change from 800x600 to 1024x600
      // sets the flag in this extraction; the next one finds equal sizes and clears it.
      w.size_changed = width != w.physical_width || height != w.physical_height;
      w.present_mode_changed = window.present_mode != w.present_mode;
      if (w.size_changed) {
        FW_DEBUG(TARGET, "Window size changed from {}x{} to {}x{}", w.physical_width, w.physical_height, width,
                 height);
        w.physical_width = width;
        w.physical_height = height;
      }
      if (w.present_mode_changed) {
        FW_DEBUG(TARGET, "Window Present Mode changed from {} to {}", present_mode_name(w.present_mode),
                 present_mode_name(window.present_mode));
        w.present_mode = window.present_mode;
      }
      // Only size and present mode follow the window after the first extraction; alpha mode and
      // frame latency keep the values they had when the record was made.
      continue;
    }
    // A new record needs no change flag: the lack of SurfaceData is what makes configuration pick
    // it up.
    ExtractedWindow w;
    w.alpha_mode = window.composite_alpha_mode;
    w.present_mode = window.present_mode;
    w.desired_maximum_frame_latency = window.desired_maximum_frame_latency;
    w.physical_width = width;
    w.physical_height = height;
    commands.entity(e).insert(std::move(w), fw::RawHandleWrapper(handles));
  }
  // Messages name the main-world entity, so the link is followed first; without a link nothing is
  // removed. The refusal mark goes together with the surface, so a window that gets a handle again
  // starts afresh. These removals are queued after the insertions above, so a closing window that
  // was still found by the query ends up without a record.
  auto drop_records = [&](fw::Entity main) {
    if (auto link = links->get(main))
      commands.entity(link_entity(*link)).try_remove<ExtractedWindow, fw::RawHandleWrapper, SurfaceData, SurfaceRefused>();
  };
  for (const fw::WindowClosing& m : closing->read()) drop_records(m.window);
  for (fw::Entity main : removed_handles->read()) drop_records(main);
  // A window that is no longer primary loses only the marker and keeps its record and surface.
  for (fw::Entity main : removed_primary->read())
    if (auto link = links->get(main)) commands.entity(link_entity(*link)).try_remove<fw::PrimaryWindow>();
}

// Walks a preference list for the requested mode and returns the first entry the surface offers;
// the surface's own order plays no part. If Mailbox is requested and the surface offers Fifo and
// Immediate, the result is Immediate. Nothing is returned when the whole list fails, and callers
// must handle that.
std::optional<fw::PresentMode> choose_present_mode(const ExtractedWindow& window,
                                                   const gpu_core::SurfaceCapabilities& capabilities) {
  using M = fw::PresentMode;
  std::vector<M> fallbacks;
  switch (window.present_mode) {
    case M::AutoVsync: fallbacks = {M::FifoRelaxed, M::Fifo}; break;
    case M::AutoNoVsync: fallbacks = {M::Immediate, M::Mailbox, M::Fifo}; break;
    case M::Mailbox: fallbacks = {M::Mailbox, M::Immediate, M::Fifo}; break;
    case M::Fifo: fallbacks = {M::Fifo, M::Fifo}; break;
    case M::FifoRelaxed: fallbacks = {M::FifoRelaxed, M::Fifo}; break;
    case M::Immediate: fallbacks = {M::Immediate, M::Fifo}; break;
  }
  for (M m : fallbacks) {
    if (!offers(capabilities, m)) continue;
    // The automatic modes leave the choice to this function, so picking a concrete mode for them
    // is not reported as a fallback.
    const bool explicit_request = window.present_mode != M::AutoVsync && window.present_mode != M::AutoNoVsync;
    if (m != window.present_mode && explicit_request)
      FW_INFO(TARGET, "PresentMode {} requested but not available. Falling back to {}",
              present_mode_name(window.present_mode), present_mode_name(m));
    return m;
  }
  return std::nullopt;
}

// Takes the first 8-bit sRGB format in the offered order, or else the first format of all. Given
// Bgra8Unorm and then Bgra8UnormSrgb, it picks the second. The list must not be empty, because
// front() would then be undefined; the caller checks this.
gpu_core::TextureFormat choose_surface_format(const std::vector<gpu_core::TextureFormat>& offered) {
  for (gpu_core::TextureFormat f : offered)
    if (f == gpu_core::TextureFormat::Rgba8UnormSrgb || f == gpu_core::TextureFormat::Bgra8UnormSrgb) return f;
  return offered.front();
}

// Lets a non-sRGB surface be written through an sRGB view: Bgra8Unorm gives Bgra8UnormSrgb. A
// format that is sRGB already needs no separate view format, so nothing is returned.
std::optional<gpu_core::TextureFormat> surface_view_format(gpu_core::TextureFormat format) {
  if (fw::is_srgb(format)) return std::nullopt;
  return fw::add_srgb_suffix(format);
}

// Run condition for configure_window_surfaces, which needs no run in a frame without a new or
// changed window.
bool window_surfaces_need_configuration(
    fw::Query<std::tuple<const ExtractedWindow&, fw::Has<SurfaceData>, fw::Has<SurfaceRefused>>> windows) {
  for (auto [window, has_surface, refused] : windows) {
    if (window.size_changed || window.present_mode_changed) return true;
    // A refused window has no surface either; without the second test it would keep the condition
    // true in every frame.
    if (!has_surface && !refused) return true;
  }
  return false;
}

// Takes over the surface and returns it inside the record together with its configuration. On
// refusal nothing is returned, and the surface is released with the parameter.
std::optional<SurfaceData> configure_new_surface(const ExtractedWindow& window, fw::Entity entity,
                                                 gpu_api::Surface surface, const gpu_api::Adapter& adapter,
                                                 const gpu_api::Device& device) {
  const gpu_core::SurfaceCapabilities caps = surface.get_capabilities(adapter);
  const std::optional<fw::PresentMode> mode = choose_present_mode(window, caps);
  if (!mode) {
    FW_ERROR(TARGET,
             "The surface of window {} offers no Fifo present mode (requested {}, offered: {}); the window is not "
             "drawn until it is resized or its present mode changes",
             fw::to_string(entity), present_mode_name(window.present_mode), mode_list(caps.present_modes));
    return std::nullopt;
  }
  // Guards choose_surface_format, which needs at least one format.
  if (caps.formats.empty()) fw::fatal("No supported formats for surface");
  const gpu_core::TextureFormat format = choose_surface_format(caps.formats);
  const std::optional<gpu_core::TextureFormat> view_format = surface_view_format(format);
  gpu_core::SurfaceConfiguration config;
  config.usage = gpu_core::texture_usage::RENDER_ATTACHMENT;
  config.format = format;
  config.color_space = 0;  // Auto
  config.width = window.physical_width;
  config.height = window.physical_height;
  config.present_mode = to_core(*mode);
  // Two frames of latency are used unless the window asks for another number.
  config.desired_maximum_frame_latency = window.desired_maximum_frame_latency.value_or(2);
  config.alpha_mode = static_cast<gpu_core::CompositeAlphaMode>(window.alpha_mode);
  // A view may use a format other than the surface's own only if the configuration lists it.
  if (view_format) config.view_formats.push_back(*view_format);
  // Must come before the return, which moves both the surface and the configuration away.
  surface.configure(device, config);
  return SurfaceData{std::move(surface), std::move(config), view_format};
}

// Applies a new size or present mode to an existing surface. Format, usage, view formats and alpha
// mode stay as first chosen. The result is false when no acceptable present mode is offered.
bool reconfigure_surface(ExtractedWindow& window, fw::Entity entity, SurfaceData& data,
                         const gpu_api::Adapter& adapter, const gpu_api::Device& device) {
  // The held texture and its view are released first, since a surface must not be configured while
  // one of its textures is still in use.
  window.swap_chain_texture->reset();
  window.swap_chain_view.reset();
  data.configuration.width = window.physical_width;
  data.configuration.height = window.physical_height;
  const gpu_core::SurfaceCapabilities caps = data.surface.get_capabilities(adapter);
  const std::optional<fw::PresentMode> mode = choose_present_mode(window, caps);
  if (!mode) {
    // The configured surface stays usable in its previous mode and size.
    FW_ERROR(TARGET,
             "The surface of window {} offers none of the present modes {} falls back to (offered: {}); it keeps "
             "its previous configuration",
             fw::to_string(entity), present_mode_name(window.present_mode), mode_list(caps.present_modes));
    return false;
  }
  data.configuration.present_mode = to_core(*mode);
  data.surface.configure(device, data.configuration);
  return true;
}

// Handles each window by its state: one with a surface is reconfigured if flagged, and one without
// gets a new surface unless it was refused and has not changed since. A return inside the lambda
// only moves on to the next window.
void configure_window_surfaces(fw::Commands commands,
                               fw::Query<std::tuple<fw::Entity, fw::Mut<ExtractedWindow>, const fw::RawHandleWrapper&,
                                                    fw::Option<fw::Mut<SurfaceData>>, fw::Has<SurfaceRefused>>>
                                   windows,
                               fw::Res<RenderInstance> instance, fw::Res<RenderAdapter> adapter,
                               fw::Res<RenderDevice> device) {
  windows.for_each([&](fw::Entity entity, fw::Mut<ExtractedWindow> window, const fw::RawHandleWrapper& handles,
                       fw::Option<fw::Mut<SurfaceData>> data, bool refused) {
    const bool changed = window->size_changed || window->present_mode_changed;
    if (data) {
      if (changed) reconfigure_surface(window.write(), entity, (*data).write(), adapter->adapter, device->device);
      return;
    }
    // A surface that refused once is tried again only on a resize or a new
    // present mode.
    if (refused && !changed) return;
    std::optional<SurfaceData> made = configure_new_surface(
        *window, entity, create_window_surface(instance->instance, handles), adapter->adapter, device->device);
    if (!made) {
      // The mark is added on the first refusal only; a later failed attempt finds it in place.
      if (!refused) commands.entity(entity).insert(SurfaceRefused{});
      return;
    }
    // A retry that succeeds clears the mark, so the window is treated like any other from then on.
    if (refused) commands.entity(entity).remove<SurfaceRefused>();
    commands.entity(entity).insert(std::move(*made));
  });
}

// Tries to attach a swap chain texture and returns whether it did. An outdated surface gets one
// more attempt after being configured again; other failures leave the window without a new texture
// for this frame.
bool acquire_window_texture(ExtractedWindow& window, const SurfaceData& data, const gpu_api::Device& device) {
  // The surface object is shared by handle: acquiring and configuring again
  // change no field of the record.
  gpu_api::Surface& surface = const_cast<gpu_api::Surface&>(data.surface);
  gpu_api::SurfaceAcquireResult result = surface.get_current_texture_view();
  bool attached = false;
  if (auto texture = texture_of(result)) {
    window.attach_swap_chain_texture(std::move(*texture));
    attached = true;
  } else if (std::holds_alternative<gpu_api::SurfaceAcquireOutdated>(result)) {
    // The stored configuration is applied again unchanged, because it is the surface that became
    // stale. A second failure is only warned about and ends the attempt, so there is no retry
    // loop.
    surface.configure(device, data.configuration);
    gpu_api::SurfaceAcquireResult again = surface.get_current_texture_view();
    auto second = texture_of(again);
    if (!second) {
      FW_WARN(TARGET, "Couldn't get swap chain texture after configuring. Cause: '{}'", status_name(again));
      return false;
    }
    window.attach_swap_chain_texture(std::move(*second));
    // A texture from the second attempt counts the same as one from the first.
    attached = true;
  } else if (!std::holds_alternative<gpu_api::SurfaceAcquireOccluded>(result)) {
    // Occlusion is an ordinary state of a hidden window and stays silent. Timeout, loss and
    // validation failures are logged.
    FW_ERROR(TARGET, "Couldn't get swap chain texture: {}", status_name(result));
  }
  window.swap_chain_format = data.configuration.format;
  return attached;
}

// True if at least one camera targets the window and writes its output; cameras set to skip output
// do not count.
bool window_is_drawn_to(const SortedCameras& cameras, fw::Entity main_window) {
  for (const SortedCamera& c : cameras.cameras) {
    const fw::Entity* target = c.target ? c.target->window_entity() : nullptr;
    if (target && *target == main_window && c.output_mode.kind != fw::CameraOutputMode::Kind::Skip) return true;
  }
  return false;
}

// Acquires textures only for windows that need one in this frame, as each acquired texture is
// taken from the surface until it is presented or dropped.
void acquire_window_textures(
    fw::Query<std::tuple<const fw::MainEntity&, fw::Mut<ExtractedWindow>, fw::Option<const SurfaceData&>>> windows,
    fw::Res<RenderDevice> device, fw::Res<SortedCameras> cameras, fw::Option<fw::ResMut<WindowFrameCounts>> counts) {
  windows.for_each([&](const fw::MainEntity& main, fw::Mut<ExtractedWindow> window,
                       fw::Option<const SurfaceData&> data) {
    if (!data) return;
    // A window still waiting for its first present gets a texture even if no camera draws to it.
    if (!window_is_drawn_to(*cameras, main.entity) && !window->awaiting_first_present) return;
    // A texture acquired earlier and not presented is drawn to again.
    if (window->swap_chain_view && window->swap_chain_texture->has_value() && !window->size_changed &&
        !window->present_mode_changed)
      return;
    // The acquisition is the first operand, so it runs whether or not a counter exists. The
    // counter rises only when a texture was attached.
    if (acquire_window_texture(window.write(), *data, device->device) && counts) (*counts).write().acquired++;
  });
}

// Links windows to the render world first, which also happens in an app without a render sub-app,
// and then registers the three window systems there.
void WindowRenderPlugin::build(fw::App& app) {
  if (!app.is_plugin_added<ScreenshotPlugin>()) app.add_plugins(ScreenshotPlugin{});
  // Every window, existing or spawned later, gets a render-world twin. The
  // insertion is idempotent, so a repeated add is harmless.
  app.add_observer([](fw::On<fw::Add, fw::Window> on, fw::Commands commands) {
    commands.entity(on.target()).insert(fw::SyncToSubWorld{});
  });
  app.add_message<fw::WindowClosing>();
  fw::World& main = app.world();
  // Windows that exist already are missed by the observer, which fires on additions only. Their
  // entities are collected first and changed afterwards, because inserting a component while the
  // query is being walked would disturb the storage it reads.
  std::vector<fw::Entity> existing;
  {
    auto state = main.query<fw::Entity, fw::With<fw::Window>>();
    fw::Query<fw::Entity, fw::With<fw::Window>> q(main, state, {}, main.change_tick());
    for (fw::Entity e : q) existing.push_back(e);
  }
  for (fw::Entity e : existing) main.insert(e, fw::SyncToSubWorld{});
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  if (!sub->world().contains_resource<WindowFrameCounts>()) sub->insert_resource(WindowFrameCounts{});
  // Acquisition takes the sorted cameras as a required resource, so an empty list stands in until
  // cameras are sorted. With it, only windows awaiting their first present get a texture.
  if (!sub->world().contains_resource<SortedCameras>()) sub->insert_resource(SortedCameras{});
  // Window records are extracted before cameras, through a label that must match the camera
  // system's registered name.
  sub->add_systems(fw::ExtractSchedule{},
                   fw::SystemConfigs(fw::system("volmar_render::view::window::extract_render_windows",
                                                &extract_render_windows))
                       .before(fw::Label::intern("system volmar_render::camera::extract_cameras")));
  // The condition skips the whole system in frames where no window is new or changed. The order
  // before acquisition matters because configuring drops the held texture, and a texture should
  // come from the surface in its new size.
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::view::window::configure_window_surfaces",
                                                          &configure_window_surfaces))
                                 .run_if(fw::Condition(fw::system("volmar_render::view::window::window_surfaces_need_configuration", &window_surfaces_need_configuration)))
                                 .in_set(RenderSystems::PrepareViews)
                                 .before(fw::Label::intern("system volmar_render::view::window::acquire_window_textures")));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::view::window::acquire_window_textures",
                                                          &acquire_window_textures))
                                 .in_set(RenderSystems::PrepareViews));
}

}  // namespace kelvo::render
