/*
 * Gives each camera a pair of main textures and an index that says which one is current, so that a
 * post-process pass can read one and write the other. Cameras with the same key share the textures
 * and the index, hence a flip made through one view target shows in all of them.
 * prepare_view_targets builds the pairs on each run from the texture cache, while weak pointers
 * carry the index from run to run.
 */
#include "kelvo/render/view/view_target.hpp"

#include <utility>

#include "fw/core/fatal.hpp"
#include "fw/core/hash.hpp"

namespace kelvo::render {

// The index and the format are read from the member main, so main has to be declared before them
// in the class.
ViewTarget::ViewTarget(ColorAttachment main_texture_a, ColorAttachment main_texture_b)
    : main{std::move(main_texture_a), std::move(main_texture_b), std::make_shared<std::atomic<std::size_t>>(0)},
      index(main.index),
      main_texture_format(main.a.texture().texture.object.format()) {}

ViewTarget::ViewTarget(MainTexturePair main_pair, std::optional<OutputColorAttachment> output_attachment,
                       gpu_core::TextureFormat format)
    : main(std::move(main_pair)), output(std::move(output_attachment)), index(main.index), main_texture_format(format) {}

const ColorAttachment& ViewTarget::selected() const {
  return index->load(std::memory_order_seq_cst) == 0 ? main.a : main.b;
}

const Texture& ViewTarget::main_texture() const { return selected().texture().texture; }
const TextureView& ViewTarget::main_texture_view() const { return selected().texture().default_view; }

// fetch_xor flips the index and returns the old one in a single step: with 0 the source is a, the
// destination b, and b is current afterwards. The caller must therefore fill the destination, even
// if it changes nothing, or the image is lost to later passes.
PostProcessTargets ViewTarget::post_process_write() const {
  const std::size_t old = index->fetch_xor(1, std::memory_order_seq_cst);
  const ColorAttachment& source = old == 0 ? main.a : main.b;
  const ColorAttachment& destination = old == 0 ? main.b : main.a;
  destination.mark_as_cleared();
  return PostProcessTargets{source.texture().default_view, source.texture().texture,
                            destination.texture().default_view, destination.texture().texture};
}

gpu_api::RenderPassColorAttachment ViewTarget::get_color_attachment() const { return selected().get_attachment(); }

gpu_api::RenderPassColorAttachment ViewTarget::get_main_color_attachment() const {
  return selected().get_unsampled_attachment();
}

gpu_api::RenderPassColorAttachment OutputColorAttachment::get_attachment() const {
  gpu_api::RenderPassColorAttachment a;
  a.view = &view.object;
  // Only the first call gets Clear and later ones Load, so asking for an attachment without using
  // it in a pass would spend the clear.
  a.load = first_use->exchange(false, std::memory_order_seq_cst) ? gpu_core::LoadOpKind::Clear : gpu_core::LoadOpKind::Load;
  a.clear_value = gpu_core::Color{0.0, 0.0, 0.0, 0.0};
  a.store = gpu_core::StoreOp::Store;
  return a;
}

std::size_t MainTextureKeyHash::operator()(const MainTextureKey& k) const noexcept {
  std::uint64_t h = fw::NormalizedRenderTargetHash{}(k.target);
  h = fw::detail::hash_combine(h, static_cast<std::uint64_t>(k.format));
  // The sample count takes the low 8 bits, so usages 3 with 4 samples gives 0x304.
  h = fw::detail::hash_combine(h, (std::uint64_t(k.usages) << 8) | k.samples);
  return static_cast<std::size_t>(h);
}

// A clear bypasses any shader encoding, so the colour must already be in the space the texture
// holds. A null space counts as linear.
gpu_core::Color clear_color_in_space(const fw::Color& color, const ResolvedCompositingSpace* space) {
  const std::optional<fw::CompositingSpace> s = space ? space->space() : std::nullopt;
  if (s == fw::CompositingSpace::Srgb) {
    const fw::Srgba c = color.to_srgba();
    return gpu_core::Color{c.red, c.green, c.blue, c.alpha};
  }
  if (s == fw::CompositingSpace::Oklab) {
    // A colour already held as Oklab is used as is, which spares it the rounding of a trip through
    // linear.
    const auto* held = std::get_if<fw::Oklaba>(&color.value());
    const fw::Oklaba c = held ? *held : color.to_linear().to_oklaba();
    return gpu_core::Color{c.lightness, c.a, c.b, c.alpha};
  }
  const fw::LinearRgba c = color.to_linear();
  return gpu_core::Color{c.red, c.green, c.blue, c.alpha};
}

// A view in another format has to be announced when the texture is created, and only these two get
// an sRGB twin here.
std::vector<gpu_core::TextureFormat> main_texture_view_formats(gpu_core::TextureFormat format) {
  using F = gpu_core::TextureFormat;
  if (format == F::Rgba8Unorm) return {F::Rgba8UnormSrgb};
  if (format == F::Bgra8Unorm) return {F::Bgra8UnormSrgb};
  return {};
}

void prepare_view_targets(
    fw::Commands commands, fw::Option<fw::Res<fw::ClearColor>> clear_color, fw::Res<RenderDevice> device,
    fw::ResMut<TextureCache> texture_cache,
    fw::Query<std::tuple<fw::Entity, const ExtractedCamera&, const ExtractedView&,
                         fw::Option<const fw::CameraMainTextureUsages&>, fw::Option<const Msaa&>,
                         fw::Option<const ResolvedCompositingSpace&>>>
        cameras,
    fw::Res<ViewTargetAttachments> attachments, fw::Local<RetainedMainTextureIndices> retained) {
  // Dead indices leave first, so every entry found below can be upgraded:
  // no view target is dropped while the run lasts (removals are deferred).
  std::erase_if(retained->indices, [](const auto& entry) { return entry.second.expired(); });
  auto& per_run = retained->per_run;
  const auto& outputs = attachments->attachments;

  cameras.for_each([&](fw::Entity entity, const ExtractedCamera& camera, const ExtractedView& view,
                       fw::Option<const fw::CameraMainTextureUsages&> usages_component, fw::Option<const Msaa&> msaa,
                       fw::Option<const ResolvedCompositingSpace&> space) {
    // No size means nothing to allocate, so a view target from an earlier run is taken away.
    if (!camera.physical_target_size) {
      commands.entity(entity).remove<ViewTarget>();
      return;
    }
    const OutputColorAttachment* found = nullptr;
    if (camera.target && !outputs.empty()) {
      auto it = outputs.find(*camera.target);
      if (it != outputs.end()) found = &it->second;
    }
    std::optional<gpu_core::Color> clear;
    // With no output found, only a camera that does not clear still gets a view target; one that
    // would clear loses it.
    if (!found) {
      if (camera.clear_color.kind != fw::ClearColorConfig::Kind::None) {
        commands.entity(entity).remove<ViewTarget>();
        return;
      }
    } else if (camera.clear_color.kind == fw::ClearColorConfig::Kind::Custom) {
      clear = clear_color_in_space(camera.clear_color.color, space ? &*space : nullptr);
    } else if (camera.clear_color.kind == fw::ClearColorConfig::Kind::Default) {
      const fw::Color fallback = fw::ClearColor{}.color;
      clear = clear_color_in_space(clear_color ? (**clear_color).color : fallback, space ? &*space : nullptr);
    }

    const fw::CameraMainTextureUsages usages = usages_component ? *usages_component : fw::CameraMainTextureUsages{};
    const std::uint8_t sample_count = static_cast<std::uint8_t>(samples(msaa ? *msaa : Msaa::Off));
    // Without a target the size takes its place, so two targetless cameras of 800x600 share
    // textures if format, usages and samples agree, while one of 640x480 gets its own.
    MainTextureKey key{camera.target.value_or(fw::NormalizedRenderTarget{fw::NormalizedRenderTarget::None{
                           camera.physical_target_size->x, camera.physical_target_size->y}}),
                       view.main_texture_format, usages.usages.bits, sample_count};
    auto slot = per_run.find(key);
    if (slot == per_run.end()) {
      const fw::UVec2 size = *camera.physical_target_size;
      gpu_api::TextureDescriptor d;
      d.size = {size.x, size.y, 1};
      d.mip_level_count = 1;
      d.sample_count = 1;
      d.dimension = gpu_core::TextureDimension::D2;
      d.format = view.main_texture_format;
      d.usage = usages.usages.bits;
      d.view_formats = main_texture_view_formats(view.main_texture_format);
      d.label = "main_texture_a";
      CachedTexture a = texture_cache.write().get(*device, d);
      d.label = "main_texture_b";
      CachedTexture b = texture_cache.write().get(*device, d);
      MainTextureSet t{std::move(a), std::move(b), std::nullopt, nullptr};
      if (sample_count > 1) {
        d.label = "main_texture_sampled";
        d.sample_count = sample_count;
        // The multisampled texture is only rendered into, and both halves of the pair share it;
        // the requested usages apply to the single-sampled textures.
        d.usage = gpu_core::texture_usage::RENDER_ATTACHMENT;
        t.sampled = texture_cache.write().get(*device, d);
      }
      auto held = retained->indices.find(key);
      if (held != retained->indices.end()) {
        // Taking over the live index keeps the current texture the same across runs; a new one
        // would reset it to 0.
        t.index = held->second.lock();
        if (!t.index) fw::fatal("dead weaks were pruned at top of system");
      } else {
        t.index = std::make_shared<std::atomic<std::size_t>>(0);
        retained->indices.emplace(key, t.index);
      }
      slot = per_run.emplace(std::move(key), std::move(t)).first;
    }
    const MainTextureSet& t = slot->second;
    MainTexturePair pair{ColorAttachment(t.a, t.sampled, std::nullopt, clear),
                         ColorAttachment(t.b, t.sampled, std::nullopt, clear), t.index};
    std::optional<OutputColorAttachment> output;
    if (found) output = *found;
    commands.entity(entity).insert(ViewTarget(std::move(pair), std::move(output), view.main_texture_format));
  });
  // From here only the view targets (and the texture cache) hold the
  // textures and the indices.
  per_run.clear();
}

}  // namespace kelvo::render
