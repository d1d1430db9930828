/*
 * Runs the texture cache's upkeep as a system on the resource.
 */
#include "kelvo/render/texture/texture_plugin.hpp"

namespace kelvo::render {

void update_texture_cache_system(fw::ResMut<TextureCache> cache) { cache.write().update(); }

}  // namespace kelvo::render
