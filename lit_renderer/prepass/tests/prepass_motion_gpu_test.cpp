// Motion vectors through the real prepass pipeline, on the Vulkan device:
//
// - A quad that moved and turned since last frame, seen by a view that
//   moved too, drawn with depth, normals and motion vectors at once. The
//   mesh group is the model-only group the mesh bind-group set builds; the
//   quad's MeshUniform carries both transforms. Depth equals the plane's, the
//   normal target holds the tilted quad's encoded world normal, and the
//   motion vector equals (current - previous NDC) * (0.5, -0.5) of the point
//   under each pixel centre, found in C++ from the two transforms and views.
// - Swaying grass bound to the committed history: two grass sources run
//   through two history frames (the blades rewritten in place between
//   them), then drawn from the mesh allocator's slabs with the history's
//   binding at 8. The motion vectors equal, per covered pixel, the
//   difference of the current and previous clip positions of the blade
//   vertices interpolated in C++ (perspective-correct), within 1e-5.
//
// Only pixels whose centre and four corners fall on the same triangle are
// compared; the rest may go either way at an edge. PNGs of the targets land
// under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "fw/image_io/png_writer.hpp"
#include "fw/image_io/texel_packing.hpp"
#include "prepass_bind_groups.hpp"
#include "kelvo/lit_renderer/grass_history/prepare.hpp"
#include "kelvo/lit_renderer/grass_history/snapshot_format.hpp"
#include "kelvo/lit_renderer/mesh/mesh_bind_groups.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/prepass/prepass_pipeline.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::PipelineTestGpu;
using K = MeshPipelineKey;
namespace gh = grass_history;

// Sizes in bytes, used both to fill the buffers and as the bound range. As floats they are 196 and
// 96 words.
constexpr std::uint32_t VIEW_SIZE = 784, PREVIOUS_VIEW_SIZE = 384;
// The projection and the topology are multi-bit fields of the key, not single flags, so the values
// are widened to 64 bits before being shifted into place.
constexpr std::uint64_t PERSPECTIVE = std::uint64_t{K::VIEW_PROJECTION_PERSPECTIVE} << K::VIEW_PROJECTION_SHIFT;
constexpr std::uint64_t TRIANGLE_LIST = std::uint64_t{3} << K::TOPOLOGY_SHIFT;

// Takes pixel units measured from the top left, so x + 0.5 is a pixel centre and whole numbers are
// corners. Y is flipped because rows run down while NDC runs up: in a 64 x 48 target (32, 24) maps
// to (0, 0) and (0, 0) to (-1, 1).
std::array<float, 2> pixel_ndc(float x, float y, std::uint32_t width, std::uint32_t height) {
  return {x / static_cast<float>(width) * 2.0f - 1.0f, 1.0f - y / static_cast<float>(height) * 2.0f};
}

// Writes 16 floats column by column, as the shader's matrices are laid out. The position counts
// floats, not bytes: 16 means byte 64. The vector must reach at least 16 floats past it.
void put_matrix(std::vector<float>& words, std::size_t at, const fw::Mat4& m) {
  const fw::Vec4 cols[4] = {m.x_axis, m.y_axis, m.z_axis, m.w_axis};
  for (int c = 0; c < 4; ++c) {
    words[at + 4 * c] = cols[c].x;
    words[at + 4 * c + 1] = cols[c].y;
    words[at + 4 * c + 2] = cols[c].z;
    words[at + 4 * c + 3] = cols[c].w;
  }
}

// The shared frame of both tests: a prepass pipeline over the library, the
// view, globals and previous-view buffers and the empty groups.
struct MotionGpu {
  PipelineTestGpu gpu{"prepass motion"};
  GrassSwitches grass;
  PrepassViewLayouts views;
  MeshLayouts mesh_layouts = MeshLayouts::build(true, false);
  std::optional<PrepassPipelineSpecializer> specializer;

  explicit MotionGpu(GrassSwitches g) : grass(g) {
    gpu.add_shaders(render::render_core_shader_library());
    gpu.add_shaders(render::globals_shader_library());
    gpu.add_shaders(render::mesh_shader_library());
    gpu.add_shaders(pbr_shader_library());
    views = prepass_view_layouts(gpu_core::BindingKind::ReadOnlyStorageBuffer, grass);
    auto material = std::make_shared<MaterialRenderProperties>();
    // The material has no bindings, so group 3 is an empty group in both tests and the mesh and
    // view groups alone feed the shader.
    material->material_layout = render::BindGroupLayoutDescriptor{"material", {}};
    specializer.emplace(PrepassPipeline::build(gpu_core::Features{}, gpu_core::Limits{}, views, mesh_layouts,
                                               gpu.shader(PREPASS_SHADER_PATH)),
                        material);
  }

