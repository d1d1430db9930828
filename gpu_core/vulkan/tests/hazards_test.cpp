// The hazard tracker puts barriers exactly where one command needs another's
// results or must not overtake another's reads, and only for the resources
// involved: independent work gets none.

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "hazards.hpp"

namespace kelvo::gpu_core::vulkan {
namespace {

// One vkCmdPipelineBarrier call, with handles turned back into integers so that they compare
// directly with the numbers in the test tables.
struct Captured {
  VkPipelineStageFlags src = 0, dst = 0;
  std::vector<std::uintptr_t> buffers, images;
  // One entry per buffer and then one per image, in the order of the two lists above, so entry
  // `buffers.size()` belongs to the first image.
  std::vector<VkAccessFlags> src_access;
};
// Where capture_barrier stores its calls. A Vulkan entry point is a plain function pointer and
// carries no state of its own, so the target has to be a global. It must point to a live vector
// before a tracker can emit a barrier, since capture_barrier does not test it for null.
std::vector<Captured>* g_captured = nullptr;

// Takes the place of the driver's function and only notes what it was given. Global memory
// barriers, destination access masks and image layouts are not kept, so the tests below say
// nothing about them. A call that carried only a global memory barrier would still add an entry,
// with empty lists, and change the count the tests compare.
VKAPI_ATTR void VKAPI_CALL capture_barrier(VkCommandBuffer, VkPipelineStageFlags src, VkPipelineStageFlags dst, VkDependencyFlags,
                                           std::uint32_t, const VkMemoryBarrier*, std::uint32_t buffer_count,
                                           const VkBufferMemoryBarrier* buffers, std::uint32_t image_count,
                                           const VkImageMemoryBarrier* images) {
  Captured c{src, dst, {}, {}, {}};
  for (std::uint32_t i = 0; i < buffer_count; ++i) {
    c.buffers.push_back(reinterpret_cast<std::uintptr_t>(buffers[i].buffer));
    c.src_access.push_back(buffers[i].srcAccessMask);
  }
  for (std::uint32_t i = 0; i < image_count; ++i) {
    c.images.push_back(reinterpret_cast<std::uintptr_t>(images[i].image));
    c.src_access.push_back(images[i].srcAccessMask);
  }
  g_captured->push_back(c);
}

// Makes a handle out of a number that serves as an identity only; no Vulkan object stands behind
// it. The cast relies on handles being pointers, as they are on 64-bit platforms.
VkBuffer buffer(std::uintptr_t n) { return reinterpret_cast<VkBuffer>(n); }
VkImage image(std::uintptr_t n) { return reinterpret_cast<VkImage>(n); }

constexpr VkPipelineStageFlags TRANSFER = VK_PIPELINE_STAGE_TRANSFER_BIT;
constexpr VkPipelineStageFlags COMPUTE = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
// The access mask follows from the stage: TRANSFER gives a transfer read, and any other stage a
// shader read. So `read(a, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT)` is a shader read in the vertex
// stage. The last field, the write access, stays 0, which makes this a pure read.
ResourceUse read(VkBuffer b, VkPipelineStageFlags s = TRANSFER) {
  return {b, VK_NULL_HANDLE, 0, s, s == TRANSFER ? VK_ACCESS_TRANSFER_READ_BIT : VK_ACCESS_SHADER_READ_BIT, 0};
}
// The mirror of read(): the read access is 0 and the last field holds the write. A command that
// does both to one buffer is written as two uses, as in `{read(a), write(a)}`.
ResourceUse write(VkBuffer b, VkPipelineStageFlags s = TRANSFER) {
  return {b, VK_NULL_HANDLE, 0, s, 0, s == TRANSFER ? VK_ACCESS_TRANSFER_WRITE_BIT : VK_ACCESS_SHADER_WRITE_BIT};
}
ResourceUse write_image(VkImage i) {
  return {VK_NULL_HANDLE, i, VK_IMAGE_ASPECT_COLOR_BIT, TRANSFER, 0, VK_ACCESS_TRANSFER_WRITE_BIT};
}
ResourceUse sample_image(VkImage i) {
  return {VK_NULL_HANDLE, i, VK_IMAGE_ASPECT_COLOR_BIT, COMPUTE, VK_ACCESS_SHADER_READ_BIT, 0};
}

// One call on the tracker. Empty `uses` are looked at first, so `recorded` has no effect on a step
// without uses.
struct Step {
  std::vector<ResourceUse> uses;  // empty: the start of a render pass
  bool recorded = false;          // recorded without a barrier, as a pass's draws are
};

// One barrier a row must produce. The handles are compared as ordered lists, so they have to stand
// in the order in which the tracker emits them.
struct Expected {
  std::size_t after_step;  // the barrier comes right before this step
  std::vector<std::uintptr_t> buffers, images;
  // A `dst` of 0 means that the destination stages are not compared. The rows use it for barriers
  // that come before a render pass.
  VkPipelineStageFlags src, dst;
};

// Plays each row's steps into a tracker of its own and compares the captured barriers one by one
// with the expected ones: their position, resources and stages. Source access masks are left to
// the next test.
TEST(Hazards, barriers_cover_exactly_the_resources_a_command_depends_on) {
  // The expected lists below name these resources by number, so 0x10 there is `a`, 0x20 is `b` and
  // 0x50 is the image `t`.
  const VkBuffer a = buffer(0x10), b = buffer(0x20), c = buffer(0x30), d = buffer(0x40);
  const VkImage t = image(0x50);
  struct Row {
    const char* what;
    std::vector<Step> steps;
    std::vector<Expected> barriers;
  };
  // Steps count from 0. In "two dispatches feed a third", steps 0 and 1 write 0x10 and 0x20, and
  // step 2 reads both: one barrier before step 2 names both buffers. In "a render pass settles
  // earlier writes, compute still waits", the barrier before the pass at step 1 does not spare the
  // compute read at step 2 its own, which still has TRANSFER as its source. In "a read recorded
  // inside a run...", step 3 emits nothing, but its vertex stage joins COMPUTE in the source of
  // the barrier before step 4.
  const std::vector<Row> rows{
      {"independent copies", {{{read(a), write(b)}}, {{read(c), write(d)}}}, {}},
      {"reads after reads", {{{read(a), write(b)}}, {{read(a), write(c)}}}, {}},
      {"a copy inside one buffer", {{{read(a), write(a)}}}, {}},
      {"copy then copy of the result", {{{read(a), write(b)}}, {{read(b), write(c)}}}, {{1, {0x20}, {}, TRANSFER, TRANSFER}}},
      {"overwrite of what was read", {{{read(a), write(b)}}, {{read(c), write(a)}}}, {{1, {0x10}, {}, TRANSFER, TRANSFER}}},
      {"two writes of one buffer", {{{write(a)}}, {{write(a)}}}, {{1, {0x10}, {}, TRANSFER, TRANSFER}}},
      {"two dispatches feed a third",
       {{{write(a, COMPUTE)}}, {{write(b, COMPUTE)}}, {{read(a, COMPUTE), read(b, COMPUTE), write(c, COMPUTE)}}},
       {{2, {0x10, 0x20}, {}, COMPUTE, COMPUTE}}},
      {"a second reader needs no second barrier",
       {{{write(a)}}, {{read(a, COMPUTE)}}, {{read(a, COMPUTE), write(b, COMPUTE)}}},
       {{1, {0x10}, {}, TRANSFER, COMPUTE}}},
      {"an image written then sampled", {{{write_image(t)}}, {{sample_image(t), write(b, COMPUTE)}}},
       {{1, {}, {0x50}, TRANSFER, COMPUTE}}},
      {"a render pass settles earlier writes, compute still waits",
       {{{write(a)}}, {}, {{read(a, COMPUTE)}}},
       {{1, {0x10}, {}, TRANSFER, 0}, {2, {0x10}, {}, TRANSFER, COMPUTE}}},
      {"a render pass lets earlier reads finish", {{{read(a)}}, {}}, {{1, {0x10}, {}, TRANSFER, 0}}},
      // A pass settles only what was used since the pass before it.
      {"a second render pass with nothing in between", {{{write(a)}}, {}, {}}, {{1, {0x10}, {}, TRANSFER, 0}}},
      {"a second render pass settles only the newer write",
       {{{write(a)}}, {}, {{write(b)}}, {}}, {{1, {0x10}, {}, TRANSFER, 0}, {3, {0x20}, {}, TRANSFER, 0}}},
      {"a pass's own draws are settled by the next pass",
       {{{write(a)}}, {}, {{read(b, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT)}, true}, {}},
       {{1, {0x10}, {}, TRANSFER, 0}, {3, {0x20}, {}, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0}}},
      // Runs of one command (dispatches between binding changes) reuse the
      // previous command's look-ups; the barriers stay those of each step.
      {"repeated dispatches writing one buffer",
       {{{write(a, COMPUTE)}}, {{write(a, COMPUTE)}}, {{write(a, COMPUTE)}}},
       {{1, {0x10}, {}, COMPUTE, COMPUTE}, {2, {0x10}, {}, COMPUTE, COMPUTE}}},
      {"repeated readers wait once", {{{write(a)}}, {{read(a, COMPUTE)}}, {{read(a, COMPUTE)}}}, {{1, {0x10}, {}, TRANSFER, COMPUTE}}},
      {"a repeat after other work", {{{write(a, COMPUTE)}}, {{write(b, COMPUTE)}}, {{write(a, COMPUTE)}}},
       {{2, {0x10}, {}, COMPUTE, COMPUTE}}},
      {"a repeat across a render pass", {{{write(a, COMPUTE)}}, {}, {{write(a, COMPUTE)}}},
       {{1, {0x10}, {}, COMPUTE, 0}, {2, {0x10}, {}, COMPUTE, COMPUTE}}},
      {"a repeated copy inside one buffer", {{{read(a), write(a)}}, {{read(a), write(a)}}}, {{1, {0x10}, {}, TRANSFER, TRANSFER}}},
      // From the third command of a run on, the previous command's barrier
      // is replayed while the resources are in the states it found.
      {"a long run of dispatches writing one buffer",
       {{{write(a, COMPUTE)}}, {{write(a, COMPUTE)}}, {{write(a, COMPUTE)}}, {{write(a, COMPUTE)}}, {{write(a, COMPUTE)}}},
       {{1, {0x10}, {}, COMPUTE, COMPUTE}, {2, {0x10}, {}, COMPUTE, COMPUTE}, {3, {0x10}, {}, COMPUTE, COMPUTE},
        {4, {0x10}, {}, COMPUTE, COMPUTE}}},
      {"a run reading one buffer and writing another",
       {{{read(a, COMPUTE), write(b, COMPUTE)}}, {{read(a, COMPUTE), write(b, COMPUTE)}}, {{read(a, COMPUTE), write(b, COMPUTE)}},
        {{read(a, COMPUTE), write(b, COMPUTE)}}},
       {{1, {0x20}, {}, COMPUTE, COMPUTE}, {2, {0x20}, {}, COMPUTE, COMPUTE}, {3, {0x20}, {}, COMPUTE, COMPUTE}}},
      {"a run of image writes", {{{write_image(t)}}, {{write_image(t)}}, {{write_image(t)}}},
       {{1, {}, {0x50}, TRANSFER, TRANSFER}, {2, {}, {0x50}, TRANSFER, TRANSFER}}},
      {"a read recorded inside a run makes the next write wait for it too",
       {{{write(a, COMPUTE)}}, {{write(a, COMPUTE)}}, {{write(a, COMPUTE)}}, {{read(a, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT)}, true},
        {{write(a, COMPUTE)}}},
       {{1, {0x10}, {}, COMPUTE, COMPUTE}, {2, {0x10}, {}, COMPUTE, COMPUTE},
        {4, {0x10}, {}, COMPUTE | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, COMPUTE}}},
      {"a render pass inside a run",
       {{{write(a, COMPUTE)}}, {{write(a, COMPUTE)}}, {{write(a, COMPUTE)}}, {}, {{write(a, COMPUTE)}}, {{write(a, COMPUTE)}}},
       {{1, {0x10}, {}, COMPUTE, COMPUTE}, {2, {0x10}, {}, COMPUTE, COMPUTE}, {3, {0x10}, {}, COMPUTE, 0},
        {4, {0x10}, {}, COMPUTE, COMPUTE}, {5, {0x10}, {}, COMPUTE, COMPUTE}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Captured> captured;
    g_captured = &captured;
    DeviceFunctions f{};
    // The only entry point set here, so the tracker has to issue its barriers through it. The
    // command buffer can be null because capture_barrier ignores it.
    f.vkCmdPipelineBarrier = &capture_barrier;
    // States left by another row would cause extra barriers, hence a new tracker for each one.
    HazardTracker tracker;
    std::vector<std::size_t> at;  // the step before which each barrier came
    for (std::size_t k = 0; k < row.steps.size(); ++k) {
      const std::size_t before = captured.size();
      // The three kinds of step: a pass start settles what came before, a recorded use only
      // updates the states, and a plain use may emit a barrier first.
      if (row.steps[k].uses.empty()) tracker.settle_before_pass(f, VK_NULL_HANDLE);
      else if (row.steps[k].recorded) tracker.record(row.steps[k].uses);
      else tracker.use(f, VK_NULL_HANDLE, row.steps[k].uses);
      // Each barrier that appeared during step k is filed under k. For "two writes of one buffer",
      // step 0 leaves the list at size 0 and step 1 grows it to 1, so `at` becomes {1}.
      for (std::size_t n = before; n < captured.size(); ++n) at.push_back(k);
    }
    // The loop below indexes `row.barriers` and `captured` with the same n, so a difference in
    // size has to stop the test here.
    ASSERT_EQ(captured.size(), row.barriers.size());
    // The tracker's own count has to match the calls made, those before render passes included.
    EXPECT_EQ(tracker.barriers(), row.barriers.size());
    for (std::size_t n = 0; n < captured.size(); ++n) {
      const Expected& e = row.barriers[n];
      EXPECT_EQ(at[n], e.after_step);
      EXPECT_EQ(captured[n].buffers, e.buffers);
      EXPECT_EQ(captured[n].images, e.images);
      EXPECT_EQ(captured[n].src, e.src);
      if (e.dst != 0) {
        EXPECT_EQ(captured[n].dst, e.dst);
      }
    }
  }
  // The vectors it pointed to lived inside the loop, so the pointer is dropped with them.
  g_captured = nullptr;
}

// A run of like commands (dispatches between binding changes) goes through
// use_run, which stops looking at the resources once the run settles: its
// barriers and the states it leaves must be those of one use() per command.
TEST(Hazards, a_run_of_like_commands_gets_the_barriers_of_one_use_each) {
  const VkBuffer a = buffer(0x10), b = buffer(0x20);
  const VkImage t = image(0x50);
  struct Row {
    const char* what;
    std::vector<ResourceUse> before;  // earlier commands, none when empty
    std::vector<ResourceUse> run;
    std::size_t count;
    // Has no effect when `before` is empty. Values above 1 let the earlier commands settle as a
    // run of their own before the tested run starts.
    std::size_t before_count = 1;  // the earlier commands are a run of this many
  };
  const std::vector<Row> rows{
      {"one command", {}, {write(a, COMPUTE)}, 1},
      {"writes of one buffer", {}, {write(a, COMPUTE)}, 6},
      {"reads of one buffer", {}, {read(a, COMPUTE)}, 5},
      {"reads after a copy wrote the buffer", {write(a)}, {read(a, COMPUTE)}, 4},
      {"writes after a copy read the buffer", {read(a)}, {write(a, COMPUTE)}, 4},
      {"a read buffer and a written one", {write(a)}, {read(a, COMPUTE), write(b, COMPUTE)}, 5},
      {"a sampled image and a written buffer", {write_image(t)}, {sample_image(t), write(b, COMPUTE)}, 3},
      {"the earlier command repeated", {write(a, COMPUTE)}, {write(a, COMPUTE)}, 3},
      {"after a settled run of another buffer", {write(a, COMPUTE)}, {write(b, COMPUTE)}, 3, 4},
      {"after a settled run of the same buffer", {write(a, COMPUTE)}, {write(a, COMPUTE)}, 3, 4},
      {"reads after a settled run of writes", {write(a, COMPUTE)}, {read(a, COMPUTE)}, 3, 3},
  };
  // Each row is played twice, once with a use() per command and once through use_run. The first
  // result is the reference, so this test fixes no barriers itself; it only demands that both ways
  // agree.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DeviceFunctions f{};
    f.vkCmdPipelineBarrier = &capture_barrier;
    // Barriers (with the command count before each) of the run, then of
    // one more write of every resource, which shows the states left.
    auto barriers_of = [&](bool as_run) {
      std::vector<Captured> captured;
      g_captured = &captured;
      HazardTracker tracker;
      std::vector<std::size_t> commands_before;
      std::size_t commands = 0;
      // Stands for recording the command itself, so it has to come after that command's barrier.
      // Each barrier new since the last call gets the number, from 1, of the command it precedes.
      // Six writes of one buffer give {2, 3, 4, 5, 6}, as the first one waits for nothing. The
      // index passed in is not needed.
      auto command = [&](std::size_t) {
        ++commands;
        commands_before.resize(captured.size(), commands);
      };
      auto record_run = [&](const std::vector<ResourceUse>& uses, std::size_t count) {
        if (as_run) {
          tracker.use_run(f, VK_NULL_HANDLE, uses, count, command);
          return;
        }
        for (std::size_t i = 0; i < count; ++i) {
          tracker.use(f, VK_NULL_HANDLE, uses);
          command(i);
        }
      };
      // The earlier commands go the same way as the run, so in the second pass one use_run starts
      // from the states another one left.
      if (!row.before.empty()) record_run(row.before, row.before_count);
      record_run(row.run, row.count);
      std::vector<ResourceUse> overwrite;
      // A write has to wait for earlier reads as well as writes, so this last barrier exposes the
      // stages and accesses the tracker still holds. Five reads of one buffer cause no barrier
      // among themselves; only this overwrite shows whether they were tracked. No command follows
      // it, so its barrier has no entry in `commands_before`.
      for (const ResourceUse& u : row.run) overwrite.push_back(u.image != VK_NULL_HANDLE ? write_image(u.image) : write(u.buffer));
      tracker.use(f, VK_NULL_HANDLE, overwrite);
      // `captured` ends with this lambda; the tuple returned below holds copies.
      g_captured = nullptr;
      return std::tuple(captured, commands_before, commands, tracker.barriers());
    };
    const auto [one_by_one, at_one, commands_one, count_one] = barriers_of(false);
    const auto [run, at_run, commands_run, count_run] = barriers_of(true);
    // use_run must call back exactly once per command, even when it no longer looks at the
    // resources. A run of 3 after a run of 4 makes 7.
    EXPECT_EQ(commands_run, row.count + (row.before.empty() ? 0 : row.before_count));
    EXPECT_EQ(count_run, count_one);
    EXPECT_EQ(at_run, at_one);
    ASSERT_EQ(run.size(), one_by_one.size());
    for (std::size_t n = 0; n < run.size(); ++n) {
      EXPECT_EQ(run[n].src, one_by_one[n].src);
      EXPECT_EQ(run[n].dst, one_by_one[n].dst);
      EXPECT_EQ(run[n].buffers, one_by_one[n].buffers);
      EXPECT_EQ(run[n].images, one_by_one[n].images);
      // Shows whether a settled run still leaves the right accesses to wait for, which the stages
      // alone would not tell.
      EXPECT_EQ(run[n].src_access, one_by_one[n].src_access);
    }
  }
}

// The back end keeps one tracker for all submissions and clears it before
// each: nothing of the submission before may cause a barrier, and a
// repeat of the last command must not reuse look-ups into cleared state.
TEST(Hazards, a_cleared_tracker_starts_like_a_new_one) {
  const VkBuffer a = buffer(0x10);
  struct Row {
    const char* what;
    ResourceUse before, after;
  };
  // Without the clear, each of these pairs would need a barrier, as the rows of the first test
  // show.
  const Row rows[] = {
      {"the same write again", write(a), write(a)},
      {"a read of what was written", write(a), read(a, COMPUTE)},
      {"an overwrite of what was read", read(a), write(a)},
      {"the same dispatch again", write(a, COMPUTE), write(a, COMPUTE)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Captured> captured;
    g_captured = &captured;
    DeviceFunctions f{};
    f.vkCmdPipelineBarrier = &capture_barrier;
    HazardTracker tracker;
    tracker.use(f, VK_NULL_HANDLE, std::span(&row.before, 1));
    tracker.clear();
    // A render pass right after the clear has nothing to settle.
    tracker.settle_before_pass(f, VK_NULL_HANDLE);
    tracker.use(f, VK_NULL_HANDLE, std::span(&row.after, 1));
    EXPECT_TRUE(captured.empty());
    // Neither use called for a barrier, the one before the clear included, so the total is still
    // zero.
    EXPECT_EQ(tracker.barriers(), 0u);
    // Still tracking after the clear: a second write waits for the first.
    const ResourceUse again = write(a, row.after.stages);
    // Where `after` is a read, this write waits for that read instead of a write. Either way
    // exactly one barrier is due.
    tracker.use(f, VK_NULL_HANDLE, std::span(&again, 1));
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].buffers, std::vector<std::uintptr_t>{0x10});
    EXPECT_EQ(tracker.barriers(), 1u);
  }
  g_captured = nullptr;
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan
