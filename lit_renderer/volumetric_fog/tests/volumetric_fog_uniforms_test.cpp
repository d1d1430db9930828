// The per-(view, volume) records: the byte image of one record against the
// shader struct's offsets, the records of two views and three volumes at
// their offsets, the exterior test (a camera inside, far away, a corner on
// the near plane), the face planes and bounding radius of a scaled and
// rotated volume, and a frame without volumes or buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/math/quat.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/lit_renderer/volumetric_fog/volumetric_fog.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer::volumetric_fog {
namespace {

using render::testing::SoftwareGpu;

// The bytes are copied with memcpy because the offset points into an array of std::byte, where
// reading through a float pointer would break the aliasing rules. Nothing checks the range: at + 4
// must not exceed the size of the buffer.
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

constexpr float NEAR = 0.5f;
// A reversed, infinite projection: clip w is the distance in front of the camera and clip z is
// NEAR, so the depth is NEAR / distance. A point 0.5 away gets depth 1, one 5 away gets 0.1, and
// the depth falls towards 0 without a far plane.
const fw::Mat4 PROJECTION = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 1.5f, NEAR);

fw::Affine3A camera_at(fw::Vec3 position) { return fw::Affine3A::from_translation(position); }

TEST(VolumetricFogRecord, is_336_bytes_with_the_fields_at_the_shader_offsets) {
  EXPECT_EQ(render::gpu_size<VolumetricFog>(), VOLUMETRIC_FOG_RECORD_SIZE);
  fw::VolumetricFog settings;
  settings.ambient_color = fw::Color::linear_rgb(0.1f, 0.2f, 0.3f);
  settings.ambient_intensity = 0.4f;
  settings.jitter_strength = 0.75f;
  settings.step_count = 22;
  fw::FogVolume volume;
  volume.fog_color = fw::Color::linear_rgb(0.5f, 0.6f, 0.7f);
  volume.light_tint = fw::Color::linear_rgb(0.8f, 0.9f, 1.0f);
  volume.density_factor = 0.05f;
  volume.density_texture_offset = {1.0f, 2.0f, 3.0f};
  volume.absorption = 0.25f;
  volume.scattering = 0.125f;
  volume.scattering_asymmetry = 0.6f;
  volume.light_intensity = 2.5f;
  // The first argument is the transform from world to local space, so a translation of +5 in z
  // describes a volume centred at world z = -5, in front of the camera.
  const VolumeInView geometry = volume_in_view(fw::Affine3A::from_translation({0, 0, 5}), camera_at({0, 0, 0}), PROJECTION);
  const VolumetricFog r = volumetric_fog_record(settings, volume, geometry);
  std::vector<std::byte> bytes(VOLUMETRIC_FOG_RECORD_SIZE);
  r.write_gpu(gpu_core::layout::RecordWriter(bytes));
  // Three probes cover the leading arrays: a 64-byte matrix at 0, a second one at 64 whose last
  // column starts 48 bytes in, and six 16-byte planes at 128. The last plane's w sits at 128 + 80
  // + 12 = 220, right before the first colour at 224.
  EXPECT_EQ(f32_at(bytes, 0), geometry.clip_from_local.x_axis.x);
  EXPECT_EQ(f32_at(bytes, 64 + 48 + 8), geometry.uvw_from_world.w_axis.z);
  EXPECT_EQ(f32_at(bytes, 128 + 16 * 5 + 12), geometry.far_planes[5].w);
  // Three-component vectors start on multiples of 16, which leaves gaps at 236 and 252, while a
  // following scalar may fill the fourth slot, as the ambient intensity does at 268. The last
  // float ends at 328, and the record is rounded up to 336.
  const std::pair<std::size_t, float> floats[] = {
      {224, 0.5f},  {228, 0.6f},   {232, 0.7f}, {240, 0.8f},  {244, 0.9f},  {248, 1.0f},  {256, 0.1f},
      {260, 0.2f},  {264, 0.3f},   {268, 0.4f}, {276, geometry.bounding_radius},          {280, 0.25f},
      {284, 0.125f}, {288, 0.05f}, {304, 1.0f}, {308, 2.0f},  {312, 3.0f},  {316, 0.6f},  {320, 2.5f},
      {324, 0.75f},
  };
  for (const auto& [at, v] : floats) EXPECT_EQ(f32_at(bytes, at), v) << "byte " << at;
  // The step count is an integer in the record, so it is read as one and kept out of the float
  // table.
  EXPECT_EQ(u32_at(bytes, 272), 22u);
}