  // Fills the two clip matrices and leaves the rest of the view zero. Giving both the same matrix
  // means there is no jitter that could leak into the motion.
  render::Buffer view_buffer(const fw::Mat4& clip_from_world) {
    std::vector<float> view(VIEW_SIZE / 4, 0.0f);
    put_matrix(view, 0, clip_from_world);
    put_matrix(view, 16, clip_from_world);  // unjittered
    return gpu.device.create_buffer_with_data("view", std::as_bytes(std::span(view)), gpu_core::buffer_usage::UNIFORM);
  }
  // The previous view has its clip matrices one matrix later than the current view: they start at
  // float 16 and float 32, and the first 16 floats stay zero.
  render::Buffer previous_buffer(const fw::Mat4& clip_from_world) {
    std::vector<float> previous(PREVIOUS_VIEW_SIZE / 4, 0.0f);
    put_matrix(previous, 16, clip_from_world);
    put_matrix(previous, 32, clip_from_world);  // unjittered
    return gpu.device.create_buffer_with_data("previous view", std::as_bytes(std::span(previous)),
                                              gpu_core::buffer_usage::UNIFORM);
  }
  // COPY_SRC is what lets the tests read the pixels back after the pass.
  render::Texture target(const char* label, gpu_core::TextureFormat format, std::uint32_t w, std::uint32_t h) {
    return gpu.device.create_texture(gpu_api::TextureDescriptor{
        .label = label,
        .size = {w, h, 1},
        .format = format,
        .usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC});
  }
  // The model-only mesh group over `records` (storage form) and a zeroed
  // metadata slab, as the mesh bind-group set builds it.
  render::BindGroup mesh_group(const render::Buffer& records, std::uint64_t count, const render::Buffer& metadata) {
    MeshBindGroupSet set = MeshBindGroupSet::for_mode(true);
    MeshBindGroupSources sources;
    sources.mesh = storage_mesh_uniform_binding(records, count);
    sources.slabs = {MeshSlabBuffer{0, 0, &metadata}};
    (void)fill_mesh_bind_group_set(set, sources, mesh_layouts, gpu.device, gpu.cache);
    const render::BindGroup* group = set.lookup(0, std::nullopt, false, MorphBindGroupKey{}, true);
    EXPECT_NE(group, nullptr);
    return *group;
  }
  // Takes the encoder over and finishes it, so passes recorded into it must have ended. The poll
  // comes before the caller reads any texture.
  void submit(gpu_api::CommandEncoder encoder) {
    (void)gpu.queue.queue.submit(std::move(encoder).finish());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
};

// Reads one Rg16Float pixel from tightly packed rows; callers first assert that the size is width
// x height x 4. In a 64-wide image pixel (3, 2) starts at byte (2 * 64 + 3) * 4 = 524.
std::pair<float, float> motion_at(const std::vector<std::byte>& bytes, std::uint32_t width, std::uint32_t x,
                                  std::uint32_t y) {
  std::uint16_t h[2];
  std::memcpy(h, bytes.data() + (std::size_t{y} * width + x) * 4, 4);
  return {fw::f16_to_f32(h[0]), fw::f16_to_f32(h[1])};
}

// The images are for looking at only: the result of the write is dropped, so a PNG that could not
// be written does not fail the test.
void write_png(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h, const char* name) {
  const auto dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  std::filesystem::create_directories(dir);
  (void)fw::write_png(fw::Image::create({w, h, 1}, fw::TextureDimension::D2, px, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      dir / name);
}

// Motion x in red, y in green, both about 0.5 at rest.
std::vector<std::uint8_t> motion_png(const std::vector<std::byte>& bytes, std::uint32_t w, std::uint32_t h, float gain) {
  std::vector<std::uint8_t> png(std::size_t{w} * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto [mx, my] = motion_at(bytes, w, x, y);
      const std::size_t i = (std::size_t{y} * w + x) * 4;
      png[i] = static_cast<std::uint8_t>(std::clamp(127.5f + mx * gain, 0.0f, 255.0f));
      png[i + 1] = static_cast<std::uint8_t>(std::clamp(127.5f + my * gain, 0.0f, 255.0f));
      png[i + 3] = 255;
    }
  return png;
}

// ---- The moving quad ----------------------------------------------------

constexpr std::uint32_t QW = 64, QH = 48;
// Affine views (w = 1), so interpolation is exact in screen space: x and y
// pass through, reverse depth 0.05 z + 0.5; last frame's view sat shifted.
const fw::Mat4 QUAD_VIEW{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.05f, 0}, {0, 0, 0.5f, 1}};
// The last column moves the previous view by (0.03, -0.02) in NDC. A point standing still would
// therefore show a motion of (-0.015, -0.01), so a shader that ignored the previous view would be
// caught.
const fw::Mat4 QUAD_PREVIOUS_VIEW{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.05f, 0}, {0.03f, -0.02f, 0.5f, 1}};

// The unit quad (corners +-1 in x and y, normal +z), scaled, tilted about x
// and turned about z, at its pose of this and last frame.
fw::Affine3A quad_pose(float turn, fw::Vec3 at) {
  return fw::Affine3A::from_scale_rotation_translation(
      {0.55f, 0.45f, 1.0f}, fw::Quat::from_rotation_z(turn).mul_quat(fw::Quat::from_rotation_x(0.35f)), at);
}
const fw::Affine3A QUAD_NOW = quad_pose(0.2f, {0.08f, -0.05f, -3.0f});
// Turn and position both differ from the current pose. The change in z has no effect on the
// motion, because these views do not divide by distance.
const fw::Affine3A QUAD_BEFORE = quad_pose(0.14f, {0.05f, -0.02f, -3.3f});

// The quad's local (u, v) under NDC (x, y) now; inside when both lie in
// (-1, 1).
std::array<float, 2> quad_local(float x, float y) {
  const fw::Mat4 m = QUAD_NOW.to_mat4();
  // x = m00 u + m10 v + tx, y = m01 u + m11 v + ty (columns).
  const float a = m.x_axis.x, b = m.y_axis.x, c = m.x_axis.y, d = m.y_axis.y;
  const float rx = x - m.w_axis.x, ry = y - m.w_axis.y, det = a * d - b * c;
  return {(d * rx - b * ry) / det, (a * ry - c * rx) / det};
}
bool inside(const std::array<float, 2>& uv) { return std::abs(uv[0]) < 1.0f && std::abs(uv[1]) < 1.0f; }

