/*
 * Requests buffer mappings from the core and checks when a request is accepted, when its callback
 * runs and what can be read or written meanwhile. A request has two stages: buffer_map_async
 * answers at once with an error or none, and an accepted request stays pending until poll() or
 * submit() settles it through the callback. The tests take buffers through the pending, mapped and
 * unmapped states and try views, writes, drops and injected failures in them. Callbacks write to
 * locals captured by reference, so each test that passes one also polls or submits before those
 * locals go out of scope.
 */
#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

using namespace buffer_usage;

class Mapping : public CoreTest {};

struct MapCase {
  const char* name;
  std::uint32_t usage;
  MapMode mode;
  std::uint64_t offset, size;
  bool accepted;
  // Text the refusal must contain. It is looked up only when there is an error, so accepted cases
  // leave it empty.
  const char* message_part;
};

TEST_F(Mapping, map_requests_are_checked_against_usage_alignment_and_bounds) {
  // Offsets go in steps of 8 and sizes in steps of 4, so offset 4 and size 6 both fail. The end
  // may equal the buffer size: 64 + 0 passes on a 64-byte buffer, 64 + 8 = 72 does not.
  const MapCase cases[] = {
      {"read ok", MAP_READ | COPY_DST, MapMode::Read, 0, 64, true, ""},
      {"write ok", MAP_WRITE | COPY_SRC, MapMode::Write, 8, 16, true, ""},
      {"read without MAP_READ", MAP_WRITE | COPY_SRC, MapMode::Read, 0, 64, false, "MAP_READ"},
      {"misaligned offset", MAP_READ, MapMode::Read, 4, 8, false, "not aligned"},
      {"odd size", MAP_READ, MapMode::Read, 0, 6, false, "not aligned"},
      {"past the end", MAP_READ, MapMode::Read, 64, 8, false, "out of the buffer's bounds"},
      {"empty at the end", MAP_READ, MapMode::Read, 64, 0, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BufferId b = buffer(64, c.usage);
    int calls = 0;
    auto err = core->buffer_map_async(b, c.mode, c.offset, c.size, [&](std::optional<CoreError>) { ++calls; });
    EXPECT_EQ(!err.has_value(), c.accepted);
    if (err) { EXPECT_NE(err->message.find(c.message_part), std::string::npos) << err->message; }
    poll();
    EXPECT_EQ(calls, c.accepted ? 1 : 0);  // refused requests never call back
  }
}

TEST_F(Mapping, completion_runs_once_at_poll_on_the_polling_thread) {
  BufferId b = buffer(64, MAP_READ | COPY_DST);
  std::vector<std::optional<CoreError>> results;
  std::thread::id ran_on;
  ASSERT_FALSE(core->buffer_map_async(b, MapMode::Read, 0, 64, [&](std::optional<CoreError> e) {
    results.push_back(e);
    ran_on = std::this_thread::get_id();
  }));
  EXPECT_TRUE(results.empty());  // not before a poll or submit
  std::thread poller([&] { poll(); });
  poller.join();
  // Checked before ran_on is compared: a callback that never ran would leave ran_on at its default
  // id, which also differs from this thread's.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0]);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  poll();
  EXPECT_EQ(results.size(), 1u);
}

TEST_F(Mapping, submit_also_completes_pending_mappings) {
  BufferId b = buffer(64, MAP_READ | COPY_DST);
  int calls = 0;
  // An error adds 100, so a failed completion cannot pass for the single success expected below.
  ASSERT_FALSE(core->buffer_map_async(b, MapMode::Read, 0, 64, [&](std::optional<CoreError> e) { calls += e ? 100 : 1; }));
  submit({});
  EXPECT_EQ(calls, 1);
}

TEST_F(Mapping, second_map_while_pending_or_mapped_is_refused_until_unmap) {
  BufferId b = buffer(64, MAP_READ | COPY_DST);
  ASSERT_FALSE(core->buffer_map_async(b, MapMode::Read, 0, 32, nullptr));
  // The second range, 32..64, is aligned, in bounds and apart from the first, so only the buffer's
  // state can be the reason for the refusal.
  EXPECT_TRUE(core->buffer_map_async(b, MapMode::Read, 32, 32, nullptr));  // pending
  poll();
  EXPECT_TRUE(core->buffer_map_async(b, MapMode::Read, 32, 32, nullptr));  // mapped
  ASSERT_FALSE(core->buffer_unmap(b));
  EXPECT_FALSE(core->buffer_map_async(b, MapMode::Read, 32, 32, nullptr));
}

TEST_F(Mapping, mapped_range_views_stay_inside_the_mapping) {
  BufferId b = buffer(128, MAP_READ | COPY_DST);
  ASSERT_FALSE(core->buffer_map_async(b, MapMode::Read, 0, 64, nullptr));
  EXPECT_FALSE(core->buffer_get_mapped_range(b, 0, 64).has_value());  // still pending
  poll();
  // Overlapping views are the front end's affair: the core hands out both.
  EXPECT_TRUE(core->buffer_get_mapped_range(b, 0, 64).has_value());
  EXPECT_TRUE(core->buffer_get_mapped_range(b, 32, 32).has_value());
  // 0..128 fits the 128-byte buffer but not the 64 bytes mapped, so the limit is the mapping and
  // not the buffer.
  auto outside = core->buffer_get_mapped_range(b, 0, 128);
  ASSERT_FALSE(outside.has_value());
  EXPECT_NE(outside.error().message.find("out of the mapped range 0..64"), std::string::npos);
}

TEST_F(Mapping, unmap_invalidates_live_views_and_makes_written_bytes_visible) {
  // The last argument creates the buffer already mapped, which is why a view can be taken without
  // a request or a poll.
  BufferId b = buffer(16, COPY_SRC, true);
  auto view = core->buffer_get_mapped_range(b, 0, 16);
  ASSERT_TRUE(view.has_value());
  std::memset(view->data(), 7, 16);
  ASSERT_FALSE(core->buffer_unmap(b));
  EXPECT_FALSE(core->buffer_get_mapped_range(b, 0, 16).has_value());
  EXPECT_EQ(core->debug_read_buffer(b), filled(16, 7));
}

TEST_F(Mapping, unmap_of_a_pending_request_fails_its_callback_at_the_next_poll) {
  BufferId b = buffer(64, MAP_READ | COPY_DST);
  std::vector<bool> ok;
  ASSERT_FALSE(core->buffer_map_async(b, MapMode::Read, 0, 64, [&](std::optional<CoreError> e) { ok.push_back(!e); }));
  // Unmapping cancels the request but does not run the callback itself; the error waits for the
  // poll.
  ASSERT_FALSE(core->buffer_unmap(b));
  EXPECT_TRUE(ok.empty());
  poll();
  EXPECT_EQ(ok, std::vector<bool>{false});
}

TEST_F(Mapping, failure_injection_reaches_callback_and_request) {
  BufferId b = buffer(64, MAP_READ | COPY_DST);
  // This fault lets the request through and fails it at completion, unlike the one injected
  // further down, which makes the request itself return the error.
  core->fail_next_mapping(b);
  std::vector<std::string> seen;
  ASSERT_FALSE(core->buffer_map_async(b, MapMode::Read, 0, 64, [&](std::optional<CoreError> e) { seen.push_back(e ? e->message : "ok"); }));
  poll();
  EXPECT_EQ(seen, std::vector<std::string>{"Mapping was aborted"});
  // After the failure the buffer is unmapped and may be mapped again.
  core->inject_fault("buffer_map_async", internal_error("injected"));
  auto refused = core->buffer_map_async(b, MapMode::Read, 0, 64, nullptr);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error_class, ErrorClass::Internal);
  // The injected fault is used up by the one refused call, so the same request now goes through.
  EXPECT_FALSE(core->buffer_map_async(b, MapMode::Read, 0, 64, nullptr));
}

