/*
 * Configures surfaces and acquires their frames, turning the core's status into one of the acquire
 * results. A successful configure installs the device's error sink in the surface, and later
 * acquires copy that sink into the records of each frame. The stored configuration supplies the
 * description of the acquired texture. A frame destroyed without being presented is handed back to
 * the core, so its lifetime decides what happens to the image.
 */
#include "kelvo/gpu_api/surface.hpp"

#include "kelvo/gpu_api/device.hpp"

namespace kelvo::gpu_api {

SurfaceTexture::~SurfaceTexture() noexcept(false) {
  if (!detail_) return;  // moved from
  if (!presented_) {
    auto& core = *detail_->context->core;
    if (fw::is_unwinding()) {
      // Release without discarding; a stop while unwinding ends the process.
      if (auto e = core.surface_texture_release(detail_->surface_id)) {
        try {
          handle_error(*detail_->error_sink, e->error_class, *e, {}, "Surface::release_texture", CallSite::current());
        } catch (const fw::Fatal& stop) {
          fw::fatal_abort(stop.what());
        }
      }
    } else if (auto e = core.surface_texture_discard(detail_->surface_id)) {
      handle_error(*detail_->error_sink, e->error_class, *e, {}, "Surface::discard_texture", CallSite::current());
    }
  }
  // Reset by hand because members are destroyed in reverse order of declaration, which would let
  // the detail go before the texture.
  texture_.reset();
  detail_.reset();
}

SurfaceCapabilities Surface::get_capabilities(const Adapter& adapter) const {
  auto caps = inner_->context->core->surface_get_capabilities(inner_->id, adapter.id());
  if (caps) return *caps;
  SurfaceCapabilities fallback;
  fallback.alpha_modes = {gpu_core::CompositeAlphaMode::Opaque};
  fallback.usages = gpu_core::texture_usage::RENDER_ATTACHMENT;
  return fallback;
}

void Surface::configure(const Device& device, const SurfaceConfiguration& config, CallSite site) {
  auto error = inner_->context->core->surface_configure(inner_->id, device.id(), config);
  if (!error) {
    *inner_->configured_device.lock().ignore_poison() = device.id();
    // Declared outside the lock's block so that the old sink, if this was its last owner, is
    // destroyed after the lock is released.
    SharedErrorSink previous;
    {
      auto sink = inner_->error_sink.lock().ignore_poison();
      previous = std::exchange(*sink, device.error_sink());
    }
  } else {
    // A refused configure is reported to the device passed in, while the surface keeps the sink it
    // had.
    handle_error(*device.error_sink(), error->error_class, *error, {}, "Surface::configure", site);
  }
  *config_->lock().ignore_poison() = config;
}

std::optional<SurfaceConfiguration> Surface::configuration() { return *config_->lock().ignore_poison(); }

SurfaceAcquireResult Surface::get_current_texture_view(CallSite site) {
  SharedErrorSink sink = *inner_->error_sink.lock().ignore_poison();
  const bool had_sink = static_cast<bool>(sink);
  // A surface never configured gets a private sink, so the records below always hold one. had_sink
  // remembers the difference, because an error in a sink nobody can reach would go unheard and is
  // treated as fatal instead.
  if (!sink) sink = std::make_shared<ErrorSink>();
  auto detail = std::make_shared<const CoreSurfaceOutputDetail>(inner_->context, inner_->id, sink);

  auto& core = *inner_->context->core;
  auto output = core.surface_get_current_texture(inner_->id);
  gpu_core::SurfaceStatus status = gpu_core::SurfaceStatus::Good;
  std::shared_ptr<const CoreTexture> texture;
  bool failed = false;
  if (output) {
    status = output->status;
    if (output->texture) texture = std::make_shared<const CoreTexture>(inner_->context, *output->texture, sink);
  } else {
    if (!had_sink) handle_fatal_error(output.error(), "Surface::get_current_texture_view", site);
    handle_error(*sink, output.error().error_class, output.error(), {}, "Surface::get_current_texture_view", site);
    failed = true;
  }
  if (failed) return SurfaceAcquireValidation{};
  // These four outcomes carry no frame and return before the configuration is looked at; only good
  // and suboptimal go on.
  switch (status) {
    case gpu_core::SurfaceStatus::Timeout: return SurfaceAcquireTimeout{};
    case gpu_core::SurfaceStatus::Occluded: return SurfaceAcquireOccluded{};
    case gpu_core::SurfaceStatus::Outdated: return SurfaceAcquireOutdated{};
    case gpu_core::SurfaceStatus::Lost: return SurfaceAcquireLost{};
    case gpu_core::SurfaceStatus::Good:
    case gpu_core::SurfaceStatus::Suboptimal: break;
  }
  std::optional<SurfaceConfiguration> config = *config_->lock().ignore_poison();
  if (!config) fw::fatal("This surface has not been configured yet.");
  // A usable status without a texture is reported as lost, so a success always carries a frame.
  if (!texture) return SurfaceAcquireLost{};
  TextureDescriptor desc;
  // The core returned only an id, so the description is rebuilt from the configuration: 800 by 600
  // becomes 800 x 600 x 1 with one mip level and one sample.
  desc.size = Extent3d{config->width, config->height, 1};
  desc.mip_level_count = 1;
  desc.sample_count = 1;
  desc.dimension = gpu_core::TextureDimension::D2;
  desc.format = config->format;
  desc.usage = config->usage;
  // From here the frame owns the acquired image. Moving it into the result empties its detail, so
  // the destructor of this local does not discard the image just returned.
  SurfaceTexture frame(Texture(std::move(texture), std::move(desc)), std::move(detail));
  if (status == gpu_core::SurfaceStatus::Suboptimal) return SurfaceAcquireSuboptimal{std::move(frame)};
  return SurfaceAcquireSuccess{std::move(frame)};
}

std::string Surface::debug_text() {
  // Only the presence of a configuration is read and printed, not its fields.
  const bool has_config = config_->lock().ignore_poison()->has_value();
  return std::string("Surface { _handle_source: ") + (handle_source_ ? "Some" : "None") +
         ", inner: " + inner_->debug_text() + ", config: " + (has_config ? "Some(..)" : "None") + " }";
}

}  // namespace kelvo::gpu_api
