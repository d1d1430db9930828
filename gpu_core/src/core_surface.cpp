/*
 * Creates surfaces, configures them for a device, hands out one frame texture at a time and takes
 * it back, all under the global mutex. A surface is either native, holding a presenter from the
 * back end, or virtual, its frames being ordinary texture memory whose acquire results can be
 * scripted. The calls run in a cycle: create, configure, get the current texture, then present,
 * discard or release. The surface's `acquired` field ties the cycle together: while it is set,
 * both a second acquire and a new configuration are refused, and `give_back` clears it.
 */
#include <algorithm>

#include "global_state.hpp"

namespace kelvo::gpu_core {

namespace {
// Stands in for a virtual surface on which no capabilities were set. The automatic present modes
// and the automatic alpha mode are left out because `surface_configure` lets them through without
// looking in these lists.
SurfaceCapabilities default_capabilities() {
  return SurfaceCapabilities{
      {TextureFormat::Bgra8UnormSrgb, TextureFormat::Bgra8Unorm, TextureFormat::Rgba8UnormSrgb, TextureFormat::Rgba8Unorm,
       TextureFormat::Rgba16Float},
      {PresentMode::Fifo, PresentMode::FifoRelaxed, PresentMode::Immediate, PresentMode::Mailbox},
      {CompositeAlphaMode::Opaque, CompositeAlphaMode::PreMultiplied},
      texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC | texture_usage::COPY_DST | texture_usage::TEXTURE_BINDING};
}
}  // namespace

// Each failure returns before an object is made, so a refused call leaves no surface behind. A
// zero window handle is an error only for a `Window` target without native handles.
fw::Expected<SurfaceId, CreateSurfaceError> Core::instance_create_surface_unrecorded(const SurfaceTarget& target) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  if (auto f = g.take_fault("instance_create_surface")) {
    g.write_log("instance_create_surface -> error: " + f->message);
    return fw::unexpected(CreateSurfaceError{f->message});
  }
  const bool native = !std::holds_alternative<std::monostate>(target.native);
  if (native && !is_complete(target.native)) {
    g.write_log("instance_create_surface -> error: incomplete native window");
    return fw::unexpected(CreateSurfaceError{std::string("The ") + native_window_kind(target.native) +
                                             " window handles are incomplete"});
  }
  if (target.kind == SurfaceTarget::Kind::Window && target.window == 0 && !native) {
    g.write_log("instance_create_surface -> error: null window handle");
    return fw::unexpected(CreateSurfaceError{"The window handle is null"});
  }
  // Stays empty when the target has no native handles or the back end offers no surface support.
  // The surface is then virtual, which the log line marks with "(virtual)" if native handles were
  // given.
  NativeHandle presenter;
  if (native && g.backend->surfaces() != nullptr) {
    auto made = g.backend->surfaces()->create_surface(target.native);
    if (!made) {
      g.write_log("instance_create_surface -> error: " + made.error().message);
      return fw::unexpected(CreateSurfaceError{made.error().message});
    }
    presenter = std::move(*made);
  }
  SurfaceId id;
  auto s = g.make(g.surfaces, id, "");
  // The object is filled before it is registered, and under the same lock, so no other thread can
  // look up a half-built surface.
  s->target = target;
  s->native = std::move(presenter);
  g.register_object(g.surfaces, id, s, "");
  std::string line = "instance_create_surface window=" + std::to_string(target.window);
  if (native) line += std::string(" native=") + native_window_kind(target.native) + (s->native ? "" : " (virtual)");
  g.write_log(line + " -> " + to_string(id));
  return id;
}

// Expects the caller to hold the global mutex, which is a plain `std::mutex` and must not be
// locked again here. A native surface is answered by the windowing side, and capabilities set by
// `surface_set_capabilities` count only for a virtual one. `surfaces()` is used without a null
// check because a presenter is stored only after that check passed at creation.
fw::Expected<SurfaceCapabilities, CoreError> surface_capabilities(Global& g, SurfaceObj& s, const AdapterConfig& a) {
  if (!a.can_present) return fw::unexpected(validation_error("Surface is not supported by the adapter"));
  if (s.native) return g.backend->surfaces()->capabilities(*s.native, a);
  return s.caps.value_or(default_capabilities());
}

fw::Expected<SurfaceCapabilities, CoreError> Core::surface_get_capabilities(SurfaceId surface, AdapterId adapter) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto s = g.lookup(g.surfaces, surface, err);
  auto a = g.lookup(g.adapters, adapter, err);
  // Both lookups report into the same `err`, so this one test must come before either pointer is
  // dereferenced.
  if (err) return fw::unexpected(*err);
  return surface_capabilities(g, *s, a->config);
}

// An unknown id is ignored. The new values are read at the next query or configure; a
// configuration already in place is not checked again.
void Core::surface_set_capabilities(SurfaceId surface, SurfaceCapabilities caps) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  if (auto s = g_->find(g_->surfaces, surface)) s->caps = std::move(caps);
}

// Replaces whatever is left of the earlier script instead of adding to it. An unknown id is
// ignored.
void Core::surface_script_acquisitions(SurfaceId surface, std::vector<AcquireScriptEntry> script) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  if (auto s = g_->find(g_->surfaces, surface)) s->script.assign(script.begin(), script.end());
}

std::uint64_t Core::surface_presented_count(SurfaceId surface) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto s = g_->find(g_->surfaces, surface);
  return s ? s->presented : 0;
}

// Validates the whole request before changing the surface, so a refused call keeps the previous
// configuration, device and frame memory. The call is recorded ahead of the checks, which means
// refused calls are recorded too.
std::optional<CoreError> Core::surface_configure(SurfaceId surface, DeviceId device, const SurfaceConfiguration& config) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::SurfaceConfigure, recording::SurfaceConfigure{surface, device, config});
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto s = g.lookup(g.surfaces, surface, err);
  auto dev = device_of(g, device, err);
  if (!err) err = g.take_fault("surface_configure");
  SurfaceCapabilities caps;
  if (!err) {
    // Asks with the adapter of the device being configured, so a device whose adapter cannot
    // present is refused here.
    auto got = surface_capabilities(g, *s, dev->adapter->config);
    if (got) caps = std::move(*got);
    else err = got.error();
  }
  if (!err) {
    const bool auto_mode = config.present_mode == PresentMode::AutoVsync || config.present_mode == PresentMode::AutoNoVsync;
    if (config.width == 0 || config.height == 0) {
      err = validation_error("Both `Surface` width and height must be non-zero. Wait to recreate the `Surface` until the window has non-zero area.");
    } else if (config.width > dev->limits.max_texture_dimension_2d || config.height > dev->limits.max_texture_dimension_2d) {
      err = validation_error("Surface size exceeds the device's maximum 2D texture size");
    } else if (std::find(caps.formats.begin(), caps.formats.end(), config.format) == caps.formats.end()) {
      err = validation_error(std::string("Surface does not support the format ") + texture_format_name(config.format));
    } else if (!auto_mode && std::find(caps.present_modes.begin(), caps.present_modes.end(), config.present_mode) == caps.present_modes.end()) {
      err = validation_error("Surface does not support the requested present mode");
    } else if (config.alpha_mode != CompositeAlphaMode::Auto &&
               std::find(caps.alpha_modes.begin(), caps.alpha_modes.end(), config.alpha_mode) == caps.alpha_modes.end()) {
      err = validation_error("Surface does not support the requested alpha mode");
    } else if ((config.usage & ~caps.usages) != 0 || config.usage == 0) {
      // The mask keeps the requested bits that the surface lacks: with usage 0b110 and supported
      // usages 0b011, 0b100 remains and the call is refused. A usage of zero would pass the mask,
      // hence its own test.
      err = validation_error("Surface does not support the requested usage");
    } else if (s->acquired) {
      err = validation_error("Surface image is in use; present or discard it before configuring");
    }
  }
  // The back end is asked last, once all checks have passed, and its error still arrives before
  // any field is stored.
  if (!err && s->native) err = g.backend->surfaces()->configure(*s->native, config);
  if (err) {
    g.write_log("surface_configure " + to_string(surface) + " " + to_string(device) + " -> error: " + err->message);
    return err;
  }
  s->config = config;
  s->configured_device = dev;
  // The kept storage was laid out for the old size and format, and the next acquire reuses it
  // without comparing either. After a change from 800x600 to 1024x768 it would be too small, so it
  // must go.
  s->frame_memory.reset();
  g.write_log("surface_configure " + to_string(surface) + " " + to_string(device) + " " + std::to_string(config.width) + "x" +
              std::to_string(config.height) + " " + texture_format_name(config.format));
  return std::nullopt;
}

