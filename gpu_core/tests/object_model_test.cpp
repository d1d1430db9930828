/*
 * Checks the core's bookkeeping of objects: how ids are numbered, what the call log records, how
 * long dropped objects live on, and what adapters, pipeline caches and acceleration structures
 * report. Ids are handles, so dropping one ends its use by the caller, while a view or a
 * submission can keep the object behind it alive; live_objects shows that difference. Several
 * tests clear the log or count serials from 1, so extra core calls or creations placed before
 * their checks would change the expected strings and numbers.
 */
#include <atomic>

#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

using namespace buffer_usage;

class ObjectModel : public CoreTest {};
// Acceleration structures are recorded by the software core on an adapter
// that claims ray queries; the Vulkan run has them where its device does.
class ObjectModelWithRayQueries : public CoreTest {
public:
  // GoogleTest constructs the fixture before it calls SetUp, so the feature is already chosen by
  // then.
  ObjectModelWithRayQueries() { software_native_features = feature::EXPERIMENTAL_RAY_QUERY; }
};

TEST_F(ObjectModel, ids_carry_their_kind_and_count_per_kind) {
  BufferId a = buffer(4, COPY_DST), b = buffer(4, COPY_DST);
  TextureId t = texture(1, 1, TextureFormat::R8Unorm, texture_usage::COPY_DST);
  // The top 8 bits of an id hold the object kind and serial() gives the number within it. The
  // texture therefore has serial 1 although two buffers were made before it.
  EXPECT_EQ(a.raw >> 56, static_cast<std::uint64_t>(ObjectKind::Buffer));
  EXPECT_EQ(t.raw >> 56, static_cast<std::uint64_t>(ObjectKind::Texture));
  EXPECT_EQ(a.serial(), 1u);
  EXPECT_EQ(b.serial(), 2u);
  EXPECT_EQ(t.serial(), 1u);
  EXPECT_EQ(to_string(b), "Buffer#2");
  EXPECT_EQ(to_string(BufferId{}), "Buffer#none");
}

TEST_F(ObjectModel, drops_tolerate_invalid_and_repeated_ids_and_are_logged) {
  // A buffer with no usage flags is invalid, yet the failed creation still takes Buffer#1. That is
  // why the good buffer below is Buffer#2 and the last one has serial 3.
  auto bad = core->device_create_buffer(device, BufferDescriptor{"bad", 4, 0, false});
  BufferId good = buffer(4, COPY_DST);
  core->clear_call_log();
  core->buffer_drop(bad.id);
  core->buffer_drop(good);
  core->buffer_drop(good);
  core->sampler_drop(SamplerId::from_serial(77));
  // Dropping the invalid buffer counts as a known id. Only the second drop of the good buffer and
  // the sampler serial that was never handed out are marked unknown.
  EXPECT_EQ(core->call_log(), (std::vector<std::string>{"buffer_drop Buffer#1", "buffer_drop Buffer#2",
                                                        "buffer_drop Buffer#2 (unknown id)", "sampler_drop Sampler#77 (unknown id)"}));
  EXPECT_FALSE(core->is_valid(ObjectKind::Buffer, good.raw));
  // Serial numbers are never reused.
  EXPECT_EQ(buffer(4, COPY_DST).serial(), 3u);
}

TEST_F(ObjectModel, creation_and_use_are_logged_in_call_order) {
  core->clear_call_log();
  BufferId b = buffer(8, COPY_DST, false, "vertices");
  ASSERT_FALSE(core->queue_write_buffer(queue, b, 0, filled(8, 1)));
  // The write is only queued when it is called. An empty submit is enough to carry it out, so its
  // exec line comes after the submit line in the log.
  submit({});
  EXPECT_EQ(core->call_log(), (std::vector<std::string>{
                                  "device_create_buffer Device#1 'vertices' -> Buffer#1",
                                  "queue_write_buffer Buffer#1 0..8",
                                  "queue_submit Queue#1 [] -> 1",
                                  "exec write_buffer Buffer#1 0..8",
                              }));
}

TEST_F(ObjectModel, a_view_keeps_its_texture_memory_alive) {
  TextureId t = texture(4, 4, TextureFormat::Rgba8Unorm, texture_usage::TEXTURE_BINDING);
  TextureViewId v = core->texture_create_view(t, {}).id;
  core->texture_drop(t);
  // The texture's id is gone, but the view still holds the texture, so the count falls to zero
  // only once the view is dropped too.
  EXPECT_EQ(core->live_objects(ObjectKind::Texture), 1u);
  core->texture_view_drop(v);
  EXPECT_EQ(core->live_objects(ObjectKind::Texture), 0u);
}