TEST_F(Mapping, dropped_buffer_fails_its_pending_map) {
  BufferId b = buffer(64, MAP_READ | COPY_DST);
  std::vector<bool> ok;
  ASSERT_FALSE(core->buffer_map_async(b, MapMode::Read, 0, 64, [&](std::optional<CoreError> e) { ok.push_back(!e); }));
  core->buffer_drop(b);
  poll();
  EXPECT_EQ(ok, std::vector<bool>{false});
}

TEST_F(Mapping, queue_writes_to_a_mapped_buffer_are_refused) {
  BufferId b = buffer(16, MAP_WRITE | COPY_SRC, true);
  BufferId dst = buffer(16, COPY_DST | MAP_READ);
  auto err = core->queue_write_buffer(queue, b, 0, filled(16, 1));
  ASSERT_TRUE(err);  // no COPY_DST either; the usage check comes first
  // This buffer has COPY_DST, so the usage check passes and the write can only be refused for
  // being mapped.
  ASSERT_FALSE(core->buffer_map_async(dst, MapMode::Read, 0, 16, nullptr));
  poll();
  auto mapped = core->queue_write_buffer(queue, dst, 0, filled(16, 1));
  ASSERT_TRUE(mapped);
  EXPECT_NE(mapped->message.find("mapped"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
