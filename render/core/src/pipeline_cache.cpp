#include "kelvo/render/core/pipeline_cache.hpp"

namespace kelvo::render {

// No shader or pipeline is queued before the pipeline module exists.
void PipelineCache::extract_shaders(fw::World&) {}
void PipelineCache::process_pipeline_queue_system(fw::World&) {}

}  // namespace kelvo::render
