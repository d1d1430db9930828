// The pipeline cache inside a headless render world: shaders reach it
// through extraction, queued pipelines are created on the async pool over
// frames (or in the same frame when compilation is synchronous), and a
// pipeline whose shader is not loaded waits until it arrives.

#include <gtest/gtest.h>

#include <thread>

#include "fw/asset/assets.hpp"
#include "kelvo/render/core/pipeline_cache.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

constexpr const char* VERTEX =
    "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0, 0.0, 0.0, 1.0); }\n";

Shader vertex_shader() {
  Shader s;
  s.path = "test/vertex.wgsl";
  s.language = ShaderLanguage::Wgsl;
  s.source = VERTEX;
  return s;
}

// Fills in only the vertex stage. The entry point has to match the function name in VERTEX, or the
// pipeline cannot be created.
RenderPipelineDescriptor descriptor(const fw::Handle<Shader>& shader) {
  RenderPipelineDescriptor d;
  d.label = "frames";
  d.vertex.stage.shader = shader;
  d.vertex.stage.entry_point = "vs";
  return d;
}

const PipelineCache& cache(fw::App& app) { return testing::render_world(app).resource<PipelineCache>(); }

TEST(PipelineFrames, async_creation_goes_queued_creating_ok_over_frames) {
  fw::App app = testing::render_app();
  const fw::Handle<Shader> shader = app.world().resource_mut<fw::Assets<Shader>>().write().add(vertex_shader());
  // Extraction runs inside update, so the shader is in the cache's hands before the pipeline that
  // needs it is queued.
  app.update();
  EXPECT_TRUE(cache(app).shader(shader.id()).has_value()) << "handed over by the first extraction";
  const CachedRenderPipelineId id = cache(app).queue_render_pipeline(descriptor(shader));
  // Queueing only hands out an id. No frame has run since, so there is nothing to get yet.
  EXPECT_EQ(cache(app).get_render_pipeline(id), nullptr);
  // Creation takes an unknown number of frames on the pool, so this polls and stops at the first
  // non-null result. The bound of 2000 turns a pipeline that never arrives into a failed check
  // below instead of a hang, and the yield gives the pool's threads a chance to run.
  for (int frame = 0; frame < 2000 && !cache(app).get_render_pipeline(id); ++frame) {
    app.update();
    std::this_thread::yield();
  }
  EXPECT_NE(cache(app).get_render_pipeline(id), nullptr);
}

TEST(PipelineFrames, synchronous_creation_is_ready_after_the_same_frame) {
  RenderPlugin plugin;
  plugin.synchronous_pipeline_compilation = true;
  fw::App app = testing::render_app(std::move(plugin));
  const fw::Handle<Shader> shader = app.world().resource_mut<fw::Assets<Shader>>().write().add(vertex_shader());
  app.update();
  const CachedRenderPipelineId id = cache(app).queue_render_pipeline(descriptor(shader));
  // One update is enough here because the creation is done within the frame, so no polling loop is
  // needed.
  app.update();
  EXPECT_NE(cache(app).get_render_pipeline(id), nullptr);
}

TEST(PipelineFrames, a_pipeline_waits_for_a_shader_added_later) {
  RenderPlugin plugin;
  plugin.synchronous_pipeline_compilation = true;
  fw::App app = testing::render_app(std::move(plugin));
  app.update();
  // Reserving gives an id with no asset behind it, which lets the pipeline name its shader before
  // that shader exists.
  const fw::Handle<Shader> later = app.world().resource<fw::Assets<Shader>>().reserve_handle();
  const CachedRenderPipelineId id = cache(app).queue_render_pipeline(descriptor(later));
  // Several frames pass to show that the missing shader leaves the pipeline waiting, even with
  // synchronous compilation.
  for (int frame = 0; frame < 3; ++frame) app.update();
  EXPECT_EQ(cache(app).get_render_pipeline(id), nullptr);
  app.world().resource_mut<fw::Assets<Shader>>().write().insert(later.id(), vertex_shader());
  for (int frame = 0; frame < 3; ++frame) app.update();
  EXPECT_NE(cache(app).get_render_pipeline(id), nullptr);
  const auto stored = cache(app).shader(later.id());
  ASSERT_TRUE(stored.has_value());
  // vertex_shader() sets no definitions of its own, so the stored count must equal the base count
  // exactly.
  EXPECT_EQ(stored->shader_defs.size(), cache(app).base_shader_defs().size()) << "a late shader gets the base definitions";
}

}  // namespace
}  // namespace kelvo::render
