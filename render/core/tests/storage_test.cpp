/*
 * Pins down when the GPU buffer of a shader buffer asset is kept, when it is replaced and which
 * bytes it then holds. Most tests build a source with or without contents, prepare it against the
 * previous GPU result and read the bytes back from the software device. Equal buffer ids mean
 * reuse, and the changed set records the asset when a new buffer was made. The last test runs the
 * same preparation inside a render app and watches the changed set from frame to frame.
 */
#include "kelvo/render/core/storage.hpp"

#include <gtest/gtest.h>

#include "fw/asset/assets.hpp"
#include "fw/reflect/app_type_registry.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::bytes_of;
namespace usage = gpu_core::buffer_usage;

// Without COPY_DST the queue cannot write into the buffer, so new contents can only arrive by
// making another one.
constexpr std::uint32_t NO_COPY_DST = usage::STORAGE | usage::COPY_SRC;

struct Storage : ::testing::Test {
  // Declared first because the device and the queue below are initialised from its pair.
  testing::SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
  RenderChangedShaderBufferSet changed;
  fw::AssetId<ShaderBuffer> id = fw::AssetId<ShaderBuffer>::from_index(7, 0);

  GpuShaderBuffer prepare(const ShaderBuffer& source, const GpuShaderBuffer* previous = nullptr) {
    // Emptied before each call, so the set describes the latest preparation alone; a test has to
    // look at it before it prepares again.
    changed.clear();
    return GpuShaderBuffer::prepare(source, id, device, queue, changed, previous);
  }
  std::vector<std::byte> bytes(const GpuShaderBuffer& gpu_buffer) {
    // Writes and copies may still be queued, so they are flushed before the buffer is read.
    gpu.flush();
    return gpu.core().debug_read_buffer(gpu_buffer.buffer.object.id());
  }
  // The size is given apart from the data, so the contents may be longer or shorter than the
  // buffer they go into.
  static ShaderBuffer filled(std::vector<std::byte> data, std::uint64_t size, std::uint32_t use = DEFAULT_SHADER_BUFFER_USAGE) {
    ShaderBuffer b;
    b.data = ShaderBufferInitialized{std::move(data), size};
    b.buffer_usage = use;
    return b;
  }
  // A source that has a size but no contents, which is not the same as one filled with zero bytes:
  // had_data comes out false for it.
  static ShaderBuffer empty(std::uint64_t size, std::uint32_t use = DEFAULT_SHADER_BUFFER_USAGE) {
    ShaderBuffer b = ShaderBuffer::with_size(size);
    b.buffer_usage = use;
    return b;
  }
};

TEST_F(Storage, new_contents_of_the_same_size_usage_and_label_refill_the_kept_buffer) {
  const GpuShaderBuffer first = prepare(filled(bytes_of({1, 2, 3, 4}), 4));
  EXPECT_TRUE(changed.contains(id));
  EXPECT_TRUE(first.had_data);
  const GpuShaderBuffer second = prepare(filled(bytes_of({9, 8, 7, 6}), 4), &first);
  // The same id shows that the bytes were written into the existing buffer, so there is no
  // replacement to record in the changed set.
  EXPECT_EQ(second.buffer.id, first.buffer.id);
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(bytes(second), bytes_of({9, 8, 7, 6}));
}

// What makes a new buffer (each recorded as changed this frame).
TEST_F(Storage, a_change_of_size_usage_label_or_a_refill_without_copy_destination_makes_a_new_buffer) {
  struct Case {
    const char* what;
    ShaderBuffer next;
  };
  // Bytes, size and usage equal those of the first buffer, so the label is the only difference
  // that can cause a replacement.
  ShaderBuffer relabelled = filled(bytes_of({1, 2, 3, 4}), 4);
  relabelled.label = "renamed";
  const Case cases[] = {
      {"size", filled(bytes_of({1, 2, 3, 4}), 8)},
      {"usage", filled(bytes_of({1, 2, 3, 4}), 4, DEFAULT_SHADER_BUFFER_USAGE | usage::VERTEX)},
      {"label only", relabelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own first buffer, so one replacement cannot influence the next
    // case.
    const GpuShaderBuffer first = prepare(filled(bytes_of({1, 2, 3, 4}), 4));
    const GpuShaderBuffer next = prepare(c.next, &first);
    EXPECT_NE(next.buffer.id, first.buffer.id);
    EXPECT_TRUE(changed.contains(id));
  }
  SCOPED_TRACE("contents for a buffer that cannot be written");
  const GpuShaderBuffer first = prepare(filled(bytes_of({1, 2, 3, 4}), 4, NO_COPY_DST));
  const GpuShaderBuffer next = prepare(filled(bytes_of({5, 6, 7, 8}), 4, NO_COPY_DST), &first);
  EXPECT_NE(next.buffer.id, first.buffer.id);
  EXPECT_EQ(bytes(next), bytes_of({5, 6, 7, 8}));
  // Without contents the same buffer is simply kept.
  const GpuShaderBuffer kept = prepare(empty(4, NO_COPY_DST), &next);
  EXPECT_EQ(kept.buffer.id, next.buffer.id);
  // The flag describes the source just prepared, not the buffer: the kept buffer still came from a
  // source with contents, yet this is false.
  EXPECT_FALSE(kept.had_data);
}

TEST_F(Storage, contents_are_cut_to_the_buffer_size_and_short_contents_leave_the_rest) {
  // Eight bytes meet a four-byte buffer, so 5 to 8 are dropped.
  EXPECT_EQ(bytes(prepare(filled(bytes_of({1, 2, 3, 4, 5, 6, 7, 8}), 4))), bytes_of({1, 2, 3, 4}));
  const GpuShaderBuffer fresh = prepare(filled(bytes_of({1, 2}), 8));
  EXPECT_EQ(bytes(fresh), bytes_of({1, 2, 0, 0, 0, 0, 0, 0}));
  const GpuShaderBuffer full = prepare(filled(bytes_of({9, 9, 9, 9, 9, 9, 9, 9}), 8), &fresh);
  const GpuShaderBuffer reused = prepare(filled(bytes_of({5, 6, 7, 8}), 8), &full);
  // Comparing with the very first buffer covers both refills at once: neither made a new one.
  EXPECT_EQ(reused.buffer.id, fresh.buffer.id);
  // The refill touches only the four bytes it was given, so the last four still hold the 9s of the
  // previous contents.
  EXPECT_EQ(bytes(reused), bytes_of({5, 6, 7, 8, 9, 9, 9, 9}));
}

// A size that ends inside a 32-bit word used to make the device refuse the
// mapping at creation or the queue write (a validation error the default
// handler turns into quitting); the GPU buffer is now whole words.
TEST_F(Storage, sizes_inside_a_word_get_whole_word_buffers_and_zero_padded_writes) {
  const GpuShaderBuffer fresh = prepare(filled(bytes_of({1, 2, 3, 4, 5, 6}), 6));
  // Six bytes are rounded up to two whole words, 8 bytes.
  EXPECT_EQ(fresh.buffer.object.size(), 8u);
  EXPECT_EQ(bytes(fresh), bytes_of({1, 2, 3, 4, 5, 6, 0, 0}));
  const GpuShaderBuffer refilled = prepare(filled(bytes_of({9, 9, 9}), 6), &fresh);
  EXPECT_EQ(refilled.buffer.id, fresh.buffer.id);
  // Three bytes are padded to one word, so byte 3 turns from 4 into 0. The second word is not
  // written and keeps 5, 6 and its own padding.
  EXPECT_EQ(bytes(refilled), bytes_of({9, 9, 9, 0, 5, 6, 0, 0}));
  const GpuShaderBuffer blank = prepare(empty(3));
  EXPECT_EQ(blank.buffer.object.size(), 4u);
}

TEST_F(Storage, zero_sized_contents_give_an_empty_unmapped_buffer) {
  const GpuShaderBuffer b = prepare(filled(bytes_of({1, 2, 3}), 0));
  EXPECT_EQ(b.buffer.object.size(), 0u);
  // All three bytes are cut away by the size of 0, but the source did have contents, and that is
  // what the flag tells.
  EXPECT_TRUE(b.had_data);
  EXPECT_TRUE(changed.contains(id));
}

TEST_F(Storage, copy_on_resize_carries_the_old_bytes_only_when_both_usages_allow_the_copy) {
  struct Case {
    const char* what;
    std::uint32_t old_usage, new_usage;
    std::uint64_t new_size;
    std::vector<std::byte> expected;
  };
  // The copy covers the smaller of the two sizes: from 8 to 12 bytes the old eight survive and
  // zeros follow, from 8 to 4 only the first four survive. Where either usage forbids the copy,
  // the new buffer keeps its zeros.
  const Case cases[] = {
      {"grow", DEFAULT_SHADER_BUFFER_USAGE, DEFAULT_SHADER_BUFFER_USAGE, 12,
       bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0})},
      {"shrink", DEFAULT_SHADER_BUFFER_USAGE, DEFAULT_SHADER_BUFFER_USAGE, 4, bytes_of({1, 2, 3, 4})},
      {"old lacks copy source", usage::STORAGE | usage::COPY_DST, DEFAULT_SHADER_BUFFER_USAGE, 4,
       bytes_of({0, 0, 0, 0})},
      {"new lacks copy destination", DEFAULT_SHADER_BUFFER_USAGE, NO_COPY_DST, 4, bytes_of({0, 0, 0, 0})},
      // A size inside a word copies whole words.
      {"grow to ten bytes", DEFAULT_SHADER_BUFFER_USAGE, DEFAULT_SHADER_BUFFER_USAGE, 10,
       bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GpuShaderBuffer first = prepare(filled(bytes_of({1, 2, 3, 4, 5, 6, 7, 8}), 8, c.old_usage));
    // The new source brings no contents, so any byte that is not zero can only have come from the
    // old buffer.
    ShaderBuffer resized = empty(c.new_size, c.new_usage);
    resized.copy_on_resize = true;
    const GpuShaderBuffer next = prepare(resized, &first);
    EXPECT_NE(next.buffer.id, first.buffer.id);
    // Bytes carried over from the old buffer do not count as data of the source.
    EXPECT_FALSE(next.had_data);
    EXPECT_EQ(bytes(next), c.expected);
  }
  // Without the flag nothing is copied.
  const GpuShaderBuffer first = prepare(filled(bytes_of({1, 2, 3, 4}), 4));
  EXPECT_EQ(bytes(prepare(empty(8), &first)), bytes_of({0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Storage, render_world_only_contents_move_once_and_an_empty_second_extraction_is_refused) {
  ShaderBuffer main_world = filled(bytes_of({1, 2, 3, 4}), 16);
  main_world.asset_usage = fw::RenderAssetUsages::RENDER_WORLD;
  main_world.label = "lights";
  auto taken = GpuShaderBuffer::take_render_data(main_world, nullptr);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->has_contents());
  EXPECT_EQ(taken->label, std::optional<std::string>("lights"));
  EXPECT_FALSE(main_world.has_contents());
  // Only four bytes were moved out, so 16 shows that the declared size outlives the contents.
  EXPECT_EQ(main_world.size(), 16u);
  const GpuShaderBuffer prepared = prepare(*taken);
  auto again = GpuShaderBuffer::take_render_data(main_world, &prepared);
  ASSERT_FALSE(again.has_value());
  // An empty source whose previous GPU buffer had data means that the contents were already handed
  // over. Extracting it again would pass on a buffer without them, so it is refused.
  EXPECT_EQ(again.error(), ExtractionFailure::AlreadyTaken);
  // A buffer that never had contents may be extracted as often as it likes.
  ShaderBuffer sized = ShaderBuffer::with_size(8, fw::RenderAssetUsages::RENDER_WORLD);
  const GpuShaderBuffer blank = prepare(*GpuShaderBuffer::take_render_data(sized, nullptr));
  // The previous buffer reports no data, so this empty source is not mistaken for one whose
  // contents were taken.
  EXPECT_TRUE(GpuShaderBuffer::take_render_data(sized, &blank).has_value());
  // Shader buffers never wait for the byte budget and never count against it.
  EXPECT_EQ(GpuShaderBuffer::upload_size(filled(bytes_of({1, 2, 3, 4}), 4)), std::nullopt);
}

// Collects one entry per frame: the number of changed buffers seen while bind groups are being
// prepared.
struct ChangedSeen {
  std::vector<std::size_t> sizes;
};

TEST(StoragePlugin, prepared_buffers_reach_the_material_index_and_the_changed_set_lasts_one_frame) {
  fw::App app = testing::render_app();
  fw::World& render = testing::render_world(app);
  EXPECT_NE(app.type_registry().get_with_type_path("volmar_render::storage::ShaderBuffer"), nullptr);
  render.insert_resource(ChangedSeen{});
  // The set has to be sampled inside the frame, once preparation has filled it. After the update
  // that prepares the asset, only this record still shows how many ids it held.
  app.sub_app(fw::RenderApp{}).add_systems(
      Render{}, fw::SystemConfigs(fw::system("record changed shader buffers",
                                             [](fw::Res<RenderChangedShaderBuffers> c, fw::ResMut<ChangedSeen> seen) {
                                               seen.write().sizes.push_back(c->ids.size());
                                             }))
                    .in_set(RenderSystems::PrepareBindGroups));
  // A frame before the asset exists, which gives the leading 0 in the recorded sizes.
  app.update();
  const fw::Handle<ShaderBuffer> handle =
      app.world().resource_mut<fw::Assets<ShaderBuffer>>().write().add(ShaderBuffer::from_bytes(bytes_of({1, 2, 3, 4})));
  app.update();
  const auto* prepared = render.resource<RenderAssets<GpuShaderBuffer>>().get(handle.id());
  ASSERT_NE(prepared, nullptr);
  const auto& index = render.resource<RenderShaderBuffers>().buffers;
  ASSERT_TRUE(index.contains(handle.id()));
  EXPECT_EQ(index.at(handle.id()).id, prepared->buffer.id);
  app.update();
  // No asset in the first frame, one new buffer in the second, and in the third the same buffer
  // again without a change.
  EXPECT_EQ(render.resource<ChangedSeen>().sizes, (std::vector<std::size_t>{0, 1, 0}));
  EXPECT_TRUE(render.resource<RenderChangedShaderBuffers>().ids.empty());
}

}  // namespace
}  // namespace kelvo::render
