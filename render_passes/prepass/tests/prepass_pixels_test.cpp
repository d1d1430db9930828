// The early prepass on the Vulkan back end: an opaque prepass item over the
// left half of the view writes depth, a normal and a motion vector; the
// background motion vectors fill the right half with the camera's motion
// between two frames as the C++ formula gives it (within half precision),
// leave the item's pixels and the normal target alone, and the depth copy
// equals the view's depth read back. A PNG of the motion vectors lands
// under the build tree.

#include "kelvo/render_passes/prepass/prepass_passes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "fw/ecs/schedule.hpp"
#include "fw/image_io/png_writer.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "prepass_world.hpp"

namespace kelvo::render_passes {
namespace {

using testing::PostProcessGpu;
using namespace gpu_core::texture_usage;

// With eight columns, the item covers columns 0 to 3 and the background columns 4 to 7.
constexpr std::uint32_t W = 8, H = 4;
// These must match the literals in the fragment shader below. Both are sums of powers of two that
// a half float holds exactly, so the test can compare them for equality.
constexpr float ITEM_MOTION_X = 0.25f, ITEM_MOTION_Y = -0.125f;

// Two triangles over the left half (x from -1 to 0), depth growing from
// 0.2 at the left edge to 0.5 at the middle.
constexpr const char* ITEM = R"(
struct Out {
    @location(0) normal: vec4<f32>,
    @location(1) motion_vector: vec4<f32>,
}
@vertex
fn vertex(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 6>(-1.0, 0.0, -1.0, -1.0, 0.0, 0.0);
    var ys = array<f32, 6>(-1.0, -1.0, 1.0, 1.0, -1.0, 1.0);
    let x = xs[i];
    return vec4<f32>(x, ys[i], 0.2 + 0.3 * (x + 1.0), 1.0);
}
@fragment
fn fragment() -> Out {
    return Out(vec4<f32>(0.5, 0.5, 0.5, 1.0), vec4<f32>(0.25, -0.125, 0.0, 1.0));
}
)";

// Draws the six vertices that the shader builds from the vertex index, so no vertex buffer is
// bound. The pipeline must be compiled by the time draw runs, because the lookup result is
// dereferenced unchecked.
struct ItemDraw : render::DrawFunction<Opaque3dPrepass> {
  render::CachedRenderPipelineId pipeline;
  void prepare(fw::World&) override {}
  render::DrawResult draw(fw::World& w, render::TrackedRenderPass& pass, fw::Entity, const Opaque3dPrepass&) override {
    pass.set_render_pipeline(*w.resource<render::PipelineCache>().get_render_pipeline(pipeline));
    pass.draw(0, 6, 0, 1);
    return {};
  }
};

// A pure rotation about the up axis. The camera never moves from the origin, so the motion between
// frames comes from turning alone.
fw::Mat4 view_matrix(float yaw) { return fw::Mat4::from_quat(fw::Quat::from_rotation_y(yaw)); }

// Carries the pixels read back from the GPU together with the matrices that produced them, so the
// test can work out the expected motion on the CPU from the same inputs.
struct Drawn {
  std::vector<std::byte> motion, normal, depth, copied;
  render::ViewUniform current;
  PreviousViewData previous;
  std::uint64_t background_draws = 0;
};

// One early prepass of the view, with or without the background draw.
Drawn draw_frame(bool background_draw) {
  fw::testing::init_task_pools();
  PostProcessGpu gpu;
  // Both sets of shaders are registered before any pipeline that refers to them is queued.
  gpu.add_shaders(prepass_shader_library());
  gpu.add_shader("prepass_test/item.wesl", ITEM);
  render::TextureCache textures;
  auto texture = [&](const char* label, gpu_core::TextureFormat format) {
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, format,
                                                               RENDER_ATTACHMENT | TEXTURE_BINDING | COPY_SRC | COPY_DST));
  };
  fw::World world;
  const render::RetainedViewEntity key{fw::Entity::from_raw(6, 0), std::nullopt, 0};
  insert_prepass_resources(world, gpu, key);

  // The camera turned by 0.1 radians about up since the last frame.
  const fw::Mat4 projection = fw::Mat4::perspective_infinite_reverse_rh(std::numbers::pi_v<float> / 2.0f,
                                                                        static_cast<float>(W) / H, 0.1f);
  const fw::Mat4 world_from_view = view_matrix(0.0f);
  // Only the previous frame is turned; the current camera has the identity rotation.
  const fw::Mat4 previous_world_from_view = view_matrix(0.1f);
  render::ViewUniform current;
  current.clip_from_view = projection;
  current.view_from_clip = projection.inverse();
  current.world_from_view = world_from_view;
  current.view_from_world = world_from_view.inverse();
  // Reads view_from_world, so it must come after the line that sets it. The unjittered matrix
  // below is a plain copy, which means this view has no jitter.
  current.clip_from_world = projection * current.view_from_world;
  current.unjittered_clip_from_world = current.clip_from_world;
  current.world_from_clip = current.clip_from_world.inverse();
  PreviousViewData previous;
  previous.view_from_world = previous_world_from_view.inverse();
  // The projection is the same as the current one, so a change of projection adds nothing to the
  // motion.
  previous.clip_from_view = projection;
  previous.view_from_clip = projection.inverse();
  previous.clip_from_world = projection * previous.view_from_world;
  previous.unjittered_clip_from_world = previous.clip_from_world;
  previous.world_from_clip = previous.clip_from_world.inverse();
  // The single push lands at the start of the buffer, which is why the view is given offset 0
  // below. The previous-view uniforms are handled the same way.
  auto view_uniforms = render::ViewUniforms::from_device(render::RenderDevice{gpu.device});
  (void)view_uniforms.uniforms.push(current);
  // Pushing only stages the value on the CPU. The upload has to come before the bind group below,
  // which takes the address of the buffer's object.
  view_uniforms.uniforms.write_buffer(render::RenderDevice{gpu.device}, render::RenderQueue{gpu.queue});
  auto previous_uniforms = PreviousViewUniforms::create();
  (void)previous_uniforms.uniforms.push(previous);
  previous_uniforms.uniforms.write_buffer(render::RenderDevice{gpu.device}, render::RenderQueue{gpu.queue});

  // The item's pipeline: the prepass's two first slots, depth written.
  render::RenderPipelineDescriptor item;
  item.label = "prepass item";
  item.vertex.stage.shader = gpu.shader("prepass_test/item.wesl");
  item.vertex.stage.entry_point = "vertex";
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = gpu.shader("prepass_test/item.wesl");
  fragment.stage.entry_point = "fragment";
  // Asks for the normal and motion vector slots without deferred output, matching locations 0 and
  // 1 of the item's fragment shader.
  const auto slots = prepass_color_targets(true, true, false);
  fragment.targets.assign(slots.begin(), slots.end());
  item.fragment = std::move(fragment);
  // Depth is reversed: the target is cleared to 0, the far plane, and nearer surfaces have larger
  // values. The item's depths of 0.2 to 0.5 therefore pass GreaterEqual, while a Less test would
  // reject all of them.
  item.depth_stencil = gpu_core::DepthStencilState{gpu_core::TextureFormat::Depth32Float, true, gpu_core::CompareFunction::GreaterEqual, {}};
  const render::CachedRenderPipelineId item_id = gpu.cache.queue_render_pipeline(item);
  const BackgroundMotionVectorsPipeline background{background_motion_vectors_bind_group_layout(), gpu.fullscreen(),
                                                   gpu.shader(BACKGROUND_MOTION_VECTORS_SHADER_PATH)};
  BackgroundMotionVectorsPipelines background_pipelines;
  const render::CachedRenderPipelineId background_id = background_pipelines.specialize(gpu.cache, background, {1, true});
  // Waits for both pipelines, so the single frame cannot run while one is still being compiled.
  gpu.cache.block_on_render_pipeline(item_id);
  gpu.cache.block_on_render_pipeline(background_id);

  // Taken from the cache while it still belongs to the fixture; it is moved into the world further
  // down.
  const render::BindGroupLayout layout = gpu.cache.get_bind_group_layout(background.layout);
  gpu_api::BindGroupDescriptor bind;
  bind.layout = &layout.object;
  // The current view goes to binding 0 and the previous one to binding 1. Each binding spans the
  // size of one uniform.
  bind.entries = {{0, {gpu_api::BufferBinding{&view_uniforms.buffer()->object, 0, render::VIEW_UNIFORM_SIZE}}},
                  {1, {gpu_api::BufferBinding{&previous_uniforms.uniforms.buffer()->object, 0, PREVIOUS_VIEW_DATA_SIZE}}}};

  render::ExtractedView extracted;
  extracted.retained_view_entity = key;
  ViewPrepassTextures prepass;
  prepass.depth = render::ViewDepthStencilTexture::create(texture("prepass depth", gpu_core::TextureFormat::Depth32Float), 0.0f, std::nullopt);
  const gpu_core::Color black{0, 0, 0, 1};
  prepass.normal = render::ColorAttachment(texture("normal", gpu_core::TextureFormat::Rgb10a2Unorm), std::nullopt, std::nullopt, black);
  prepass.motion_vectors =
      render::ColorAttachment(texture("motion", gpu_core::TextureFormat::Rg16Float), std::nullopt, std::nullopt, black);
  prepass.size = {W, H, 1};
  // These handles are copied out now because the attachments are moved into the world with the
  // prepass textures, and the pixels are read through the handles at the end.
  const render::Texture normal_texture = prepass.normal->texture().texture;
  const render::Texture motion_texture = prepass.motion_vectors->texture().texture;
  const render::Texture prepass_depth = prepass.depth->texture.texture;
  render::CachedTexture view_depth = texture("depth", gpu_core::TextureFormat::Depth32Float);
  const fw::Entity view =
      world
          .spawn(render::ExtractedCamera{}, std::move(extracted),
                 render::ViewDepthStencilTexture::create(view_depth, 0.0f, std::nullopt), std::move(prepass),
                 render::ViewUniformOffset{0}, BackgroundMotionVectorsPipelineId{background_id},
                 BackgroundMotionVectorsBindGroup{gpu.device.create_bind_group(bind)})
          .id();
  // This component is the only difference between the two kinds of frame. The pipeline and bind
  // group are present in both, so any difference in the pixels comes from the background draw.
  if (background_draw) world.insert(view, PreviousViewUniformOffset{0});
  auto draw = std::make_unique<ItemDraw>();
  draw->pipeline = item_id;
  const render::DrawFunctionIndex index = world.resource<render::DrawFunctions<Opaque3dPrepass>>().write()->add(fw::TypeId(1), std::move(draw));
  // The item's bin and entity carry no mesh; the draw function index is what leads the phase to
  // ItemDraw.
  render::OpaquePhaseBatchSetKey set;
  set.base.draw_function = index;
  world.resource_mut<render::ViewBinnedRenderPhases<Opaque3dPrepass>>().write().get(key)->add(
      set, render::PhaseBinKey{}, render::PhaseEntity{view, view}, 0, render::BinKind::NonMeshItem);
  // Done after the last direct use of the fixture's cache. From here on the pass and ItemDraw find
  // the pipelines through the world.
  world.insert_resource(std::move(gpu.cache));
  world.insert_resource(render::CurrentView{view});

  fw::Schedule s = build_core_3d_schedule();
  s.add_systems(fw::SystemConfigs(fw::system("early_prepass", &early_prepass)).in_set(Core3dPassSet::Prepass));
  s.run(world);
  // Running the schedule only records commands; they must be submitted and flushed before the
  // textures are read.
  auto buffers = render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
  gpu.flush();
  Drawn out;
  out.background_draws = world.resource<render::CorePassCounts>().counts->background_motion_vectors.load();
  out.motion = gpu.read(motion_texture);
  out.normal = gpu.read(normal_texture);
  out.depth = gpu.read(view_depth.texture);
  out.copied = gpu.read(prepass_depth);
  out.current = current;
  out.previous = previous;
  PostProcessGpu::expect_no_validation_errors();
  return out;
}

