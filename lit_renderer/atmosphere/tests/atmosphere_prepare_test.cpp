// The per-view atmosphere preparation: the records' byte images, the
// atmosphere-space basis and its degenerate axes, the transforms' offsets
// at two alignments, the lookup textures, one render-sky pipeline per key,
// the buffer made once and rewritten, and the depth-texture usage of
// atmosphere cameras.

#include "kelvo/lit_renderer/atmosphere/atmosphere_prepare.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::SoftwareGpu;

// The vector starts zeroed, so any byte that write_gpu leaves alone reads as 0 in the image. The
// padding checks below accept both a record that writes zeros there and one that skips the gap.
template <class T>
std::vector<std::byte> image_of(const T& record) {
  std::vector<std::byte> bytes(render::gpu_size<T>());
  record.write_gpu(gpu_core::layout::RecordWriter(bytes));
  return bytes;
}
// Copies the four bytes out instead of casting the pointer, so any byte offset works without
// alignment or aliasing trouble. There is no bounds check: at + 4 must not exceed the vector's
// size.
float f32_at(const std::vector<std::byte>& b, std::size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint32_t u32_at(const std::vector<std::byte>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Fills the matrix column by column, so column c, row r holds base + 4c + r. For example,
// counting_matrix(100) has 109 in z_axis.y (100 + 8 + 1). A transposed or shifted write then shows
// up as a wrong number at a known byte.
fw::Mat4 counting_matrix(float base) {
  fw::Mat4 m;
  float v = base;
  for (fw::Vec4* c : {&m.x_axis, &m.y_axis, &m.z_axis, &m.w_axis}) {
    *c = {v, v + 1, v + 2, v + 3};
    v += 4;
  }
  return m;
}

// Neighbouring fields hold different values, so two swapped fields fail at their own offsets. Only
// the value 1 occurs twice, in the first size and in the rendering method, and these lie 72 bytes
// apart.
GpuAtmosphereSettings distinct_settings() {
  GpuAtmosphereSettings s;
  s.transmittance_lut_size = {1, 2};
  s.multiscattering_lut_size = {3, 4};
  s.sky_view_lut_size = {5, 6};
  s.aerial_view_lut_size = {7, 8, 9};
  s.transmittance_lut_samples = 10;
  s.multiscattering_lut_dirs = 11;
  s.multiscattering_lut_samples = 12;
  s.sky_view_lut_samples = 13;
  s.aerial_view_lut_samples = 14;
  s.aerial_view_lut_max_distance = 15.5f;
  s.sky_max_samples = 16;
  s.rendering_method = 1;
  return s;
}

TEST(AtmosphereRecords, the_buffer_record_is_the_atmosphere_then_its_settings_byte_for_byte) {
  EXPECT_EQ(render::gpu_size<GpuAtmosphere>(), 96u);
  EXPECT_EQ(render::gpu_size<GpuAtmosphereSettings>(), 80u);
  EXPECT_EQ(render::gpu_size<AtmosphereTransforms>(), 128u);
  // 96 + 80 = 176: the settings follow the atmosphere with no gap, which is why the settings'
  // offsets below are written as 96 plus something.
  EXPECT_EQ(render::gpu_size<AtmosphereBufferData>(), 176u);
  const AtmosphereBufferData data{GpuAtmosphere{{0.1f, 0.2f, 0.3f}, 6360e3f, 6460e3f, counting_matrix(100)},
                                  distinct_settings()};
  const auto b = image_of(data);
  EXPECT_EQ(f32_at(b, 0), 0.1f);
  EXPECT_EQ(f32_at(b, 8), 0.3f);
  EXPECT_EQ(f32_at(b, 12), 6360e3f);
  EXPECT_EQ(f32_at(b, 16), 6460e3f);
  // The second radius ends at byte 20, but the matrix starts at 32 because its four-float columns
  // are aligned to 16 bytes. Its last element lies at 32 + 60 = 92 and ends the 96-byte atmosphere
  // record.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(f32_at(b, 32 + 4 * i), 100.0f + static_cast<float>(i)) << i;
  // The three-part aerial size needs 16-byte alignment, so it starts at 128 although the sky-view
  // size ends at 120. The next scalar, 10, fills the fourth word of that slot at 140, directly
  // after the aerial depth at 136. The last field ends at 172 and the record is padded to 176. A
  // new or reordered field moves these numbers.
  const std::pair<std::size_t, std::uint32_t> words[] = {{96, 1},       {100, 2},      {104, 3},      {108, 4},
                                                         {112, 5},      {116, 6},      {128, 7},      {132, 8},
                                                         {136, 9},      {96 + 44, 10}, {96 + 48, 11}, {96 + 52, 12},
                                                         {96 + 56, 13}, {96 + 60, 14}, {96 + 68, 16}, {96 + 72, 1}};
  for (const auto& [at, v] : words) EXPECT_EQ(u32_at(b, at), v) << "byte " << at;
  EXPECT_EQ(f32_at(b, 96 + 64), 15.5f);
  EXPECT_EQ(u32_at(b, 120), 0u);  // padding before the aerial size
  EXPECT_EQ(u32_at(b, 172), 0u);  // padding at the end
}

TEST(AtmosphereRecords, the_transforms_record_is_both_matrices_column_major) {
  // The second matrix continues the count at 16, so float i must lie at byte 4i over all 128
  // bytes. Row-major output would put 4 at byte 4, and swapped matrices would start with 16.
  const AtmosphereTransforms t{counting_matrix(0), counting_matrix(16)};
  const auto b = image_of(t);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(f32_at(b, 4 * i), static_cast<float>(i));
}

// The absolute tolerance suits unit vectors only. At planet-sized coordinates it would be finer
// than a float's spacing, so the position column is compared exactly instead.
void expect_near(fw::Vec3 got, fw::Vec3 want) {
  EXPECT_NEAR(got.x, want.x, 1e-6f);
  EXPECT_NEAR(got.y, want.y, 1e-6f);
  EXPECT_NEAR(got.z, want.z, 1e-6f);
}
// Any index other than 0, 1 or 2 selects the w axis, which is the translation; the fourth
// component is dropped.
fw::Vec3 column(const fw::Mat4& m, int i) { return (i == 0 ? m.x_axis : i == 1 ? m.y_axis : i == 2 ? m.z_axis : m.w_axis).xyz(); }

TEST(AtmosphereTransformsBasis, degenerate_axes_fall_back_to_fixed_directions) {
  struct Row {
    const char* name;
    fw::Vec3 position;
    fw::Mat4 world_to_atmosphere;
    fw::Vec3 up, forward;
  };
  // Shifts world space up by 6360 km, so the world origin lies on the surface of a planet centred
  // on the atmosphere's origin. The position two metres up is then 6360002 from the centre, which
  // a float still holds exactly.
  const fw::Mat4 planet_below = fw::Mat4::from_translation({0.0f, 6360e3f, 0.0f});
  // With up along y the expected forward is -z. With up along z or -z that direction would be
  // parallel to up, so the rows expect -y instead. At the centre the position has no direction at
  // all, and up must come out as +y rather than NaN.
  const Row rows[] = {
      {"at the planet centre", {0, 0, 0}, fw::Mat4::IDENTITY, {0, 1, 0}, {0, 0, -1}},
      {"on the ground", {0, 2, 0}, planet_below, {0, 1, 0}, {0, 0, -1}},
      {"up along z", {0, 0, 5}, fw::Mat4::IDENTITY, {0, 0, 1}, {0, -1, 0}},
      {"up along -z", {0, 0, -5}, fw::Mat4::IDENTITY, {0, 0, -1}, {0, -1, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AtmosphereTransforms t = atmosphere_transforms(row.position, row.world_to_atmosphere);
    expect_near(column(t.world_from_atmosphere, 1), row.up);
    expect_near(column(t.world_from_atmosphere, 2), row.forward);
    // The x axis is y cross z, which keeps the basis right-handed. For up (0, 1, 0) and forward
    // (0, 0, -1) it is (-1, 0, 0).
    expect_near(column(t.world_from_atmosphere, 0), row.up.cross(row.forward));
    EXPECT_EQ(column(t.world_from_atmosphere, 3), row.position);
    EXPECT_EQ(t.world_from_atmosphere.w_axis.w, 1.0f);
    // The transpose undoes the rotation, which is what a direction with w = 0 needs. The
    // translation ends up in the bottom row, where it affects only the resulting w.
    EXPECT_EQ(t.atmosphere_from_world, t.world_from_atmosphere.transpose());
  }
}

// GoogleTest builds a new fixture for each test, so no world or device state carries over. The
// world is declared after the gpu and is therefore destroyed first, along with the device and
// queue resources made from it.
class AtmospherePrepare : public ::testing::Test {
protected:
  // Must come first in a test: gpu is null until then, and the systems find their resources in the
  // world only after these inserts.
  void use_alignment(std::uint32_t alignment) {
    gpu = SoftwareGpu::with_uniform_alignment(alignment);
    world.insert_resource(render::RenderDevice{gpu->pair.first});
    world.insert_resource(render::RenderQueue{gpu->pair.second});
    world.insert_resource(AtmosphereTransformsBuffer{});
    world.insert_resource(render::TextureCache{});
    world.insert_resource(LitViewCounts{});
  }
  fw::Entity atmosphere_view(fw::Vec3 position) {
    render::ExtractedView view;
    view.world_from_view = fw::GlobalTransform::from_translation(position);
    return world.spawn(std::move(view), GpuAtmosphere{}, GpuAtmosphereSettings{}).id();
  }
  std::optional<std::uint32_t> offset(fw::Entity e) {
    const auto* o = world.get<AtmosphereTransformsOffset>(e);
    return o ? std::optional<std::uint32_t>(o->index) : std::nullopt;
  }
  // Sorted, so that a test doesn't depend on the order in which the system visits the views. A
  // view without an offset counts as 9999, which no expected list contains, and two views sharing
  // an offset also fail the comparison.
  std::vector<std::uint32_t> offsets(std::initializer_list<fw::Entity> views) {
    std::vector<std::uint32_t> out;
    for (fw::Entity v : views) out.push_back(offset(v).value_or(9999));
    std::sort(out.begin(), out.end());
    return out;
  }
  void expect_transform_offsets(std::uint32_t alignment, std::vector<std::uint32_t> want, std::uint64_t size) {
    use_alignment(alignment);
    const fw::Entity a = atmosphere_view({0, 1, 0}), b = atmosphere_view({0, 2, 0}), c = atmosphere_view({0, 3, 0});
    fw::run_system_once(world, fw::sys<&write_atmosphere_transforms>);
    EXPECT_EQ(offsets({a, b, c}), want);
    const auto& buffer = world.resource<AtmosphereTransformsBuffer>().buffer.buffer();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->object.size(), size);
    gpu->flush();
    const auto bytes = gpu->core().debug_read_buffer(buffer->object.id());
    // The view's position is the fourth column of world_from_atmosphere.
    EXPECT_EQ(f32_at(bytes, *offset(b) + 52), 2.0f);
    EXPECT_EQ(world.resource<LitViewCounts>().counts->atmosphere.load(), 3u);
  }
  std::unique_ptr<SoftwareGpu> gpu;
  fw::World world;
};

// The 128-byte record is rounded up to the alignment, giving a stride of 256 and a buffer of 3 *
// 256 = 768 bytes.
TEST_F(AtmospherePrepare, transforms_at_alignment_256_take_offsets_0_256_512) {
  expect_transform_offsets(256, {0, 256, 512}, 768);
}

// 128 is already a multiple of 64, so the records lie back to back: 3 * 128 = 384.
TEST_F(AtmospherePrepare, transforms_at_alignment_64_take_offsets_0_128_256) {
  expect_transform_offsets(64, {0, 128, 256}, 384);
}

TEST_F(AtmospherePrepare, no_atmosphere_view_makes_no_transforms_buffer) {
  use_alignment(256);
  // This view lacks the atmosphere components, so the system has nothing to write and leaves the
  // buffer unmade instead of making an empty one.
  world.spawn(render::ExtractedView{});
  fw::run_system_once(world, fw::sys<&write_atmosphere_transforms>);
  EXPECT_FALSE(world.resource<AtmosphereTransformsBuffer>().buffer.buffer());
}

TEST_F(AtmospherePrepare, lookup_textures_follow_the_settings_and_come_back_from_the_cache) {
  use_alignment(256);
  const fw::Entity view = atmosphere_view({});
  fw::run_system_once(world, fw::sys<&create_atmosphere_luts>);
  const AtmosphereTextures* t = world.get<AtmosphereTextures>(view);
  ASSERT_TRUE(t);
  const gpu_api::Texture& aerial = t->aerial_view_lut.texture.object;
  EXPECT_EQ(aerial.descriptor().dimension, gpu_core::TextureDimension::D3);
  EXPECT_EQ(aerial.size(), (gpu_core::Extent3d{32, 32, 32}));
  EXPECT_EQ(aerial.format(), gpu_core::TextureFormat::Rgba16Float);
  EXPECT_EQ(aerial.usage(), gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::STORAGE_BINDING);
  EXPECT_EQ(t->transmittance_lut.texture.object.size(), (gpu_core::Extent3d{256, 128, 1}));
  const auto d = atmosphere_lut_descriptors(GpuAtmosphereSettings{});
  EXPECT_EQ(d[0].label, "transmittance_lut");
  EXPECT_EQ(d[1].label, "multiscattering_lut");
  EXPECT_EQ(d[2].label, "sky_view_lut");
  EXPECT_EQ(d[3].label, "aerial_view_lut");
  // Copies the id before the system runs again, because that run may replace the component that
  // the reference points into. The check afterwards fetches the component anew for the same
  // reason.
  const gpu_core::TextureId first = aerial.id();
  world.resource_mut<render::TextureCache>().write().update();
  fw::run_system_once(world, fw::sys<&create_atmosphere_luts>);
  EXPECT_EQ(world.get<AtmosphereTextures>(view)->aerial_view_lut.texture.object.id(), first);
}

TEST_F(AtmospherePrepare, the_buffer_is_made_on_the_first_frame_and_rewritten_after) {
  use_alignment(256);
  const fw::Entity view = atmosphere_view({});
  fw::run_system_once(world, fw::sys<&write_atmosphere_buffers>);
  const AtmosphereBuffer* b = world.get<AtmosphereBuffer>(view);
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->buffer.buffer());
  // The id tells a rewritten buffer from a new one: after the second run the id must be unchanged
  // while the contents differ.
  const render::BufferId first = b->buffer.buffer()->id;
  EXPECT_EQ(b->buffer.buffer()->object.size(), 176u);
  EXPECT_EQ(b->buffer.buffer()->object.usage(), gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST);

  (*world.get_mut<GpuAtmosphere>(view)).write().inner_radius = 42.0f;
  fw::run_system_once(world, fw::sys<&write_atmosphere_buffers>);
  b = world.get<AtmosphereBuffer>(view);
  EXPECT_EQ(b->buffer.buffer()->id, first);
  gpu->flush();
  // Byte 12 is the inner radius, after three floats, as the record test pins down.
  EXPECT_EQ(f32_at(gpu->core().debug_read_buffer(b->buffer.buffer()->object.id()), 12), 42.0f);
}

// A render-sky pipeline of the owner's shape: counts its specialisations.
struct TestRenderSkyPipeline {
  using Key = RenderSkyPipelineKey;
  // Mutable because specialize is const; the count can then rise on the instance held in the
  // world.
  mutable int made = 0;
  render::RenderPipelineDescriptor specialize(const Key& key) const {
    ++made;
    render::RenderPipelineDescriptor d;
    d.label = "render_sky_pipeline";
    d.sample_count = key.msaa_samples;
    return d;
  }
};

TEST_F(AtmospherePrepare, one_render_sky_pipeline_per_key_shared_by_its_views) {
  use_alignment(256);
  world.insert_resource(render::PipelineCache(render::RenderDevice{gpu->pair.first}, true,
                                              std::make_shared<render::DriverPipelineCache>()));
  world.insert_resource(TestRenderSkyPipeline{});
  world.insert_resource(render::SpecializedRenderPipelines<TestRenderSkyPipeline>{});
  const fw::Entity a = world.spawn(GpuAtmosphere{}, render::Msaa::Sample4).id();
  const fw::Entity b = world.spawn(GpuAtmosphere{}, render::Msaa::Sample4).id();
  const fw::Entity c = world.spawn(GpuAtmosphere{}, render::Msaa::Off).id();
  const fw::Entity plain = world.spawn(render::Msaa::Sample4).id();
  fw::run_system_once(world, fw::sys<&specialize_render_sky_pipelines<TestRenderSkyPipeline>>);
  ASSERT_TRUE(world.get<RenderSkyPipelineId>(a));
  EXPECT_EQ(world.get<RenderSkyPipelineId>(a)->id, world.get<RenderSkyPipelineId>(b)->id);
  EXPECT_NE(world.get<RenderSkyPipelineId>(a)->id, world.get<RenderSkyPipelineId>(c)->id);
  EXPECT_FALSE(world.get<RenderSkyPipelineId>(plain));
  // Three views but two keys, so two specialisations. Both counts are read before the direct
  // specialize calls below, which add a third key.
  EXPECT_EQ(world.resource<TestRenderSkyPipeline>().made, 2);
  EXPECT_EQ(world.resource<render::SpecializedRenderPipelines<TestRenderSkyPipeline>>().len(), 2u);

  // The key of 4 samples with dual-source blending is its own pipeline.
  auto& cache = world.resource_mut<render::SpecializedRenderPipelines<TestRenderSkyPipeline>>().write();
  // The test's specialize ignores the dual-source part of the key, so this descriptor equals that
  // of the 4-sample views. The different id therefore shows that the lookup goes by key and not by
  // descriptor.
  const auto with_dual = cache.specialize(world.resource<render::PipelineCache>(), world.resource<TestRenderSkyPipeline>(),
                                          RenderSkyPipelineKey{4, true});
  EXPECT_NE(with_dual, world.get<RenderSkyPipelineId>(a)->id);
  EXPECT_EQ(cache.specialize(world.resource<render::PipelineCache>(), world.resource<TestRenderSkyPipeline>(),
                             RenderSkyPipelineKey{4, true}),
            with_dual);
}

TEST(AtmosphereDepthUsage, atmosphere_cameras_get_a_bindable_depth_texture_when_their_camera_changes) {
  fw::World world;
  fw::Camera3d start;
  start.depth_texture_usages = fw::TextureUsages::from_bits(gpu_core::texture_usage::RENDER_ATTACHMENT |
                                                            gpu_core::texture_usage::COPY_SRC);
  const fw::Entity sky = world.spawn(start, ExtractedAtmosphere{}).id();
  const fw::Entity plain = world.spawn(start).id();
  // One schedule serves both runs, so the system remembers when it last ran. The freshly spawned
  // cameras count as changed in the first run only.
  fw::Schedule s(fw::Label::intern("atmosphere usage test"));
  s.add_systems(fw::system("usage", &add_depth_texture_binding_usage<ExtractedAtmosphere>));
  s.run(world);
  EXPECT_EQ(world.get<fw::Camera3d>(sky)->depth_texture_usages.bits,
            gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC |
                gpu_core::texture_usage::TEXTURE_BINDING);
  EXPECT_EQ(world.get<fw::Camera3d>(plain)->depth_texture_usages.bits, start.depth_texture_usages.bits);

  // Cleared by hand and not changed since: the next run passes it over.
  (*world.get_mut<fw::Camera3d>(sky)).bypass_change_detection().depth_texture_usages = start.depth_texture_usages;
  world.increment_change_tick();
  s.run(world);
  EXPECT_EQ(world.get<fw::Camera3d>(sky)->depth_texture_usages.bits, start.depth_texture_usages.bits);
}

}  // namespace
}  // namespace kelvo::lit_renderer
