/*
 * Follows a readback from request to result: a Readback component on a main-world entity is
 * extracted, its source is copied into a pooled staging buffer, the buffer is mapped, and the
 * bytes return to the entity as a ReadbackComplete event. The copy layout, the buffer pool and the
 * typed decoding with read_as are also tested on their own. In the app tests a system spawns the
 * queued requests and an observer collects the results. Results may take a few frames, so those
 * tests run several updates before they look.
 */
#include "kelvo/render/core/gpu_readback.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/core/log.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using gpu_readback::texture_copy_layout;

// Row pitches are rounded up to a multiple of 256 bytes: 100 pixels of 4 bytes make 400, padded to
// 512, and 16 pixels make 64, padded to 256, while 64 pixels of 16 bytes are already at 1024. In
// the compressed case, 64 rows of 4x4 blocks count as 16.
TEST(ReadbackCopyLayout, rows_are_padded_only_for_several_rows_and_images_only_for_several_layers) {
  struct Case {
    gpu_core::Extent3d extent;
    fw::TextureFormat format;
    std::optional<std::uint32_t> bytes_per_row, rows_per_image;
  };
  // nullopt means that the field must be left out of the layout, which differs from a pitch of
  // zero.
  const Case cases[] = {
      {{100, 1, 1}, fw::TextureFormat::Rgba8Unorm, std::nullopt, std::nullopt},
      {{100, 10, 1}, fw::TextureFormat::Rgba8Unorm, 512, std::nullopt},
      {{64, 64, 6}, fw::TextureFormat::Rgba8Unorm, 256, 64},
      {{64, 64, 1}, fw::TextureFormat::Rgba32Float, 1024, std::nullopt},
      {{16, 16, 1}, fw::TextureFormat::Depth32Float, 256, std::nullopt},
      // No per-pixel size: no row pitch; rows per image count blocks.
      {{64, 64, 2}, fw::TextureFormat::Bc1RgbaUnorm, std::nullopt, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fw::to_string(c.format));
    const auto layout = texture_copy_layout(c.extent, c.format);
    EXPECT_EQ(layout.offset, 0u);
    EXPECT_EQ(layout.bytes_per_row, c.bytes_per_row);
    EXPECT_EQ(layout.rows_per_image, c.rows_per_image);
  }
}

// Drives the pool by hand with a software device and no app, so a test decides exactly when update
// runs. The device is built from gpu's pair, so gpu has to be declared before it.
struct ReadbackPool : ::testing::Test {
  testing::SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  GpuReadbackBufferPool pool;
};

// Two requests of one size that are out together need separate buffers, or one copy would
// overwrite the other. Once returned, they are handed out again in their first order, and the list
// stays at two entries because no third buffer is made.
TEST_F(ReadbackPool, same_size_requests_get_their_own_buffers_and_reuse_them_once_returned) {
  const Buffer a = pool.get(device, 64);
  const Buffer b = pool.get(device, 64);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.object.usage(), gpu_core::buffer_usage::MAP_READ | gpu_core::buffer_usage::COPY_DST);
  pool.return_buffer(a);
  pool.return_buffer(b);
  const Buffer again_a = pool.get(device, 64);
  const Buffer again_b = pool.get(device, 64);
  EXPECT_EQ(again_a.id, a.id);
  EXPECT_EQ(again_b.id, b.id);
  EXPECT_EQ(pool.buffers_by_size.at(64).size(), 2u);
}

// A free buffer ages by one with each update: nine updates leave idle_frames at 9, and the tenth
// reaches the limit and drops it. The size's key goes along with its last entry.
TEST_F(ReadbackPool, a_free_buffer_is_dropped_at_the_update_that_reaches_the_limit_and_a_taken_one_never) {
  const Buffer freed = pool.get(device, 16);
  const Buffer kept = pool.get(device, 32);
  pool.return_buffer(freed);
  for (int i = 0; i < 9; ++i) pool.update(10);
  ASSERT_TRUE(pool.buffers_by_size.contains(16));
  EXPECT_EQ(pool.buffers_by_size.at(16)[0].idle_frames, 9u);
  pool.update(10);
  EXPECT_FALSE(pool.buffers_by_size.contains(16));
  // With the ten before, the taken buffer sees thirty updates, three times the limit, and must
  // still be there, since a readback may be using it.
  for (int i = 0; i < 20; ++i) pool.update(10);
  EXPECT_TRUE(pool.buffers_by_size.contains(32));
}