TEST_F(ObjectModel, calls_from_many_threads_are_safe) {
  constexpr int THREADS = 8;
  constexpr int PER_THREAD = 50;
  // Shared by all the threads, hence atomic. The threads only count failures, and the one
  // assertion on the total runs after they have joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < PER_THREAD; ++j) {
        auto r = core->device_create_buffer(device, BufferDescriptor{"t", 64, COPY_DST | COPY_SRC, false});
        if (r.error) ++failures;
        if (core->queue_write_buffer(queue, r.id, 0, std::vector<std::byte>(64, std::byte{1}))) ++failures;
        CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
        auto [cb, err] = core->command_encoder_finish(e, "");
        // The command buffer outlives its encoder: it is submitted after the encoder has been
        // dropped.
        core->command_encoder_drop(e);
        if (core->queue_submit(queue, std::vector<CommandBufferId>{cb}).second) ++failures;
        // Both ids are dropped straight after the submit and before the poll, so the core itself
        // has to hold whatever the submission still needs.
        core->command_buffer_drop(cb);
        core->buffer_drop(r.id);
        if (!core->device_poll(device, {}).has_value()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  poll();
  EXPECT_EQ(core->live_objects(ObjectKind::Buffer), 0u);
  // 8 threads with 50 submits each give 400. The last index equals that total only if no
  // submission is lost or numbered twice.
  EXPECT_EQ(core->last_successful_submission(queue), static_cast<SubmissionIndex>(THREADS * PER_THREAD));
}

TEST_F(ObjectModel, adapters_report_the_pinned_profile) {
  const AdapterInfo info = core->adapter_get_info(adapter);
  if (core->backend_name() == "software") {
    EXPECT_EQ(info.name, "Kelvo software core (mid-range desktop profile)");
    EXPECT_EQ(info.device_type, DeviceType::Cpu);
    EXPECT_EQ(info.backend, BackendKind::Noop);
    // It records acceleration structures but traces nothing: a renderer
    // told otherwise takes its traced path and lights nothing.
    EXPECT_EQ(core->adapter_features(adapter).native &
                  (feature::EXPERIMENTAL_RAY_QUERY | feature::ACCELERATION_STRUCTURE_BINDING_ARRAY),
              0u);
  } else {
    EXPECT_EQ(info.backend, BackendKind::Vulkan);
  }
  // The device must report exactly what its adapter does, whichever backend is running.
  EXPECT_EQ(core->device_adapter_info(device), info);
  const Limits l = core->adapter_limits(adapter);
  EXPECT_EQ(l.max_bind_groups, 8u);
  EXPECT_EQ(l.max_vertex_buffers, 16u);
  EXPECT_EQ(l.min_storage_buffer_offset_alignment, 256u);
  EXPECT_NE(core->adapter_downlevel_capabilities(adapter).flags & downlevel::BASE_VERTEX, 0u);
  // Only backends named in the mask are searched: Dx12 alone finds nothing, while the full mask
  // finds the one adapter.
  EXPECT_TRUE(core->enumerate_adapters(backend_bit(BackendKind::Dx12)).empty());
  EXPECT_EQ(core->enumerate_adapters(ALL_BACKENDS_MASK).size(), 1u);
}

TEST_F(ObjectModel, pipeline_cache_data_is_deterministic_and_checked) {
  auto c = core->device_create_pipeline_cache(device, PipelineCacheDescriptor{"c", std::nullopt, false});
  ASSERT_FALSE(c.error);
  auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{"m", "@compute @workgroup_size(1) fn main() {}", {}});
  // The pipeline is created with the cache's id, so the cache has been through a pipeline creation
  // before its data is read.
  ComputePipelineDescriptor pd{"p", std::nullopt, ProgrammableStage{m.id}, c.id};
  ASSERT_FALSE(core->device_create_compute_pipeline(device, pd).error);
  auto data = core->pipeline_cache_get_data(c.id);
  ASSERT_TRUE(data);
  auto again = core->device_create_pipeline_cache(device, PipelineCacheDescriptor{"c2", data, false});
  ASSERT_FALSE(again.error);
  // A cache made from saved data gives back the same bytes, so data can go through any number of
  // saves and loads unchanged.
  EXPECT_EQ(core->pipeline_cache_get_data(again.id), data);
  std::vector<std::uint8_t> junk(4, 1);
  EXPECT_TRUE(core->device_create_pipeline_cache(device, PipelineCacheDescriptor{"bad", junk, false}).error);
  // The same junk bytes are accepted once the last field allows a fallback. Without it creation
  // fails, and the id from such a failed creation yields no data, as the last check shows.
  auto fallback = core->device_create_pipeline_cache(device, PipelineCacheDescriptor{"fb", junk, true});
  EXPECT_FALSE(fallback.error);
  EXPECT_FALSE(core->pipeline_cache_get_data(core->device_create_pipeline_cache(device, {"x", junk, false}).id));
}

