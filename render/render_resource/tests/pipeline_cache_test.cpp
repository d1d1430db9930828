// The pipeline cache over the software back end: queueing, creation in the
// same frame and on the async pool, retries while shaders stream in, failure
// logging, re-queueing on shader changes, layout deduplication and the base
// shader definitions.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fw/core/task_pool.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

// The entry point names vs, fs and main in these sources must match those set by the descriptor
// helpers below.
constexpr const char* VERTEX_WGSL =
    "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {\n"
    "  return vec4<f32>(f32(i), 0.0, 0.0, 1.0);\n}\n";
constexpr const char* FRAGMENT_WGSL = "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }\n";
constexpr const char* COMPUTE_WGSL = "@compute @workgroup_size(1) fn main() {}\n";

// The second argument is fixed, so the same number names the same shader wherever a test uses it.
fw::AssetId<Shader> shader_id(std::uint32_t i) { return fw::AssetId<Shader>::from_index(i, 0); }

// The import path is derived from the stored path, because the parameter has already been moved
// from by then.
Shader shader_at(std::string path, std::string source) {
  Shader s;
  s.path = std::move(path);
  s.import_path = shader_import_path(s.path);
  s.source = std::move(source);
  return s;
}

// The handles are weak and no asset storage is involved: a shader reaches the cache through
// set_shader under the same id. Without a fragment id the descriptor has no fragment stage and no
// colour targets.
RenderPipelineDescriptor render_descriptor(fw::AssetId<Shader> vertex, std::optional<fw::AssetId<Shader>> fragment) {
  RenderPipelineDescriptor d;
  d.label = "test pipeline";
  d.vertex.stage.shader = fw::Handle<Shader>::weak(vertex);
  d.vertex.stage.entry_point = "vs";
  if (fragment) {
    FragmentStateDescriptor f;
    f.stage.shader = fw::Handle<Shader>::weak(*fragment);
    f.stage.entry_point = "fs";
    // One default target, matching the single location 0 output of the fragment shader.
    f.targets.push_back(gpu_core::ColorTargetState{});
    d.fragment = std::move(f);
  }
  return d;
}

ComputePipelineDescriptor compute_descriptor(fw::AssetId<Shader> id) {
  ComputePipelineDescriptor d;
  d.label = "test compute";
  d.stage.shader = fw::Handle<Shader>::weak(id);
  d.stage.entry_point = "main";
  return d;
}

struct PipelineCacheTest : ::testing::Test {
  testing::SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  // Each cache gets a driver record of its own, so caches made in one test share nothing through
  // it.
  PipelineCache make(bool synchronous) {
    return PipelineCache(device, synchronous, std::make_shared<DriverPipelineCache>());
  }
  // The pools must exist before an asynchronous cache hands its creations to them.
  void SetUp() override { fw::testing::init_task_pools(); }
};

TEST_F(PipelineCacheTest, queued_ids_are_consecutive_and_synchronous_creation_is_ready_in_the_same_frame) {
  PipelineCache cache = make(true);
  cache.set_shader(shader_id(1), shader_at("t/vs.wgsl", VERTEX_WGSL));
  cache.set_shader(shader_id(2), shader_at("t/fs.wgsl", FRAGMENT_WGSL));
  cache.set_shader(shader_id(3), shader_at("t/cs.wgsl", COMPUTE_WGSL));
  // Render and compute pipelines draw their ids from one sequence, which is why these two get 0
  // and 1.
  const CachedRenderPipelineId a = cache.queue_render_pipeline(render_descriptor(shader_id(1), shader_id(2)));
  const CachedComputePipelineId b = cache.queue_compute_pipeline(compute_descriptor(shader_id(3)));
  EXPECT_EQ(a.id, 0u);
  EXPECT_EQ(b.id, 1u);
  EXPECT_EQ(cache.get_render_pipeline(a), nullptr) << "not ready before processing";
  // Queued entries are not counted: they join the list only when process_queue runs, although
  // their ids are handed out at once.
  EXPECT_EQ(cache.len(), 0u);
  cache.process_queue();
  ASSERT_EQ(cache.len(), 2u);
  ASSERT_NE(cache.get_render_pipeline(a), nullptr);
  ASSERT_NE(cache.get_compute_pipeline(b), nullptr);
  // Because both kinds share the id sequence, a lookup with the wrong kind of id finds a real
  // entry and has to answer null.
  EXPECT_EQ(cache.get_render_pipeline(CachedRenderPipelineId{b.id}), nullptr) << "a compute pipeline is not a render one";
  EXPECT_EQ(cache.get_compute_pipeline(CachedComputePipelineId{a.id}), nullptr);
  // Queued after processing: the next id follows the list.
  EXPECT_EQ(cache.queue_render_pipeline(render_descriptor(shader_id(1), std::nullopt)).id, 2u);
}