// Two mistakes with different outcomes. Size 16 is tracked because of the get above, so an
// unfamiliar buffer of that size gives a warning and leaves the tracked entry taken. Size 24 has
// no list at all, and that stops the program.
TEST_F(ReadbackPool, returning_an_unknown_buffer_warns_and_an_untracked_size_is_fatal) {
  (void)pool.get(device, 16);
  const Buffer stranger = device.create_buffer(gpu_api::BufferDescriptor{"stranger", 16, gpu_core::buffer_usage::MAP_READ, false});
  fw::testing::LogCapture logs;
  pool.return_buffer(stranger);
  EXPECT_TRUE(logs.contains("Returned buffer that was not allocated"));
  EXPECT_TRUE(pool.buffers_by_size.at(16)[0].taken);
  const Buffer odd = device.create_buffer(gpu_api::BufferDescriptor{"odd", 24, gpu_core::buffer_usage::MAP_READ, false});
  EXPECT_FATAL(pool.return_buffer(odd), "Returned buffer of untracked size");
}

// Target entity and bytes of each result, in order of arrival. The tests do not clear the list, so
// its counts run from the start of the test.
struct Received {
  std::vector<std::pair<fw::Entity, std::vector<std::byte>>> events;
};

// Requests made by a game system during the frame (as game code does), so
// they are extracted at the end of it.
struct ToSpawn {
  std::vector<std::pair<Readback, bool>> requests;  // (request, once)
  // Kept in spawn order; request() takes the last one as the entity it asked for.
  std::vector<fw::Entity> spawned;
};

// Holds both ends of the round trip in the main world: an Update system that turns queued requests
// into entities, and an observer that records what comes back. SetUp spends one update of its own
// before a test makes a request.
struct ReadbackApp : ::testing::Test {
  fw::App app = testing::render_app();

  void SetUp() override {
    fw::init_asset<fw::Image>(app);
    app.insert_resource(Received{});
    app.insert_resource(ToSpawn{});
    app.add_systems(fw::Update{}, fw::system("spawn readback requests", [](fw::World& w) {
                      // The list is taken out and emptied before the loop, so a request is not
                      // spawned again in the next frame, and the loop can write to ToSpawn while
                      // it goes through them.
                      auto requests = std::move(w.resource_mut<ToSpawn>().write().requests);
                      w.resource_mut<ToSpawn>().write().requests.clear();
                      for (auto& [readback, once] : requests) {
                        const fw::Entity e =
                            once ? w.spawn(std::move(readback), ReadbackOnce{}).id() : w.spawn(std::move(readback)).id();
                        w.resource_mut<ToSpawn>().write().spawned.push_back(e);
                      }
                    }));
    app.add_observer([](fw::On<ReadbackComplete> ev, fw::ResMut<Received> received) {
      received.write().events.emplace_back(ev.target(), ev.event().data);
      EXPECT_EQ(ev.event().entity, ev.target());
    });
    app.update();
  }
  // Byte i holds the value i, so a result shows which offset it was read from. Above 256 bytes the
  // values would repeat; the tests stay at 64 or below.
  fw::Handle<ShaderBuffer> counting_buffer(std::size_t n) {
    std::vector<std::byte> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::byte>(i);
    return app.world().resource_mut<fw::Assets<ShaderBuffer>>().write().add(ShaderBuffer::from_bytes(bytes));
  }
  const Received& received() { return app.world().resource<Received>(); }
  // Spawned during the next update.
  fw::Entity request(Readback readback, bool once) {
    // Queues the request and runs the one update that spawns and extracts it. The result is
    // usually still to come on return, so callers run further updates.
    app.world().resource_mut<ToSpawn>().write().requests.emplace_back(std::move(readback), once);
    app.update();
    return app.world().resource<ToSpawn>().spawned.back();
  }
};

