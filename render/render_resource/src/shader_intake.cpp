// The pipeline cache's intake of shader assets from the main world, and its
// once-a-frame system.

#include "fw/asset/assets.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"

namespace kelvo::render {

namespace {

// Every shader reaches the cache with the device's base definitions after
// its own, whether it was there before the first extraction or came later:
// otherwise a shader's variant would depend on when it loaded.
Shader with_base_defs(const Shader& shader, const ShaderDefs& base) {
  Shader copy = shader;
  copy.shader_defs.insert(copy.shader_defs.end(), base.begin(), base.end());
  return copy;
}

}  // namespace

void PipelineCache::extract_shaders(fw::World& render) {
  auto res = render.get_resource_mut<PipelineCache>();
  if (!res) return;
  PipelineCache* cache = &res->write();
  const auto* main_res = render.get_resource<fw::MainWorld>();
  if (!main_res) return;
  fw::World& main = main_res->get();
  const auto* shaders = main.get_resource<fw::Assets<Shader>>();
  const auto* events = main.get_resource<fw::Messages<fw::AssetEvent<Shader>>>();
  if (!shaders) return;
  if (cache->load_all_shaders_pending) {
    cache->load_all_shaders_pending = false;
    for (const auto& [id, shader] : shaders->iter()) cache->set_shader(id, with_base_defs(*shader, cache->base_shader_defs_));
    if (events) cache->shader_events_.clear(*events);
    return;
  }
  if (!events) return;
  for (const fw::AssetEvent<Shader>& e : cache->shader_events_.read(*events)) {
    switch (e.kind) {
      case fw::AssetEventKind::Added:
      case fw::AssetEventKind::Modified:
        if (const Shader* s = shaders->get(e.id)) cache->set_shader(e.id, with_base_defs(*s, cache->base_shader_defs_));
        break;
      case fw::AssetEventKind::Removed: cache->remove_shader(e.id); break;
      case fw::AssetEventKind::Unused:
      case fw::AssetEventKind::LoadedWithDependencies: break;
    }
  }
}

void PipelineCache::process_pipeline_queue_system(fw::World& render) {
  if (auto res = render.get_resource_mut<PipelineCache>()) res->write().process_queue();
}

}  // namespace kelvo::render