// The volume is a cube from -0.5 to 0.5 in local space. Centred at z = -1.25 its near corners lie
// 0.75 away, so w = 0.75 exceeds z = 0.5 and it counts as exterior. Equality of w and z, as in the
// third row, still counts as interior.
TEST(VolumeInView, a_camera_inside_or_a_corner_on_the_near_plane_is_interior_and_covers_the_screen) {
  const struct {
    const char* name;
    fw::Vec3 volume_at;
    bool exterior;
  } rows[] = {
      {"camera inside", {0, 0, 0}, false},
      {"far away", {0, 0, -20}, true},
      // The near corners lie at view z = -0.5 = -near: w = z there.
      {"corner on the near plane", {0, 0, -1.0f}, false},
      {"just beyond the near plane", {0, 0, -1.25f}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fw::Affine3A world_from_local = fw::Affine3A::from_translation(row.volume_at);
    const VolumeInView v = volume_in_view(world_from_local.inverse(), camera_at({0, 0, 0}), PROJECTION);
    EXPECT_EQ(v.exterior, row.exterior);
    if (row.exterior) {
      // From outside, the hull is the volume's own cube, so its matrix is the plain projection of
      // the local space. The camera sits at the origin, which leaves no view transform to multiply
      // in.
      EXPECT_EQ(v.clip_from_local, PROJECTION * world_from_local.to_mat4());
    } else {
      // The plane hull's corners land on the screen's corners at depth 1.
      for (const fw::Vec2 corner : {fw::Vec2{-1, -1}, fw::Vec2{1, 1}, fw::Vec2{-1, 1}}) {
        // From inside, the cube's front faces may be cut away by the near plane, so a plane at
        // local z = 0 with corners at -1 and 1 stands in for it. Depth 1 is the near plane of this
        // reversed projection.
        const fw::Vec4 clip = v.clip_from_local * fw::Vec4{corner.x, corner.y, 0.0f, 1.0f};
        EXPECT_EQ(clip.x / clip.w, corner.x);
        EXPECT_EQ(clip.y / clip.w, corner.y);
        EXPECT_EQ(clip.z / clip.w, 1.0f);
      }
    }
  }
}

TEST(VolumeInView, planes_bound_a_scaled_rotated_volume_and_the_radius_is_its_half_diagonal) {
  // The three extents differ on purpose: normals under a non-uniform scale need the inverse
  // transpose and a new normalisation, and a uniform scale would hide a mistake in either.
  const fw::Vec3 scale{4.0f, 1.0f, 2.0f};
  const fw::Quat rotation = fw::Quat::from_rotation_y(0.6f) * fw::Quat::from_rotation_x(0.3f);
  const fw::Affine3A world_from_local = fw::Affine3A::from_scale_rotation_translation(scale, rotation, {1, 2, -10});
  const fw::Affine3A world_from_view = fw::Affine3A::from_rotation_translation(fw::Quat::from_rotation_y(-0.2f), {0, 1, 3});
  const VolumeInView v = volume_in_view(world_from_local.inverse(), world_from_view, PROJECTION);
  const fw::Affine3A view_from_local = world_from_view.inverse() * world_from_local;
  // Evaluates plane k at a local point. The planes are in view space, so the point is moved there
  // first. With a unit normal the result is a signed distance, positive on the inner side.
  auto value = [&](std::size_t k, fw::Vec3 local) {
    const fw::Vec3 p = view_from_local.transform_point3(local);
    return v.far_planes[k].x * p.x + v.far_planes[k].y * p.y + v.far_planes[k].z * p.z + v.far_planes[k].w;
  };
  // The order of the axes is the order of the planes: plane 0 points along +x and so lies on the
  // face at local x = -0.5, plane 1 points along -x and lies on the face at x = 0.5.
  const fw::Vec3 axes[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (std::size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const fw::Vec3 n{v.far_planes[k].x, v.far_planes[k].y, v.far_planes[k].z};
    EXPECT_NEAR(n.length(), 1.0f, 1e-5f);
    // Plane k lies on the face opposite axis k and points inwards.
    EXPECT_NEAR(value(k, axes[k] * -0.5f), 0.0f, 1e-4f);
    EXPECT_GT(value(k, {0, 0, 0}), 0.0f);
    // The two probes straddle the box along one axis: 0.49 is just short of the far face and still
    // inside, -0.51 is just past the plane's own face and must turn negative.
    EXPECT_GT(value(k, axes[k] * 0.49f), 0.0f);
    EXPECT_LT(value(k, axes[k] * -0.51f), 0.0f);
    // Its distance to the centre is half the box's extent along the axis.
    const float extent = k < 2 ? scale.x : (k < 4 ? scale.y : scale.z);
    // For the x planes the extent is 4, so the centre is 2 units from the face; for y it is 0.5
    // and for z it is 1.
    EXPECT_NEAR(value(k, {0, 0, 0}), 0.5f * extent, 1e-4f);
  }
  // The half extents are (2, 0.5, 1), which gives a radius of sqrt(5.25), about 2.29.
  EXPECT_NEAR(v.bounding_radius, (scale * 0.5f).length(), 1e-5f);
  EXPECT_TRUE(v.exterior);
  // Texture space: the local corners -0.5 and 0.5 become 0 and 1.
  const fw::Vec4 low = v.uvw_from_world * fw::Vec4{world_from_local.transform_point3({-0.5f, -0.5f, -0.5f}), 1.0f};
  const fw::Vec4 high = v.uvw_from_world * fw::Vec4{world_from_local.transform_point3({0.5f, 0.5f, 0.5f}), 1.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(low[i], 0.0f, 1e-5f);
    EXPECT_NEAR(high[i], 1.0f, 1e-5f);
  }
}

// Holds one software device and one world. use_alignment() has to come before run(), since it
// creates the device and inserts the resources that prepare_uniforms works on. The device is
// declared before the world, so it is destroyed after the buffers the world holds.
class FogUniforms : public ::testing::Test {
protected:
  void use_alignment(std::uint32_t alignment) {
    gpu = SoftwareGpu::with_uniform_alignment(alignment);
    world.insert_resource(render::RenderDevice{gpu->pair.first});
    world.insert_resource(render::RenderQueue{gpu->pair.second});
    world.insert_resource(FogVolumeUniformBuffer{});
    // The test later reads the counts from the fixture's member, so it relies on the inserted
    // resource and the member sharing them.
    world.insert_resource(summary);
  }
  fw::Entity view(fw::Vec3 at, std::uint32_t steps) {
    render::ExtractedView v;
    v.clip_from_view = PROJECTION;
    v.world_from_view = fw::GlobalTransform(camera_at(at));
    fw::VolumetricFog settings;
    settings.step_count = steps;
    return world.spawn(std::move(v), settings).id();
  }
  // The density doubles as a mark that tells the volumes apart in the written bytes. A textured
  // volume merely names an image through a weak handle; no image is prepared for it.
  fw::Entity volume(fw::Vec3 at, float density, bool textured) {
    fw::FogVolume f;
    f.density_factor = density;
    if (textured) f.density_texture = fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(9, 1));
    return world.spawn(f, fw::GlobalTransform::from_translation(at)).id();
  }
  void run() { fw::run_system_once(world, fw::sys<&prepare_uniforms>); }
  const ViewVolumetricFog* list(fw::Entity e) { return world.get<ViewVolumetricFog>(e); }
  // Flushes first so that the queued writes have reached the buffer. A buffer must exist, so a run
  // with at least one volume has to precede this call.
  std::vector<std::byte> held() {
    gpu->flush();
    return gpu->core().debug_read_buffer(world.resource<FogVolumeUniformBuffer>().buffer.buffer()->object.id());
  }

  std::unique_ptr<SoftwareGpu> gpu;
  fw::World world;
  VolumetricFogSummary summary;
};

TEST_F(FogUniforms, two_views_and_three_volumes_write_six_records_the_second_view_at_three_to_five) {
  use_alignment(256);
  const fw::Entity views[] = {view({0, 0, 0}, 8), view({0, 0, 30}, 16)};
  volume({0, 0, -10}, 0.1f, false);
  volume({0, 0, -20}, 0.2f, true);
  volume({0, 0, 0}, 0.3f, false);
  run();
  // 336 bytes rounded up to the alignment.
  constexpr std::uint32_t STRIDE = 512;
  ASSERT_TRUE(world.resource<FogVolumeUniformBuffer>().buffer.buffer());
  // Two views times three volumes make 6 records, 3072 bytes in all, the last one padded to the
  // full stride as well.
  EXPECT_EQ(world.resource<FogVolumeUniformBuffer>().buffer.buffer()->object.size(), 6u * STRIDE);
  const auto bytes = held();
  // The query's order of views decides which view is first.
  const ViewVolumetricFog* a = list(views[0]);
  const ViewVolumetricFog* b = list(views[1]);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->volumes.size(), 3u);
  ASSERT_EQ(b->volumes.size(), 3u);
  const ViewVolumetricFog* first = a->volumes[0].uniform_offset == 0 ? a : b;
  const ViewVolumetricFog* second = first == a ? b : a;
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first->volumes[i].uniform_offset, i * STRIDE);
    EXPECT_EQ(second->volumes[i].uniform_offset, (3u + i) * STRIDE);
    // Both views see the volumes in one order.
    EXPECT_EQ(f32_at(bytes, first->volumes[i].uniform_offset + 288), f32_at(bytes, second->volumes[i].uniform_offset + 288));
    // Whether a density image is named belongs to the volume, so entry i must agree between the
    // views just as the density does.
    EXPECT_EQ(first->volumes[i].density_image.has_value(), second->volumes[i].density_image.has_value());
  }
  // Each record carries its own view's step count.
  EXPECT_NE(u32_at(bytes, first->volumes[0].uniform_offset + 272), u32_at(bytes, second->volumes[0].uniform_offset + 272));
  // The camera at the origin sits inside the third volume, the other one does not.
  const ViewVolumetricFog* at_origin = a;
  // Interior entries are counted and not looked up by index, because the order of the volumes is
  // left open.
  std::size_t inside = 0;
  for (std::size_t i = 0; i < 3; ++i) inside += at_origin->volumes[i].exterior ? 0 : 1;
  EXPECT_EQ(inside, 1u);
  // The other camera stands at z = 30 and the nearest volume face is at z = 0.5, so none of the
  // three reaches its near plane.
  for (const ViewFogVolume& v : b->volumes) EXPECT_TRUE(v.exterior);
  // The exit summary: both views, the three volumes, the larger step count.
  EXPECT_EQ(volumetric_fog_summary_line(summary), "volumetric fog: 2 views, 3 volumes, 16 steps");
}