TEST(PrepassMotionGpu, a_moving_quad_carries_its_depth_its_world_normal_and_the_motion_of_its_two_poses_and_views) {
  MotionGpu m(GrassSwitches{});
  auto d = m.specializer->describe(K{K::DEPTH_PREPASS | K::NORMAL_PREPASS | K::MOTION_VECTOR_PREPASS | PERSPECTIVE |
                                     TRIANGLE_LIST},
                                   mesh_vertex_layout_of(std::vector<fw::MeshVertexAttribute>{
                                       fw::mesh_attributes::POSITION, fw::mesh_attributes::NORMAL}),
                                   m.grass);
  ASSERT_TRUE(d.has_value());
  // m.mesh_group below fetches the model-only group, so the pipeline must expect that layout in
  // slot 2; a mismatch stops here rather than as a binding error.
  ASSERT_EQ(d->layout[2], m.mesh_layouts.model_only) << "the model-only mesh layout";
  const render::RenderPipeline* pipeline = m.gpu.ready_render_pipeline(*d);
  ASSERT_NE(pipeline, nullptr);
  // Stride and offsets are taken from the pipeline's description, so the vertex bytes follow
  // whatever packing the specialiser chose.
  const gpu_core::VertexBufferLayout layout = d->vertex.buffers[0];

  // Two unindexed triangles sharing the diagonal from (-1, -1) to (1, 1), both counter-clockwise
  // seen from +z.
  const fw::Vec3 corners[6] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  std::vector<std::byte> vertices(6 * layout.array_stride);
  for (std::size_t i = 0; i < 6; ++i)
    for (const auto& a : layout.attributes) {
      // The layout holds position and normal, both three floats. Location 0 is the position, so
      // the other one gets the normal; a further attribute would need its own case here.
      const fw::Vec3 v = a.shader_location == 0 ? corners[i] : fw::Vec3{0, 0, 1};
      const float xyz[3] = {v.x, v.y, v.z};
      std::memcpy(vertices.data() + i * layout.array_stride + a.offset, xyz, sizeof xyz);
    }
  std::vector<std::byte> record(render::MESH_UNIFORM_SIZE);
  // The pose pair goes in as current, then previous; swapping them would reverse the sign of the
  // quad's own motion.
  new_mesh_uniform({QUAD_NOW, QUAD_BEFORE, 0}, 0, 0, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt)
      .write_gpu(gpu_core::layout::RecordWriter::zeroed(std::span(record)));

  using namespace gpu_core::buffer_usage;
  const render::Buffer vertex_buffer = m.gpu.device.create_buffer_with_data("quad", vertices, VERTEX);
  const render::Buffer record_buffer = m.gpu.device.create_buffer_with_data("records", record, STORAGE);
  const render::Buffer metadata = m.gpu.device.create_buffer_with_data("metadata", std::vector<std::byte>(64), STORAGE);
  const render::Buffer view = m.view_buffer(QUAD_VIEW);
  const render::Buffer previous = m.previous_buffer(QUAD_PREVIOUS_VIEW);
  const render::Buffer globals = m.gpu.device.create_buffer_with_data("globals", std::vector<std::byte>(16), UNIFORM);
  const render::Buffer ranges = m.gpu.device.create_buffer_with_data("ranges", std::vector<std::byte>(16), STORAGE);
  using testing::Bound;
  // The view and the previous view are bound with an explicit size because they take dynamic
  // offsets. Any further binding the layout asks for gets the zeroed ranges buffer.
  const render::BindGroup view_group = testing::bind_buffers(m.gpu, d->layout[0], [&](std::uint32_t b) -> Bound {
    if (b == 0) return {&view, VIEW_SIZE};
    if (b == 1) return {&globals, std::nullopt};
    if (b == 2) return {&previous, PREVIOUS_VIEW_SIZE};
    return {&ranges, std::nullopt};
  });
  // The layout has groups 1 and 3 even though nothing is bound in them, so empty groups are made
  // and set for the draw.
  const render::BindGroup empty = testing::bind_buffers(m.gpu, d->layout[1], [](std::uint32_t) -> Bound { return {}; });
  const render::BindGroup material = testing::bind_buffers(m.gpu, d->layout[3], [](std::uint32_t) -> Bound { return {}; });
  const render::BindGroup mesh_group = m.mesh_group(record_buffer, 1, metadata);

  const render::Texture depth = m.target("prepass depth", gpu_core::TextureFormat::Depth32Float, QW, QH);
  const render::Texture normal = m.target("prepass normals", gpu_core::TextureFormat::Rgb10a2Unorm, QW, QH);
  const render::Texture motion = m.target("prepass motion vectors", gpu_core::TextureFormat::Rg16Float, QW, QH);
  const render::TextureView depth_view = render::create_view(depth), normal_view = render::create_view(normal),
                            motion_view = render::create_view(motion);
  auto encoder = m.gpu.device.device.create_command_encoder("prepass motion quad");
  {
    // Normals go to colour slot 0 and motion to slot 1. The positions are fixed by the pipeline:
    // the grass pass leaves slot 0 empty instead of moving motion down.
    gpu_api::RenderPassColorAttachment n{&normal_view.object}, mv{&motion_view.object};
    n.load = mv.load = gpu_core::LoadOpKind::Clear;
    n.clear_value = mv.clear_value = {0, 0, 0, 0};
    gpu_api::RenderPassDescriptor rp{"prepass motion quad", {n, mv, std::nullopt, std::nullopt}};
    gpu_api::RenderPassDepthStencilAttachment ds{&depth_view.object};
    // Depth is reversed, so 0 is the farthest value. Clearing to it lets the quad, at about 0.35,
    // pass, and makes 0 the mark of an untouched pixel.
    ds.depth_ops = gpu_api::Operations<float>{gpu_api::LoadOpKind::Clear, 0.0f, gpu_core::StoreOp::Store};
    rp.depth_stencil_attachment = ds;
    // The pass borrows the encoder and ends with the enclosing braces, which must close before
    // submit finishes the encoder.
    render::TrackedRenderPass pass(m.gpu.device, encoder.begin_render_pass(rp));
    pass.set_render_pipeline(*pipeline);
    const std::vector<std::uint32_t> offsets(2, 0u);  // the view and the previous view
    pass.set_bind_group(0, view_group, offsets);
    pass.set_bind_group(1, empty);
    pass.set_bind_group(2, mesh_group);
    pass.set_bind_group(3, material);
    pass.set_vertex_buffer(0, render::RenderBufferSlice::whole(vertex_buffer));
    pass.draw(0, 6, 0, 1);
  }
  m.submit(std::move(encoder));
  PipelineTestGpu::expect_no_validation_errors();
  // Validation errors are checked before this point on any back end; what follows needs real
  // pixels.
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";

  const std::vector<std::byte> depth_bytes = m.gpu.core().debug_read_texture(depth.object.id());
  const std::vector<std::byte> normal_bytes = m.gpu.core().debug_read_texture(normal.object.id());
  const std::vector<std::byte> motion_bytes = m.gpu.core().debug_read_texture(motion.object.id());
  ASSERT_EQ(depth_bytes.size(), std::size_t{QW} * QH * 4);
  ASSERT_EQ(normal_bytes.size(), std::size_t{QW} * QH * 4);
  ASSERT_EQ(motion_bytes.size(), std::size_t{QW} * QH * 4);

  // With uneven scale a normal usually needs the inverse transpose. Here it lies along a scale
  // axis, so the plain matrix gives the same direction once normalised.
  const auto world_normal = QUAD_NOW.matrix3.mul_vec3(fw::Vec3A{0, 0, 1}).normalize();
  const fw::Mat4 now = QUAD_NOW.to_mat4(), before = QUAD_BEFORE.to_mat4();
  std::size_t covered = 0, wrong = 0;
  float largest_motion = 0.0f;
  for (std::uint32_t y = 0; y < QH; ++y)
    for (std::uint32_t x = 0; x < QW; ++x) {
      const std::size_t i = std::size_t{y} * QW + x;
      const auto p = pixel_ndc(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, QW, QH);
      const auto uv = quad_local(p[0], p[1]);
      // A pixel counts as an edge when one of its corners disagrees with its centre about being
      // inside the quad. The diagonal between the two triangles needs no such care, as both lie in
      // one plane and interpolate the same values.
      bool edge = false;
      for (float cx : {0.0f, 1.0f})
        for (float cy : {0.0f, 1.0f}) {
          const auto c = pixel_ndc(static_cast<float>(x) + cx, static_cast<float>(y) + cy, QW, QH);
          edge = edge || inside(quad_local(c[0], c[1])) != inside(uv);
        }
      float have_depth = 0.0f;
      std::memcpy(&have_depth, depth_bytes.data() + i * 4, 4);
      std::uint32_t packed = 0;
      std::memcpy(&packed, normal_bytes.data() + i * 4, 4);
      const auto [mx, my] = motion_at(motion_bytes, QW, x, y);
      if (edge) continue;
      if (!inside(uv)) {
        // Pixels outside must still hold the cleared zeros in every target. Messages stop after
        // five, while the count goes on for the final check.
        if (have_depth != 0.0f || packed != 0 || mx != 0.0f || my != 0.0f)
          if (wrong++ < 5) ADD_FAILURE() << "background pixel (" << x << ", " << y << ") was drawn";
        continue;
      }
      ++covered;
      // The same local point is carried through both poses, which gives where the surface now
      // under this pixel was last frame, not what was at this pixel then.
      const fw::Vec4 world = now * fw::Vec4{uv[0], uv[1], 0.0f, 1.0f};
      const fw::Vec4 was = before * fw::Vec4{uv[0], uv[1], 0.0f, 1.0f};
      const fw::Vec4 clip = QUAD_VIEW * world, previous_clip = QUAD_PREVIOUS_VIEW * was;
      // NDC spans 2 where the texture spans 1, hence the half, and y points the other way. At the
      // quad's centre the current NDC is (0.08, -0.05) and the previous one (0.05 + 0.03, -0.02 -
      // 0.02) = (0.08, -0.04), so the motion is (0, 0.005).
      const float want_x = (clip.x / clip.w - previous_clip.x / previous_clip.w) * 0.5f;
      const float want_y = (clip.y / clip.w - previous_clip.y / previous_clip.w) * -0.5f;
      largest_motion = std::max({largest_motion, std::abs(want_x), std::abs(want_y)});
      // Rgb10a2 keeps red in the lowest ten bits, then green, then blue; the two alpha bits are
      // not compared.
      const float n[3] = {static_cast<float>(packed & 1023u) / 1023.0f, static_cast<float>((packed >> 10) & 1023u) / 1023.0f,
                          static_cast<float>((packed >> 20) & 1023u) / 1023.0f};
      const float want_n[3] = {world_normal.x * 0.5f + 0.5f, world_normal.y * 0.5f + 0.5f, world_normal.z * 0.5f + 0.5f};
      bool ok = std::abs(have_depth - clip.z / clip.w) <= 1e-5f;
      // One step of a 10-bit channel: half a step goes to rounding and the rest to the shader's
      // arithmetic.
      for (int c = 0; c < 3; ++c) ok = ok && std::abs(n[c] - want_n[c]) <= 1.0f / 1023;
      // Looser than the grass bound because this motion is larger: half floats between 2^-6 and
      // 2^-5 are already about 1.5e-5 apart.
      ok = ok && std::abs(mx - want_x) <= 1e-4f && std::abs(my - want_y) <= 1e-4f;
      if (!ok && wrong++ < 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): depth " << have_depth << " not " << clip.z / clip.w
                      << ", normal (" << n[0] << ", " << n[1] << ", " << n[2] << ") not (" << want_n[0] << ", "
                      << want_n[1] << ", " << want_n[2] << "), motion (" << mx << ", " << my << ") not (" << want_x
                      << ", " << want_y << ")";
    }
  // The images are written before the final expectations, so they are there to look at when pixels
  // are wrong.
  std::vector<std::uint8_t> normal_png(std::size_t{QW} * QH * 4);
  for (std::size_t i = 0; i < std::size_t{QW} * QH; ++i) {
    std::uint32_t packed = 0;
    std::memcpy(&packed, normal_bytes.data() + i * 4, 4);
    for (int c = 0; c < 3; ++c)
      normal_png[i * 4 + c] = static_cast<std::uint8_t>(std::lround(static_cast<float>((packed >> (10 * c)) & 1023u) / 1023.0f * 255.0f));
    normal_png[i * 4 + 3] = 255;
  }
  write_png(normal_png, QW, QH, "prepass_motion_quad_normals.png");
  write_png(motion_png(motion_bytes, QW, QH, 1000.0f), QW, QH, "prepass_motion_quad_motion.png");
  EXPECT_EQ(wrong, 0u);
  // Guards against passing with nothing compared. The quad covers about 0.93 of the 4 square units
  // of NDC, some 714 of the 3072 pixels, before edges are left out.
  EXPECT_GT(covered, 500u);
  EXPECT_GT(largest_motion, 0.02f) << "the quad moves visibly";
}

