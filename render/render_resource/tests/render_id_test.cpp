/*
 * Checks how render ids are handed out: each kind has its own counter that starts at one, and
 * taking an id after the counter has wrapped to zero stops the program. The counters are shared by
 * the whole process, so tests of absolute values run in a fresh child process, and the others
 * compare differences. Tests that move a counter put the saved value back at the end. Buffers
 * wrapped from GPU objects draw from the same sequence as buffers created through RenderDevice.
 */
#include <cstdlib>
#include <limits>

#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

TEST(RenderId, every_kind_starts_at_one_in_a_fresh_process) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child re-runs only this test: counters are fresh
  // The child reports through its exit code: 0 when the ids are all 1, otherwise 1. The first kind
  // that differs ends the && chain, so the code does not tell which kind it was.
  EXPECT_EXIT(
      {
        const bool all_one = BufferId::next().value() == 1 && TextureId::next().value() == 1 &&
                             TextureViewId::next().value() == 1 && SamplerId::next().value() == 1 &&
                             BindGroupId::next().value() == 1 && BindGroupLayoutId::next().value() == 1 &&
                             RenderPipelineId::next().value() == 1 && ComputePipelineId::next().value() == 1;
        std::_Exit(all_one ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Draws of the two kinds alternate; with one shared counter each difference would be 2 instead of
// 1.
TEST(RenderId, kinds_count_independently) {
  const BufferId a = BufferId::next();
  const TextureId t1 = TextureId::next();
  const BufferId b = BufferId::next();
  const TextureId t2 = TextureId::next();
  EXPECT_EQ(b.value(), a.value() + 1);
  EXPECT_EQ(t2.value(), t1.value() + 1);
}

template <class Id>
void expect_wrap_stops(const char* text) {
  SCOPED_TRACE(text);
  // Moves the counter to its last value and keeps the former one for the restore below.
  const std::uint32_t saved = Id::set_next_for_testing(std::numeric_limits<std::uint32_t>::max());
  // The largest value is still a valid id. Handing it out wraps the counter to 0, which sets up
  // the stop on the next line.
  EXPECT_EQ(Id::next().value(), std::numeric_limits<std::uint32_t>::max());
  EXPECT_FATAL(Id::next(), text);
  // Without this, later tests in the same process would draw from a counter that has just wrapped.
  Id::set_next_for_testing(saved);
}

TEST(RenderId, the_allocation_that_reads_zero_stops_with_the_kinds_text) {
  expect_wrap_stops<BufferId>("The system ran out of unique `BufferId`s.");
  expect_wrap_stops<TextureId>("The system ran out of unique `TextureId`s.");
  expect_wrap_stops<TextureViewId>("The system ran out of unique `TextureViewId`s.");
  expect_wrap_stops<SamplerId>("The system ran out of unique `SamplerId`s.");
  expect_wrap_stops<BindGroupId>("The system ran out of unique `BindGroupId`s.");
  expect_wrap_stops<BindGroupLayoutId>("The system ran out of unique `BindGroupLayoutId`s.");
  expect_wrap_stops<RenderPipelineId>("The system ran out of unique `RenderPipelineId`s.");
  expect_wrap_stops<ComputePipelineId>("The system ran out of unique `ComputePipelineId`s.");
}

}  // namespace
}  // namespace kelvo::render

namespace kelvo::render {
namespace {

// 0 when a wrapped, a created and a wrapped buffer got ids 1, 2 and 3.
int first_three_buffer_ids_interleave() {
  testing::SoftwareGpu gpu;
  const RenderDevice device{gpu.pair.first};
  const gpu_api::BufferDescriptor desc{"b", 16, gpu_core::buffer_usage::COPY_DST, false};
  // The order of these three creations is what is tested: separate counters would give the created
  // buffer id 1 instead of 2.
  const Buffer wrapped = Buffer::from_gpu_buffer(gpu.pair.first.create_buffer(desc));
  const Buffer created = device.create_buffer(desc);
  const Buffer wrapped_again = Buffer::from_gpu_buffer(gpu.pair.first.create_buffer(desc));
  return wrapped.id.value() == 1 && created.id.value() == 2 && wrapped_again.id.value() == 3 ? 0 : 1;
}

TEST(RenderId, wrapped_and_created_buffers_share_one_sequence_from_one) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh child: the counter starts at 1
  EXPECT_EXIT(std::_Exit(first_three_buffer_ids_interleave()), ::testing::ExitedWithCode(0), "");
}

TEST(RenderId, wrapping_after_the_last_buffer_id_stops) {
  testing::SoftwareGpu gpu;
  const gpu_api::BufferDescriptor desc{"b", 16, gpu_core::buffer_usage::COPY_DST, false};
  // Starts directly in the wrapped state, so the very next id taken is the one that reads zero.
  const std::uint32_t saved = BufferId::set_next_for_testing(0);
  // Creating the GPU buffer draws no id; the stop comes from wrapping it.
  EXPECT_FATAL((void)Buffer::from_gpu_buffer(gpu.pair.first.create_buffer(desc)),
               "The system ran out of unique `BufferId`s.");
  BufferId::set_next_for_testing(saved);
}

}  // namespace
}  // namespace kelvo::render
