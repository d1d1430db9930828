#pragma once
// The texture pieces the render plugin registers in the render world:
// update_texture_cache_system in the Cleanup set of Render (once a frame,
// after all passes), init_fallback_images at start-up, and (through the
// material bind-group plugin) create_fallback_samplers_and_buffer.

#include "fw/ecs/system_param.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/texture_cache.hpp"

namespace kelvo::render {

// The texture cache's upkeep: its whole body is TextureCache::update.
void update_texture_cache_system(fw::ResMut<TextureCache> cache);

}  // namespace kelvo::render
