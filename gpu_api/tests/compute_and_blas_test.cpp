/*
 * Checks what a caller sees when the core refuses compute-pass, acceleration-structure and poll
 * calls, and that some values pass between front end and core. A test queues a fault on the core
 * under an entry-point name, or hands over input the core rejects, then makes the front-end call.
 * Refusals go to the recording handler as text, so the handler has to be installed before the call
 * under test. Failures that end in a fatal error are matched with the fatal macros instead.
 */
#include "fixture.hpp"

namespace kelvo::gpu_api::testing {
namespace {

using ComputeAndBlas = ApiTest;
// The software core records acceleration structures on an adapter that
// claims ray queries; the Vulkan run has them where its device does.
class BlasWithRayQueries : public ApiTest {
public:
  // The fixture asks for its device with the adapter's whole feature set while it is being
  // constructed, so the claim has to be passed here; a test body would be too late.
  BlasWithRayQueries() : ApiTest(gpu_core::feature::EXPERIMENTAL_RAY_QUERY) {}
};

TEST_F(ComputeAndBlas, refused_compute_command_carries_the_pass_label) {
  auto seen = install_recording_handler();
  auto enc = device().create_command_encoder("enc");
  core().inject_fault("command_encoder_begin_compute_pass",
                      gpu_core::encoder_state_error(gpu_core::EncoderStateError::Invalid));
  {
    auto pass = enc.begin_compute_pass({"cull"});
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_NE(seen->at(0).find("In CommandEncoder::begin_compute_pass, label = 'cull'"), std::string::npos);
    // No second fault is queued: the pass object exists although its begin was refused, and its
    // commands are refused in turn. The report names the pass label 'cull', not the encoder's
    // 'enc'.
    pass.dispatch_workgroups(1, 1, 1);
    ASSERT_EQ(seen->size(), 2u);
    EXPECT_NE(seen->at(1).find("In ComputePass::dispatch_workgroups, label = 'cull'"), std::string::npos);
  }
}

TEST_F(BlasWithRayQueries, refused_compaction_preparation_reports_and_fails_the_callback) {
  if (adapter_lacks(gpu_core::feature::EXPERIMENTAL_RAY_QUERY)) GTEST_SKIP() << "the adapter has no ray queries";
  auto seen = install_recording_handler();
  gpu_core::BlasTriangleSize size{0, 3};
  // The flags are 0, without the BLAS_ALLOW_COMPACTION that the next test sets, so preparation is
  // refused.
  auto blas = device().create_blas({"blas", 0, 0, {size}, {}});
  std::optional<bool> outcome;
  blas.prepare_compact_async([&](BlasCompactResult r) { outcome = r.has_value(); });
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->front().find("In Blas::prepare_compact_async\n"), std::string::npos);
  // The optional tells a callback that never ran (empty) from one that ran and failed (false).
  // There is no poll, so it ran before prepare_compact_async returned.
  EXPECT_EQ(outcome, false);
  EXPECT_FALSE(blas.ready_for_compaction());
}

TEST_F(BlasWithRayQueries, compaction_of_an_unprepared_structure_still_returns_one) {
  if (adapter_lacks(gpu_core::feature::EXPERIMENTAL_RAY_QUERY)) GTEST_SKIP() << "the adapter has no ray queries";
  auto seen = install_recording_handler();
  gpu_core::BlasTriangleSize size{0, 3};
  auto blas = device().create_blas({"blas", gpu_core::BLAS_ALLOW_COMPACTION, 0, {size}, {}});
  auto compacted = queue().compact_blas(blas);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->front().find("In Queue::compact_blas\n"), std::string::npos);
  // The caller gets a new object with its own id even after the reported error, not the source
  // structure again.
  EXPECT_NE(compacted.id(), blas.id());
}

TEST_F(ComputeAndBlas, timestamp_period_comes_from_the_core) {
  EXPECT_EQ(queue().get_timestamp_period(), core().queue_get_timestamp_period(queue().id()));
}

TEST_F(ComputeAndBlas, render_pipeline_with_too_many_vertex_buffers_is_fatal) {
  RenderPipelineDescriptor d;
  d.vertex.buffers.resize(17);
  EXPECT_FATAL((void)device().create_render_pipeline(d), "insufficient capacity");
}

}  // namespace
}  // namespace kelvo::gpu_api::testing

namespace kelvo::gpu_api::testing {
namespace {

using Polling = ApiTest;

TEST_F(Polling, timeout_is_returned_and_device_failure_is_fatal) {
  gpu_core::CoreError timeout = gpu_core::validation_error("waited too long");
  // Only the kind is changed; the poll result follows the kind, not the validation text.
  timeout.kind = gpu_core::ErrorKind::Timeout;
  core().inject_fault("device_poll", timeout);
  auto r = device().poll(DevicePollRequest{true, std::nullopt, std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DevicePollError::Kind::Timeout);
  core().device_lose(device().id(), gpu_core::DeviceLostReason::Unknown, "gone");
  EXPECT_FATAL_PREFIX((void)device().poll(DevicePollRequest{true, std::nullopt, std::nullopt}),
                      "Error in Device::poll: Validation Error\n\nCaused by:\n  ");
}

TEST_F(Polling, adapter_request_passes_the_compatible_surface) {
  auto surface = instance.create_surface_unsafe(SurfaceTarget{SurfaceTarget::Kind::Window, 9});
  ASSERT_TRUE(surface.has_value());
  // The fixture's constructor has already requested an adapter, so without clearing the log there
  // would be more than the two lines counted below.
  core().clear_call_log();
  (void)instance.request_adapter({}).poll();
  (void)instance.request_adapter(RequestAdapterOptions{.compatible_surface = &*surface}).poll();
  auto lines = log_lines({"request_adapter"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find(gpu_core::to_string(surface->id())), std::string::npos);
  EXPECT_NE(lines[1].find(gpu_core::to_string(surface->id())), std::string::npos);
}

}  // namespace
}  // namespace kelvo::gpu_api::testing
