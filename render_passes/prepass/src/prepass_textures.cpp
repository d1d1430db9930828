/*
 * Allocates the textures that the prepass and deferred passes write for each view and bundles them
 * into ViewPrepassTextures. A constant table gives each kind its label, format and usage; the
 * preparing system asks the texture cache for what a view needs and shares the result among views
 * of the same target and sample count. Depth and deferred data can be double-buffered, with the
 * two textures trading places every frame so the previous contents stay readable.
 */
#include "kelvo/render_passes/prepass/prepass_textures.hpp"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "kelvo/render_passes/prepass/view_texture_key.hpp"

namespace kelvo::render_passes {

namespace {
using namespace gpu_core::texture_usage;

// When multisampled is false, the texture has one sample whatever the view uses.
struct KindRow {
  const char* label;
  gpu_core::TextureFormat format;
  bool multisampled;
  std::uint32_t usage;
};
// Rows are indexed by PrepassTextureKind, and the wanted and textures arrays below use the same
// order, so a new kind must be added at the same position in each. Only the depth rows carry
// COPY_DST, because prepass depth is filled by a texture copy.
constexpr std::array<KindRow, PREPASS_TEXTURE_KINDS> KINDS = {{
    {"prepass_depth_texture_1", gpu_core::TextureFormat::Depth32Float, true, COPY_DST | TEXTURE_BINDING | RENDER_ATTACHMENT},
    {"prepass_depth_texture_2", gpu_core::TextureFormat::Depth32Float, true, COPY_DST | TEXTURE_BINDING | RENDER_ATTACHMENT},
    {"prepass_normal_texture", gpu_core::TextureFormat::Rgb10a2Unorm, true, TEXTURE_BINDING | RENDER_ATTACHMENT},
    {"prepass_motion_vectors_textures", gpu_core::TextureFormat::Rg16Float, true, TEXTURE_BINDING | RENDER_ATTACHMENT},
    {"prepass_deferred_texture_1", gpu_core::TextureFormat::Rgba32Uint, false, TEXTURE_BINDING | RENDER_ATTACHMENT},
    {"prepass_deferred_texture_2", gpu_core::TextureFormat::Rgba32Uint, false, TEXTURE_BINDING | RENDER_ATTACHMENT},
    {"deferred_lighting_pass_id_texture", gpu_core::TextureFormat::R8Uint, false, TEXTURE_BINDING | RENDER_ATTACHMENT},
}};

constexpr gpu_core::Color OPAQUE_BLACK{0.0, 0.0, 0.0, 1.0};
// Zero is the far end here: the background pipeline compares with GreaterEqual, so nearer surfaces
// have larger values.
constexpr float DEPTH_CLEAR = 0.0f;

template <class P>
bool has_phase(const render::ViewBinnedRenderPhases<P>& phases, const render::RetainedViewEntity& view) {
  return !phases.phases.empty() && phases.phases.contains(view);
}
}  // namespace

// At 4 samples the normal texture gets 4 samples while a deferred texture stays at 1.
gpu_api::TextureDescriptor prepass_texture_descriptor(PrepassTextureKind kind, fw::UVec2 size, std::uint32_t samples,
                                                      bool motion_vector_storage) {
  const KindRow& row = KINDS[static_cast<std::size_t>(kind)];
  gpu_api::TextureDescriptor d;
  d.label = row.label;
  d.size = {size.x, size.y, 1};
  d.mip_level_count = 1;
  d.sample_count = row.multisampled ? samples : 1;
  d.dimension = gpu_core::TextureDimension::D2;
  d.format = row.format;
  d.usage = row.usage;
  // A multisampled texture can't have storage usage, so motion vectors get it only at one sample
  // and only where the adapter allows it for the format.
  if (kind == PrepassTextureKind::MotionVectors && samples == 1 && motion_vector_storage) d.usage |= STORAGE_BINDING;
  return d;
}

bool motion_vector_storage_allowed(const gpu_api::Adapter& adapter) {
  return (adapter.get_texture_format_features(gpu_core::TextureFormat::Rg16Float).first & STORAGE_BINDING) != 0;
}

void prepare_prepass_textures(
    fw::Commands commands, fw::ResMut<render::TextureCache> cache, fw::Res<render::RenderDevice> device,
    fw::Res<render::RenderAdapter> adapter, fw::Option<fw::Res<fw::FrameCount>> frame_count,
    fw::Res<render::ViewBinnedRenderPhases<Opaque3dPrepass>> opaque_prepass,
    fw::Res<render::ViewBinnedRenderPhases<AlphaMask3dPrepass>> alpha_mask_prepass,
    fw::Res<render::ViewBinnedRenderPhases<Opaque3dDeferred>> opaque_deferred,
    fw::Res<render::ViewBinnedRenderPhases<AlphaMask3dDeferred>> alpha_mask_deferred,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedCamera&, const render::ExtractedView&, const render::Msaa&,
                         fw::Has<DepthPrepass>, fw::Has<NormalPrepass>, fw::Has<MotionVectorPrepass>,
                         fw::Has<DeferredPrepass>, fw::Has<DepthPrepassDoubleBuffer>,
                         fw::Has<DeferredPrepassDoubleBuffer>>>
        views) {
  const bool storage = motion_vector_storage_allowed(adapter->adapter);
  // Without a frame counter every frame counts as even and double-buffered textures don't swap.
  const bool even_frame = !frame_count || (*frame_count)->value % 2 == 0;
  // Keyed by (target, sample count): keyed by the target alone, a second
  // view of the target with another sample count would get attachments of
  // the first view's count.
  std::array<std::unordered_map<DepthTextureKey, render::CachedTexture, DepthTextureKeyHash>, PREPASS_TEXTURE_KINDS> made;
  for (auto [entity, camera, view, msaa, depth, normal, motion, deferred, depth_double, deferred_double] : views) {
    const render::RetainedViewEntity& key_view = view.retained_view_entity;
    // A view absent from all four phase maps loses its component, so no textures from an earlier
    // frame linger on it. One phase is enough to keep it.
    if (!has_phase(*opaque_prepass, key_view) && !has_phase(*alpha_mask_prepass, key_view) &&
        !has_phase(*opaque_deferred, key_view) && !has_phase(*alpha_mask_deferred, key_view)) {
      commands.entity(entity).remove<ViewPrepassTextures>();
      continue;
    }
    // Unlike the case above, a view with no known target size is passed over and its component
    // left as it is.
    if (!camera.physical_target_size) continue;
    const fw::UVec2 size = *camera.physical_target_size;
    const std::uint32_t samples = static_cast<std::uint32_t>(msaa);
    // The deferred flag appears twice because a deferred prepass needs both its data texture and
    // the lighting pass id texture.
    const bool wanted[PREPASS_TEXTURE_KINDS] = {depth, depth_double, normal, motion, deferred, deferred_double, deferred};
    std::array<std::optional<render::CachedTexture>, PREPASS_TEXTURE_KINDS> textures;
    for (std::size_t k = 0; k < PREPASS_TEXTURE_KINDS; ++k) {
      if (!wanted[k]) continue;
      const auto kind = static_cast<PrepassTextureKind>(k);
      // Single-sample kinds use 1 in the key. Two views of one target at 4 and 1 samples therefore
      // share deferred textures but get separate depth textures.
      const DepthTextureKey key{camera.target, KINDS[k].multisampled ? samples : 1};
      auto found = made[k].find(key);
      // The first view with a key obtains the texture, and later views in this run reuse it
      // without asking the cache again.
      if (found == made[k].end())
        found = made[k].emplace(key, cache.write().get(*device, prepass_texture_descriptor(kind, size, samples, storage))).first;
      textures[k] = found->second;
    }
    // The current and previous texture of a kind that may be double-buffered.
    auto pair = [even_frame](std::optional<render::CachedTexture>& first, std::optional<render::CachedTexture>& second)
        -> std::optional<std::pair<render::CachedTexture, std::optional<render::CachedTexture>>> {
      if (!first) return std::nullopt;
      if (!second) return std::make_pair(*first, std::optional<render::CachedTexture>{});
      // On frame 6 the first texture is current and the second previous; on frame 7 the roles are
      // reversed, so what was written on frame 6 is now the previous one.
      if (even_frame) return std::make_pair(*first, std::optional<render::CachedTexture>(*second));
      return std::make_pair(*second, std::optional<render::CachedTexture>(*first));
    };
    auto colour = [](const std::optional<render::CachedTexture>& t) -> std::optional<render::ColorAttachment> {
      if (!t) return std::nullopt;
      return render::ColorAttachment(*t, std::nullopt, std::nullopt, OPAQUE_BLACK);
    };
    ViewPrepassTextures out;
    if (auto d = pair(textures[0], textures[1]))
      out.depth = render::ViewDepthStencilTexture::from_textures(d->first, d->second, DEPTH_CLEAR, std::nullopt);
    out.normal = colour(textures[2]);
    out.motion_vectors = colour(textures[3]);
    // Unlike the single-buffered colours above, this attachment also carries the previous frame's
    // texture when there is one.
    if (auto g = pair(textures[4], textures[5])) out.deferred = render::ColorAttachment(g->first, std::nullopt, g->second, OPAQUE_BLACK);
    out.deferred_lighting_pass_id = colour(textures[6]);
    // Doubles as the extent of the depth copy after the prepass, so it has to equal the size the
    // textures were created with.
    out.size = {size.x, size.y, 1};
    commands.entity(entity).insert(std::move(out));
  }
}

}  // namespace kelvo::render_passes
