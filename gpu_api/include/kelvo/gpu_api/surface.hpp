#pragma once
// Surfaces (a window's presentation target) and the texture acquired from
// one each frame. Errors go to the sink of the device the surface was last
// configured for successfully; a surface never configured has none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "fw/core/mutex.hpp"
#include "kelvo/gpu_api/core_records.hpp"
#include "kelvo/gpu_api/resources.hpp"

namespace kelvo::gpu_api {

class Adapter;
class Device;
class Queue;

using gpu_core::SurfaceCapabilities;
using gpu_core::SurfaceConfiguration;
using gpu_core::SurfaceTarget;

struct CreateSurfaceError {
  std::string message;
};

class SurfaceTexture {
public:
  SurfaceTexture(Texture texture, std::shared_ptr<const CoreSurfaceOutputDetail> detail)
      : texture_(std::move(texture)), detail_(std::move(detail)) {}
  SurfaceTexture(SurfaceTexture&& o) noexcept
      : texture_(std::move(o.texture_)), presented_(o.presented_), detail_(std::move(o.detail_)) {}
  SurfaceTexture& operator=(SurfaceTexture&&) = delete;
  // Unpresented: discarded, or released while the thread unwinds from a
  // fatal stop. Then the texture, then the detail.
  ~SurfaceTexture() noexcept(false);

  const Texture& texture() const { return *texture_; }
  bool presented() const { return presented_; }

private:
  friend class Queue;
  std::optional<Texture> texture_;
  bool presented_ = false;
  std::shared_ptr<const CoreSurfaceOutputDetail> detail_;
};

struct SurfaceAcquireSuccess {
  SurfaceTexture texture;
};
struct SurfaceAcquireSuboptimal {
  SurfaceTexture texture;
};
struct SurfaceAcquireTimeout {};
struct SurfaceAcquireOccluded {};
struct SurfaceAcquireOutdated {};
struct SurfaceAcquireLost {};
struct SurfaceAcquireValidation {};

using SurfaceAcquireResult =
    std::variant<SurfaceAcquireSuccess, SurfaceAcquireSuboptimal, SurfaceAcquireTimeout, SurfaceAcquireOccluded,
                 SurfaceAcquireOutdated, SurfaceAcquireLost, SurfaceAcquireValidation>;

class Surface {
public:
  explicit Surface(std::shared_ptr<CoreSurface> inner) : inner_(std::move(inner)) {}
  Surface(Surface&&) noexcept = default;

  gpu_core::SurfaceId id() const { return inner_->id; }
  const std::shared_ptr<CoreSurface>& inner() const { return inner_; }

  // When the core has none: no formats or present modes, alpha [Opaque],
  // usage render-attachment only.
  SurfaceCapabilities get_capabilities(const Adapter& adapter) const;
  void configure(const Device& device, const SurfaceConfiguration& config, CallSite site = CallSite::current());
  SurfaceAcquireResult get_current_texture_view(CallSite site = CallSite::current());
  std::optional<SurfaceConfiguration> configuration();

  std::string debug_text();

private:
  std::shared_ptr<CoreSurface> inner_;
  std::optional<int> handle_source_;  // always absent for surfaces made unsafely
  // Boxed so the Surface can move.
  std::unique_ptr<fw::Mutex<std::optional<SurfaceConfiguration>>> config_ =
      std::make_unique<fw::Mutex<std::optional<SurfaceConfiguration>>>();
};

}  // namespace kelvo::gpu_api