TEST_F(PipelineCacheTest, asynchronous_creation_goes_queued_creating_ok) {
  PipelineCache cache = make(false);
  cache.set_shader(shader_id(1), shader_at("t/vs.wgsl", VERTEX_WGSL));
  const CachedRenderPipelineId id = cache.queue_render_pipeline(render_descriptor(shader_id(1), std::nullopt));
  EXPECT_EQ(cache.pipeline(0), nullptr) << "queued, not in the list yet";
  cache.process_queue();
  ASSERT_NE(cache.pipeline(id.id), nullptr);
  // A finished creation is taken over by a later process_queue call, so the state still reads
  // Creating here even if the pool was quick.
  const bool creating_or_done = std::holds_alternative<pipeline_state::Creating>(cache.pipeline(id.id)->state);
  EXPECT_TRUE(creating_or_done) << "always creating right after the start";
  // The call inside the loop is what collects the result; waiting alone would not change the
  // state. The frame limit turns a lost creation into a failure instead of an endless loop.
  for (int frame = 0; frame < 100000 && !cache.get_render_pipeline(id); ++frame) {
    std::this_thread::yield();
    cache.process_queue();
  }
  EXPECT_NE(cache.get_render_pipeline(id), nullptr);
  EXPECT_EQ(cache.state_counts().ok, 1u);
}

// The pool thread runs the device's error handler for the refused pipeline
// while the test drops the cache. The drop must wait for it: a creation left
// running would write the record while the test reads it (a data race under
// ThreadSanitizer, an empty record otherwise) and would go on into the
// process's static destructors when the program ends.
TEST_F(PipelineCacheTest, dropping_the_cache_waits_for_a_creation_running_on_the_pool) {
  // The flag is atomic because the test polls it while the pool thread runs. The string is plain,
  // so the test may read it only after the cache's end has waited for the handler.
  struct Seen {
    std::atomic<bool> entered{false};
    std::string error;
  };
  // Dropped while its entry still holds the creation, or after a shader
  // change re-queued the entry and left the creation running; or another
  // cache moved over it.
  enum class Ending { held, replaced, moved_over };
  for (const Ending ending : {Ending::held, Ending::replaced, Ending::moved_over}) {
    SCOPED_TRACE(ending == Ending::held ? "held" : ending == Ending::replaced ? "replaced" : "moved over");
    // Shared with the handler, which stays installed on the device after this pass and so must
    // keep the record alive by itself.
    auto seen = std::make_shared<Seen>();
    device.device.set_error_handler(std::make_shared<const gpu_api::UncapturedErrorHandler>([seen](gpu_api::Error e) {
      // Set before the sleep, while the error text is stored after it. A test that sees the flag
      // but finds no text has therefore caught a drop that did not wait.
      seen->entered.store(true);
      // Keeps the creation running while the test drops the cache.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      seen->error = e.description;
    }));
    {
      // The inner scope ends the cache's life before the final check reads the error text.
      PipelineCache cache = make(false);
      cache.set_shader(shader_id(3), shader_at("t/cs.wgsl", COMPUTE_WGSL));
      ComputePipelineDescriptor d = compute_descriptor(shader_id(3));
      // The shader has only main, so the device refuses the pipeline, and the error text is
      // expected to contain this name.
      d.stage.entry_point = "absent";
      (void)cache.queue_compute_pipeline(std::move(d));
      cache.process_queue();
      // A time limit, so that a creation that never reaches the handler fails the test instead of
      // hanging it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!seen->entered.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      ASSERT_TRUE(seen->entered.load()) << "the refused pipeline never reached the error handler";
      if (ending == Ending::replaced) {
        // Setting the shader again re-queues its pipeline even though the source is the same. The
        // running creation then no longer belongs to the entry's current state, but the drop must
        // still wait for it.
        cache.set_shader(shader_id(3), shader_at("t/cs.wgsl", COMPUTE_WGSL));
        EXPECT_EQ(cache.state_counts().queued, 1u);
      }
      if (ending == Ending::moved_over) {
        // The assignment itself has to wait for the old cache's creation, so the error text can be
        // read on the very next line, before the scope ends.
        cache = make(false);
        EXPECT_NE(seen->error.find("absent"), std::string::npos)
            << "the creation outlived the cache moved over: '" << seen->error << "'";
        EXPECT_EQ(cache.len(), 0u) << "the new cache's own list";
      }
    }
    EXPECT_NE(seen->error.find("absent"), std::string::npos) << "the creation outlived its cache: '" << seen->error << "'";
  }
}