// ---- Swaying grass over the committed history ----------------------------

constexpr std::uint32_t GW = 128, GH = 128;
constexpr std::uint32_t BLADES = 3;
constexpr std::uint32_t VERTICES = gh::VERTICES_PER_BLADE;

// Blade b of source `n`: 10 vertices from root to tip, 0.04 wide, its tip
// swayed along x by `sway` x height^2 (the game's fixture sways the same
// way; vertex data rewritten in place, transforms fixed).
std::vector<fw::Vec3> blade_positions(std::uint32_t n, float sway) {
  std::vector<fw::Vec3> p;
  for (std::uint32_t b = 0; b < BLADES; ++b)
    for (std::uint32_t v = 0; v < VERTICES; ++v) {
      const float h = static_cast<float>(v / 2) / 4.0f;
      const float side = v % 2 == 0 ? -0.02f : 0.02f;
      // The phase gives each blade its own sway, so reading a neighbour's history would give a
      // wrong motion. Sources are numbered from 1, which keeps the first blade's sine away from 0.
      const float s = sway * std::sin(0.9f * static_cast<float>(b) + 0.4f * static_cast<float>(n));
      p.push_back({0.1f * static_cast<float>(b) + side + s * h * h, 0.5f * h, 0.0f});
    }
  return p;
}
// Vertex count and order do not depend on the sway, so the bytes of one sway can overwrite those
// of another in the same slab slice.
fw::Mesh grass_mesh(std::uint32_t n, float sway) {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList);
  const std::size_t count = std::size_t{BLADES} * VERTICES;
  std::vector<fw::Vec2> uv;
  std::vector<std::uint32_t> idx;
  for (std::uint32_t b = 0; b < BLADES; ++b) {
    for (std::uint32_t v = 0; v < VERTICES; ++v) uv.push_back({v % 2 == 0 ? 0.0f : 1.0f, static_cast<float>(v / 2) / 4.0f});
    // Each quad joins a row of vertices to the one above. For blade 1 and q = 2 the first index is
    // 14, giving the triangles 14, 15, 16 and 15, 17, 16. Indices start at 0 for each mesh; the
    // draw adds the slab offset.
    for (std::uint32_t q = 0; q < 4; ++q) {
      const std::uint32_t a = b * VERTICES + 2 * q;
      for (std::uint32_t i : {a, a + 1, a + 2, a + 1, a + 3, a + 2}) idx.push_back(i);
    }
  }
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(blade_positions(n, sway)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL,
                        fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(count, fw::Vec3{0, 0, 1})));
  mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::move(uv)));
  mesh.insert_attribute(fw::mesh_attributes::COLOR,
                        fw::VertexAttributeValues::float32x4(std::vector<fw::Vec4>(count, fw::Vec4{0.2f, 0.8f, 0.2f, 1})));
  mesh.insert_indices(fw::Indices::u32(std::move(idx)));
  return mesh;
}

