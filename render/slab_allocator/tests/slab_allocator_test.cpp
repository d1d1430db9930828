/*
 * Drives the slab allocator against a software GPU and checks its bookkeeping, the buffers it
 * creates and the bytes that end up in them. Most tests follow the same path: an allocation stage
 * assigns keys to slabs, commit creates or grows the general buffers, and copying the data makes a
 * key's slice visible. Others look at what is logged, how slabs are dropped and how ids advance.
 * The GPU call log is cleared before a step whose calls are counted.
 */
#include "kelvo/render/slab_allocator/slab_allocator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fw/testing/log_capture.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

namespace u = gpu_core::buffer_usage;
using Allocator = SlabAllocator<std::uint32_t>;

constexpr std::uint8_t CLASS_A = 1;

// Fills with byte values start, start+1, ...
std::function<void(std::span<std::byte>)> counting(std::uint64_t len, int start) {
  return [len, start](std::span<std::byte> out) {
    // ASSERT needs a function returning void, and on failure it leaves only this callback, not the
    // test.
    ASSERT_GE(out.size(), len);
    // Values wrap at 256, so long data repeats the pattern; the checks cast to a byte in the same
    // way.
    for (std::uint64_t i = 0; i < len; ++i) out[i] = static_cast<std::byte>(start + static_cast<int>(i));
  };
}

// Gives each test its own software GPU, device, queue and settings. A test that changes settings
// inside a loop carries them into the next round, so the loops set the values that matter each
// time.
class SlabAllocatorTest : public ::testing::Test {
protected:
  // Declared first because the device and queue below are initialised from its pair.
  testing::SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
  MeshAllocatorSettings settings;

  // One stage: allocate every (key, bytes), commit, copy each with counting
  // bytes starting at the key.
  void place(Allocator& a, const std::vector<std::pair<std::uint32_t, std::uint64_t>>& keys,
             const ElementLayout& layout) {
    auto stage = a.begin_allocation();
    for (auto [k, bytes] : keys) stage.allocate(k, bytes, layout, settings);
    // Commit has to come before the copies, since a new or grown general slab gets its buffer
    // there.
    std::move(stage).commit(device, queue);
    for (auto [k, bytes] : keys) a.copy_element_data(k, bytes, counting(bytes, static_cast<int>(k)), device, queue);
  }
  void free_keys(Allocator& a, std::initializer_list<std::uint32_t> keys) {
    auto stage = a.begin_deallocation();
    for (auto k : keys) stage.free(k);
    std::move(stage).commit();
  }
  std::vector<std::byte> held(const Buffer& b) {
    // Flushed before reading so that the bytes include the writes and copies queued so far.
    gpu.flush();
    return gpu.core().debug_read_buffer(b.object.id());
  }
  const Allocator::GeneralSlab& general(const Allocator& a, std::uint32_t key) {
    // The key must be allocated and sit in a general slab: the id is used unchecked and std::get
    // throws for a large slab. The reference points into the allocator, so it must not be kept
    // once the slab may be dropped.
    return std::get<Allocator::GeneralSlab>(*a.slab(*a.slab_id(key)));
  }
};

TEST(ElementLayout, slots_hold_whole_four_byte_words) {
  struct Case {
    std::uint64_t size;
    std::uint32_t per_slot;
  };
  // Each count is the smallest that works: 13-byte elements need four for 52 bytes, while 14-byte
  // ones need two for 28.
  for (const Case c : {Case{12, 1}, Case{14, 2}, Case{13, 4}, Case{15, 4}, Case{2, 2}, Case{1, 4}, Case{64, 1},
                       Case{48, 1}}) {
    const ElementLayout l = ElementLayout::make(CLASS_A, c.size, u::VERTEX);
    EXPECT_EQ(l.elements_per_slot, c.per_slot) << c.size;
    EXPECT_EQ(l.slot_size() % 4, 0u) << c.size;
  }
}