// A creation still queued behind busy pool threads when its cache goes is
// skipped, not compiled on the dropping thread.
TEST_F(PipelineCacheTest, dropping_the_cache_skips_a_creation_that_has_not_started) {
  fw::TaskPool& pool = fw::AsyncComputeTaskPool::get();
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  std::atomic<std::size_t> parked{0};
  std::vector<fw::Task<void>> blockers;
  // One blocker for each pool thread, so no thread is left to start the creation.
  for (std::size_t i = 0; i < pool.thread_num(); ++i) {
    blockers.push_back(pool.spawn([&] {
      // Counted before the wait, so the test can tell when all the threads are taken.
      ++parked;
      std::unique_lock lock(mutex);
      // The condition is checked under the lock, so neither a spurious wake-up nor a release that
      // came before the wait causes trouble.
      released.wait(lock, [&] { return open; });
    }));
  }
  while (parked.load() < pool.thread_num()) std::this_thread::yield();
  {
    // The cache is dropped at the end of this scope while the threads are still parked. A drop
    // that waited for the pool to run the job would hang, because the blockers are released only
    // afterwards.
    PipelineCache cache = make(false);
    cache.set_shader(shader_id(3), shader_at("t/cs.wgsl", COMPUTE_WGSL));
    (void)cache.queue_compute_pipeline(compute_descriptor(shader_id(3)));
    cache.process_queue();
    // The entry counts as creating as soon as it is handed to the pool, whether or not a thread
    // has taken it up.
    EXPECT_EQ(cache.state_counts().creating, 1u);
  }
  {
    // Changing the flag under the mutex keeps the change from falling between a blocker's check
    // and its sleep, where the notification would be lost.
    std::lock_guard lock(mutex);
    open = true;
  }
  released.notify_all();
  // The blockers refer to this function's local variables, so they must end before it returns.
  for (fw::Task<void>& b : blockers) b.block();
  // Neither a shader module nor a pipeline was requested from the device, so the creation was
  // skipped and not run late.
  EXPECT_EQ(gpu.log_lines({"device_create_shader_module", "device_create_compute_pipeline"}),
            std::vector<std::string>{});
}

TEST_F(PipelineCacheTest, a_shader_not_loaded_is_retried_each_frame_until_it_arrives) {
  fw::testing::LogCapture logs;
  PipelineCache cache = make(true);
  const CachedRenderPipelineId id = cache.queue_render_pipeline(render_descriptor(shader_id(7), std::nullopt));
  // Frame 1 fails, frame 2 logs and re-queues, frame 3 fails again, ...
  for (int frame = 0; frame < 5; ++frame) cache.process_queue();
  EXPECT_EQ(cache.get_render_pipeline(id), nullptr);
  // Of the five frames, 1, 3 and 5 try and fail while 2 and 4 log and re-queue, which gives two
  // lines.
  EXPECT_EQ(logs.count("retry processing pipeline 0: Pipeline could not be compiled because the following shader "
                       "could not be loaded: "),
            2u)
      << "one debug line per handled failure";
  cache.set_shader(shader_id(7), shader_at("t/vs.wgsl", VERTEX_WGSL));
  // Two frames are allowed: one may be spent on the failure left by the fifth frame, the other
  // creates the pipeline.
  cache.process_queue();
  cache.process_queue();
  EXPECT_NE(cache.get_render_pipeline(id), nullptr);
}

