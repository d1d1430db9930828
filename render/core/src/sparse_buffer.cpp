/*
 * Encodes a compute pass that applies queued sparse buffer updates before the other passes of a
 * frame. SparseBufferPlugin registers the shader in build and the systems in finish: render
 * start-up makes the resources, the pipeline description and the pipeline id in that order,
 * extraction empties the job list, and the render graph encodes the jobs it finds. The systems
 * share state only through render world resources. On a device with too few storage buffers the
 * pipeline id stays empty and the pass is skipped.
 */
#include "kelvo/render/core/sparse_buffer.hpp"

#include <cstring>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::render {

namespace {

constexpr std::string_view PASS_LABEL = "sparse buffer updates";

using SparseBufferUpdatePipelines = SpecializedComputePipelines<SparseBufferUpdatePipeline>;

// Called from build, so a missing shader stops the program at plugin set-up and not at the first
// update.
const EmbeddedShader& update_shader() {
  for (const auto& m : render_resource_shaders())
    if (m.path == SPARSE_BUFFER_UPDATE_SHADER_PATH) return m;
  fw::fatal("sparse buffer shader missing from the build");
}

}  // namespace

void init_sparse_buffer_update_pipeline(fw::World& render) {
  const std::uint32_t storage = render.resource<RenderDevice>().device.limits().max_storage_buffers_per_shader_stage;
  SparseBufferUpdatePipeline pipeline;
  // With a limit of 2, ready stays empty but the resource is still inserted below, because
  // queue_sparse_buffer_update_pipeline reads it unconditionally.
  if (storage >= 3) {
    pipeline.ready = SparseBufferUpdatePipeline::Ready{
        sparse_buffer_update_layout(), render.resource<fw::AssetServer>().load<Shader>(fw::AssetPath(
                                           "embedded://" + std::string(SPARSE_BUFFER_UPDATE_SHADER_PATH)))};
  } else {
    FW_INFO("volmar_render::sparse_buffer",
            "Sparse buffer updates disabled. RenderDevice lacks support: max_storage_buffers_per_shader_stage ({}) < 3.",
            storage);
  }
  render.insert_resource(std::move(pipeline));
}

// Inserts the bind groups even without a pipeline, since run_sparse_buffer_updates fetches them
// before it tests the id.
void queue_sparse_buffer_update_pipeline(fw::World& render) {
  const auto& pipeline = render.resource<SparseBufferUpdatePipeline>();
  SparseBufferUpdateBindGroups bind_groups;
  if (pipeline.ready)
    bind_groups.pipeline_id = render.resource_mut<SparseBufferUpdatePipelines>().write().specialize(
        render.resource<PipelineCache>(), pipeline, SparseBufferUpdatePipeline::Key{});
  render.insert_resource(std::move(bind_groups));
}

void clear_sparse_buffer_update_jobs(fw::World& render) {
  // Extraction may run before the render start-up made the list.
  if (!render.contains_resource<SparseBufferUpdateJobs>()) return;
  auto jobs = render.resource_mut<SparseBufferUpdateJobs>();
  // write() is taken only when there is something to remove, so a frame without jobs leaves the
  // resource unwritten.
  if (!jobs->jobs.empty()) jobs.write().jobs.clear();
}

void run_sparse_buffer_updates(fw::World& render) {
  const auto& jobs = render.resource<SparseBufferUpdateJobs>().jobs;
  const auto& bind_groups = render.resource<SparseBufferUpdateBindGroups>();
  // The job list is left as it is on these early returns; clear_sparse_buffer_update_jobs is what
  // empties it.
  if (jobs.empty() || !bind_groups.pipeline_id) return;
  const ComputePipeline* pipeline = render.resource<PipelineCache>().get_compute_pipeline(*bind_groups.pipeline_id);
  // An id does not guarantee a pipeline: the cache can still answer null, and then nothing is
  // encoded.
  if (!pipeline) return;
  gpu_api::CommandEncoder encoder = render.resource<RenderDevice>().device.create_command_encoder(std::string(PASS_LABEL));
  {
    // The inner block destroys the pass before the encoder is moved into the pending list, and the
    // span has to end while the pass still exists.
    gpu_api::ComputePass pass = encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{std::string(PASS_LABEL), {}});
    TimeSpanScope span(render.get_resource<DiagnosticsRecorder>(), pass, std::string(PASS_LABEL));
    encode_sparse_buffer_updates(pass, *pipeline, render.resource<SparseBufferUpdateJobs>(), bind_groups);
    span.end(pass);
  }
  // The frame's first queued work: the passes after it read the scattered data.
  render.resource_mut<PendingCommandBuffers>().write().push(std::move(encoder));
}

void SparseBufferPlugin::build(fw::App& app) {
  const EmbeddedShader& shader = update_shader();
  std::vector<std::byte> bytes(shader.text.size());
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), shader.text.data(), shader.text.size());
  app.world().resource<fw::EmbeddedAssetRegistry>().insert_asset(std::string(shader.path), std::move(bytes));
}

void SparseBufferPlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  // The chain fixes the order: the queue step needs the specialised pipelines from the first
  // system and the description from the second.
  sub->add_systems(RenderStartup{},
                   fw::chain(fw::system("volmar_render::sparse_buffer::init_resources",
                                        [](fw::World& w) {
                                          w.insert_resource(SparseBufferUpdatePipelines{});
                                          w.insert_resource(SparseBufferUpdateJobs{});
                                        }),
                             fw::system("volmar_render::sparse_buffer::init_sparse_buffer_update_pipeline",
                                        &init_sparse_buffer_update_pipeline),
                             fw::system("volmar_render::sparse_buffer::queue_sparse_buffer_update_pipeline",
                                        &queue_sparse_buffer_update_pipeline)));
  sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_render::sparse_buffer::clear_sparse_buffer_update_jobs",
                                                     &clear_sparse_buffer_update_jobs));
  sub->add_systems(RenderGraph{}, fw::SystemConfigs(fw::system("volmar_render::sparse_buffer::run_sparse_buffer_updates",
                                                               &run_sparse_buffer_updates))
                                      .in_set(RenderGraphSystems::Begin));
}

}  // namespace kelvo::render