TEST_F(SlabAllocatorTest, element_counts_slots_and_padding_give_the_slice) {
  struct Case {
    std::uint64_t bytes, element_size;
    std::uint32_t slots, padding, slice_len;
  };
  // 10 bytes of 2-byte elements are 5 elements. Two share a slot, so they take 3 slots with room
  // for 6, which leaves a padding of 1 and a slice of 5.
  for (const Case c : {Case{10, 4, 3, 0, 3}, Case{10, 2, 3, 1, 5}, Case{12, 2, 3, 0, 6}, Case{39, 13, 1, 1, 3},
                       Case{1, 12, 1, 0, 1}, Case{64, 64, 1, 0, 1}}) {
    Allocator a("mesh", 0);
    const ElementLayout layout = ElementLayout::make(CLASS_A, c.element_size, u::VERTEX);
    // Two equal keys are placed so that the second starts past slot 0; a wrong start would not
    // show on the first.
    place(a, {{0, c.bytes}, {1, c.bytes}}, layout);
    const SlabAllocation second = general(a, 1).resident.at(1);
    EXPECT_EQ(second.slot_count, c.slots) << c.bytes << "/" << c.element_size;
    EXPECT_EQ(second.padding, c.padding) << c.bytes << "/" << c.element_size;
    const auto slice = a.slice(1, *a.slab_id(1));
    ASSERT_TRUE(slice);
    // Slices count elements, not slots: 3 slots of 2 elements put the second key at element 6.
    EXPECT_EQ(slice->start, c.slots * layout.elements_per_slot);
    EXPECT_EQ(slice->len(), c.slice_len);
    // Both keys' data lie where their slices say.
    const std::vector<std::byte> bytes = held(*slice->buffer);
    // Both keys share one slab, so a single read of its buffer covers them.
    for (std::uint32_t k : {0u, 1u}) {
      const auto s = a.slice(k, *a.slab_id(k));
      // The start becomes a byte position here: element 6 of 2 bytes is byte 12.
      const std::uint64_t at = s->start * c.element_size;
      for (std::uint64_t i = 0; i < c.bytes; ++i) ASSERT_EQ(bytes[at + i], static_cast<std::byte>(k + i));
    }
  }
}

TEST_F(SlabAllocatorTest, data_of_the_smaller_of_threshold_and_maximum_gets_a_large_slab) {
  struct Case {
    std::uint64_t max_slab, threshold, bytes;
    bool large;
  };
  // The limit is the lower of the two settings and reaching it is enough. The size compared is
  // that of the whole slots, so 3 bytes under the threshold still counts as the full 256 MiB.
  for (const Case c : {Case{512ull << 20, 256ull << 20, 256ull << 20, true},
                       Case{512ull << 20, 256ull << 20, (256ull << 20) - 4, false},
                       Case{512ull << 20, 256ull << 20, (256ull << 20) - 3, true},  // 4 bytes of whole slots
                       Case{1024, 4096, 1024, true}, Case{1024, 4096, 1020, false}}) {
    Allocator a("mesh", 0);
    settings.max_slab_bytes = c.max_slab;
    settings.large_threshold_bytes = c.threshold;
    // The stage is not committed, so the 256 MiB cases create no buffer; the slab's kind is
    // already known after allocate.
    auto stage = a.begin_allocation();
    stage.allocate(7, c.bytes, ElementLayout::make(CLASS_A, 4, u::VERTEX), settings);
    EXPECT_EQ(std::holds_alternative<Allocator::LargeSlab>(*a.slab(*a.slab_id(7))), c.large) << c.bytes;
    // Never committed: the drop message says so (general slabs only: a large
    // slab has no buffer to make at commit).
    fw::testing::LogCapture log;
    { auto dropped = std::move(stage); }
    // Counted while the moved-from stage still exists, so the one message comes from the stage it
    // was moved into.
    EXPECT_EQ(log.count("Dropping an `AllocationStage` with uncommitted"), c.large ? 0u : 1u);
  }
}