TEST_F(PipelineCacheTest, a_missing_import_waits_and_a_processing_failure_logs_once_until_a_module_changes) {
  fw::testing::LogCapture logs;
  PipelineCache cache = make(true);
  // The root imports lib, which is not there yet: import not available, retried.
  cache.set_shader(shader_id(1), shader_at("pkg/root.wesl",
                                           "import package::lib::value;\n"
                                           "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(value()); }\n"));
  const CachedRenderPipelineId id = cache.queue_render_pipeline(render_descriptor(shader_id(1), std::nullopt));
  // The first call fails on the import, and the second handles that failure and logs the retry.
  cache.process_queue();
  cache.process_queue();
  EXPECT_TRUE(logs.contains("retry processing pipeline 0: Shader import not yet available."));
  // The import arrives broken: a processing failure, logged once.
  cache.set_shader(shader_id(2), shader_at("pkg/lib.wesl", "fn value( -> f32 { return 1.0; }\n"));
  // Four frames but a single log line: unlike a missing import, a processing failure stays in the
  // Err state and is not tried again by itself.
  for (int frame = 0; frame < 4; ++frame) cache.process_queue();
  EXPECT_EQ(logs.count("failed to process shader error:\n"), 1u);
  EXPECT_TRUE(std::holds_alternative<pipeline_state::Err>(cache.pipeline(id.id)->state));
  // Mending the imported module re-queues the pipeline.
  cache.set_shader(shader_id(2), shader_at("pkg/lib.wesl", "fn value() -> f32 { return 1.0; }\n"));
  // The pipeline names only the root shader, so the cache has to follow the import back from the
  // changed module to find it.
  EXPECT_TRUE(std::holds_alternative<pipeline_state::Queued>(cache.pipeline(id.id)->state));
  cache.process_queue();
  EXPECT_NE(cache.get_render_pipeline(id), nullptr);
  // Breaking the root itself re-queues it too, and fails once more.
  cache.set_shader(shader_id(1), shader_at("pkg/root.wesl", "@vertex fn vs( {"));
  // One call to fail and one to log, which takes the count from 1 to 2.
  cache.process_queue();
  cache.process_queue();
  EXPECT_EQ(logs.count("failed to process shader error:\n"), 2u);
  EXPECT_EQ(cache.get_render_pipeline(id), nullptr);
}

// A shader of one folder imports another folder's modules by library name;
// whichever arrives first, the pipeline compiles once both are in, and a
// change of the imported library's module re-queues it.
TEST_F(PipelineCacheTest, imports_across_libraries_resolve_in_either_order_of_arrival) {
  // The root names the library, while the library's colors module imports package::base. That
  // import must resolve inside other_lib, not inside the root's my_lib.
  const char* ROOT =
      "import other_lib::colors::red;\n"
      "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(red(), 0.0, 0.0, 1.0); }\n";
  for (const bool library_first : {true, false}) {
    SCOPED_TRACE(library_first);
    PipelineCache cache = make(true);
    // Adds colors before the base module it imports, so an importer comes before its import within
    // the library as well.
    auto add_library = [&] {
      cache.set_shader(shader_id(2), shader_at("other_lib/colors.wesl",
                                               "import package::base::one;\nfn red() -> f32 { return one(); }\n"));
      cache.set_shader(shader_id(3), shader_at("other_lib/base.wesl", "fn one() -> f32 { return 1.0; }\n"));
    };
    if (library_first) add_library();
    cache.set_shader(shader_id(1), shader_at("my_lib/root.wesl", ROOT));
    const CachedRenderPipelineId id = cache.queue_render_pipeline(render_descriptor(shader_id(1), std::nullopt));
    cache.process_queue();
    if (!library_first) {
      // A second frame handles the failure of the first, so the check below sees that the pipeline
      // keeps waiting and has not settled into Err.
      cache.process_queue();
      EXPECT_EQ(cache.get_render_pipeline(id), nullptr) << "waits for the library";
      EXPECT_FALSE(std::holds_alternative<pipeline_state::Err>(cache.pipeline(id.id)->state)) << "not a lasting failure";
      add_library();
      // As with a shader that arrives late, one call may go to the earlier failure and the next to
      // the creation.
      cache.process_queue();
      cache.process_queue();
    }
    ASSERT_NE(cache.get_render_pipeline(id), nullptr);
    // Changing the library's inner module re-queues the importer.
    cache.set_shader(shader_id(3), shader_at("other_lib/base.wesl", "fn one() -> f32 { return 2.0; }\n"));
    // The root does not import base directly, only through colors, so a change has to travel along
    // the whole import chain.
    EXPECT_TRUE(std::holds_alternative<pipeline_state::Queued>(cache.pipeline(id.id)->state));
    cache.process_queue();
    EXPECT_NE(cache.get_render_pipeline(id), nullptr);
  }
}

TEST_F(PipelineCacheTest, verbose_shader_error_adds_the_context_line_only_when_asked) {
  struct Case {
    const char* value;  // nullptr: unset
    bool context;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"false", false}, {"1", true}};
  // Unset, empty, "0" and "false" all leave the context line out; "1" turns it on.
  for (const Case& c : cases) {
    // The variable belongs to the whole process, so each pass sets or clears it before making its
    // cache, and the test clears it at the end.
    if (c.value)
      ::setenv("VERBOSE_SHADER_ERROR", c.value, 1);
    else
      ::unsetenv("VERBOSE_SHADER_ERROR");
    fw::testing::LogCapture logs;
    PipelineCache cache = make(true);
    cache.set_shader(shader_id(1), shader_at("t/bad.wesl", "@vertex fn vs( {"));
    // The broken shader serves both stages, so the description has a vertex and a fragment
    // section.
    RenderPipelineDescriptor d = render_descriptor(shader_id(1), shader_id(1));
    // Covers each way a definition is printed: a true boolean by name alone, a false one not at
    // all, and numbers with their values. The expected text therefore has A, N and M but no B.
    d.vertex.stage.shader_defs = {{"A", ShaderDefValue::boolean(true)}, {"B", ShaderDefValue::boolean(false)},
                                  {"N", ShaderDefValue::int32(-3)}, {"M", ShaderDefValue::uint32(7)}};
    (void)cache.queue_render_pipeline(std::move(d));
    cache.process_queue();
    cache.process_queue();
    // The fragment stage has no definitions, so its list ends right after the colon and space.
    EXPECT_EQ(logs.contains("vertex :vs\nshader defs: A, N = -3, M = 7\n\nfragment :fs\nshader defs: "), c.context)
        << (c.value ? c.value : "unset");
    // The error itself is logged once whatever the variable says; the switch affects only the
    // context.
    EXPECT_EQ(logs.count("failed to process shader error:"), 1u);
  }
  ::unsetenv("VERBOSE_SHADER_ERROR");
}

TEST_F(PipelineCacheTest, a_module_the_gpu_refuses_is_a_preparation_failure_with_its_description) {
  fw::testing::LogCapture logs;
  PipelineCache cache = make(true);
  // Links (the preprocessor does not type-check) but the GPU's translator refuses it.
  cache.set_shader(shader_id(1), shader_at("t/vs.wgsl", "@vertex fn vs() -> @builtin(position) vec4<f32> { return 1u; }\n"));
  const CachedRenderPipelineId id = cache.queue_render_pipeline(render_descriptor(shader_id(1), std::nullopt));
  cache.process_queue();
  // A single call is enough to reach Err, since creation is synchronous here.
  const auto* err = std::get_if<pipeline_state::Err>(&cache.pipeline(id.id)->state);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->kind, ShaderCacheError::Kind::CreateShaderModule);
  EXPECT_FALSE(err->text.empty());
  // The failure is recorded by the first call and logged by this one, with the same text.
  cache.process_queue();
  EXPECT_TRUE(logs.contains("failed to prepare GPU pipeline: " + err->text));
}

TEST_F(PipelineCacheTest, equal_layout_descriptions_share_one_layout_and_pipeline_layouts_go_by_id_order_and_size) {
  PipelineCache cache = make(true);
  BindGroupLayoutDescriptor a{"a", {BindGroupLayoutEntry{0, shader_stage::FRAGMENT, gpu_core::BindingKind::UniformBuffer}}};
  // A separate but equal object, so the match must come from the contents and not from the
  // address.
  BindGroupLayoutDescriptor a2 = a;
  BindGroupLayoutDescriptor b = a;
  // The label takes part in the comparison too: b differs from a in nothing else and still gets
  // its own layout.
  b.label = "b";
  const BindGroupLayout la = cache.get_bind_group_layout(a);
  EXPECT_EQ(cache.get_bind_group_layout(a2).id, la.id);
  const BindGroupLayout lb = cache.get_bind_group_layout(b);
  EXPECT_NE(lb.id, la.id);
  BindGroupLayoutDescriptor sized = a;
  sized.entries[0].min_binding_size = 16;
  EXPECT_NE(cache.get_bind_group_layout(sized).id, la.id) << "every field takes part";

  // Keyed by the layout ids in order plus the size. The calls below use (la, lb, 0) twice, then
  // (lb, la, 0) and (la, lb, 4), so three layouts are left.
  PipelineLayoutCache layouts;
  const auto ab = layouts.get(device, {la, lb}, 0);
  EXPECT_EQ(layouts.get(device, {la, lb}, 0).id(), ab.id());
  EXPECT_NE(layouts.get(device, {lb, la}, 0).id(), ab.id());
  EXPECT_NE(layouts.get(device, {la, lb}, 4).id(), ab.id());
  EXPECT_EQ(layouts.len(), 3u);
}

