/*
 * Tests the mapping state that the front end keeps for a buffer beside the core's own: the mapped
 * range and the list of live views. A map request records the range at once and its callback runs
 * during a later poll, except where the request fails immediately. Asking for a view consults the
 * core, then the recorded range, then the overlap with live views; a granted view is listed until
 * it is destroyed. Unmapping needs that list to be empty. Slice bounds are tested last.
 */
#include "fixture.hpp"

namespace kelvo::gpu_api::testing {
namespace {

using gpu_core::buffer_usage::COPY_DST;
using gpu_core::buffer_usage::MAP_READ;
using gpu_core::buffer_usage::MAP_WRITE;

class Mapping : public ApiTest {
public:
  // A buffer mapped over its whole size at creation.
  Buffer mapped(std::uint64_t size) { return buffer(size, MAP_WRITE | gpu_core::buffer_usage::COPY_SRC, true); }
};

TEST_F(Mapping, overlapping_reads_pass_and_a_write_into_them_conflicts) {
  auto b = mapped(128);
  auto r1 = b.slice(0, 64).get_mapped_range();
  auto r2 = b.slice(32, 64).get_mapped_range();
  ASSERT_TRUE(r1.has_value()) << r1.error();
  ASSERT_TRUE(r2.has_value()) << r2.error();
  // The bytes 60..70 overlap both live views, 0..64 and 32..96; the message names the one taken
  // first.
  auto w = b.slice(60, 10).get_mapped_range_mut();
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(),
            "tried to call get_mapped_range(_mut) on a range that has already been mapped and would break memory "
            "aliasing rules. Attempted to get range 60..70 (Mutable), and the conflicting range is 0..64 (Immutable)");
  // The refused write view must not be listed, or it would block later views and the unmap.
  EXPECT_EQ(b.map_context()->lock().ignore_poison()->views.size(), 2u);
}

TEST_F(Mapping, disjoint_read_and_write_views_both_pass) {
  auto b = mapped(64);
  auto r = b.slice(0, 16).get_mapped_range();
  // Ranges exclude their end, so 0..16 and 16..32 touch without overlapping, and a writer may
  // stand beside a reader.
  auto w = b.slice(16, 16).get_mapped_range_mut();
  EXPECT_TRUE(r.has_value());
  ASSERT_TRUE(w.has_value());
  w->copy_from_slice(bytes(16));
  // Lengths must be equal; a shorter source is not taken as a partial copy.
  EXPECT_FATAL(w->copy_from_slice(bytes(3)), "source slice length (3) does not match destination slice length (16)");
}

TEST_F(Mapping, range_past_the_mapped_range_is_refused) {
  auto b = buffer(128, MAP_READ | COPY_DST);
  bool ok = false;
  b.slice(0, 64).map_async(MapMode::Read, [&](MapResult r) { ok = r.has_value(); });
  // The callback runs only when the device is polled, so the flag means nothing before this line.
  poll();
  ASSERT_TRUE(ok);
  auto v = b.slice(0, 128).get_mapped_range();
  ASSERT_FALSE(v.has_value());
  // The core refuses first when its own mapping does not cover the range.
  auto inside = b.slice(0, 64).get_mapped_range();
  EXPECT_TRUE(inside.has_value());
}

TEST_F(Mapping, range_check_names_the_mapped_range) {
  // The core maps the whole buffer at creation; the front end records 0..64
  // after an unmap and a new map of the first half.
  auto b = buffer(128, MAP_READ | COPY_DST);
  b.map_async(MapMode::Read, 0, 64, [](MapResult) {});
  poll();
  // Ask the front end directly about a range the core has mapped too.
  b.map_context()->lock().ignore_poison()->mapped_range = std::make_pair(0ull, 32ull);
  // The core has 0..64 mapped and agrees, so the refusal can come only from the front end's
  // record, just narrowed to 0..32.
  auto v = b.slice(0, 64).get_mapped_range();
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(),
            "tried to call get_mapped_range(_mut) on a range that is not entirely mapped. Attempted to get range "
            "0..64 (Immutable), but the mapped range is 0..32");
}

TEST_F(Mapping, unmapped_buffer_gives_the_core_text_and_records_nothing) {
  auto b = buffer(64, MAP_READ | COPY_DST);
  auto v = b.slice(0, 64).get_mapped_range();
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().rfind("Validation Error\n\nCaused by:\n", 0), 0u);
  EXPECT_TRUE(b.map_context()->lock().ignore_poison()->views.empty());
}

