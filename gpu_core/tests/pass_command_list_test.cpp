// A pass keeps draws and dispatches compact and every other command whole;
// reading the list back must give each command exactly as it was recorded.

#include <gtest/gtest.h>

#include <limits>

#include "kelvo/gpu_core/commands.hpp"

namespace kelvo::gpu_core {
namespace {

using Op = PassCommand::Op;

void expect_same(const PassCommand& got, const PassCommand& want) {
  EXPECT_EQ(got.op, want.op);
  EXPECT_EQ(got.object, want.object);
  EXPECT_EQ(got.object2, want.object2);
  EXPECT_EQ(got.args, want.args);
  EXPECT_EQ(got.offsets, want.offsets);
  // Floats are compared by their bits, because with == a negative zero would equal a positive one
  // and a NaN would not equal itself.
  for (std::size_t i = 0; i < want.floats.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.floats[i]), std::bit_cast<std::uint32_t>(want.floats[i])) << "float " << i;
  }
}

TEST(PassCommandList, every_command_reads_back_as_recorded_and_only_plain_draws_and_dispatches_stay_compact) {
  constexpr std::uint64_t MAX32 = 0xFFFF'FFFFull;
  PassCommand negative_zero{Op::Draw, 0, 0, {3, 1}};
  // This value equals zero under ==, so only a look at its bits shows that the draw must be kept
  // whole to read back unchanged.
  negative_zero.floats[5] = -0.0f;
  PassCommand with_offsets{Op::Dispatch, 0, 0, {1, 1, 1}};
  with_offsets.offsets = {256};
  PassCommand viewport{Op::SetViewport};
  viewport.floats = {0.0f, 0.0f, 4.0f, 4.0f, 0.0f, 1.0f};
  struct Case {
    const char* name;
    PassCommand command;
    bool compact;
  };
  // The order matters: the compact_run checks below count on entries 0 and 1 being compact draws,
  // entry 2 another op and entry 4 a whole command. MAX32 - 4 is -5 as a signed 32-bit base vertex
  // and fits, while -1 widened to 64 bits is too large and forces the whole form.
  const Case cases[] = {
      {"draw", PassCommand{Op::Draw, 0, 0, {3, 1, 0, 0}}, true},
      {"draw at the 32-bit ends", PassCommand{Op::Draw, 0, 0, {MAX32, MAX32, MAX32, MAX32, MAX32}}, true},
      {"indexed draw, base vertex as 32 bits", PassCommand{Op::DrawIndexed, 0, 0, {6, 2, 1, MAX32 - 4, 7}}, true},
      {"dispatch", PassCommand{Op::Dispatch, 0, 0, {65535, 1, 9}}, true},
      {"draw past 32 bits", PassCommand{Op::Draw, 0, 0, {MAX32 + 1, 1, 0, 0}}, false},
      {"indexed draw, base vertex widened", PassCommand{Op::DrawIndexed, 0, 0, {6, 1, 0, std::numeric_limits<std::uint64_t>::max(), 0}}, false},
      {"draw with a sixth number", PassCommand{Op::Draw, 0, 0, {3, 1, 0, 0, 0, 1}}, false},
      {"draw naming an object", PassCommand{Op::Draw, 5, 0, {3, 1}}, false},
      {"dispatch naming a second object", PassCommand{Op::Dispatch, 0, 5, {1, 1, 1}}, false},
      {"draw with a negative zero", negative_zero, false},
      {"dispatch with offsets", with_offsets, false},
      {"pipeline", PassCommand{Op::SetPipeline, 42}, false},
      {"vertex buffer", PassCommand{Op::SetVertexBuffer, 7, 0, {1, MAX32 + 8, 24}}, false},
      {"viewport", viewport, false},
      {"indirect draw", PassCommand{Op::DrawIndexedIndirect, 9, 0, {16}}, false},
  };
  PassCommandList list;
  // A copy is pushed, so the original stays in the table to compare with.
  for (const Case& c : cases) list.push_back(PassCommand(c.command));
  ASSERT_EQ(list.size(), std::size(cases));
  const std::vector<PassCommand> all = list.to_vector();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // whole() returns null for a compact command, which has no stored PassCommand to point to.
    EXPECT_EQ(list.whole(i) == nullptr, cases[i].compact);
    EXPECT_EQ(list.op(i), cases[i].command.op);
    // Indexing and to_vector() are both checked, since each has to rebuild compact commands.
    expect_same(list[i], cases[i].command);
    expect_same(all[i], cases[i].command);
  }
  // A run of compact commands ends at a command of another op or a whole one.
  EXPECT_EQ(list.compact_run(0).size(), 2u);
  EXPECT_EQ(list.compact_run(4).size(), 0u);
  list.clear();
  EXPECT_TRUE(list.empty());
  // After clear() a new command must land at index 0 and read back as itself, with nothing left
  // over from the earlier entries.
  list.push_back(PassCommand{Op::Dispatch, 0, 0, {2, 3, 4}});
  expect_same(list[0], PassCommand{Op::Dispatch, 0, 0, {2, 3, 4}});
}

}  // namespace
}  // namespace kelvo::gpu_core