// Plugins add definitions after the device's; a name already there is
// replaced where it stands.
TEST_F(PipelineCacheTest, added_base_definitions_follow_the_devices_and_replace_by_name) {
  PipelineCache cache = make(true);
  // Measured rather than written as a number, so the test does not depend on how many definitions
  // the device brings.
  const std::size_t device_defs = cache.base_shader_defs().size();
  cache.add_base_shader_defs({{"MAX_LIGHTS", ShaderDefValue::uint32(10)}, {"FLAG", ShaderDefValue::boolean(true)}});
  // The value changes from 10 to 12 but the position does not, so FLAG stays right behind it and
  // the list has grown by 2, not 3.
  cache.add_base_shader_defs({{"MAX_LIGHTS", ShaderDefValue::uint32(12)}});
  const ShaderDefs& defs = cache.base_shader_defs();
  ASSERT_EQ(defs.size(), device_defs + 2);
  EXPECT_EQ(defs[0].name, "AVAILABLE_STORAGE_BUFFER_BINDINGS");
  EXPECT_EQ(defs[device_defs].name, "MAX_LIGHTS");
  EXPECT_EQ(defs[device_defs].value, ShaderDefValue::uint32(12));
  EXPECT_EQ(defs[device_defs + 1].name, "FLAG");
}

TEST_F(PipelineCacheTest, base_definitions_follow_the_storage_buffer_limit) {
  gpu_core::Limits limits = gpu.adapter.limits();
  limits.max_storage_buffers_per_shader_stage = 4;
  // Limits are settled when a device is requested, so the test asks for its own device instead of
  // using the fixture's.
  auto pair = testing::SoftwareGpu::request_device(gpu.adapter, limits);
  PipelineCache cache(RenderDevice{pair.first}, true, std::make_shared<DriverPipelineCache>());
  const ShaderDefs& defs = cache.base_shader_defs();
  ASSERT_EQ(defs.size(), 4u);
  EXPECT_EQ(defs[0].name, "AVAILABLE_STORAGE_BUFFER_BINDINGS");
  EXPECT_EQ(defs[0].value, ShaderDefValue::uint32(4));
  // With a limit of 4 the thresholds 3 and 4 are met and 6 is not. An unmet threshold is still
  // defined, with the value false.
  EXPECT_EQ(defs[1].name, "AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3");
  EXPECT_EQ(defs[1].value, ShaderDefValue::boolean(true));
  EXPECT_EQ(defs[2].name, "AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_4");
  EXPECT_EQ(defs[2].value, ShaderDefValue::boolean(true));
  EXPECT_EQ(defs[3].name, "AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_6");
  EXPECT_EQ(defs[3].value, ShaderDefValue::boolean(false));
  // Every limit from 0 to 7: each threshold flips exactly at its number.
  for (std::uint32_t n = 0; n < 8; ++n) {
    // Works from plain limits without a device. At n = 3, for example, only the first threshold is
    // true; at n = 5 the first two are.
    gpu_core::Limits at;
    at.max_storage_buffers_per_shader_stage = n;
    const ShaderDefs d = base_shader_defs_for(at);
    EXPECT_EQ(d[1].value, ShaderDefValue::boolean(n >= 3)) << n;
    EXPECT_EQ(d[2].value, ShaderDefValue::boolean(n >= 4)) << n;
    EXPECT_EQ(d[3].value, ShaderDefValue::boolean(n >= 6)) << n;
  }
}