// Start 16 and size 32 must give the bytes 16 to 47. Exactly one event after six more updates
// shows that the request did not repeat, and neither component is left on the entity.
TEST_F(ReadbackApp, a_buffer_range_comes_back_once_with_readback_once) {
  const auto handle = counting_buffer(64);
  const fw::Entity e = request(Readback::buffer_range(handle, 16, 32), true);
  for (int i = 0; i < 6; ++i) app.update();
  ASSERT_EQ(received().events.size(), 1u);
  EXPECT_EQ(received().events[0].first, e);
  const auto& data = received().events[0].second;
  ASSERT_EQ(data.size(), 32u);
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], static_cast<std::byte>(16 + i));
  EXPECT_FALSE(app.world().contains<Readback>(e));
  EXPECT_FALSE(app.world().contains<ReadbackOnce>(e));
}

TEST_F(ReadbackApp, without_readback_once_a_result_arrives_every_frame_and_buffers_are_reused) {
  const auto handle = counting_buffer(8);
  request(Readback::buffer(handle), false);
  request(Readback::buffer(handle), false);
  for (int i = 0; i < 4; ++i) app.update();
  // The count so far depends on how many frames a result takes, so it only has a lower bound and
  // serves as the base for the exact check below.
  const std::size_t first = received().events.size();
  EXPECT_GE(first, 2u);
  const auto& pool = testing::render_world(app).resource<GpuReadbackBufferPool>();
  const std::size_t buffers = pool.buffers_by_size.at(8).size();
  for (int i = 0; i < 4; ++i) app.update();
  // Two requests over four updates add 2 x 4 = 8 results; a skipped or doubled frame would change
  // the sum.
  EXPECT_EQ(received().events.size(), first + 8);
  for (const auto& [entity, data] : received().events) EXPECT_EQ(data.size(), 8u);
  // Steady state: the same staging buffers go round.
  EXPECT_EQ(pool.buffers_by_size.at(8).size(), buffers);
}

// A row holds 400 bytes but arrives at a pitch of 512, and the last row is padded too, giving 10 x
// 512 = 5120 bytes. The 112 padding bytes of each row are not compared.
TEST_F(ReadbackApp, a_texture_comes_back_with_its_rows_at_the_padded_pitch) {
  std::vector<std::uint8_t> pixels(100 * 10 * 4);
  // The byte values wrap every 256, and 400 is not a multiple of that, so neighbouring rows start
  // differently: row 0 with 1, row 1 with 145. A copy that mixed up rows would show.
  std::iota(pixels.begin(), pixels.end(), std::uint8_t{1});
  fw::Image image = fw::Image::create({100, 10, 1}, fw::TextureDimension::D2, pixels, fw::TextureFormat::Rgba8Unorm,
                                      fw::RenderAssetUsages{});
  // The image is the source of the copy into the staging buffer, and a texture needs this usage
  // for that.
  image.texture_descriptor.usage = image.texture_descriptor.usage | fw::texture_usages::COPY_SRC;
  const auto handle = app.world().resource_mut<fw::Assets<fw::Image>>().write().add(std::move(image));
  request(Readback::texture(handle), true);
  for (int i = 0; i < 6; ++i) app.update();
  ASSERT_EQ(received().events.size(), 1u);
  const auto& data = received().events[0].second;
  ASSERT_EQ(data.size(), 5120u);
  for (std::size_t row = 0; row < 10; ++row)
    for (std::size_t x = 0; x < 400; ++x)
      ASSERT_EQ(data[row * 512 + x], static_cast<std::byte>(pixels[row * 400 + x])) << row << " " << x;
}

TEST_F(ReadbackApp, a_range_past_the_end_of_the_buffer_stops_the_program) {
  const auto handle = counting_buffer(64);
  // Queued by hand instead of through request(), because the stop happens inside app.update() and
  // that call has to be within EXPECT_FATAL. The range would end at 40 + 32 = 72, past 64.
  app.world().resource_mut<ToSpawn>().write().requests.emplace_back(Readback::buffer_range(handle, 40, 32), false);
  EXPECT_FATAL(app.update(), "Tried to read past the end of the buffer (start: 40, size: 32, buffer size: 64).");
}

