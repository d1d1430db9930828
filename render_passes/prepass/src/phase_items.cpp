/*
 * Builds the keys that decide which meshes may be drawn together and picks the batching mode of a
 * bin. The opaque key is the alpha mask key plus an optional lightmap slab, so a field added to
 * the shared part affects both kinds.
 */
#include "kelvo/render_passes/prepass/phase_items.hpp"

namespace kelvo::render_passes {

// Meshes that differ in any of these fields get different keys. The metadata and morph target
// slabs travel in the second and third extra slots.
render::PhaseBatchSetKey alpha_mask_batch_set_key(std::uint64_t pipeline, render::DrawFunctionIndex draw_function,
                                                  std::uint32_t material_bind_group, const MeshSlabIds& slabs) {
  render::PhaseBatchSetKey k;
  k.pipeline = pipeline;
  k.draw_function = draw_function;
  k.material_bind_group_index = material_bind_group;
  k.vertex_slab = slabs.vertex;
  k.index_slab = slabs.index;
  k.second_extra_slab = slabs.metadata;
  k.third_extra_slab = slabs.morph_target;
  return k;
}

render::OpaquePhaseBatchSetKey opaque_batch_set_key(std::uint64_t pipeline, render::DrawFunctionIndex draw_function,
                                                    std::uint32_t material_bind_group, const MeshSlabIds& slabs,
                                                    std::optional<std::uint32_t> lightmap_slab) {
  return render::OpaquePhaseBatchSetKey{alpha_mask_batch_set_key(pipeline, draw_function, material_bind_group, slabs),
                                        lightmap_slab};
}

render::PhaseBinKey mesh_bin_key(const fw::UntypedAssetId& mesh) { return render::PhaseBinKey{mesh}; }

// Switching off automatic batching wins over the preprocessing level. Otherwise only
// PreprocessAndCull gives MultiDraw, and every other level falls back to Batched.
render::BinKind binned_mesh_kind(bool automatic_batching, render::GpuPreprocessingLevel level) {
  if (!automatic_batching) return render::BinKind::Unbatched;
  return level == render::GpuPreprocessingLevel::PreprocessAndCull ? render::BinKind::MultiDraw
                                                                   : render::BinKind::Batched;
}

}  // namespace kelvo::render_passes