TEST_F(SlabAllocatorTest, a_new_slab_is_sized_by_the_minimum_or_the_rounded_request) {
  struct Case {
    std::uint64_t min_bytes, bytes, element_size;
    std::uint32_t capacity;
  };
  // The minimum is turned into slots rounding up: 1048576 bytes in 12-byte slots give 87382. A
  // larger request wins over it after rounding to a size class, so 100 slots become 104 and 17
  // become 18, while 9 is already a class size.
  for (const Case c : {Case{1 << 20, 4, 4, 262144}, Case{1 << 20, 4, 12, 87382}, Case{64, 100 * 4, 4, 104},
                       Case{64, 17 * 4, 4, 18}, Case{0, 9 * 4, 4, 9}}) {
    Allocator a("mesh", 0);
    settings.min_slab_bytes = c.min_bytes;
    const ElementLayout layout = ElementLayout::make(CLASS_A, c.element_size, u::STORAGE);
    place(a, {{3, c.bytes}}, layout);
    EXPECT_EQ(general(a, 3).slot_capacity, c.capacity) << c.min_bytes << " " << c.bytes;
    EXPECT_EQ(general(a, 3).buffer->object.size(), c.capacity * layout.slot_size());
  }
}

TEST_F(SlabAllocatorTest, growth_steps_by_the_factor_and_copies_only_what_the_old_buffer_held) {
  Allocator a("mesh", 0);
  settings.min_slab_bytes = 400;  // 100 slots of 4 bytes
  const ElementLayout layout = ElementLayout::make(CLASS_A, 4, u::VERTEX);
  place(a, {{1, 4}}, layout);
  // A copy of the handle, kept so that the old buffer can be compared after the slab has moved to
  // a new one.
  const Buffer first = *general(a, 1).buffer;
  EXPECT_EQ(first.object.size(), 400u);

  // Cleared so that the copy count below covers only the growth.
  gpu.core().clear_call_log();
  auto stage = a.begin_allocation();
  stage.allocate(2, 159 * 4, layout, settings);  // slots 1..160
  const SlabId id = *a.slab_id(1);
  EXPECT_EQ(general(a, 1).slot_capacity, 225u);  // 100 → 150 → 225
  stage.allocate(3, 100 * 4, layout, settings);  // slots 160..260: grows again in the same stage
  // 225 times 1.5 is 337.5, which rounds up to 338 and is enough for the 260 slots needed.
  EXPECT_EQ(general(a, 1).slot_capacity, 338u);
  // The stage remembers the 100 slots of the buffer that really exists. The step at 225 never had
  // a buffer, so it must not become the copy length.
  EXPECT_EQ(stage.reallocations().at(id), 100u);
  std::move(stage).commit(device, queue);
  // Only key 1 had data in the old buffer; keys 2 and 3 are still waiting for their copy.
  EXPECT_EQ(a.reallocated_keys, std::vector<std::uint32_t>{1});
  const Buffer grown = *general(a, 1).buffer;
  EXPECT_NE(grown.id, first.id);
  // One new buffer of the final size replaces the old one, although the slab grew twice in the
  // stage.
  EXPECT_EQ(grown.object.size(), 338u * 4);
  const auto copies = gpu.log_lines({"command_encoder_copy_buffer_to_buffer"});
  // One copy; a copy longer than the old buffer would be refused and the
  // moved bytes below would be lost.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].find("invalid"), std::string::npos) << copies[0];

  a.copy_element_data(2, 159 * 4, counting(159 * 4, 50), device, queue);
  a.copy_element_data(3, 100 * 4, counting(100 * 4, 90), device, queue);
  const std::vector<std::byte> bytes = held(grown);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], static_cast<std::byte>(1 + i));  // moved by the GPU copy
  EXPECT_EQ(bytes[4], static_cast<std::byte>(50));                                // written after it
  // Key 3 starts at slot 160, which is byte 640 of the grown buffer.
  EXPECT_EQ(bytes[160 * 4], static_cast<std::byte>(90));
}