TEST_F(ReadbackApp, a_range_ending_at_the_buffer_end_is_read_and_one_that_wraps_past_it_stops) {
  const auto handle = counting_buffer(64);
  // 40 + 24 = 64 ends exactly at the buffer's end, the largest size allowed from this start.
  app.world().resource_mut<ToSpawn>().write().requests.emplace_back(Readback::buffer_range(handle, 40, 24), true);
  for (int i = 0; i < 6; ++i) app.update();
  ASSERT_EQ(received().events.size(), 1u);
  EXPECT_EQ(received().events[0].second.size(), 24u);
  // start + size wraps to 24, below the size: still past the end.
  const std::uint64_t wrapping = ~std::uint64_t{0} - 15;
  app.world().resource_mut<ToSpawn>().write().requests.emplace_back(Readback::buffer_range(handle, 40, wrapping), false);
  EXPECT_FATAL(app.update(), "Tried to read past the end of the buffer (start: 40, size: " + std::to_string(wrapping) +
                                 ", buffer size: 64).");
}

// A 32-byte record with a padded tail: a count at 0, a vec4 at 16.
struct Counted {
  std::uint32_t count = 0;
  fw::Vec4 value{};

  // Built once and kept in statics, so the returned pointer stays valid. The set comes first
  // because the record type is made from it.
  static const gpu_core::layout::Type* gpu_layout() {
    static gpu_core::layout::LayoutSet set;
    static const auto* t = set.record("Counted", {{"count", set.u32()}, {"value", set.vec(4, set.f32())}});
    return t;
  }
  // The offsets must match gpu_layout and read_gpu: a vec4 is aligned to 16 bytes, so bytes 4 to
  // 15 after the count are padding and are not written.
  void write_gpu(gpu_core::layout::RecordWriter out) const {
    out.put_u32(0, count);
    out.put_vec4(16, value);
  }
  static Counted read_gpu(gpu_core::layout::RecordReader in) { return {in.get_u32(0), in.get_vec4(16)}; }
};

// Copies the words as they lie in memory, so the tests can write a read-back as a list of 32-bit
// values.
std::vector<std::byte> words(const std::vector<std::uint32_t>& w) {
  std::vector<std::byte> out(w.size() * 4);
  std::memcpy(out.data(), w.data(), out.size());
  return out;
}

TEST(ReadbackReadAs, records_and_lists_are_read_at_the_shader_layout) {
  const float half = 0.5f;
  // The bits of 0.5 are needed as an integer so that floats can stand in the same word list as the
  // counts.
  std::uint32_t half_bits = 0;
  std::memcpy(&half_bits, &half, 4);
  // The same 44 bytes are read as several types. 0xdead and 0xbeef lie in Counted's padding, so
  // reading the record must skip them, while a UVec4 shows them. The 9 begins a second record of
  // which only 12 bytes exist, too few to count.
  const ReadbackComplete done{fw::Entity::PLACEHOLDER,
                              words({7, 0xdead, 0xbeef, 0, half_bits, half_bits, half_bits, half_bits, 9, 0, 0})};
  EXPECT_EQ(done.read_as<std::uint32_t>(), 7u);
  EXPECT_EQ(done.read_as<fw::UVec4>(), (fw::UVec4{7, 0xdead, 0xbeef, 0}));
  const Counted c = done.read_as<Counted>();
  EXPECT_EQ(c.count, 7u);
  EXPECT_EQ(c.value, (fw::Vec4{0.5f, 0.5f, 0.5f, 0.5f}));
  // A runtime-sized list takes every whole element: 44 bytes hold one
  // 32-byte record, eleven words, two whole vec4s.
  EXPECT_EQ(done.read_as<std::vector<Counted>>().size(), 1u);
  EXPECT_EQ(done.read_as<std::vector<std::uint32_t>>().size(), 11u);
  EXPECT_EQ(done.read_as<std::vector<fw::UVec4>>().size(), 2u);
  // A fixed array needs its full 2 x 16 = 32 bytes and ignores the 12 that follow. Its second
  // element starts at byte 16, the first of the half words.
  const auto pair = done.read_as<std::array<fw::UVec4, 2>>();
  EXPECT_EQ(pair[1].x, half_bits);
}

