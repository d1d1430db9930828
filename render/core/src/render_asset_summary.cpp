/*
 * Copies the render world's asset counters into a block of atomics each rendered frame, so that
 * the main world can print them as one line of text. The same resource is inserted into both
 * worlds and points at one Counts block, which the Cleanup system writes and line() reads.
 */
#include "kelvo/render/core/render_asset_summary.hpp"

#include "fw/core/text.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/core/storage.hpp"
#include "kelvo/render/mesh/morph_target_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::render {

std::string RenderAssetSummary::line() const {
  const Counts& c = *counts;
  // Each counter is loaded by itself, so a line made while the render world is copying can mix the
  // values of two frames.
  return fw::format(
      "render assets: {} meshes, {} images, {} shader buffers prepared, {} waiting for the byte budget, {} "
      "re-extracted after a restart; morph targets in {} mode",
      c.meshes.load(), c.images.load(), c.shader_buffers.load(), c.waiting.load(), c.reextracted.load(),
      c.morph_texture_mode.load() ? "texture" : "storage");
}

namespace {

// Sets `prepared` but adds to the other two, because the caller passes the same two sums for each
// asset type. A missing resource leaves its number as it was.
template <class A>
void count(const fw::World& render, std::size_t& prepared, std::size_t& waiting, std::size_t& reextracted) {
  if (const auto* assets = render.get_resource<RenderAssets<A>>()) prepared = assets->size();
  if (const auto* next = render.get_resource<PrepareNextFrameAssets<A>>()) waiting += next->assets.size();
  if (const auto* counts = render.get_resource<RenderAssetCounts<A>>()) reextracted += counts->reextracted;
}

void copy_render_asset_summary(fw::World& render) {
  const auto* summary = render.get_resource<RenderAssetSummary>();
  if (!summary) return;
  std::size_t meshes = 0, images = 0, buffers = 0, waiting = 0, reextracted = 0;
  count<RenderMesh>(render, meshes, waiting, reextracted);
  count<GpuImage>(render, images, waiting, reextracted);
  count<GpuShaderBuffer>(render, buffers, waiting, reextracted);
  RenderAssetSummary::Counts& c = *summary->counts;
  c.meshes = meshes;
  c.images = images;
  c.shader_buffers = buffers;
  c.waiting = waiting;
  c.reextracted = reextracted;
  const auto* morph = render.get_resource<RenderMorphTargetAllocator>();
  // Without an allocator the mode is reported as storage.
  c.morph_texture_mode = morph && morph->texture_mode();
}

}  // namespace

void add_render_asset_summary(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  const RenderAssetSummary summary;
  app.insert_resource(summary);
  sub->insert_resource(summary);
  // Cleanup comes after Prepare and Render in the Render schedule, so the numbers include this
  // frame's work.
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::render_asset::copy_render_asset_summary",
                                                          &copy_render_asset_summary))
                                 .in_set(RenderSystems::Cleanup));
}

}  // namespace kelvo::render