TEST_F(SlabAllocatorTest, a_slab_capped_by_the_maximum_keeps_its_room_and_the_data_goes_elsewhere) {
  Allocator a("mesh", 0);
  settings.min_slab_bytes = 400;  // 100 slots of 4 bytes
  const ElementLayout layout = ElementLayout::make(CLASS_A, 4, u::VERTEX);
  place(a, {{1, 50 * 4}}, layout);
  // 150 slots would take 600 bytes, above this limit, so the first slab cannot grow for key 2.
  settings.max_slab_bytes = 480;  // from now on at most 120 slots a slab
  place(a, {{2, 100 * 4}}, layout);  // would need slots 50..150 of the first
  const SlabId first = *a.slab_id(1);
  EXPECT_NE(*a.slab_id(2), first);
  // The refused growth must leave the old capacity as it was.
  EXPECT_EQ(general(a, 1).slot_capacity, 100u);
  EXPECT_EQ(a.slabs_of(layout), (std::vector<SlabId>{first, *a.slab_id(2)}));
  // The first slab's free room is still there for a small request.
  place(a, {{3, 40 * 4}}, layout);
  // Key 1 uses 50 of the 100 slots, so 40 more fit without growing.
  EXPECT_EQ(*a.slab_id(3), first);
}

TEST_F(SlabAllocatorTest, layouts_and_classes_never_share_a_slab) {
  Allocator a("mesh", 0);
  // Keys 2 and 3 each differ from key 1 in one thing, the class or the usage. Key 4 repeats key
  // 1's layout and has to join its slab.
  place(a, {{1, 64}}, ElementLayout::make(1, 4, u::VERTEX));
  place(a, {{2, 64}}, ElementLayout::make(2, 4, u::VERTEX));
  place(a, {{3, 64}}, ElementLayout::make(1, 4, u::INDEX));
  place(a, {{4, 64}}, ElementLayout::make(1, 4, u::VERTEX));
  EXPECT_EQ(*a.slab_id(4), *a.slab_id(1));
  EXPECT_NE(*a.slab_id(2), *a.slab_id(1));
  EXPECT_NE(*a.slab_id(3), *a.slab_id(1));
  EXPECT_EQ(a.slab_count(), 3u);
}

TEST_F(SlabAllocatorTest, slabs_are_dropped_only_when_they_stay_empty) {
  const ElementLayout layout = ElementLayout::make(CLASS_A, 4, u::VERTEX);
  {
    Allocator a("mesh", 0);
    place(a, {{1, 16}}, layout);
    const SlabId id = *a.slab_id(1);
    // Freed and placed again in one stage: the same slab, kept at commit.
    place(a, {{1, 32}}, layout);
    // Placing a held key again first gives up its old range. The slab is empty for a moment, but
    // only slabs still empty at commit are dropped.
    EXPECT_EQ(*a.slab_id(1), id);
    EXPECT_TRUE(a.slice(1, id));
    free_keys(a, {1});
    // Once its last key is gone, the slab has to vanish from the lookup, from the layout's list
    // and from the buffer lookup alike.
    EXPECT_EQ(a.slab(id), nullptr);
    EXPECT_TRUE(a.slabs_of(layout).empty());
    EXPECT_EQ(a.slab_buffer(id), nullptr);
  }
  {
    Allocator a("mesh", 0);
    place(a, {{1, 16}, {2, 16}}, layout);
    free_keys(a, {1});
    // Key 2 keeps the shared slab alive when key 1 leaves.
    EXPECT_NE(a.slab(*a.slab_id(2)), nullptr);
    EXPECT_FALSE(a.slab_id(1));
    // The slab id is valid here, so the missing slice is down to the key alone.
    EXPECT_FALSE(a.slice(1, *a.slab_id(2)));
  }
}