TEST_F(PipelineCacheTest, creation_jobs_use_an_explicit_layout_only_when_asked_and_stop_at_the_first_missing_stage) {
  PipelineCache cache = make(true);
  // Runs one creation job on the calling thread, with shader and layout caches of its own, and
  // returns the result with the number of layouts made. Only shader 1 is loaded, so a stage that
  // names another id fails.
  auto run = [&](PipelineDescriptor d, std::vector<BindGroupLayout> layouts = {}) {
    std::shared_ptr<fw::Mutex<ShaderCache>> shaders =
        std::make_shared<fw::Mutex<ShaderCache>>(std::in_place, device.device, &load_shader_module);
    {
      // The guard lives in its own scope, so the mutex is free again before the job receives the
      // shader cache.
      auto g = shaders->lock().unwrap();
      (void)g->set_shader(shader_id(1), shader_at("t/vs.wgsl", VERTEX_WGSL));
    }
    auto layout_cache = std::make_shared<fw::Mutex<PipelineLayoutCache>>();
    PipelineResult r = create_pipeline(PipelineCreationJob{
        0, std::move(d), std::move(layouts), PipelineCreationShared{device, shaders, layout_cache, nullptr}});
    return std::pair{std::move(r), layout_cache->lock().unwrap()->len()};
  };
  auto plain = run(std::make_unique<RenderPipelineDescriptor>(render_descriptor(shader_id(1), std::nullopt)));
  ASSERT_TRUE(plain.first.has_value());
  EXPECT_EQ(plain.second, 0u) << "no layouts, no immediates: the layout is derived";
  RenderPipelineDescriptor with_immediates = render_descriptor(shader_id(1), std::nullopt);
  // Four bytes of immediates call for an explicit layout even without bind group layouts, so one
  // is made.
  with_immediates.immediate_size = 4;
  EXPECT_EQ(run(std::make_unique<RenderPipelineDescriptor>(std::move(with_immediates))).second, 1u);
  // The vertex shader is loaded and the fragment shader is not, so the error has to name 9.
  auto missing_fragment = run(std::make_unique<RenderPipelineDescriptor>(render_descriptor(shader_id(1), shader_id(9))));
  ASSERT_FALSE(missing_fragment.first.has_value());
  EXPECT_EQ(missing_fragment.first.error().kind, ShaderCacheError::Kind::ShaderNotLoaded);
  EXPECT_EQ(missing_fragment.first.error().shader, shader_id(9));
  MeshPipelineDescriptor mesh;
  // The mesh stage uses the loaded shader, which leaves the task stage as the only one that can be
  // missing. The job ends there, so it does not matter that shader 1 holds a vertex entry point.
  mesh.mesh.shader = fw::Handle<Shader>::weak(shader_id(1));
  mesh.task = ShaderStageDescriptor{fw::Handle<Shader>::weak(shader_id(5)), {}, {}, {}};
  auto missing_task = run(std::make_unique<MeshPipelineDescriptor>(std::move(mesh)));
  ASSERT_FALSE(missing_task.first.has_value());
  EXPECT_EQ(missing_task.first.error().shader, shader_id(5)) << "the task stage is asked for last";
}

TEST(PipelineDescription, describes_stages_for_the_verbose_log) {
  ShaderStageDescriptor s;
  s.entry_point = "main";
  // The false definition stands between the others to show that it leaves no gap or stray comma in
  // the text.
  s.shader_defs = {{"ON", ShaderDefValue::boolean(true)}, {"OFF", ShaderDefValue::boolean(false)},
                   {"I", ShaderDefValue::int32(-2)}, {"U", ShaderDefValue::uint32(9)}};
  EXPECT_EQ(describe_shader_stage(s), ":main\nshader defs: ON, I = -2, U = 9");
  MeshPipelineDescriptor m;
  m.mesh = s;
  m.fragment = FragmentStateDescriptor{s, {}};
  // Stages are separated by a blank line, and the unset task stage adds no section at all.
  EXPECT_EQ(describe_pipeline(std::make_unique<MeshPipelineDescriptor>(m)),
            "mesh :main\nshader defs: ON, I = -2, U = 9\n\nfragment :main\nshader defs: ON, I = -2, U = 9");
  struct Case {
    const char* value;
    bool verbose;
  };
  // "yes" counts as a request just as "1" does, so the test is for the few values that mean off,
  // not for one that means on.
  for (const Case c : {Case{"", false}, Case{"0", false}, Case{"false", false}, Case{"1", true}, Case{"yes", true}})
    EXPECT_EQ(verbose_shader_error_requested(fw::EnvValue::value_of(c.value)), c.verbose) << c.value;
  EXPECT_FALSE(verbose_shader_error_requested(fw::EnvValue::absent()));
}

}  // namespace
}  // namespace kelvo::render
