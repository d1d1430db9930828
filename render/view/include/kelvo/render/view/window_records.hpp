#pragma once
// The render world's records of a window, kept on the window's render-world
// twin (MainEntity points back at the main-world window): ExtractedWindow,
// rebuilt in place by window extraction every frame, and SurfaceData, made
// once by the surface configuration and reconfigured on resize.
//
// Per frame: the acquisition attaches a texture and its view, passes draw
// into the view through an attachment that shares the record's first-use
// flag, and presentation presents the texture when that flag was spent (or
// the window still awaits its first present), taking it out of the record.
// The next extraction releases the view of a presented texture.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "fw/window/window.hpp"
#include "kelvo/gpu_api/surface.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"

namespace kelvo::render {

struct ExtractedWindow {
  std::optional<TextureView> swap_chain_view;
  // The acquired, not yet presented texture. Shared so the record stays a
  // movable component (a surface texture's release may throw while a fatal
  // stop unwinds); dropping the last holder unpresented hands it back.
  std::shared_ptr<std::optional<gpu_api::SurfaceTexture>> swap_chain_texture =
      std::make_shared<std::optional<gpu_api::SurfaceTexture>>();
  fw::CompositeAlphaMode alpha_mode = fw::CompositeAlphaMode::Auto;
  fw::PresentMode present_mode = fw::PresentMode::Fifo;
  std::optional<gpu_core::TextureFormat> swap_chain_format;
  std::optional<gpu_core::TextureFormat> swap_chain_view_format;
  std::uint32_t physical_width = 1;
  std::uint32_t physical_height = 1;
  std::optional<std::uint32_t> desired_maximum_frame_latency;
  bool size_changed = false;
  bool present_mode_changed = false;
  bool awaiting_first_present = true;
  // Set when a texture is attached; the output attachment over
  // swap_chain_view holds the same flag, and the first pass that writes the
  // view spends it. Presentation presents only a written texture.
  std::shared_ptr<std::atomic<bool>> swap_chain_first_use = std::make_shared<std::atomic<bool>>(true);

  // Stores the texture and a view of it in the sRGB twin of its format (the
  // format itself when it has none), with a fresh first-use flag.
  void attach_swap_chain_texture(gpu_api::SurfaceTexture texture);
  // Whether a pass wrote the attached view since it was attached.
  bool swap_chain_written() const noexcept { return !swap_chain_first_use->load(std::memory_order_acquire); }
};

struct SurfaceData {
  gpu_api::Surface surface;
  gpu_core::SurfaceConfiguration configuration;
  std::optional<gpu_core::TextureFormat> view_format;
};

std::string_view present_mode_name(fw::PresentMode mode) noexcept;

}  // namespace kelvo::render
