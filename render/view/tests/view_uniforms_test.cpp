/*
 * Checks the uniform records prepare_view_uniforms writes for views, mostly by reading the GPU
 * buffer back and comparing it with bytes assembled by hand. A ViewCase feeds both sides: spawn()
 * turns it into components and reference() computes the expected record, so the two have to change
 * together. Fixture tests call use_alignment first, because it creates the device and the
 * resources the system reads. After run(), each view's ViewUniformOffset tells where its record
 * lies in the bytes from held(). Tests of fallbacks and grading call the conversion functions
 * directly instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/gpu_core/backend.hpp"
#include "kelvo/gpu_core/global.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::render {
namespace {

using testing::SoftwareGpu;

// The record as the shader reads it, written independently of the layout
// description: every value at its byte offset, with a mask of the bytes
// that carry a value (padding is never written to the GPU buffer).
struct ReferenceRecord {
  // The last value starts at 772 and ends at 776; rounded up to the record's 16-byte alignment
  // that makes 784.
  std::vector<std::byte> bytes = std::vector<std::byte>(784);
  std::vector<bool> written = std::vector<bool>(784, false);

  // Copies the bit pattern, so the later comparison is exact to the bit: 0.0 and -0.0 count as
  // different.
  void f32(std::size_t at, float v) {
    std::memcpy(bytes.data() + at, &v, 4);
    for (std::size_t i = 0; i < 4; ++i) written[at + i] = true;
  }
  void u32(std::size_t at, std::uint32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
    for (std::size_t i = 0; i < 4; ++i) written[at + i] = true;
  }
  // Marks only as many floats as it is given. Three values at 448 leave bytes 460 to 463 free,
  // which is where the exposure is packed.
  void vec(std::size_t at, std::initializer_list<float> v) {
    std::size_t i = 0;
    for (float f : v) f32(at + 4 * i++, f);
  }
  // Column by column, 16 bytes each, so a matrix takes 64 bytes.
  void mat4(std::size_t at, const fw::Mat4& m) {
    const fw::Vec4 cols[4] = {m.x_axis, m.y_axis, m.z_axis, m.w_axis};
    for (std::size_t c = 0; c < 4; ++c) vec(at + 16 * c, {cols[c].x, cols[c].y, cols[c].z, cols[c].w});
  }
};

// Without a jitter or resolution_override, spawn leaves the component off the entity altogether,
// which is how the system sees an absent setting.
struct ViewCase {
  fw::Mat4 projection;
  fw::GlobalTransform transform;
  ViewRect viewport;
  std::optional<fw::Vec2> jitter;
  std::optional<fw::UVec2> resolution_override;
  float exposure = 0.25f;
  float mip_bias = -0.5f;
};

// The record's formulas, step by step.
ReferenceRecord reference(const ViewCase& c, const fw::Frustum& frustum, std::uint32_t frame) {
  ReferenceRecord r;
  // The override replaces the viewport size both in the jitter scale and in the second viewport at
  // 480, but not in the one at 464.
  const float vw = c.resolution_override ? float(c.resolution_override->x) : float(c.viewport.width);
  const float vh = c.resolution_override ? float(c.resolution_override->y) : float(c.viewport.height);
  fw::Mat4 p = c.projection;
  if (c.jitter) {
    // Converts pixels to clip space, which is 2 units wide; y changes sign because it points up
    // there and down in pixels. With a 300 by 200 viewport, a jitter of (0.25, -0.375) gives about
    // (0.00167, 0.00375).
    float jx = 2.0f * c.jitter->x / vw, jy = -2.0f * c.jitter->y / vh;
    // Holds for an orthographic projection; in a perspective one this element is 0. For a box 8
    // wide x_axis.x is 0.25, so jitter 0.5 at width 64 gives 0.015625, scaled by 0.125 to
    // 0.001953125.
    if (p.w_axis.w == 1.0f) {
      jx *= 0.5f * p.x_axis.x;
      jy *= 0.5f * p.y_axis.y;
    }
    // In a perspective projection the z column is multiplied by view depth and then divided by it
    // again, so the shift on screen is the same at every depth.
    p.z_axis.x += jx;
    p.z_axis.y += jy;
  }
  const fw::Mat4 world_from_view = c.transform.to_matrix();
  const fw::Mat4 view_from_world = world_from_view.inverse();
  r.mat4(0, p * view_from_world);
  // The one product built from the projection without jitter; the others use p.
  r.mat4(64, c.projection * view_from_world);
  // Inverting the product stored at 0 would be equal on paper but may round differently in the
  // last bits, and the comparison is byte for byte.
  r.mat4(128, world_from_view * p.inverse());
  r.mat4(192, world_from_view);
  r.mat4(256, view_from_world);
  r.mat4(320, p);
  r.mat4(384, p.inverse());
  const fw::Vec3A t = c.transform.value.translation;
  r.vec(448, {t.x, t.y, t.z});
  r.f32(460, c.exposure);
  r.vec(464, {float(c.viewport.x), float(c.viewport.y), float(c.viewport.width), float(c.viewport.height)});
  // Same origin as above with the size after the override. The orthographic case has 128 by 64 at
  // 464 and 64 by 32 here.
  r.vec(480, {float(c.viewport.x), float(c.viewport.y), vw, vh});
  for (std::size_t i = 0; i < 6; ++i) {
    const fw::Vec4 h = frustum.half_spaces[i].normal_d;
    r.vec(496 + 16 * i, {h.x, h.y, h.z, h.w});
  }
  // The position for visibility ranges. These cases are spawned with a camera, so it equals the
  // view's own position.
  r.vec(592, {t.x, t.y, t.z});
  // Default grading: balance from the white-point formulas at zero shifts.
  const ColorGradingUniform g = color_grading_uniform(ColorGrading{});
  // Each column of the 3 by 3 matrix fills 12 bytes of a 16-byte slot, so the next field starts 48
  // bytes in, not 36.
  for (std::size_t col = 0; col < 3; ++col) {
    const fw::Vec3 v = col == 0 ? g.balance.x_axis : col == 1 ? g.balance.y_axis : g.balance.z_axis;
    r.vec(608 + 16 * col, {v.x, v.y, v.z});
  }
  // Four neutral factors at 656, 672, 688 and 704. The vector after them is neutral at zero
  // instead of one.
  for (std::size_t k = 0; k < 4; ++k) r.vec(608 + 48 + 16 * k, {1.0f, 1.0f, 1.0f});
  r.vec(608 + 112, {0.0f, 0.0f, 0.0f});
  r.vec(608 + 128, {0.2f, 0.7f});
  r.f32(608 + 136, 0.0f);
  r.f32(608 + 140, 0.0f);
  r.f32(608 + 144, 1.0f);
  // The grading block's last value ends 148 bytes in; rounded up to 160 that puts the next field
  // at 608 + 160 = 768.
  r.f32(768, c.mip_bias);
  r.u32(772, frame);
  return r;
}

// A software core whose one adapter asks for the given offset alignment.
struct AlignedGpu {
  // Each member is made from the one before it, and initialisation follows declaration order, so
  // this order has to stay.
  gpu_api::Instance instance;
  gpu_api::Adapter adapter;
  std::pair<gpu_api::Device, gpu_api::Queue> pair;

  static gpu_api::Instance make(std::uint32_t alignment) {
    gpu_core::AdapterConfig config = gpu_core::default_adapter_config();
    config.limits.min_uniform_buffer_offset_alignment = alignment;
    return gpu_api::Instance::from_core(gpu_core::Core::create_software({config}, 1ull << 30, {}));
  }
  // The device is requested with the adapter's own limits, so the chosen alignment reaches it; the
  // WebGPU default of 256 would hide the case of 16.
  explicit AlignedGpu(std::uint32_t alignment)
      : instance(make(alignment)),
        adapter(SoftwareGpu::request_adapter(instance)),
        pair(SoftwareGpu::request_device(adapter, adapter.limits())) {}
};

class ViewUniformsTest : public ::testing::Test {
protected:
  void use_alignment(std::uint32_t alignment) {
    gpu.emplace(alignment);
    world.insert_resource(RenderDevice{gpu->pair.first});
    world.insert_resource(RenderQueue{gpu->pair.second});
    // from_world is given the world, so the device and queue are put there first.
    world.insert_resource(ViewUniforms::from_world(world));
    // The number reference() is passed as the frame, expected at byte 772.
    world.insert_resource(fw::FrameCount{41});
  }
  fw::Entity spawn(const ViewCase& c, const fw::Frustum& frustum) {
    ExtractedCamera camera;
    camera.exposure = c.exposure;
    ExtractedView view;
    view.clip_from_view = c.projection;
    view.world_from_view = c.transform;
    view.viewport = c.viewport;
    auto e = world.spawn(std::move(camera), std::move(view), frustum, MipBias{c.mip_bias});
    if (c.jitter) e.insert(TemporalJitter{*c.jitter});
    if (c.resolution_override) e.insert(fw::MainPassResolutionOverride{*c.resolution_override});
    return e.id();
  }
  // The system is built anew for each call, so what carries over from one run to the next is what
  // the world holds.
  void run() { fw::run_system_once(world, fw::system("prepare_view_uniforms", &prepare_view_uniforms)); }
  // Queue writes are carried out with the next submit, so an empty one is sent and the device
  // polled before reading. The buffer must exist, which takes a run that wrote at least one
  // record.
  std::vector<std::byte> held() {
    (void)gpu->pair.second.submit(std::span<gpu_api::CommandBuffer>{});
    (void)gpu->pair.first.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
    return gpu->instance.core().debug_read_buffer(world.resource<ViewUniforms>().uniforms.buffer()->object.id());
  }
  // Only for a view that a run has already given an offset; the pointer is not checked.
  std::uint32_t offset_of(fw::Entity e) { return world.get<ViewUniformOffset>(e)->offset; }
  void expect_record(const std::vector<std::byte>& bytes, std::size_t at, const ReferenceRecord& want,
                     const char* name) {
    ASSERT_GE(bytes.size(), at + 784) << name;
    for (std::size_t i = 0; i < 784; ++i) {
      // Padding bytes are skipped, as their content is not defined by the record. A failed
      // assertion leaves only this helper, and the calling test goes on.
      if (want.written[i]) { ASSERT_EQ(bytes[at + i], want.bytes[i]) << name << ": byte " << i; }
    }
  }

  // Empty until use_alignment fills it. Declared before world, so the resources made from the
  // device are destroyed first.
  std::optional<AlignedGpu> gpu;
  fw::World world;
};

fw::Frustum some_frustum() {
  fw::Frustum f;
  // Not a real viewing volume: each plane just differs from the others, so swapped planes show up.
  // Plane 3, for example, is (3, 1, -2, 1.5).
  for (std::size_t i = 0; i < 6; ++i) f.half_spaces[i].normal_d = fw::Vec4{float(i), 1.0f, -2.0f, 0.5f * float(i)};
  return f;
}

TEST_F(ViewUniformsTest, records_match_the_reference_byte_for_byte_at_the_aligned_stride) {
  struct Row {
    const char* name;
    std::uint32_t alignment;
    // The 784 bytes rounded up to the alignment: 1024 for 256. At 16 it would stay 784, but the
    // raised alignment of 32 gives 25 * 32 = 800, which makes the two outcomes distinguishable.
    std::uint64_t stride;
  };
  // 16 cannot be served by the record writer: it is raised to 32.
  for (const Row row : {Row{"alignment 256", 256, 1024}, Row{"alignment 16", 16, 800}}) {
    SCOPED_TRACE(row.name);
    use_alignment(row.alignment);  // a new device and a new, empty ViewUniforms
    const fw::Frustum frustum = some_frustum();
    ViewCase perspective{fw::Mat4::perspective_infinite_reverse_rh(0.9f, 1.5f, 0.1f),
                         fw::GlobalTransform(fw::Affine3A::from_rotation_translation(
                             fw::Quat::from_rotation_y(0.3f), fw::Vec3{1.0f, 2.0f, 3.0f})),
                         ViewRect{4, 2, 300, 200}, fw::Vec2{0.25f, -0.375f}, std::nullopt};
    // Takes the orthographic branch of the jitter formula, with an override that halves the size.
    ViewCase orthographic{fw::Mat4::orthographic_rh(-4.0f, 4.0f, -2.0f, 2.0f, 0.5f, 50.0f),
                          fw::GlobalTransform::from_xyz(-1.0f, 0.5f, 8.0f), ViewRect{0, 0, 128, 64},
                          fw::Vec2{0.5f, 0.125f}, fw::UVec2{64, 32}};
    orthographic.mip_bias = 0.75f;
    const fw::Entity a = spawn(perspective, frustum);
    const fw::Entity b = spawn(orthographic, frustum);
    run();
    EXPECT_EQ(world.resource<ViewUniforms>().stride, row.stride);
    std::vector<std::uint32_t> offsets{offset_of(a), offset_of(b)};
    // The order in which views are visited is not assumed: the offsets are compared as a set, and
    // each record is found through its own entity.
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, std::uint32_t(row.stride)}));
    const auto bytes = held();
    expect_record(bytes, offset_of(a), reference(perspective, frustum, 41), "jittered perspective");
    expect_record(bytes, offset_of(b), reference(orthographic, frustum, 41), "jittered orthographic");
    // The world outlives the loop's round, so views left behind would add records to the next one.
    world.despawn(a);
    world.despawn(b);
  }
}

TEST_F(ViewUniformsTest, a_view_kept_across_frames_follows_its_record_when_the_view_before_it_leaves) {
  use_alignment(256);
  const fw::Frustum frustum = some_frustum();
  const ViewCase near{fw::Mat4::perspective_infinite_reverse_rh(0.9f, 1.5f, 0.1f),
                      fw::GlobalTransform::from_xyz(1.0f, 2.0f, 3.0f), ViewRect{0, 0, 64, 64}, fw::Vec2{0.25f, 0.25f},
                      std::nullopt};
  ViewCase far = near;
  far.transform = fw::GlobalTransform::from_xyz(-4.0f, 0.0f, 50.0f);
  const fw::Entity a = spawn(near, frustum);
  const fw::Entity b = spawn(far, frustum);
  run();
  // Finds out which view was written first, so that this one can be removed and the other is sure
  // to move.
  const bool a_first = offset_of(a) == 0;
  const fw::Entity kept = a_first ? b : a;
  ASSERT_EQ(offset_of(kept), 1024u);  // one stride in
  world.despawn(a_first ? a : b);
  run();
  // The offset has to be rewritten in each run. The old 1024 would point past the only record now
  // written.
  EXPECT_EQ(offset_of(kept), 0u);
  expect_record(held(), 0, reference(a_first ? far : near, frustum, 41), "the kept view");
}

TEST_F(ViewUniformsTest, views_without_camera_jitter_or_bias_take_the_stated_fallbacks) {
  use_alignment(256);
  const fw::Mat4 explicit_clip = fw::Mat4::from_scale(fw::Vec3{2.0f, 3.0f, 4.0f});
  ExtractedView shadow;
  shadow.clip_from_view = fw::Mat4::orthographic_rh(-1, 1, -1, 1, 0.1f, 10.0f);
  shadow.world_from_view = fw::GlobalTransform::from_xyz(5.0f, 6.0f, 7.0f);
  shadow.clip_from_world = explicit_clip;
  shadow.viewport = ViewRect{0, 0, 16, 16};
  const fw::Entity e = world.spawn(shadow).id();
  ViewUniformInputs in;
  in.view = world.get<ExtractedView>(e);
  // Called directly with nothing but the view set, so the other fields have to come from
  // fallbacks.
  const ViewUniform u = view_uniform(in);
  EXPECT_EQ(u.exposure, VIEW_DEFAULT_EXPOSURE);
  EXPECT_EQ(u.mip_bias, 0.0f) << "not MipBias's own default";
  EXPECT_EQ(u.clip_from_world, explicit_clip);
  // The explicit matrix has no say here: the unjittered product is still computed from the
  // projection and the transform.
  EXPECT_EQ(u.unjittered_clip_from_world, shadow.clip_from_view * shadow.world_from_view.to_matrix().inverse());
  for (const fw::Vec4& h : u.frustum) EXPECT_EQ(h, fw::Vec4{}) << "no frustum: zeros";
  // With jitter the explicit matrix gives way to the jittered product.
  const TemporalJitter jitter{{0.5f, 0.5f}};
  in.jitter = &jitter;
  EXPECT_NE(view_uniform(in).clip_from_world, explicit_clip);
}

TEST_F(ViewUniformsTest, a_shadow_view_resolves_visibility_ranges_from_its_camera_view_or_the_origin) {
  use_alignment(256);
  world.insert_resource(RenderShadowLodOrigin{{100.0f, 0.0f, 0.0f}});
  ExtractedView camera_view;
  camera_view.world_from_view = fw::GlobalTransform::from_xyz(1.0f, 2.0f, 3.0f);
  const fw::Entity camera = world.spawn(ExtractedCamera{}, camera_view).id();
  // Exists in the world but has no ExtractedView, so looking it up as a camera view fails.
  const fw::Entity not_a_view = world.spawn(fw::FrameCount{}).id();
  auto shadow = [&](std::optional<fw::Entity> aux) {
    ExtractedView v;
    v.world_from_view = fw::GlobalTransform::from_xyz(9.0f, 9.0f, 9.0f);
    // The camera is the first entity in each shadow view, yet only the second one decides: with
    // another entity or none there, the shared origin is used.
    v.retained_view_entity = RetainedViewEntity{camera, aux, 1};
    return world.spawn(v).id();
  };
  const fw::Entity of_camera = shadow(camera);
  const fw::Entity of_nothing = shadow(not_a_view);
  const fw::Entity without = shadow(std::nullopt);
  run();
  const auto bytes = held();
  auto lod = [&](fw::Entity e) {
    float v[3];
    // Byte 592 of the record holds the three floats of the position for visibility ranges.
    std::memcpy(v, bytes.data() + offset_of(e) + 592, 12);
    return fw::Vec3{v[0], v[1], v[2]};
  };
  EXPECT_EQ(lod(of_camera), (fw::Vec3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(lod(of_nothing), (fw::Vec3{100.0f, 0.0f, 0.0f}));
  EXPECT_EQ(lod(without), (fw::Vec3{100.0f, 0.0f, 0.0f}));
  EXPECT_EQ(lod(camera), (fw::Vec3{1.0f, 2.0f, 3.0f})) << "a camera view uses its own position";
  // Without the origin resource a shadow view takes its own position.
  (void)world.remove_resource<RenderShadowLodOrigin>();
  run();
  const auto again = held();
  float own[3];
  // The offset is looked up again, since the second run assigns offsets anew.
  std::memcpy(own, again.data() + offset_of(of_nothing) + 592, 12);
  EXPECT_EQ((fw::Vec3{own[0], own[1], own[2]}), (fw::Vec3{9.0f, 9.0f, 9.0f}));
}

// The white-point constants are rounded to six digits: even in exact
// arithmetic their product is the identity only to 1e-5.
TEST(ColorGradingUniform, default_grading_is_the_identity_balance_and_neutral_sections) {
  const ColorGradingUniform g = color_grading_uniform(ColorGrading{});
  const fw::Vec3 cols[3] = {g.balance.x_axis, g.balance.y_axis, g.balance.z_axis};
  for (int c = 0; c < 3; ++c) {
    const float v[3] = {cols[c].x, cols[c].y, cols[c].z};
    // The bound lies a little above 1e-5 to leave room for float rounding on top of the rounded
    // constants.
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(v[r], r == c ? 1.0f : 0.0f, 1.2e-5f) << c << "," << r;
  }
  EXPECT_EQ(g.saturation, (fw::Vec3{1, 1, 1}));
  EXPECT_EQ(g.gain, (fw::Vec3{1, 1, 1}));
  EXPECT_EQ(g.lift, (fw::Vec3{0, 0, 0}));
  EXPECT_EQ(g.midtone_range, (fw::Vec2{0.2f, 0.7f}));
  // A warmer white point changes the balance.
  ColorGrading warm;
  warm.global.temperature = 0.05f;
  // 1e-3 is far above the tolerance used for the identity, so rounding alone cannot satisfy this.
  EXPECT_GT(std::abs(color_grading_uniform(warm).balance.x_axis.x - 1.0f), 1e-3f);
}

TEST_F(ViewUniformsTest, a_world_without_the_resource_gets_it_and_writes_from_the_next_frame) {
  use_alignment(256);
  (void)world.remove_resource<ViewUniforms>();
  ViewCase c{fw::Mat4::IDENTITY, fw::GlobalTransform{}, ViewRect{0, 0, 4, 4}};
  const fw::Entity view = spawn(c, fw::Frustum{});
  // This run finds no resource and only inserts one. The view gets no offset component at all, so
  // code reading it must allow for null during that frame.
  run();
  ASSERT_TRUE(world.contains_resource<ViewUniforms>());
  EXPECT_EQ(world.get<ViewUniformOffset>(view), nullptr);
  run();
  ASSERT_NE(world.get<ViewUniformOffset>(view), nullptr);
  EXPECT_EQ(world.get<ViewUniformOffset>(view)->offset, 0u);
  const ViewUniforms& uniforms = world.resource<ViewUniforms>();
  ASSERT_NE(uniforms.buffer(), nullptr);
  EXPECT_EQ(uniforms.buffer()->id.value(), uniforms.uniforms.buffer()->id.value()) << "the buffer the records are in";
}

TEST_F(ViewUniformsTest, no_views_and_no_buffer_create_nothing) {
  use_alignment(256);
  run();
  EXPECT_FALSE(world.resource<ViewUniforms>().uniforms.buffer().has_value());
  EXPECT_EQ(world.resource<ViewUniforms>().buffer(), nullptr) << "the passes skip a frame without records";
  // The stride stays empty, not zero, until records are written.
  EXPECT_FALSE(world.resource<ViewUniforms>().stride.has_value());
  const std::uint32_t usages = world.resource<ViewUniforms>().uniforms.usages();
  // The usages are settled before a buffer exists. COPY_DST permits the queue writes, and the
  // other two let the records be bound as a uniform or as a storage buffer.
  EXPECT_EQ(usages, gpu_core::buffer_usage::COPY_DST | gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::STORAGE);
}

}  // namespace
}  // namespace kelvo::render