// Three words make 12 bytes, fewer than each fixed-size type asks for; the array needs 4 x 4 = 16.
// A runtime-sized list must hold at least one element, so an empty read-back is fatal for it
// instead of giving an empty list.
TEST(ReadbackReadAs, too_few_bytes_stop_the_program_naming_both_sizes) {
  const ReadbackComplete done{fw::Entity::PLACEHOLDER, words({1, 2, 3})};
  struct Case {
    std::function<void()> read;
    const char* message;
  };
  const Case cases[] = {
      {[&] { (void)done.read_as<fw::UVec4>(); },
       "Failed to create Reader: the type needs at least 16 bytes, the read-back holds 12"},
      {[&] { (void)done.read_as<Counted>(); },
       "Failed to create Reader: the type needs at least 32 bytes, the read-back holds 12"},
      {[&] { (void)done.read_as<std::array<std::uint32_t, 4>>(); },
       "Failed to create Reader: the type needs at least 16 bytes, the read-back holds 12"},
      {[] { (void)ReadbackComplete{}.read_as<std::vector<float>>(); },
       "Failed to create Reader: the type needs at least 4 bytes, the read-back holds 0"},
  };
  for (const Case& c : cases) EXPECT_FATAL(c.read(), c.message);
}

TEST_F(ReadbackApp, a_read_back_buffer_reads_as_the_records_it_holds) {
  const auto handle = counting_buffer(32);
  request(Readback::buffer(handle), true);
  for (int i = 0; i < 6; ++i) app.update();
  ASSERT_EQ(received().events.size(), 1u);
  // read_as belongs to the event, so the stored bytes are put back into one; the entity has no
  // part in the decoding.
  const ReadbackComplete done{fw::Entity::PLACEHOLDER, received().events[0].second};
  const auto rows = done.read_as<std::vector<fw::UVec4>>();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].x, 0x13121110u);  // bytes 16..19, little-endian
}

TEST_F(ReadbackApp, a_failed_mapping_drops_the_request_with_a_warning_and_frees_its_buffer) {
  // A stand-in for a lost device: the staging buffer is mapped before the
  // readback's own mapping starts, so that one fails at once.
  app.sub_app(fw::RenderApp{}).add_systems(
      Render{}, fw::SystemConfigs(fw::system("test::map_staging_first", [](fw::World& w) {
                  // WebGPU refuses to map a buffer that is already mapped or has a mapping
                  // pending. Claiming the prepared staging buffers here makes the readback's own
                  // mapping fail.
                  for (const ReadbackRequest& r : w.resource<GpuReadbacks>().prepared)
                    r.buffer.object.whole().map_async(gpu_api::MapMode::Read, [](gpu_api::MapResult) {});
                })).in_set(RenderSystems::Render));
  const auto handle = counting_buffer(64);
  fw::testing::LogCapture logs;
  request(Readback::buffer(handle), true);
  for (int i = 0; i < 6; ++i) app.update();
  EXPECT_TRUE(received().events.empty());
  EXPECT_TRUE(logs.contains("Failed to map buffer for the readback of"));
  const auto& pool = testing::render_world(app).resource<GpuReadbackBufferPool>();
  // The failure path must return the buffer as success does. One left taken would not age out of
  // the pool, as the pool test shows, and could not be reused.
  for (const auto& [size, entries] : pool.buffers_by_size)
    for (const auto& entry : entries) EXPECT_FALSE(entry.taken) << "given back to the pool";
  EXPECT_TRUE(testing::render_world(app).resource<GpuReadbacks>().mapping.empty());
}

}  // namespace
}  // namespace kelvo::render
