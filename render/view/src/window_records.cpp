/*
 * Fills a window record with an acquired surface texture and the view made from it, and turns
 * present modes into printable names.
 */
#include "kelvo/render/view/window_records.hpp"

namespace kelvo::render {

void ExtractedWindow::attach_swap_chain_texture(gpu_api::SurfaceTexture texture) {
  const gpu_core::TextureFormat view_format = fw::add_srgb_suffix(texture.texture().format());
  swap_chain_view_format = view_format;
  gpu_api::TextureViewDescriptor descriptor;
  descriptor.format = view_format;
  // The view is made before the texture is moved into its slot below, because the moved-from
  // object must not be read afterwards.
  swap_chain_view = TextureView::wrap(texture.texture().create_view(descriptor));
  // An older unpresented texture goes back to its surface here.
  swap_chain_texture->reset();
  swap_chain_texture->emplace(std::move(texture));
  swap_chain_first_use = std::make_shared<std::atomic<bool>>(true);
}

std::string_view present_mode_name(fw::PresentMode mode) noexcept {
  switch (mode) {
    case fw::PresentMode::AutoVsync: return "AutoVsync";
    case fw::PresentMode::AutoNoVsync: return "AutoNoVsync";
    case fw::PresentMode::Fifo: return "Fifo";
    case fw::PresentMode::FifoRelaxed: return "FifoRelaxed";
    case fw::PresentMode::Immediate: return "Immediate";
    case fw::PresentMode::Mailbox: return "Mailbox";
  }
  // Reached for a value that no case names, for example one cast from an integer.
  return "Unknown";
}

}  // namespace kelvo::render