TEST_F(SlabAllocatorTest, bookkeeping_errors_are_logged_and_the_frame_goes_on) {
  const ElementLayout layout = ElementLayout::make(CLASS_A, 4, u::VERTEX);
  Allocator a("mesh", 0);
  // Captures messages from here on. The checks compare the complete list, so an unexpected extra
  // message fails too.
  fw::testing::LogCapture log;
  free_keys(a, {42});  // holds nothing: silent
  a.copy_element_data(42, 4, counting(4, 0), device, queue);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Use-after-free: attempted to copy element data for an unallocated key"});

  // A key whose data has no slots stays mapped to its slab but is in neither
  // map; once the slab empties and goes, freeing the key finds no slab.
  log.clear();
  // Both keys land in the same slab, but key 0 has zero bytes and therefore no slots.
  place(a, {{0, 0}, {1, 4}}, layout);
  const SlabId id = *a.slab_id(0);
  // Key 1 was the only one that counted as content, so the slab goes although key 0 still points
  // to it.
  free_keys(a, {1});
  EXPECT_EQ(a.slab(id), nullptr);
  free_keys(a, {0});
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Double free: attempted to free data in a nonexistent slab"});
  // The failed free has already removed the key's mapping, so a second one finds nothing and stays
  // silent, as for key 42.
  free_keys(a, {0});
  EXPECT_EQ(log.messages().size(), 1u);

  log.clear();
  {
    place(a, {{5, 4}}, layout);
    // The stage goes out of scope with a free pending and no commit, which has to be reported.
    auto stage = a.begin_deallocation();
    stage.free(5);
  }
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Dropping a `DeallocationStage` with uncommitted slab free "
                                                     "operations. You should call `DeallocationStage::commit`."});
}

TEST_F(SlabAllocatorTest, data_is_invisible_between_allocation_and_copy) {
  Allocator a("mesh", 0);
  settings.large_threshold_bytes = 64;
  const ElementLayout layout = ElementLayout::make(CLASS_A, 4, u::VERTEX);
  // With the threshold at 64, 16 bytes go to a general slab and 64 bytes reach the limit for a
  // large one. The second round also replaces the data that key 9 already holds.
  for (std::uint64_t bytes : {16ull, 64ull}) {  // general, then large
    auto stage = a.begin_allocation();
    stage.allocate(9, bytes, layout, settings);
    EXPECT_FALSE(a.slice(9, *a.slab_id(9))) << bytes;
    std::move(stage).commit(device, queue);
    // Commit alone is not enough: a slice before the copy would point at bytes that were not
    // written yet.
    EXPECT_FALSE(a.slice(9, *a.slab_id(9))) << bytes;
    a.copy_element_data(9, bytes, counting(bytes, 0), device, queue);
    const auto slice = a.slice(9, *a.slab_id(9));
    ASSERT_TRUE(slice) << bytes;
    EXPECT_EQ(slice->len(), bytes / 4);
    // Compares addresses, so the slice must refer to the slab's own buffer and not to a copy of
    // the handle.
    EXPECT_EQ(slice->buffer, a.slab_buffer(*a.slab_id(9)));
  }
}

TEST_F(SlabAllocatorTest, large_slabs_hold_exactly_their_data_and_go_with_their_key) {
  Allocator a("mesh", u::COPY_SRC);
  settings.large_threshold_bytes = 8;
  struct Case {
    std::uint64_t element_size, bytes;
    std::uint32_t usages;
    std::uint64_t buffer_size;
    std::uint32_t elements;
    std::string label_word;
  };
  // 6 bytes of 16-bit data: the buffer is padded to 8 (a mapped buffer must
  // be whole words) but the slice still counts 3 elements.
  for (const Case& c : {Case{4, 12, u::VERTEX, 12, 3, "vertex "}, Case{2, 6, u::INDEX, 8, 3, "index "},
                        Case{13, 39, u::VERTEX, 40, 3, "vertex "}, Case{64, 64, u::UNIFORM, 64, 1, ""}}) {
    const ElementLayout layout = ElementLayout::make(CLASS_A, c.element_size, c.usages);
    gpu.core().clear_call_log();
    auto stage = a.begin_allocation();
    // Gives up the large slab of the round before; in the first round the key holds nothing and
    // this does nothing.
    stage.free(1);
    stage.allocate_large(1, layout);
    std::move(stage).commit(device, queue);
    const SlabId id = *a.slab_id(1);
    a.copy_element_data(1, c.bytes, counting(c.bytes, 3), device, queue);
    const Buffer* buffer = a.slab_buffer(id);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->object.size(), c.buffer_size);
    // The allocator's extra usages supply COPY_SRC here. A large buffer adds only COPY_DST by
    // itself, unlike a general one, which adds both.
    EXPECT_EQ(buffer->object.usage(), c.usages | u::COPY_SRC | u::COPY_DST);
    // Counted from the data, not from the padded buffer: 39 bytes of 13-byte elements are 3
    // although the buffer has 40.
    EXPECT_EQ(a.slice(1, id)->len(), c.elements);
    const std::vector<std::byte> bytes = held(*buffer);
    for (std::uint64_t i = 0; i < c.bytes; ++i) ASSERT_EQ(bytes[i], static_cast<std::byte>(3 + i));
    const std::string label = "large mesh slab " + std::to_string(id.value) + " (" + c.label_word + "buffer)";
    const auto created = gpu.log_lines({"device_create_buffer"});
    // A round creates a single buffer, and its label carries the id of the slab made in that
    // round.
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NE(created[0].find(label), std::string::npos) << created[0];
    EXPECT_EQ(created[0].find("invalid"), std::string::npos) << created[0];
  }
  // The previous large slab went at each commit: only the last one is left.
  EXPECT_EQ(a.slab_count(), 1u);
}

