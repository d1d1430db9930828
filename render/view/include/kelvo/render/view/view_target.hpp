#pragma once
// A view's render target: two main textures (A and B) that post-processing
// passes ping-pong between, each a ColorAttachment over a cached texture,
// sharing the view's optional multisampled texture and clear colour, and the
// main-texture flag (0 selects A, anything else B).
//
// The flag and the attachments' first-use flags are shared atomics, so every
// copy of the view target, on any thread, sees one selection and exactly one
// first use per frame. View-target preparation builds the record each frame.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

#include "kelvo/render/texture/texture_attachment.hpp"

namespace kelvo::render {

// What a post-processing pass reads and writes; references into the target.
struct PostProcessTargets {
  const TextureView& source;
  const Texture& source_texture;
  const TextureView& destination;
  const Texture& destination_texture;
};

class ViewTarget {
public:
  ViewTarget(ColorAttachment main_texture_a, ColorAttachment main_texture_b);

  const Texture& main_texture() const;
  const TextureView& main_texture_view() const;
  // Flips the selection. The destination's first use is spent without a
  // clear: the post-processing pass writes every pixel of it.
  PostProcessTargets post_process_write() const;
  // The selected texture's attachment, multisampled with resolve when the
  // view has a multisampled texture.
  gpu_api::RenderPassColorAttachment get_color_attachment() const;
  // The selected texture itself, never multisampled, no resolve.
  gpu_api::RenderPassColorAttachment get_main_color_attachment() const;

  // The texture the view finally writes (a window's surface texture), when
  // it has one. Its first-use flag is set each frame and cleared by the pass
  // that takes the output attachment; presentation reads it.
  struct OutputTexture {
    std::shared_ptr<std::atomic<bool>> first_use = std::make_shared<std::atomic<bool>>(true);
    std::optional<TextureView> view;  // absent only in tests of presentation
    gpu_core::TextureFormat format = gpu_core::TextureFormat::Bgra8UnormSrgb;
    // The output's attachment for a pass that writes it: the first use of
    // the frame clears to transparent black (a surface texture's contents are
    // undefined until then), later uses load what earlier cameras left;
    // always stores. Spending the first use tells presentation that the
    // target received an image.
    gpu_api::RenderPassColorAttachment get_attachment() const;
  };
  std::optional<OutputTexture> out_texture;

  const ColorAttachment& main_texture_a() const noexcept { return a_; }
  const ColorAttachment& main_texture_b() const noexcept { return b_; }

private:
  const ColorAttachment& selected() const;

  ColorAttachment a_;
  ColorAttachment b_;
  std::shared_ptr<std::atomic<std::size_t>> main_texture_;
};

}  // namespace kelvo::render