TEST(PrepassPixels, background_motion_vectors_follow_the_camera_and_the_depth_copy_matches_the_view_depth) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  // The frame without the background draw is the baseline for the normal target and for the draw
  // count.
  const Drawn without = draw_frame(false);
  const Drawn with = draw_frame(true);
  EXPECT_EQ(without.background_draws, 0u);
  EXPECT_EQ(with.background_draws, 1u);
  const std::vector<std::byte>& motion = with.motion;
  const render::ViewUniform& current = with.current;
  const PreviousViewData& previous = with.previous;
  // Four bytes per pixel, two half floats, give 8 * 4 * 4 = 128 bytes. The rows are therefore
  // packed without padding, which the indexing below relies on.
  ASSERT_EQ(motion.size(), W * H * 4);
  // The normal target is attached to the background draw but never written.
  EXPECT_EQ(with.normal, without.normal);
  std::vector<std::uint8_t> png;
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      const std::size_t i = static_cast<std::size_t>(y) * W + x;
      std::uint16_t h[2];
      std::memcpy(h, motion.data() + 4 * i, 4);
      const float mx = fw::f16_to_f32(h[0]), my = fw::f16_to_f32(h[1]);
      std::uint32_t n;
      std::memcpy(&n, with.normal.data() + 4 * i, 4);
      if (x < W / 2) {  // the item's pixels
        EXPECT_EQ(mx, ITEM_MOTION_X);
        EXPECT_EQ(my, ITEM_MOTION_Y);
        // Red sits in the low ten bits of the packed normal. The shader writes 0.5, which is 511.5
        // of 1023, so the tolerance of 1 accepts rounding to either 511 or 512.
        EXPECT_NEAR(static_cast<double>(n & 0x3FF), 0.5 * 1023, 1.0);
      } else {
        // Samples at pixel centres. For pixel 4,0 this gives u = 4.5 / 8 = 0.5625 and v = 0.5 / 4
        // = 0.125, which become clip x = 0.125 and y = 0.75 on the next line; y is flipped because
        // rows count downwards.
        const float u = (static_cast<float>(x) + 0.5f) / W, v = (static_cast<float>(y) + 0.5f) / H;
        // Clip depth 0 is the far plane at infinity in this projection. The result is a direction
        // with w = 0, so a camera's position would have no effect on it, only its rotation.
        const fw::Vec4 far = current.world_from_clip * fw::Vec4{u * 2.0f - 1.0f, 1.0f - v * 2.0f, 0.0f, 1.0f};
        const fw::Vec4 c = current.unjittered_clip_from_world * far;
        const fw::Vec4 q = previous.unjittered_clip_from_world * far;
        // Clip space spans 2 units where texture space spans 1, hence the half. The minus sign on
        // y turns clip space's upward axis into texture space's downward one.
        const float want_x = (c.x - q.x) * 0.5f, want_y = (c.y - q.y) * -0.5f;
        // The relative part leaves room for half precision, whose rounding error is about 0.0005
        // of the value. The absolute part covers results near zero, where a relative bound would
        // be too tight.
        EXPECT_NEAR(mx, want_x, std::abs(want_x) * 1e-3f + 1e-4f);
        EXPECT_NEAR(my, want_y, std::abs(want_y) * 1e-3f + 1e-4f);
        // The motion target is cleared to zero, so an expected value of zero would let an undrawn
        // background pass.
        EXPECT_NE(want_x, 0.0f);
        EXPECT_EQ(n, 3u << 30);  // the normal target's clear: black, alpha 1
      }
      // Maps motion from the range -0.25 to 0.25 onto 0 to 1 for viewing, with zero as mid grey.
      // The item's 0.25 becomes 1.0 and byte 255, and its -0.125 becomes 0.25 and byte 64.
      for (float c : {mx * 2.0f + 0.5f, my * 2.0f + 0.5f, 0.0f, 1.0f})
        png.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)));
    }
  }
  (void)fw::write_png(fw::Image::create({W, H, 1}, fw::TextureDimension::D2, png, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      std::filesystem::path(KELVO_TEST_PNG_DIR) / "prepass_motion_vectors.png");

  const std::vector<std::byte>& depth = with.depth;
  const std::vector<std::byte>& copied = with.copied;
  ASSERT_EQ(depth.size(), W * H * 4);
  EXPECT_EQ(depth, copied);
  // The starting values would fail the checks below, so neither can pass unless real depth was
  // copied in.
  float left = 0.0f, right = 1.0f;
  // Reads pixel 2,0, inside the item. Its centre is at clip x = -0.375, so the shader's depth
  // there is 0.2 + 0.3 * 0.625 = 0.3875. The next line reads pixel 7,0 at the right edge.
  std::memcpy(&left, depth.data() + 4 * (W / 4), 4);
  std::memcpy(&right, depth.data() + 4 * (W - 1), 4);
  EXPECT_GT(left, 0.2f);  // written by the item
  EXPECT_EQ(right, 0.0f);  // the cleared far plane
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::render_passes