// Returns an error, or an output whose status says how the acquire went and which may lack a
// texture. Native and scripted results are both reduced to a `step`, so the code after them is
// shared.
fw::Expected<SurfaceOutput, CoreError> Core::surface_get_current_texture_unrecorded(SurfaceId surface) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto s = g.lookup(g.surfaces, surface, err);
  if (!err) err = g.take_fault("surface_get_current_texture");
  // The order of these tests matters: `s` is valid only while `err` is empty, and
  // `configured_device` may be dereferenced because it is stored together with `config`.
  if (!err && !s->config) err = validation_error("Surface is not configured for presentation");
  if (!err && s->acquired) err = validation_error("Surface image is already acquired");
  if (!err && s->configured_device->lost) err = device_lost_error("Parent device is lost");
  AcquireScriptEntry step;
  SurfaceImage image;
  if (!err && s->native) {
    // A window's image: the windowing system decides the status.
    image = g.backend->surfaces()->acquire(*s->native);
    if (image.error) err = image.error;
    step.status = image.status;
    step.with_texture = image.memory != nullptr;
  } else if (!err && !s->script.empty()) {
    // One entry is used up per acquire that gets this far, even if it carries an error. Calls
    // refused by the checks above leave the script untouched, and an empty script leaves `step` at
    // its defaults.
    step = s->script.front();
    s->script.pop_front();
    if (step.error) err = step.error;
  }
  if (err) {
    g.write_log("surface_get_current_texture " + to_string(surface) + " -> error: " + err->message);
    return fw::unexpected(*err);
  }
  SurfaceOutput out;
  out.status = step.status;
  // A status other than `Good` or `Suboptimal` is not an error: the caller gets it without a
  // texture, `acquired` stays empty, and the surface can be acquired again straight away.
  const bool has_texture = (step.status == SurfaceStatus::Good || step.status == SurfaceStatus::Suboptimal) && step.with_texture;
  if (has_texture) {
    TextureId id;
    auto t = g.make(g.textures, id, "");
    const SurfaceConfiguration& c = *s->config;
    // The windowing system's image brings its own size, which is used in place of the configured
    // one so that the layout fits the real memory.
    const Extent3d size = image.memory ? Extent3d{image.width, image.height, 1} : Extent3d{c.width, c.height, 1};
    t->device = s->configured_device->device;
    // Views may take the configuration's view formats (an sRGB view of a unorm
    // surface), as on a driver swap chain made with them.
    t->desc = TextureDescriptor{"", size, 1, 1, TextureDimension::D2, c.format, c.usage, c.view_formats};
    t->facts = format_facts(c.format);
    t->layout = host_texture_layout(t->desc);
    t->mip_offsets = t->layout.mip_offsets;
    // A virtual surface's frames share one storage while the configuration
    // stays: a new full-size allocation per frame costs more than the frame
    // itself on a host back end (zero-filled pages, then unmapped at
    // present). The frame keeps what the previous one left, as a driver's
    // swap-chain image does; a frame's passes clear or overwrite it.
    if (image.memory) t->memory = std::move(image.memory);
    else if (s->frame_memory) t->memory = s->frame_memory;
    else t->memory = g.backend->allocate_texture(t->layout);
    if (!t->memory) {
      g.write_log("surface_get_current_texture " + to_string(surface) + " -> error: out of memory");
      return fw::unexpected(out_of_memory_error("Not enough memory for the surface image"));
    }
    t->surface = surface;
    g.register_object(g.textures, id, t, "");
    // From here the surface counts as in use, and only `give_back` ends that.
    s->acquired = t;
    out.texture = id;
  }
  g.write_log_with([&](LogText& t) {
    t << "surface_get_current_texture " << surface << " -> " << surface_status_name(out.status);
    if (out.texture) t << ' ' << *out.texture;
    else t << " no texture";
  });
  return out;
}

namespace {
// Shared end of a frame for present, discard and release, which differ in `op`, used for the fault
// and the log, and in whether the image is shown. It takes the lock itself, so callers must not
// hold it.
std::optional<CoreError> give_back(Global& g, SurfaceId surface, const char* op, bool present) {
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto s = g.lookup(g.surfaces, surface, err);
  if (!err) err = g.take_fault(op);
  if (!err && !s->acquired) err = validation_error("No surface image is acquired");
  if (err) {
    g.write_log(std::string(op) + " " + to_string(surface) + " -> error: " + err->message);
    return err;
  }
  // A window's image goes back to the windowing system; one that could not
  // be shown (a lost device) ends all the same.
  std::optional<CoreError> shown;
  if (s->native) {
    if (present) shown = g.backend->surfaces()->present(*s->native);
    else g.backend->surfaces()->discard(*s->native);
  }
  // The frame texture ends here: later uses of its id fail, so its storage
  // is free for the next frame of a virtual surface.
  s->acquired->destroyed = true;
  if (!s->native) s->frame_memory = s->acquired->memory;
  // Counts frames that were really shown: a discard, a release or a failed present leaves the
  // number alone.
  if (present && !shown) ++s->presented;
  g.write_log_with([&](LogText& t) {
    t << op << ' ' << surface << ' ' << TextureId{s->acquired->raw};
    if (shown) t << " -> error: " << shown->message;
  });
  // Cleared even when presenting failed, so the caller must acquire a new image and not present
  // again; a second call gets "No surface image is acquired".
  s->acquired.reset();
  return shown;
}
}  // namespace

std::optional<CoreError> Core::queue_present(QueueId queue, SurfaceId surface) {
  if (Recorder* r = g_->rec()) [[unlikely]] r->record(recording::Op::Present, recording::Present{queue, surface});
  return give_back(*g_, surface, "queue_present", true);
}
std::optional<CoreError> Core::surface_texture_discard(SurfaceId surface) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::SurfaceTextureDiscard, recording::SurfaceOnly{surface});
  return give_back(*g_, surface, "surface_texture_discard", false);
}
std::optional<CoreError> Core::surface_texture_release(SurfaceId surface) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::SurfaceTextureRelease, recording::SurfaceOnly{surface});
  return give_back(*g_, surface, "surface_texture_release", false);
}

}  // namespace kelvo::gpu_core
