#pragma once
// A view's render target: two main textures (a and b) that post-processing
// passes ping-pong between, each a ColorAttachment over a cached texture
// (sharing the view's optional multisampled texture and clear colour), the
// shared main-texture index (0 selects a, 1 selects b), the output the view
// finally writes and the format of its main textures.
//
// The index and every first-use flag are shared atomics, so every copy of the
// view target, on any thread, sees one selection and exactly one first use
// per frame. Views that share main textures share one index, and the index
// outlives the frame while some view target still holds it.
//
// prepare_view_targets builds the record for every camera view each frame.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/texture/texture_attachment.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_components.hpp"

namespace kelvo::render {

// What a post-processing pass reads and writes; references into the target.
struct PostProcessTargets {
  const TextureView& source;
  const Texture& source_texture;
  const TextureView& destination;
  const Texture& destination_texture;
};

using MainTextureIndex = std::shared_ptr<std::atomic<std::size_t>>;

// The attachment through which the views of one render target write it (a
// window's acquired swap-chain view, an image's view, a manual view). Copies
// share the first-use flag, so of all views on the target only the first
// pass of the frame clears it.
struct OutputColorAttachment {
  TextureView view;
  gpu_core::TextureFormat format = gpu_core::TextureFormat::Bgra8UnormSrgb;
  std::shared_ptr<std::atomic<bool>> first_use = std::make_shared<std::atomic<bool>>(true);

  // The first use of the frame clears to transparent black (a swap-chain
  // texture's contents are undefined until then), later uses load what
  // earlier cameras left; always stores. Spending the first use tells
  // presentation that the target received an image.
  gpu_api::RenderPassColorAttachment get_attachment() const;
  bool written() const noexcept { return !first_use->load(std::memory_order_acquire); }
};

struct MainTexturePair {
  ColorAttachment a;
  ColorAttachment b;
  MainTextureIndex index;
};

struct ViewTarget {
  MainTexturePair main;
  // A copy of the target's output attachment; absent only for a view that
  // found none and does not clear.
  std::optional<OutputColorAttachment> output;
  // The same index as main.index; the operations below read this one.
  MainTextureIndex index;
  gpu_core::TextureFormat main_texture_format = gpu_core::TextureFormat::Rgba8UnormSrgb;

  // A target of its own: a fresh index at 0 (a current), no output, the
  // format of a's texture.
  ViewTarget(ColorAttachment main_texture_a, ColorAttachment main_texture_b);
  ViewTarget(MainTexturePair main_pair, std::optional<OutputColorAttachment> output_attachment,
             gpu_core::TextureFormat format);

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

  const ColorAttachment& main_texture_a() const noexcept { return main.a; }
  const ColorAttachment& main_texture_b() const noexcept { return main.b; }

private:
  const ColorAttachment& selected() const;
};

// Render-world resource: each render target's output attachment this frame,
// emptied and refilled before view targets are prepared.
struct ViewTargetAttachments {
  std::unordered_map<fw::NormalizedRenderTarget, OutputColorAttachment, fw::NormalizedRenderTargetHash> attachments;
};

// The identity of one shared set of main textures.
struct MainTextureKey {
  fw::NormalizedRenderTarget target;
  gpu_core::TextureFormat format = gpu_core::TextureFormat::Rgba8UnormSrgb;
  std::uint32_t usages = 0;
  std::uint8_t samples = 1;
  friend bool operator==(const MainTextureKey&, const MainTextureKey&) = default;
};
struct MainTextureKeyHash {
  std::size_t operator()(const MainTextureKey& k) const noexcept;
};

// The textures and index of one key within one run.
struct MainTextureSet {
  CachedTexture a;
  CachedTexture b;
  std::optional<CachedTexture> sampled;
  MainTextureIndex index;
};

// prepare_view_targets' own state: the index of every key some view target
// still holds (weak, so it never keeps an index alive), and the run's
// texture sets, emptied at the end of every run and kept for their buckets.
struct RetainedMainTextureIndices {
  std::unordered_map<MainTextureKey, std::weak_ptr<std::atomic<std::size_t>>, MainTextureKeyHash> indices;
  std::unordered_map<MainTextureKey, MainTextureSet, MainTextureKeyHash> per_run;
};

// The clear colour, widened, in the view's compositing space: sRGB-encoded
// for Srgb, Oklab L, a, b for Oklab, linear otherwise.
gpu_core::Color clear_color_in_space(const fw::Color& color, const ResolvedCompositingSpace* space);

// The view formats the main textures allow besides their own.
std::vector<gpu_core::TextureFormat> main_texture_view_formats(gpu_core::TextureFormat format);

// Render world, PrepareViews. Every camera view with a physical target size
// and an output attachment (or a None clear colour) gets a new ViewTarget;
// the others lose theirs. Equal keys share textures and one index. A camera
// without CameraMainTextureUsages uses the component's default usages; a
// world without ClearColor clears Default cameras to its default colour.
void prepare_view_targets(
    fw::Commands commands, fw::Option<fw::Res<fw::ClearColor>> clear_color, fw::Res<RenderDevice> device,
    fw::ResMut<TextureCache> texture_cache,
    fw::Query<std::tuple<fw::Entity, const ExtractedCamera&, const ExtractedView&,
                         fw::Option<const fw::CameraMainTextureUsages&>, fw::Option<const Msaa&>,
                         fw::Option<const ResolvedCompositingSpace&>>>
        cameras,
    fw::Res<ViewTargetAttachments> attachments, fw::Local<RetainedMainTextureIndices> retained);

}  // namespace kelvo::render