TEST_F(ObjectModelWithRayQueries, blas_compaction_state_machine) {
  if (adapter_lacks(feature::EXPERIMENTAL_RAY_QUERY)) GTEST_SKIP() << "the adapter has no ray queries";
  BlasDescriptor d;
  d.label = "blas";
  d.flags = BLAS_ALLOW_COMPACTION;
  d.triangles.push_back(BlasTriangleSize{0, 3});
  auto blas = core->device_create_blas(device, d);
  ASSERT_FALSE(blas.error);
  EXPECT_TRUE(blas.handle);
  std::vector<bool> results;
  auto cb = [&](std::optional<CoreError> e) { results.push_back(!e); };
  // A refused request does not run the callback. The results vector ends with one entry although
  // cb is passed three times, because only the request after the build is accepted.
  EXPECT_TRUE(core->blas_prepare_compact_async(blas.id, cb));  // not built yet
  EXPECT_FALSE(core->blas_ready_for_compaction(blas.id).value());
  auto early = core->queue_compact_blas(queue, blas.id);
  EXPECT_TRUE(early.error);
  // Even a refused compaction hands back an id, so the caller must look at the error and not at
  // whether the id is none.
  EXPECT_FALSE(early.id.is_none());

  // Three vertices of 12 bytes each make 36, matching the count and the 12 given in the build
  // entry.
  BufferId vb = buffer(36, BLAS_INPUT);
  CommandEncoderId e = encoder();
  BlasBuildEntry entry{blas.id, {TriangleGeometryInput{BlasTriangleSize{0, 3}, vb, 0, 12}}, {}};
  ASSERT_FALSE(core->command_encoder_build_acceleration_structures(e, std::span(&entry, 1), {}));
  submit({finish(e)});
  ASSERT_FALSE(core->blas_prepare_compact_async(blas.id, cb));
  EXPECT_TRUE(core->blas_prepare_compact_async(blas.id, cb));  // already preparing
  EXPECT_FALSE(core->blas_ready_for_compaction(blas.id).value());
  // Preparing finishes at a poll, like a buffer mapping; until then the structure is not ready for
  // compaction.
  poll();
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_TRUE(core->blas_ready_for_compaction(blas.id).value());
  auto compacted = core->queue_compact_blas(queue, blas.id);
  EXPECT_FALSE(compacted.error);
  // Compaction makes a new object with its own id and does not rewrite the source in place.
  EXPECT_NE(compacted.id, blas.id);
}

}  // namespace
}  // namespace kelvo::gpu_core::testing

namespace kelvo::gpu_core::testing {
namespace {

class Bounded : public CoreTest {};

TEST_F(Bounded, call_log_keeps_the_latest_lines_and_submits_release_earlier_work) {
  core->set_call_log_limit(3);
  // Serials 1 to 5 are dropped with room for three lines, so the log loses 1 and 2 and keeps 3, 4
  // and 5.
  for (int i = 0; i < 5; ++i) core->sampler_drop(SamplerId::from_serial(static_cast<std::uint64_t>(i + 1)));
  EXPECT_EQ(core->call_log(), (std::vector<std::string>{"sampler_drop Sampler#3 (unknown id)", "sampler_drop Sampler#4 (unknown id)",
                                                        "sampler_drop Sampler#5 (unknown id)"}));
  // A limit of zero turns the log off: the three lines already kept are gone as well as the new
  // one.
  core->set_call_log_limit(0);
  core->sampler_drop(SamplerId::from_serial(9));
  EXPECT_TRUE(core->call_log().empty());

  BufferId b = buffer(16, buffer_usage::COPY_DST);
  ASSERT_FALSE(core->queue_write_buffer(queue, b, 0, filled(16, 1)));
  submit({});
  core->buffer_drop(b);
  // No poll happens in this part, so it is the second submit alone that releases the buffer.
  EXPECT_EQ(core->live_objects(ObjectKind::Buffer), 1u);  // held by the last submission
  submit({});
  EXPECT_EQ(core->live_objects(ObjectKind::Buffer), 0u);  // released by the next one
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
