/*
 * Sets up the render side of textures in two stages. The build stage adds GPU image preparation,
 * the extraction of manual texture views and the texture cache with its clean-up. The finish stage
 * turns the reported compressed-format support into flags for the image loader, then hands the
 * image plugin's default sampler to the start-up systems that create the GPU sampler and the
 * fallback images. It therefore needs the image plugin to have been added by then.
 */
#include "kelvo/render/core/texture_plugin.hpp"

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/scene_plugin.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/texture_plugin.hpp"

namespace kelvo::render {
namespace {

void insert_texture_cache(fw::World& render) { render.insert_resource(TextureCache{}); }

// Needs the descriptor that finish stores and a render device, both read without a presence check.
void insert_default_image_sampler(fw::World& render) {
  const auto& descriptor = render.resource<DefaultSamplerDescriptor>();
  const auto& device = render.resource<RenderDevice>();
  render.insert_resource(DefaultImageSampler{device.create_sampler(descriptor.descriptor)});
}

void insert_fallback_cache(fw::World& render) { render.insert_resource(FallbackImageFormatMsaaCache{}); }

}  // namespace

void TexturePlugin::build(fw::App& app) {
  app.add_plugins(RenderAssetPlugin<GpuImage>{}, fw::ExtractResourcePlugin<ManualTextureViews>{});
  // Both worlds get an empty set of views when they hold none, so readers find the resource before
  // the first extraction.
  if (!app.world().contains_resource<ManualTextureViews>()) app.insert_resource(ManualTextureViews{});
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  if (!sub->world().contains_resource<ManualTextureViews>()) sub->insert_resource(ManualTextureViews{});
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::insert_texture_cache", &insert_texture_cache));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::TextureCache::update", &update_texture_cache_system))
                                 .in_set(RenderSystems::Cleanup));
}

void TexturePlugin::finish(fw::App& app) {
  // Zero stays in place when no support resource exists, so the loader is then told of no
  // compressed format.
  std::uint32_t flags = 0;
  if (const auto* support = app.world().get_resource<CompressedImageFormatSupport>()) {
    flags = support->flags;
  } else {
    FW_WARN("volmar_render::texture",
            "CompressedImageFormatSupport resource not found. It should either be initialized in finish() of "
            "RenderPlugin, or manually if not using the RenderPlugin or the WEBVANE backend.");
  }
  app.insert_resource(ImageLoaderCompressedFormats{flags});
  // This check comes before the sub-app lookup, so a missing image plugin is fatal even in an app
  // without a renderer.
  const auto images = app.get_added_plugins<fw::ImagePlugin>();
  if (images.empty()) fw::fatal("TexturePlugin needs the image plugin: no ImagePlugin was added");
  // With several image plugins, the first one's sampler is used.
  const fw::SamplerDescriptor sampler = images.front()->default_sampler;
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  sub->insert_resource(DefaultSamplerDescriptor{sampler});
  // The chain creates the default sampler before the fallback images and their cache.
  sub->add_systems(RenderStartup{},
                   fw::chain(fw::system("volmar_render::DefaultImageSampler::from_world", &insert_default_image_sampler),
                             fw::system("volmar_render::init_fallback_images", &init_fallback_images),
                             fw::system("volmar_render::insert_fallback_cache", &insert_fallback_cache)));
}

}  // namespace kelvo::render