TEST_F(SlabAllocatorTest, general_buffers_are_labelled_by_their_class_word) {
  struct Case {
    std::uint32_t usages, extra;
    std::string word;
  };
  // The word comes from the layout's usages and the allocator's extra ones together. UNIFORM has
  // no word until STORAGE is added, and INDEX with VERTEX reads as vertex because that is tested
  // first.
  for (const Case& c : {Case{u::VERTEX, 0, "vertex "}, Case{u::INDEX, 0, "index "}, Case{u::STORAGE, 0, "storage "},
                        Case{u::UNIFORM, 0, ""}, Case{u::UNIFORM, u::STORAGE, "storage "},
                        Case{u::INDEX, u::VERTEX, "vertex "}}) {
    Allocator a("mesh", c.extra);
    gpu.core().clear_call_log();
    place(a, {{1, 4}}, ElementLayout::make(CLASS_A, 4, c.usages));
    const auto created = gpu.log_lines({"device_create_buffer"});
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NE(created[0].find("general mesh slab 0 (" + c.word + "buffer)"), std::string::npos) << created[0];
    EXPECT_EQ(general(a, 1).buffer->object.usage(), c.usages | c.extra | u::COPY_SRC | u::COPY_DST);
  }
}

TEST_F(SlabAllocatorTest, slab_ids_count_up_and_wrap_before_the_none_value) {
  Allocator a("mesh", 0);
  // Each 4-byte request reaches this threshold, so each key gets a large slab and with it a new
  // id.
  settings.large_threshold_bytes = 4;
  // Two ids are left before the wrap: 4294967293 and 4294967294. The next value is reserved for
  // none, so the third key gets 0.
  a.set_next_slab_id_for_test(SlabId{4294967293u});
  const ElementLayout layout = ElementLayout::make(CLASS_A, 4, u::VERTEX);
  std::vector<std::uint32_t> ids;
  auto stage = a.begin_allocation();
  for (std::uint32_t k = 0; k < 3; ++k) {
    stage.allocate(k, 4, layout, settings);
    ids.push_back(a.slab_id(k)->value);
  }
  std::move(stage).commit(device, queue);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{4294967293u, 4294967294u, 0u}));
}

TEST_F(SlabAllocatorTest, a_listed_slab_that_is_missing_stops_the_program) {
  // A general slab holding one key, then made large by re-allocation of the
  // same id through the id wrap: the layout list names a slab that is no
  // longer general.
  Allocator a("mesh", 0);
  const ElementLayout layout = ElementLayout::make(CLASS_A, 4, u::VERTEX);
  place(a, {{1, 4}}, layout);
  // Makes the next slab reuse the id of key 1's general slab, as a full wrap would.
  a.set_next_slab_id_for_test(*a.slab_id(1));
  auto stage = a.begin_allocation();
  // The large slab takes over that id, while the layout's list still names it as general.
  stage.allocate_large(2, layout);
  // Key 3 has the same layout, so the search for room walks that list and meets the id that no
  // longer leads to a general slab.
  EXPECT_FATAL(stage.allocate(3, 4, layout, settings), "internal error: entered unreachable code: Slab not found");
  std::move(stage).commit(device, queue);
}

}  // namespace
}  // namespace kelvo::render
