#pragma once
// The part of a back end that presents to native windows (Backend::surfaces).
// The core keeps every check of the surface's state (configured, one image
// at a time, the configuration against the capabilities); the back end only
// talks to the windowing system. A back end without one (the software back
// end) leaves every surface virtual.

#include <cstdint>
#include <memory>
#include <optional>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/error.hpp"
#include "kelvo/gpu_core/types.hpp"

namespace kelvo::gpu_core {

class DeviceMemory;
class NativeObject;
struct AdapterConfig;

// The outcome of one acquisition. `memory` is the image to render into (a
// Good or Suboptimal status), `width` x `height` its size, which may differ
// from the configured size when the window changed (then Suboptimal).
// `error`: the acquisition failed outright (a lost device).
struct SurfaceImage {
  SurfaceStatus status = SurfaceStatus::Good;
  std::shared_ptr<DeviceMemory> memory;
  std::uint32_t width = 0, height = 0;
  std::optional<CoreError> error;
};

class SurfaceBackend {
public:
  virtual ~SurfaceBackend() = default;
  // The device object of a surface on `window`; null when this back end
  // cannot present to that kind of window (the surface stays virtual).
  virtual fw::Expected<std::shared_ptr<NativeObject>, CoreError> create_surface(const NativeWindow& window) = 0;
  // What the adapter can present to the surface with; an error when it
  // cannot present to it at all.
  virtual fw::Expected<SurfaceCapabilities, CoreError> capabilities(NativeObject& surface, const AdapterConfig& adapter) = 0;
  // Makes (or makes again, after a resize) the surface's images for the
  // open device. The core checked `config` against capabilities().
  virtual std::optional<CoreError> configure(NativeObject& surface, const SurfaceConfiguration& config) = 0;
  virtual SurfaceImage acquire(NativeObject& surface) = 0;
  // Shows the acquired image once the work submitted before has run. An
  // outdated or lost surface is no error here: the next acquisition says so.
  virtual std::optional<CoreError> present(NativeObject& surface) = 0;
  // The acquired image goes back unshown (the next acquisition may return it).
  virtual void discard(NativeObject& surface) = 0;
};

}  // namespace kelvo::gpu_core