TEST_F(FogUniforms, a_view_without_volumes_gets_an_empty_list_once_a_buffer_exists) {
  use_alignment(256);
  const fw::Entity v = view({0, 0, 0}, 8);
  // No volumes, no buffer yet: nothing to write, no list.
  run();
  EXPECT_EQ(list(v), nullptr);
  EXPECT_FALSE(world.resource<FogVolumeUniformBuffer>().buffer.buffer());
  const fw::Entity f = volume({0, 0, -10}, 0.1f, false);
  run();
  ASSERT_NE(list(v), nullptr);
  EXPECT_EQ(list(v)->volumes.size(), 1u);
  // The buffer outlives its last volume. The view must then receive an empty list in place of its
  // old one, whose entry would still name a record of the despawned volume.
  world.despawn(f);
  run();
  ASSERT_NE(list(v), nullptr);
  EXPECT_TRUE(list(v)->volumes.empty());
}

TEST_F(FogUniforms, an_alignment_below_32_stops_the_program) {
  // The view and the volume give the system a record to place, so the run reaches the point where
  // the device's alignment matters.
  use_alignment(16);
  view({0, 0, 0}, 8);
  volume({0, 0, -10}, 0.1f, false);
  EXPECT_FATAL(run(), "Alignment must be at least 32!");
}

}  // namespace
}  // namespace kelvo::lit_renderer::volumetric_fog