// The slot ties a source together: it goes into the extracted history and into the mesh record,
// and must be the same in both for the shader to find the right blades. It also picks the sway
// phase.
struct GrassSource {
  std::uint32_t slot;
  render::MeshId id;
  fw::Mat4 world_from_local;
};

TEST(PrepassMotionGpu, swaying_grass_bound_to_the_committed_history_moves_by_the_clip_positions_of_its_blades) {
  MotionGpu m(GrassSwitches{true, true, false});
  const GrassSource sources[2] = {
      {1, render::MeshId(fw::AssetIndex{1, 0}), fw::Mat4::IDENTITY},
      {2, render::MeshId(fw::AssetIndex{2, 0}), fw::Mat4::from_translation({0.05f, -0.1f, -0.3f})},
  };
  // Small enough that every motion stays below 2^-7, where the Rg16Float
  // target rounds by at most 3.8e-6 and 1e-5 is a real bound on the rest.
  constexpr float SWAY_BEFORE = 0.02f, SWAY_NOW = 0.026f;

  // Two history frames on this device: the first binds nothing, the second
  // the first one's copy with both slots valid.
  render::MeshAllocator allocator{true, gpu_core::buffer_usage::STORAGE};
  render::MeshAllocatorSettings settings;
  render::MeshLayouts layouts;
  std::unordered_map<render::MeshId, render::RenderMesh> meshes;
  std::vector<std::pair<render::MeshId, fw::Mesh>> pending;
  gh::HistoryState state;
  gh::ExtractedHistory extracted;
  for (const GrassSource& s : sources) {
    fw::Mesh mesh = grass_mesh(s.slot, SWAY_BEFORE);
    // The render mesh and the index copy are both taken before the mesh is moved into the pending
    // list below; after that it can no longer be read.
    meshes.emplace(s.id, render::RenderMesh::prepare(mesh, *layouts.interned));
    extracted.sources.push_back(gh::ExtractedGrassSource{
        fw::Entity::from_raw(s.slot, 0), std::make_shared<const std::vector<std::uint32_t>>(*mesh.indices()->as_u32()), 0,
        s.slot, s.id, s.world_from_local});
    pending.emplace_back(s.id, std::move(mesh));
  }
  allocator.allocate_meshes(pending, settings, m.gpu.device, m.gpu.queue, layouts);
  render::ExtractedView extracted_view;
  extracted_view.clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 1.0f, 0.1f);
  // The camera looks along -z without turning, 0.7 from the first source and 1.0 from the second,
  // so the two show different amounts of motion for similar sway.
  extracted_view.world_from_view = fw::GlobalTransform::from_xyz(0.12f, 0.22f, 0.7f);
  extracted_view.viewport = render::ViewRect{0, 0, GW, GH};
  const fw::Mat4 clip_from_world =
      gh::view_clip_from_world(extracted_view.world_from_view.to_matrix(), extracted_view.clip_from_view);
  render_passes::PreviousViewData previous_view{};
  gh::FrameSwitches switches;
  switches.write_receipts = false;
  // Captures by reference and looks the slices up at the time of the call. An id that is not in
  // the map throws.
  auto lookup = [&](render::MeshId id) {
    gh::GrassMeshLookup l;
    l.mesh = &meshes.at(id);
    l.vertex = allocator.mesh_vertex_slice(id);
    l.index = allocator.mesh_index_slice(id);
    return l;
  };
  // Frame 7 records the blades at the old sway. They are rewritten before frame 8 is prepared, so
  // frame 8 has the old positions as history and the new ones in the slab; rewriting earlier would
  // leave no difference to measure.
  for (std::uint32_t frame : {7u, 8u}) {
    if (frame == 8u)
      for (const GrassSource& s : sources) {
        // The sway rewrites the blades in place, as the game's fixture does.
        const std::vector<std::byte> bytes = grass_mesh(s.slot, SWAY_NOW).get_vertex_buffer_data();
        const render::SlabSlice slice = *allocator.mesh_vertex_slice(s.id);
        // The slice counts in vertices, so its start is multiplied by the stride to get bytes: a
        // slice starting at vertex 30 begins at byte 30 * array_stride.
        m.gpu.queue.queue.write_buffer(slice.buffer->object, std::uint64_t{slice.start} * meshes.at(s.id).layout->array_stride,
                                       bytes);
      }
    extracted.frame = frame;
    gh::HistoryViewInput input;
    input.view = fw::Entity::from_raw(900, 0);
    input.main_entity = fw::Entity::from_raw(901, 0);
    input.extracted = &extracted_view;
    // Frame 7 has no frame before it and says so with null; the previous view is filled in after
    // each preparation, ready for the next.
    input.previous = frame == 8u ? &previous_view : nullptr;
    const gh::HistoryViewInput views[] = {input};
    gh::prepare_grass_history_frame(state, gh::PrepareInputs{m.gpu.device, m.gpu.queue, extracted, lookup, views, nullptr,
                                                            switches});
    // The view is the same in both frames, so the camera adds nothing to the motion.
    previous_view.clip_from_world = clip_from_world;
    previous_view.unjittered_clip_from_world = clip_from_world;
  }
  // Both sources must have valid history before pixels are compared; otherwise a mismatch below
  // could not be blamed on the prepass shader.
  ASSERT_TRUE(state.receipts.back().bound);
  ASSERT_EQ(state.receipts.back().valid_mask, 0b11u);
  ASSERT_TRUE(state.binding.has_value());

  // The prepass over the allocator's slabs, the binding at 8.
  const fw::MeshVertexBufferLayoutRef& mesh_layout = meshes.at(sources[0].id).layout;
  auto d = m.specializer->describe(K{K::DEPTH_PREPASS | K::MOTION_VECTOR_PREPASS | PERSPECTIVE | TRIANGLE_LIST},
                                   *mesh_layout, m.grass);
  ASSERT_TRUE(d.has_value());
  const render::RenderPipeline* pipeline = m.gpu.ready_render_pipeline(*d);
  ASSERT_NE(pipeline, nullptr);
  std::vector<std::byte> records(std::size(sources) * render::MESH_UNIFORM_SIZE);
  for (std::size_t i = 0; i < std::size(sources); ++i) {
    const fw::Affine3A t = fw::Affine3A::from_mat4(sources[i].world_from_local);
    // The current and previous transforms are equal, so the record alone would give no motion:
    // what the target shows has to come from the history. The record also carries where the
    // source's vertices start in the slab and its slot.
    new_mesh_uniform({t, t, 0}, allocator.mesh_vertex_slice(sources[i].id)->start, 0, std::nullopt, std::nullopt,
                     std::nullopt, sources[i].slot, std::nullopt)
        .write_gpu(gpu_core::layout::RecordWriter::zeroed(
            std::span(records).subspan(i * render::MESH_UNIFORM_SIZE, render::MESH_UNIFORM_SIZE)));
  }
  using namespace gpu_core::buffer_usage;
  const render::Buffer record_buffer = m.gpu.device.create_buffer_with_data("records", records, STORAGE);
  const render::Buffer metadata =
      m.gpu.device.create_buffer_with_data("metadata", std::vector<std::byte>(64 * std::size(sources)), STORAGE);
  const render::Buffer view = m.view_buffer(clip_from_world);
  const render::Buffer previous = m.previous_buffer(clip_from_world);
  const render::Buffer globals = m.gpu.device.create_buffer_with_data("globals", std::vector<std::byte>(16), UNIFORM);
  const render::Buffer ranges = m.gpu.device.create_buffer_with_data("ranges", std::vector<std::byte>(16), STORAGE);
  using testing::Bound;
  const render::BindGroup view_group = testing::bind_buffers(m.gpu, d->layout[0], [&](std::uint32_t b) -> Bound {
    switch (b) {
      case 0: return {&view, VIEW_SIZE};
      case 1: return {&globals, std::nullopt};
      case 2: return {&previous, PREVIOUS_VIEW_SIZE};
      // Binding 8 gets the history committed by the second frame; the remaining bindings share the
      // zeroed ranges buffer.
      case 8: return {&*state.binding, std::nullopt};
      default: return {&ranges, std::nullopt};
    }
  });
  const render::BindGroup empty = testing::bind_buffers(m.gpu, d->layout[1], [](std::uint32_t) -> Bound { return {}; });
  const render::BindGroup material = testing::bind_buffers(m.gpu, d->layout[3], [](std::uint32_t) -> Bound { return {}; });
  const render::BindGroup mesh_group = m.mesh_group(record_buffer, std::size(sources), metadata);

  const render::Texture depth = m.target("prepass depth", gpu_core::TextureFormat::Depth32Float, GW, GH);
  const render::Texture motion = m.target("prepass motion vectors", gpu_core::TextureFormat::Rg16Float, GW, GH);
  const render::TextureView depth_view = render::create_view(depth), motion_view = render::create_view(motion);
  auto encoder = m.gpu.device.device.create_command_encoder("prepass grass motion");
  {
    gpu_api::RenderPassColorAttachment mv{&motion_view.object};
    mv.load = gpu_core::LoadOpKind::Clear;
    mv.clear_value = {0, 0, 0, 0};
    // No normals were asked for in the key, so slot 0 stays empty and motion keeps slot 1.
    gpu_api::RenderPassDescriptor rp{"prepass grass motion", {std::nullopt, mv, std::nullopt, std::nullopt}};
    gpu_api::RenderPassDepthStencilAttachment ds{&depth_view.object};
    ds.depth_ops = gpu_api::Operations<float>{gpu_api::LoadOpKind::Clear, 0.0f, gpu_core::StoreOp::Store};
    rp.depth_stencil_attachment = ds;
    render::TrackedRenderPass pass(m.gpu.device, encoder.begin_render_pass(rp));
    pass.set_render_pipeline(*pipeline);
    const std::vector<std::uint32_t> offsets(2, 0u);
    pass.set_bind_group(0, view_group, offsets);
    pass.set_bind_group(1, empty);
    pass.set_bind_group(2, mesh_group);
    pass.set_bind_group(3, material);
    for (std::uint32_t i = 0; i < std::size(sources); ++i) {
      const render::SlabSlice v = *allocator.mesh_vertex_slice(sources[i].id);
      const render::SlabSlice x = *allocator.mesh_index_slice(sources[i].id);
      pass.set_vertex_buffer(0, render::RenderBufferSlice::whole(*v.buffer));
      pass.set_index_buffer(render::RenderBufferSlice::whole(*x.buffer), gpu_core::IndexFormat::Uint32);
      // Instance i selects record i, so records and draws must keep the same order. The vertex
      // start is passed as the base vertex because the indices count from 0 within each mesh.
      pass.draw_indexed(x.start, x.end, static_cast<std::int32_t>(v.start), i, i + 1);
    }
  }
  m.submit(std::move(encoder));
  PipelineTestGpu::expect_no_validation_errors();
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";
  const std::vector<std::byte> motion_bytes = m.gpu.core().debug_read_texture(motion.object.id());
  ASSERT_EQ(motion_bytes.size(), std::size_t{GW} * GH * 4);

  // The C++ reference: each blade triangle in clip space now (current
  // vertices) and before (the committed ones, same transform and view).
  struct Triangle {
    // Corner k is the same blade vertex in both arrays, so weights found on the current triangle
    // can be applied to the previous one.
    fw::Vec4 now[3], before[3];
  };
  std::vector<Triangle> triangles;
  for (const GrassSource& s : sources) {
    const std::vector<fw::Vec3> now = blade_positions(s.slot, SWAY_NOW), before = blade_positions(s.slot, SWAY_BEFORE);
    const fw::Mat4 to_clip = clip_from_world * s.world_from_local;
    for (std::uint32_t b = 0; b < BLADES; ++b)
      for (std::uint32_t q = 0; q < 4; ++q) {
        const std::uint32_t a = b * VERTICES + 2 * q;
        // Must repeat the index pattern of grass_mesh: a different diagonal would move triangle
        // borders and with them the edge pixels and the interpolation.
        for (const std::array<std::uint32_t, 3> t : {std::array{a, a + 1, a + 2}, std::array{a + 1, a + 3, a + 2}}) {
          Triangle tri;
          for (int k = 0; k < 3; ++k) {
            tri.now[k] = to_clip * fw::Vec4{now[t[k]], 1.0f};
            tri.before[k] = to_clip * fw::Vec4{before[t[k]], 1.0f};
          }
          triangles.push_back(tri);
        }
      }
  }
  // The frontmost triangle under NDC p and its screen-space weights.
  auto hit = [&](std::array<float, 2> p) -> std::pair<int, std::array<float, 3>> {
    int best = -1;
    float best_depth = -1.0f;
    std::array<float, 3> best_w{};
    for (std::size_t t = 0; t < triangles.size(); ++t) {
      fw::Vec2 s[3];
      for (int k = 0; k < 3; ++k) s[k] = {triangles[t].now[k].x / triangles[t].now[k].w, triangles[t].now[k].y / triangles[t].now[k].w};
      // Twice the signed area. Dividing the weights by it makes them sum to 1 and come out
      // positive inside for either winding; a triangle seen edge-on has area 0 and is skipped to
      // avoid the division.
      const float area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y);
      if (area == 0.0f) continue;
      std::array<float, 3> w{};
      for (int k = 0; k < 3; ++k) {
        const fw::Vec2 a = s[(k + 1) % 3], b = s[(k + 2) % 3];
        // The weight of corner k is the signed area spanned by the point and the opposite edge, so
        // it is 1 at the corner and 0 along that edge.
        w[k] = ((b.x - a.x) * (p[1] - a.y) - (p[0] - a.x) * (b.y - a.y)) / area;
      }
      if (w[0] < 0 || w[1] < 0 || w[2] < 0) continue;
      float depth = 0.0f;
      // z / w is linear across the screen, so the plain screen weights are right here without
      // perspective correction.
      for (int k = 0; k < 3; ++k) depth += w[k] * triangles[t].now[k].z / triangles[t].now[k].w;
      if (depth > best_depth) best = static_cast<int>(t), best_depth = depth, best_w = w;
    }
    return {best, best_w};
  };
  std::size_t covered = 0, wrong = 0;
  float largest = 0.0f;
  for (std::uint32_t y = 0; y < GH; ++y)
    for (std::uint32_t x = 0; x < GW; ++x) {
      const auto centre = pixel_ndc(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, GW, GH);
      const auto [t, w] = hit(centre);
      // Compares which triangle is hit, not just whether one is, so pixels across the inner
      // diagonals or where one blade covers another are left out as well. Background pixels are
      // skipped here.
      bool edge = false;
      for (float cx : {0.0f, 1.0f})
        for (float cy : {0.0f, 1.0f})
          edge = edge || hit(pixel_ndc(static_cast<float>(x) + cx, static_cast<float>(y) + cy, GW, GH)).first != t;
      if (edge || t < 0) continue;
      ++covered;
      // Perspective-correct weights, then both positions in clip space.
      const Triangle& tri = triangles[static_cast<std::size_t>(t)];
      float sum = 0.0f;
      std::array<float, 3> pw{};
      // Each weight is stored and then added to the sum. These blades face the camera squarely, so
      // w is equal at the three corners and the correction changes nothing; it starts to matter if
      // the blades are made to lean in depth.
      for (int k = 0; k < 3; ++k) sum += pw[k] = w[k] / tri.now[k].w;
      fw::Vec4 now{0, 0, 0, 0}, before{0, 0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        now = now + tri.now[k] * (pw[k] / sum);
        // The previous position uses the current weights too, because the rasteriser interpolates
        // over the triangle as it is drawn now.
        before = before + tri.before[k] * (pw[k] / sum);
      }
      const float want_x = (now.x / now.w - before.x / before.w) * 0.5f;
      const float want_y = (now.y / now.w - before.y / before.w) * -0.5f;
      largest = std::max({largest, std::abs(want_x), std::abs(want_y)});
      const auto [mx, my] = motion_at(motion_bytes, GW, x, y);
      // The counter moves only for pixels out of bounds, as the second half is evaluated after a
      // failed comparison; five of them are reported.
      if ((std::abs(mx - want_x) > 1e-5f || std::abs(my - want_y) > 1e-5f) && wrong++ < 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): motion (" << mx << ", " << my << ") not (" << want_x << ", "
                      << want_y << ")";
    }
  write_png(motion_png(motion_bytes, GW, GH, 4000.0f), GW, GH, "prepass_motion_grass_history.png");
  EXPECT_EQ(wrong, 0u);
  // Keeps the comparison from passing on an empty image. A blade of the nearer source is about 6.7
  // pixels wide and 84 high, so plenty of pixels lie clear of the edges.
  EXPECT_GT(covered, 300u);
  EXPECT_GT(largest, 1e-3f) << "the tips sway visibly";
  // The largest motion is at a tip of the nearer source: the sway changes by 0.006 * sin(1.3),
  // about 0.0058, which at distance 0.7 is 0.0151 in NDC and 0.0076 as motion. More sway or a
  // closer camera would cross 2^-7 and make the 1e-5 bound too tight.
  EXPECT_LT(largest, 0.0078125f) << "within the target's fine rounding";
}

}  // namespace
}  // namespace kelvo::lit_renderer