TEST_F(Mapping, second_map_async_fails_at_once_without_a_core_call) {
  auto b = buffer(64, MAP_READ | COPY_DST);
  int first = 0, second = 0;
  std::optional<bool> second_ok;
  // Success adds 1 and failure adds 100, so a total of 1 means exactly one successful run; two
  // successes would give 2.
  b.slice(0, 64).map_async(MapMode::Read, [&](MapResult r) { first += r.has_value() ? 1 : 100; });
  core().clear_call_log();
  b.slice(0, 64).map_async(MapMode::Read, [&](MapResult r) {
    ++second;
    second_ok = r.has_value();
  });
  // The second request fails before any poll, because the buffer already has a recorded range from
  // the first one.
  EXPECT_EQ(second, 1);
  EXPECT_EQ(second_ok, false);
  EXPECT_EQ(MapResult(fw::unexpected(BufferAsyncError{})).error().text(),
            "Error occurred when trying to async map a buffer");
  EXPECT_TRUE(log_lines({"buffer_map_async"}).empty());
  poll();
  EXPECT_EQ(first, 1);
  // A further poll would raise the count if the finished callback were still stored.
  poll();
  EXPECT_EQ(first, 1) << "a map callback runs at most once";
}

TEST_F(Mapping, failed_mapping_reaches_the_callback_bare_and_keeps_the_range) {
  auto seen = install_recording_handler();
  auto b = buffer(64, MAP_READ | COPY_DST);
  // The request is accepted and its mapping fails later, in contrast to a request that is refused
  // outright.
  core().fail_next_mapping(b.id());
  std::optional<bool> ok;
  b.slice(0, 64).map_async(MapMode::Read, [&](MapResult r) { ok = r.has_value(); });
  poll();
  EXPECT_EQ(ok, false);
  EXPECT_TRUE(seen->empty()) << "the core's reason goes to nobody";
  EXPECT_TRUE(b.map_context()->lock().ignore_poison()->mapped_range.has_value());
}

TEST_F(Mapping, refused_map_request_is_reported_to_the_sink) {
  auto seen = install_recording_handler();
  auto b = buffer(64, COPY_DST);  // no map usage
  std::optional<bool> ok;
  // The refusal both reaches the handler and runs the callback during this call, which is why no
  // poll follows.
  b.slice(0, 64).map_async(MapMode::Read, [&](MapResult r) { ok = r.has_value(); });
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->front().find("In Buffer::map_async"), std::string::npos);
  // The caller is not left waiting for a mapping that will never come.
  EXPECT_EQ(ok, false);
  // The recorded range stays until unmap.
  EXPECT_TRUE(b.map_context()->lock().ignore_poison()->mapped_range.has_value());
}

TEST_F(Mapping, unmap_with_a_live_view_is_fatal_then_works_after_the_drop) {
  auto b = mapped(64);
  {
    auto v = b.slice(0, 64).get_mapped_range_mut();
    ASSERT_TRUE(v.has_value());
    // The refusal must leave the mapping in place, since the unmap after the block has to succeed.
    EXPECT_FATAL(b.unmap(), "You cannot unmap a buffer that still has accessible mapped views");
  }
  b.unmap();
  bool ok = false;
  // Mapping again proves that the unmap cleared the recorded range; with a range left over, this
  // request would fail at once.
  b.slice(0, 64).map_async(MapMode::Write, [&](MapResult r) { ok = r.has_value(); });
  poll();
  EXPECT_TRUE(ok);
}

TEST_F(Mapping, dropping_the_last_view_does_not_unmap) {
  auto b = mapped(64);
  { auto v = b.slice(0, 8).get_mapped_range(); }
  EXPECT_TRUE(b.map_context()->lock().ignore_poison()->mapped_range.has_value());
  EXPECT_TRUE(b.map_context()->lock().ignore_poison()->views.empty());
}

TEST_F(Mapping, created_mapped_covers_the_whole_buffer_and_unmapped_has_none) {
  auto m = mapped(96);
  auto u = buffer(96, COPY_DST);
  // The pair holds start and end, not offset and size.
  EXPECT_EQ(m.map_context()->lock().ignore_poison()->mapped_range, (std::pair<std::uint64_t, std::uint64_t>{0, 96}));
  EXPECT_FALSE(u.map_context()->lock().ignore_poison()->mapped_range.has_value());
}

TEST_F(Mapping, slice_bounds) {
  auto b = buffer(64, COPY_DST);
  // An offset equal to the buffer size is allowed for an empty slice; one byte further is not,
  // even with size 0.
  EXPECT_EQ(b.slice(64, 0).size(), 0u);
  EXPECT_FATAL((void)b.slice(65, 0), "slice offset 65 is out of range for buffer of size 64");
  EXPECT_FATAL((void)b.slice(0, 65), "slice offset 0 size 65 is out of range for buffer of size 64");
  // In 64 bits 8 + 18446744073709551615 wraps round to 7, which is below 64, so a check that
  // simply added the two would accept this slice.
  EXPECT_FATAL((void)b.slice(8, ~0ull), "slice offset 8 size 18446744073709551615 is out of range for buffer of size 64");
  // An empty slice may exist; it is refused only where a size above zero is demanded.
  EXPECT_FATAL((void)b.slice(64, 0).non_empty_size(), "buffer slice can not be empty");
}

}  // namespace
}  // namespace kelvo::gpu_api::testing
