// The shared OIT buffers: sizes from the largest width and height and
// average of every OIT camera, the capacity uniform, the fall-back to one
// element without OIT cameras (and no change on the next such frame), the
// settings offsets at the device's alignment, and a steady frame that keeps
// bindable buffers.

#include "kelvo/render_passes/oit/oit_buffers.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "fw/ecs/schedule.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render_passes {
namespace {

using render::testing::SoftwareGpu;

// A world whose schedule runs prepare_oit_buffers alone on a software device. CorePassCounts is
// not inserted, so the system's optional counter stays empty here.
struct BuffersWorld {
  std::unique_ptr<SoftwareGpu> gpu;
  fw::World world;
  fw::Schedule schedule{fw::Label::intern("oit buffers test")};

  // The alignment is the device's step for uniform offsets, which decides how far apart the
  // settings of two cameras lie.
  explicit BuffersWorld(std::uint32_t alignment = 256) : gpu(SoftwareGpu::with_uniform_alignment(alignment)) {
    render::RenderDevice device{gpu->pair.first};
    render::RenderQueue queue{gpu->pair.second};
    world.insert_resource(make_oit_buffers(device, queue));
    world.insert_resource(device);
    world.insert_resource(queue);
    schedule.add_systems(fw::system("prepare", &prepare_oit_buffers));
  }
  fw::Entity camera(std::uint32_t w, std::uint32_t h, OrderIndependentTransparencySettings s = {}) {
    render::ExtractedCamera c;
    c.physical_target_size = fw::UVec2{w, h};
    return world.spawn(std::move(c), s).id();
  }
  // The tick moves on after each run, so the next run counts as a new frame for change detection.
  void run() {
    schedule.run(world);
    world.increment_change_tick();
  }
  const OitBuffers& b() { return world.resource<OitBuffers>(); }
  // Reads the value back from the GPU buffer instead of the CPU copy, which proves the upload. The
  // flush lets pending writes land first.
  std::uint32_t capacity_uniform() {
    gpu->flush();
    const auto bytes = gpu->core().debug_read_buffer(b().nodes_capacity.buffer()->object.id());
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data(), 4);
    return v;
  }
};

TEST(OitBuffers, start_with_one_element_each_and_a_capacity_of_one) {
  BuffersWorld w;
  EXPECT_EQ(w.b().nodes.capacity(), 1u);
  EXPECT_EQ(w.b().heads.capacity(), 1u);
  EXPECT_EQ(w.b().atomic_counter.capacity(), 1u);
  // Settings have no buffer before the first camera, unlike the other buffers, which must be
  // bindable from the start.
  EXPECT_FALSE(w.b().settings.buffer().has_value());
  EXPECT_EQ(w.capacity_uniform(), 1u);
}

TEST(OitBuffers, a_1920_by_1080_camera_with_defaults_sizes_heads_and_nodes) {
  BuffersWorld w;
  w.camera(1920, 1080);
  w.run();
  // 1920 * 1080 is 2,073,600 heads of 4 bytes each. The default average of 4 fragments per pixel
  // gives 8,294,400 nodes, and at 12 bytes a node that is 99,532,800 bytes.
  EXPECT_EQ(w.b().heads.capacity(), 2'073'600u);
  EXPECT_EQ(w.b().heads.buffer()->object.size(), 8'294'400u);
  EXPECT_EQ(w.b().nodes.capacity(), 8'294'400u);
  EXPECT_EQ(w.b().nodes.buffer()->object.size(), 99'532'800u);
  EXPECT_EQ(w.capacity_uniform(), 8'294'400u);
  EXPECT_EQ(w.b().atomic_counter.capacity(), 1u);
}

TEST(OitBuffers, two_cameras_give_the_largest_width_times_the_largest_height) {
  BuffersWorld w;
  // An average of 1 makes the node count equal the head count. Both are 1920 * 1440 = 2,764,800,
  // more than either camera has pixels.
  w.camera(1920, 1080, {8, 1.0f, 0.0f});
  w.camera(1280, 1440, {8, 1.0f, 0.0f});
  w.run();
  EXPECT_EQ(w.b().heads.capacity(), 2'764'800u);
  EXPECT_EQ(w.b().nodes.capacity(), 2'764'800u);
}

TEST(OitBuffers, a_steady_frame_keeps_bindable_buffers_of_every_camera) {
  BuffersWorld w;
  w.camera(64, 32);
  w.run();
  // The id shows whether the buffer was replaced; an equal capacity alone would not.
  const auto heads = w.b().heads.buffer()->object.id();
  w.run();  // nothing changed since
  EXPECT_EQ(w.b().heads.capacity(), 2048u);
  // 64 * 32 is 2048 heads, times the default average of 4.
  EXPECT_EQ(w.b().nodes.capacity(), 8192u);
  EXPECT_EQ(w.b().heads.buffer()->object.id(), heads);
  EXPECT_EQ(w.capacity_uniform(), 8192u);
}

TEST(OitBuffers, without_oit_cameras_they_fall_back_to_one_element_and_the_next_frame_changes_nothing) {
  BuffersWorld w;
  const fw::Entity cam = w.camera(64, 32);
  w.run();
  w.world.despawn(cam);
  w.run();
  EXPECT_EQ(w.b().nodes.capacity(), 1u);
  EXPECT_EQ(w.b().heads.capacity(), 1u);
  EXPECT_EQ(w.capacity_uniform(), 1u);
  // Taken after the shrink, so the next run has to leave the one-element buffer in place.
  const auto nodes = w.b().nodes.buffer()->object.id();
  w.run();
  EXPECT_EQ(w.b().nodes.buffer()->object.id(), nodes);
}

TEST(OitBuffers, settings_lie_at_aligned_offsets_one_per_camera) {
  BuffersWorld w(256);
  // The third camera has settings unlike the defaults, so its record can be recognised in the
  // buffer.
  const fw::Entity a = w.camera(8, 8), b = w.camera(8, 8), c = w.camera(8, 8, {3, 2.0f, 0.5f});
  w.run();
  std::vector<std::uint32_t> offsets;
  for (fw::Entity e : {a, b, c}) {
    const auto* o = w.world.get<OrderIndependentTransparencySettingsOffset>(e);
    ASSERT_NE(o, nullptr);
    offsets.push_back(o->offset);
  }
  // The order in which the query visits the cameras is not part of the test, so the offsets are
  // sorted. Each record is 12 bytes long but starts at a multiple of 256.
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 256, 512}));
  w.gpu->flush();
  const auto bytes = w.gpu->core().debug_read_buffer(w.b().settings.buffer()->object.id());
  // The record is read at the camera's own offset, which ties the stored offset to the right
  // settings. The fields lie at 0, 4 and 8 from there, as write_gpu puts them.
  const std::uint32_t at = w.world.get<OrderIndependentTransparencySettingsOffset>(c)->offset;
  std::uint32_t count = 0;
  float average = 0, threshold = 0;
  std::memcpy(&count, bytes.data() + at, 4);
  std::memcpy(&average, bytes.data() + at + 4, 4);
  std::memcpy(&threshold, bytes.data() + at + 8, 4);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(average, 2.0f);
  EXPECT_EQ(threshold, 0.5f);
}

}  // namespace
}  // namespace kelvo::render_passes
