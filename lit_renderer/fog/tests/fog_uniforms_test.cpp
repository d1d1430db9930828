// Distance fog records: the byte image of one record, the falloffs' modes
// and parameters, the stride at two device alignments, and a frame without
// fog views leaving everything untouched.

#include "kelvo/lit_renderer/fog/fog_uniforms.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::SoftwareGpu;

// Copies the four bytes out instead of casting the pointer, which would break the aliasing rules.
float f32_at(const std::vector<std::byte>& bytes, std::size_t at) {
  float v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
std::uint32_t u32_at(const std::vector<std::byte>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Checks fog_record alone, with no GPU. The rows without a bi value expect zeros, so parameters
// leaking from one law into another's fields would show.
TEST(FogRecord, falloffs_give_their_mode_and_parameters) {
  struct Row {
    const char* name;
    FogFalloff falloff;
    FogMode mode;
    fw::Vec3 be;
    fw::Vec3 bi;
  };
  const Row rows[] = {
      {"linear", FogFalloff::linear(5.0f, 50.0f), FogMode::Linear, {5.0f, 50.0f, 0.0f}, {}},
      {"exponential", FogFalloff::exponential(0.02f), FogMode::Exponential, {0.02f, 0.0f, 0.0f}, {}},
      {"exponential squared", FogFalloff::exponential_squared(0.5f), FogMode::ExponentialSquared, {0.5f, 0.0f, 0.0f}, {}},
      {"atmospheric", FogFalloff::atmospheric({0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}), FogMode::Atmospheric,
       {0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DistanceFog fog;
    fog.falloff = row.falloff;
    const Fog r = fog_record(fog);
    EXPECT_EQ(r.mode, row.mode);
    EXPECT_EQ(r.be, row.be);
    EXPECT_EQ(r.bi, row.bi);
  }
}

// The first colour is given in sRGB and the second already linear, so both conversion paths are
// covered. Only red needs a computed expectation: 0 and 1 are the same in sRGB and linear light,
// and alpha is not converted.
TEST(FogRecord, colours_are_linear_and_the_byte_image_follows_the_shader_struct) {
  DistanceFog fog;
  fog.color = fw::Color::srgba(0.5f, 1.0f, 0.0f, 0.25f);
  fog.directional_light_color = fw::Color::linear_rgba(0.9f, 0.8f, 0.7f, 0.6f);
  fog.directional_light_exponent = 30.0f;
  fog.falloff = FogFalloff::atmospheric({1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f});
  const Fog r = fog_record(fog);
  const fw::LinearRgba base = fog.color.to_linear();
  EXPECT_EQ(r.base_color, (fw::Vec4{base.red, 1.0f, 0.0f, 0.25f}));
  // Guards against a conversion that does nothing, which the comparison above could not notice
  // because it takes its expected red from to_linear too. The sRGB curve maps 0.5 to about 0.214.
  EXPECT_LT(base.red, 0.5f);  // sRGB 0.5 is darker in linear light

  EXPECT_EQ(render::gpu_size<Fog>(), FOG_RECORD_SIZE);
  std::vector<std::byte> bytes(FOG_RECORD_SIZE);
  r.write_gpu(gpu_core::layout::RecordWriter(bytes));
  // Pairs of byte offset and value. Offset 44 holds the exponent straight after the three floats
  // of be, which shows that no padding follows a vec3 when a scalar comes next.
  const std::pair<std::size_t, float> floats[] = {
      {0, base.red}, {4, 1.0f},  {8, 0.0f},  {12, 0.25f}, {16, 0.9f}, {20, 0.8f}, {24, 0.7f}, {28, 0.6f},
      {32, 1.0f},    {36, 2.0f}, {40, 3.0f}, {44, 30.0f}, {48, 4.0f}, {52, 5.0f}, {56, 6.0f},
  };
  for (const auto& [at, v] : floats) EXPECT_EQ(f32_at(bytes, at), v) << "byte " << at;
  // The mode is an unsigned integer, so it is read as one; 4 is Atmospheric.
  EXPECT_EQ(u32_at(bytes, 60), 4u);
}

// The whole 64-byte image of each law: colours, be, exponent, bi, mode.
TEST(FogRecord, each_law_has_its_byte_image) {
  // The 15 floats stand in byte order, so index i is found at byte 4 * i: index 8 is be.x at byte
  // 32 and index 11 the exponent at byte 44.
  struct Row {
    const char* name;
    FogFalloff falloff;
    std::array<float, 15> floats;  // bytes 0..59
    std::uint32_t mode;
  };
  // Linear colours keep their values; the directional one has alpha 0.5.
  const Row rows[] = {
      {"linear", FogFalloff::linear(5.0f, 200.0f),
       {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 0.5f, 0.0f, 0.5f, 5.0f, 200.0f, 0.0f, 8.0f, 0.0f, 0.0f, 0.0f}, 1},
      {"exponential", FogFalloff::exponential(0.02f),
       {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 0.5f, 0.0f, 0.5f, 0.02f, 0.0f, 0.0f, 8.0f, 0.0f, 0.0f, 0.0f}, 2},
      {"exponential squared", FogFalloff::exponential_squared(0.0014f),
       {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 0.5f, 0.0f, 0.5f, 0.0014f, 0.0f, 0.0f, 8.0f, 0.0f, 0.0f, 0.0f}, 3},
      {"atmospheric", FogFalloff::atmospheric({0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}),
       {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 0.5f, 0.0f, 0.5f, 0.1f, 0.2f, 0.3f, 8.0f, 0.4f, 0.5f, 0.6f}, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DistanceFog fog;
    fog.color = fw::Color::linear_rgba(0.25f, 0.5f, 0.75f, 1.0f);
    fog.directional_light_color = fw::Color::linear_rgba(1.0f, 0.5f, 0.0f, 0.5f);
    fog.directional_light_exponent = 8.0f;
    fog.falloff = row.falloff;
    std::vector<std::byte> bytes(FOG_RECORD_SIZE);
    fog_record(fog).write_gpu(gpu_core::layout::RecordWriter(bytes));
    // Exact equality is fair here: the colours are linear already and the parameters are copied
    // without arithmetic.
    for (std::size_t i = 0; i < row.floats.size(); ++i) EXPECT_EQ(f32_at(bytes, 4 * i), row.floats[i]) << "byte " << 4 * i;
    EXPECT_EQ(u32_at(bytes, 60), row.mode);
  }
}

// Runs the upload system on a bare world with a software GPU, without the plugin or extraction.
// Each test calls use_alignment first, since gpu is null and the world has no device, queue or
// buffer until then. Views are then spawned, run steps one frame, and offset and held read back
// what it left.
class FogUpload : public ::testing::Test {
protected:
  void use_alignment(std::uint32_t alignment) {
    gpu = SoftwareGpu::with_uniform_alignment(alignment);
    world.insert_resource(render::RenderDevice{gpu->pair.first});
    world.insert_resource(render::RenderQueue{gpu->pair.second});
    world.insert_resource(FogUniformBuffer{});
    world.insert_resource(LitViewCounts{});
  }
  // The density doubles as a tag: it lands in be.x, so a test can tell which view's record it is
  // looking at.
  fw::Entity fog_view(float density) {
    DistanceFog fog;
    fog.falloff = FogFalloff::exponential(density);
    return world.spawn(fog).id();
  }
  void run() { fw::run_system_once(world, fw::sys<&upload_fog_uniforms>); }
  // Empty when the view has no offset component, kept apart from 0, which is a valid offset for
  // the first record.
  std::optional<std::uint32_t> offset(fw::Entity e) {
    const auto* o = world.get<ViewFogUniformOffset>(e);
    return o ? std::optional<std::uint32_t>(o->offset) : std::nullopt;
  }
  const FogUniformBuffer& meta() { return world.resource<FogUniformBuffer>(); }
  std::vector<std::byte> held() {
    // Flushed first so that the queued writes have reached the buffer before it is read.
    gpu->flush();
    return gpu->core().debug_read_buffer(meta().gpu_fogs.buffer()->object.id());
  }

  // Declared before the world, so the world and the device, queue and buffer resources in it are
  // destroyed first.
  std::unique_ptr<SoftwareGpu> gpu;
  fw::World world;
};

// A 64-byte record rounded up to an alignment of 256 gives a stride of 256, and 3 * 256 = 768.
TEST_F(FogUpload, three_views_at_alignment_256_take_768_bytes) {
  use_alignment(256);
  const fw::Entity views[] = {fog_view(0.01f), fog_view(0.02f), fog_view(0.03f)};
  run();
  ASSERT_TRUE(meta().gpu_fogs.buffer());
  EXPECT_EQ(meta().gpu_fogs.buffer()->object.size(), 768u);
  const auto bytes = held();
  std::vector<std::uint32_t> offsets;
  for (fw::Entity v : views) {
    ASSERT_TRUE(offset(v));
    offsets.push_back(*offset(v));
  }
  // Sorted because the order in which the query visits the views is not part of the contract; only
  // the set of offsets is.
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 256, 512}));
  for (fw::Entity v : views) {
    // Each view's own offset must lead to its own record: byte 32 holds be.x, the density, and
    // byte 60 the mode, 2 for Exponential.
    const float density = world.get<DistanceFog>(v)->falloff.density();
    EXPECT_EQ(f32_at(bytes, *offset(v) + 32), density);
    EXPECT_EQ(u32_at(bytes, *offset(v) + 60), 2u);
  }
  EXPECT_EQ(world.resource<LitViewCounts>().counts->fog.load(), 3u);
}

// At this alignment the record size is already a multiple, so nothing is rounded up: 2 * 64 = 128
// bytes.
TEST_F(FogUpload, alignment_64_packs_records_at_stride_64) {
  use_alignment(64);
  const fw::Entity a = fog_view(0.1f);
  const fw::Entity b = fog_view(0.2f);
  run();
  EXPECT_EQ(meta().gpu_fogs.buffer()->object.size(), 128u);
  // The offsets are 0 and 64 in either order, so their sum is checked instead of each one.
  EXPECT_EQ(*offset(a) + *offset(b), 64u);
}

TEST_F(FogUpload, no_fog_views_create_no_buffer_and_write_no_offset) {
  use_alignment(256);
  const fw::Entity plain = world.spawn().id();
  // Cleared after the setup so that the log holds only calls made by the upload itself.
  gpu->core().clear_call_log();
  run();
  EXPECT_FALSE(meta().gpu_fogs.buffer());
  EXPECT_FALSE(offset(plain));
  EXPECT_TRUE(gpu->log_lines({"device_create_buffer"}).empty());
  // The resource exists, and the system stores its count even though it stops before writing.
  EXPECT_EQ(world.resource<LitViewCounts>().counts->fog.load(), 0u);
}

TEST_F(FogUpload, the_buffer_is_kept_while_the_views_fit_and_rewritten) {
  use_alignment(256);
  const fw::Entity a = fog_view(0.1f);
  fog_view(0.2f);
  run();
  const render::BufferId first = meta().gpu_fogs.buffer()->id;
  // One view is left and needs 256 bytes, which fit in the 512 allocated for two.
  world.despawn(a);
  run();
  // The same id shows that the buffer was kept, not replaced by another of equal size.
  EXPECT_EQ(meta().gpu_fogs.buffer()->id, first);
  EXPECT_EQ(meta().gpu_fogs.buffer()->object.size(), 512u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
