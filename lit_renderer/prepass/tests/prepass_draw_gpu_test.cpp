// Three boxes drawn through the real prepass pipeline: the specialiser's
// descriptor for a depth and normal prepass key, compiled from the default
// prepass shader with the library, bound with the prepass view layout (a
// view whose clip_from_world is affine, so clip depth is linear in world z
// and exact under interpolation), the model-only mesh layout and the empty
// material group. On the Vulkan device the read-back depth equals a C++
// raster of the boxes' front faces within 1e-6 (reverse depth: greater
// wins, clear 0), and the normal target holds the front faces' world normal
// (0, 0, 1) encoded as n * 0.5 + 0.5, within one 10-bit step. Pixels whose
// centres lie within half a pixel of a box outline may go either way and are
// skipped. The deferred key's default G-buffer words and lighting pass id
// are read back too. PNGs of depth and normals land under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "fw/image_io/png_writer.hpp"
#include "prepass_bind_groups.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/prepass/prepass_pipeline.hpp"
#include "kelvo/lit_renderer/reference/gbuffer_packing.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::PipelineTestGpu;
using K = MeshPipelineKey;

constexpr std::uint32_t WIDTH = 64, HEIGHT = 48;
// Byte sizes of the two view records, used both to size the buffers and as the bound ranges. The
// view is filled as floats, 784 / 4 = 196 of them.
constexpr std::uint32_t VIEW_SIZE = 784, PREVIOUS_VIEW_SIZE = 384;
// Reverse depth over world z in [-10, 0]: depth = 0.05 * z + 0.5.
constexpr float DEPTH_SCALE = 0.05f, DEPTH_BIAS = 0.5f;

// An axis-aligned box as centre and half extents. The half extents double as the scale of the unit
// cube, and the face the view sees lies at centre.z + half.z: -3, -2 and -4 for the three boxes,
// which gives depths 0.35, 0.4 and 0.3.
struct Box {
  fw::Vec3 centre;
  fw::Vec3 half;
};
// Overlapping in x and y, at different depths; clip space spans x, y in
// [-1, 1] directly (the view's x and y are the identity).
constexpr Box BOXES[3] = {
    {{-0.35f, 0.1f, -4.0f}, {0.4f, 0.5f, 1.0f}},
    {{0.1f, -0.2f, -2.5f}, {0.35f, 0.3f, 0.5f}},
    {{0.5f, 0.3f, -6.0f}, {0.3f, 0.45f, 2.0f}},
};

// A unit cube (corners at +-1) as 36 vertices with per-face normals.
void cube(std::vector<fw::Vec3>& positions, std::vector<fw::Vec3>& normals) {
  // The two in-plane axes follow the normal's axis in cyclic order. For a = 2 and s = 1 the normal
  // is z, u is x and v is y, so the corners run counter-clockwise seen from +z, the side whose
  // depth and normal the test measures.
  const fw::Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int a = 0; a < 3; ++a) {
    for (float s : {-1.0f, 1.0f}) {
      const fw::Vec3 n = axes[a] * s, u = axes[(a + 1) % 3], v = axes[(a + 2) % 3];
      const fw::Vec3 c[4] = {n - u - v, n + u - v, n + u + v, n - u + v};
      // Two triangles share the diagonal from corner 0 to corner 2. Corners are repeated for each
      // face because each face needs its own normal: 6 faces times 6 vertices make 36.
      for (int i : {0, 1, 2, 0, 2, 3}) {
        positions.push_back(c[i]);
        normals.push_back(n);
      }
    }
  }
}

// Samples at the pixel centre, hence the half, and flips y because row 0 is the top of the texture
// while clip y points up. Pixel (0, 0) gives (-0.984, 0.979).
std::array<float, 2> pixel_ndc(std::uint32_t x, std::uint32_t y) {
  return {(static_cast<float>(x) + 0.5f) / WIDTH * 2.0f - 1.0f, 1.0f - (static_cast<float>(y) + 0.5f) / HEIGHT * 2.0f};
}

// Two passes share one set of vertex, record and view buffers: first depth with normals, then the
// deferred key. Pipeline creation and the first pass's validation run on every back end. The skip
// after that ends the test, so the pixel comparison and the whole deferred half run only where
// drawing is available.
TEST(PrepassDrawGpu, boxes_through_the_prepass_pipeline_match_a_depth_raster_and_carry_their_normals_and_gbuffer) {
  PipelineTestGpu gpu("prepass draw");
  // The libraries are registered before the prepass shader is looked up by its path and handed to
  // the pipeline.
  gpu.add_shaders(render::render_core_shader_library());
  gpu.add_shaders(render::globals_shader_library());
  gpu.add_shaders(render::mesh_shader_library());
  gpu.add_shaders(pbr_shader_library());

  const PrepassViewLayouts views = prepass_view_layouts(gpu_core::BindingKind::ReadOnlyStorageBuffer, {});
  const MeshLayouts mesh_layouts = MeshLayouts::build(true, false);
  const PrepassPipeline prepass = PrepassPipeline::build(gpu_core::Features{}, gpu_core::Limits{}, views, mesh_layouts,
                                                         gpu.shader(PREPASS_SHADER_PATH));
  auto material = std::make_shared<MaterialRenderProperties>();
  // A layout without entries still takes up group 3, so the draw has to bind an empty group there.
  material->material_layout = render::BindGroupLayoutDescriptor{"material", {}};
  const PrepassPipelineSpecializer specializer(prepass, material);
  // The key packs its fields into one 64-bit word, so the value is widened before the shift. The
  // key says perspective although the matrix further down is affine and leaves clip w at 1.
  const std::uint64_t perspective = std::uint64_t{K::VIEW_PROJECTION_PERSPECTIVE} << K::VIEW_PROJECTION_SHIFT;
  const std::vector<fw::MeshVertexAttribute> attributes = {fw::mesh_attributes::POSITION, fw::mesh_attributes::NORMAL};
  const std::uint64_t triangle_list = std::uint64_t{3} << K::TOPOLOGY_SHIFT;
  auto d = specializer.describe(K{K::DEPTH_PREPASS | K::NORMAL_PREPASS | perspective | triangle_list},
                                mesh_vertex_layout_of(attributes),
                                GrassSwitches{});
  ASSERT_TRUE(d.has_value());
  ASSERT_TRUE(d->fragment.has_value());
  ASSERT_EQ(d->vertex.buffers.size(), 1u);
  // The stride and offsets come from the specialised descriptor, not from the test, so the packing
  // below follows whatever layout the pipeline was built with.
  const gpu_core::VertexBufferLayout vertex_layout = d->vertex.buffers[0];
  const render::RenderPipeline* pipeline = gpu.ready_render_pipeline(*d);
  ASSERT_NE(pipeline, nullptr);

  // Vertices packed as the resolved layout places them.
  std::vector<fw::Vec3> positions, normals;
  cube(positions, normals);
  std::vector<std::byte> vertices(positions.size() * vertex_layout.array_stride);
  for (std::size_t i = 0; i < positions.size(); ++i)
    for (const auto& a : vertex_layout.attributes) {
      // Only position and normal were requested, so any location other than 0 is taken to be the
      // normal. A third attribute would need a case of its own here, or it would be filled with
      // normals.
      const fw::Vec3& v = a.shader_location == 0 ? positions[i] : normals[i];
      const float xyz[3] = {v.x, v.y, v.z};
      std::memcpy(vertices.data() + i * vertex_layout.array_stride + a.offset, xyz, sizeof xyz);
    }
  // One mesh record per box, laid end to end in drawing order. Each box is later drawn as the
  // instance with the same index.
  std::vector<std::byte> records(std::size(BOXES) * render::MESH_UNIFORM_SIZE);
  for (std::size_t i = 0; i < std::size(BOXES); ++i) {
    // Scaling by the half extents takes the cube's corners at +-1 to centre +- half; box 0 then
    // spans x from -0.75 to 0.05. There is no rotation, so the faces stay axis-aligned and the
    // raster below can treat each box as a rectangle.
    const fw::Affine3A t = fw::Affine3A::from_scale_rotation_translation(BOXES[i].half, fw::Quat::IDENTITY, BOXES[i].centre);
    const render::MeshUniform u = new_mesh_uniform({t, t, 0}, 0, 0, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt);
    u.write_gpu(gpu_core::layout::RecordWriter::zeroed(
        std::span(records).subspan(i * render::MESH_UNIFORM_SIZE, render::MESH_UNIFORM_SIZE)));
  }
  // The view: clip_from_world and its unjittered twin (column-major).
  std::vector<float> view(VIEW_SIZE / 4, 0.0f);
  // Each group of four is a column. Column 2 scales z and column 3 adds the bias, so z = -3 gives
  // 0.05 * -3 + 0.5 = 0.35 with w = 1.
  const float clip_from_world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, DEPTH_SCALE, 0, 0, 0, DEPTH_BIAS, 1};
  std::copy(std::begin(clip_from_world), std::end(clip_from_world), view.begin());
  // The second matrix starts at float 16, byte 64. The rest of the view record stays zero.
  std::copy(std::begin(clip_from_world), std::end(clip_from_world), view.begin() + 16);
  using namespace gpu_core::buffer_usage;
  const render::Buffer vertex_buffer = gpu.device.create_buffer_with_data("boxes", vertices, VERTEX);
  const render::Buffer record_buffer = gpu.device.create_buffer_with_data("records", records, STORAGE);
  // Zero-filled, 64 bytes for each box.
  const render::Buffer metadata_buffer =
      gpu.device.create_buffer_with_data("metadata", std::vector<std::byte>(64 * std::size(BOXES)), STORAGE);
  const render::Buffer view_buffer = gpu.device.create_buffer_with_data("view", std::as_bytes(std::span(view)), UNIFORM);
  const render::Buffer globals_buffer = gpu.device.create_buffer_with_data("globals", std::vector<std::byte>(16), UNIFORM);
  const render::Buffer previous_buffer =
      gpu.device.create_buffer_with_data("previous view", std::vector<std::byte>(PREVIOUS_VIEW_SIZE), UNIFORM);
  const render::Buffer ranges_buffer = gpu.device.create_buffer_with_data("ranges", std::vector<std::byte>(16), STORAGE);

  using testing::Bound;
  auto group = [&](const render::BindGroupLayoutDescriptor& l, auto buffer_of) {
    return testing::bind_buffers(gpu, l, buffer_of);
  };
  // The buffer is chosen by binding number, so only bindings the layout really holds are asked
  // for. Bindings 0 and 2 take dynamic offsets and therefore name an explicit size. Any further
  // binding falls through to the ranges buffer.
  const render::BindGroup view_group = group(d->layout[0], [&](std::uint32_t b) -> Bound {
    if (b == 0) return {&view_buffer, VIEW_SIZE};
    if (b == 1) return {&globals_buffer, std::nullopt};
    if (b == 2) return {&previous_buffer, PREVIOUS_VIEW_SIZE};
    return {&ranges_buffer, std::nullopt};
  });
  // The null is never followed, because bind_buffers asks for a buffer once per layout entry and
  // this layout has none. Were an entry added to it, this lambda would have to return a real
  // buffer.
  const render::BindGroup empty_group = group(d->layout[1], [&](std::uint32_t) -> Bound { return {nullptr, {}}; });
  const render::BindGroup mesh_group = group(d->layout[2], [&](std::uint32_t b) -> Bound {
    return {b == 0 ? &record_buffer : &metadata_buffer, std::nullopt};
  });
  const render::BindGroup material_group = group(d->layout[3], [&](std::uint32_t) -> Bound { return {nullptr, {}}; });

  // Both targets need COPY_SRC as well as RENDER_ATTACHMENT, since their pixels are read back
  // after the pass.
  const render::Texture depth = gpu.device.create_texture(gpu_api::TextureDescriptor{
      .label = "prepass depth",
      .size = {WIDTH, HEIGHT, 1},
      .format = gpu_core::TextureFormat::Depth32Float,
      .usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC});
  const render::Texture normal = gpu.device.create_texture(gpu_api::TextureDescriptor{
      .label = "prepass normals",
      .size = {WIDTH, HEIGHT, 1},
      .format = gpu_core::TextureFormat::Rgb10a2Unorm,
      .usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC});
  const render::TextureView depth_view = render::create_view(depth);
  const render::TextureView normal_view = render::create_view(normal);
  auto encoder = gpu.device.device.create_command_encoder("prepass draw");
  {
    gpu_api::RenderPassColorAttachment color{&normal_view.object};
    color.load = gpu_core::LoadOpKind::Clear;
    // Alpha is cleared too, so a background texel is the packed word 0 and can be compared as a
    // whole.
    color.clear_value = {0, 0, 0, 0};
    // The normal slot; the motion and deferred slots are holes.
    gpu_api::RenderPassDescriptor rp{"prepass draw", {color, std::nullopt, std::nullopt, std::nullopt}};
    gpu_api::RenderPassDepthStencilAttachment ds{&depth_view.object};
    // The depth has to be stored, not discarded, because the comparison reads it once the pass has
    // ended.
    ds.depth_ops = gpu_api::Operations<float>{gpu_api::LoadOpKind::Clear, 0.0f, gpu_core::StoreOp::Store};
    rp.depth_stencil_attachment = ds;
    render::TrackedRenderPass pass(gpu.device, encoder.begin_render_pass(rp));
    pass.set_render_pipeline(*pipeline);
    // One dynamic offset per view record the layout holds (the previous
    // view only with motion vectors).
    const std::vector<std::uint32_t> offsets(static_cast<std::size_t>(std::count_if(
        d->layout[0].entries.begin(), d->layout[0].entries.end(), [](const auto& e) { return e.binding == 0 || e.binding == 2; })), 0u);
    pass.set_bind_group(0, view_group, offsets);
    pass.set_bind_group(1, empty_group);
    pass.set_bind_group(2, mesh_group);
    pass.set_bind_group(3, material_group);
    pass.set_vertex_buffer(0, render::RenderBufferSlice::whole(vertex_buffer));
    // The instance range [i, i + 1) makes the first instance equal to the box index, which is how
    // each draw reaches its own mesh record. All three draws reuse the same 36 vertices.
    for (std::uint32_t i = 0; i < std::size(BOXES); ++i) pass.draw(0, static_cast<std::uint32_t>(positions.size()), i, i + 1);
  }
  (void)gpu.queue.queue.submit(std::move(encoder).finish());
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
  (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  // Checked ahead of the skip, so a back end that produces no pixels still has its validation
  // errors reported.
  PipelineTestGpu::expect_no_validation_errors();
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";

  const std::vector<std::byte> depth_bytes = gpu.core().debug_read_texture(depth.object.id());
  const std::vector<std::byte> normal_bytes = gpu.core().debug_read_texture(normal.object.id());
  // The read-back carries no row padding: 64 * 48 * 4 = 12288 bytes. The indexing below relies on
  // that.
  ASSERT_EQ(depth_bytes.size(), std::size_t{WIDTH} * HEIGHT * 4);
  ASSERT_EQ(normal_bytes.size(), std::size_t{WIDTH} * HEIGHT * 4);
  std::vector<std::uint8_t> depth_png(std::size_t{WIDTH} * HEIGHT * 4), normal_png(std::size_t{WIDTH} * HEIGHT * 4);
  std::size_t wrong = 0, covered = 0;
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const std::size_t i = std::size_t{y} * WIDTH + x;
      const auto p = pixel_ndc(x, y);
      float want = 0.0f;
      bool edge = false;
      for (const Box& b : BOXES) {
        // Signed distance to the box's sides in pixels, negative inside. Clip space is 2 wide,
        // hence WIDTH / 2 pixels per unit. For pixel (18, 19) and box 0, x is -0.422, so dx =
        // (0.072 - 0.4) * 32 = -10.5.
        const float dx = (std::abs(p[0] - b.centre.x) - b.half.x) * WIDTH / 2;
        const float dy = (std::abs(p[1] - b.centre.y) - b.half.y) * HEIGHT / 2;
        // Near a vertical side, but only along the box's own height; without the dy test the side
        // would count as an endless line and skip far too many pixels. Sides hidden behind another
        // box are marked as well.
        if (std::abs(dx) < 0.5f && dy < 0.5f) edge = true;
        if (std::abs(dy) < 0.5f && dx < 0.5f) edge = true;
        // Taking the maximum mirrors the reverse depth test. Where boxes 0 and 1 overlap, 0.4
        // beats 0.35, whatever order they are drawn in.
        if (dx < 0 && dy < 0) want = std::max(want, DEPTH_SCALE * (b.centre.z + b.half.z) + DEPTH_BIAS);
      }
      float have = 0.0f;
      std::memcpy(&have, depth_bytes.data() + i * 4, 4);
      std::uint32_t packed = 0;
      std::memcpy(&packed, normal_bytes.data() + i * 4, 4);
      // Red sits in the lowest ten bits, then green, then blue. The top two bits are alpha and are
      // left out of the normal.
      const float n[3] = {static_cast<float>(packed & 1023u) / 1023.0f, static_cast<float>((packed >> 10) & 1023u) / 1023.0f,
                          static_cast<float>((packed >> 20) & 1023u) / 1023.0f};
      // Depth 0.5, which is z = 0, maps to white, so box 1 at 0.4 comes out as 204.
      const auto shade = static_cast<std::uint8_t>(std::clamp(have * 255.0f / 0.5f, 0.0f, 255.0f));
      depth_png[i * 4] = depth_png[i * 4 + 1] = depth_png[i * 4 + 2] = shade;
      depth_png[i * 4 + 3] = 255;
      for (int c = 0; c < 3; ++c) normal_png[i * 4 + c] = static_cast<std::uint8_t>(std::lround(n[c] * 255.0f));
      normal_png[i * 4 + 3] = 255;
      // The picture bytes are written before this point, so outline pixels appear in the PNGs
      // though they are not judged.
      if (edge) continue;
      if (want > 0) ++covered;
      bool ok = std::abs(have - want) <= 1e-6f;
      if (want > 0) {
        // The front face's normal (0, 0, 1), encoded.
        ok = ok && std::abs(n[0] - 0.5f) <= 1.0f / 1023 && std::abs(n[1] - 0.5f) <= 1.0f / 1023 &&
             std::abs(n[2] - 1.0f) <= 1.0f / 1023;
      } else {
        // The clear value is exact, so the background allows no tolerance.
        ok = ok && packed == 0;
      }
      // The counter moves only for a bad pixel, thanks to the short circuit. The first five are
      // printed in detail and the rest are just counted for the total below.
      if (!ok && wrong++ < 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): depth " << have << " not " << want << ", normal (" << n[0]
                      << ", " << n[1] << ", " << n[2] << ")";
    }
  }
  const auto dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  std::filesystem::create_directories(dir);
  auto write = [&](const std::vector<std::uint8_t>& px, const char* name) {
    (void)fw::write_png(fw::Image::create({WIDTH, HEIGHT, 1}, fw::TextureDimension::D2, px, fw::TextureFormat::Rgba8Unorm,
                                          fw::RenderAssetUsages::all()),
                        dir / name);
  };
  // Written before the totals are checked and without a fatal assertion in between, so a failing
  // run leaves its pictures behind.
  write(depth_png, "prepass_depth.png");
  write(normal_png, "prepass_normals.png");
  EXPECT_EQ(wrong, 0u) << "pictures in " << dir;
  // Guards against an empty expectation passing unnoticed. Box 0 alone spans about 25.6 by 24
  // pixels, some 614 before its outline is skipped.
  EXPECT_GT(covered, 500u);

  // The deferred key: knowing no material, the default shader writes the
  // words (0, RGB9E5 of magenta, 0, 0) and lighting pass id 1 wherever a
  // box lands; the background keeps its clear.
  auto deferred = specializer.describe(K{K::DEPTH_PREPASS | K::DEFERRED_PREPASS | perspective | triangle_list},
                                       mesh_vertex_layout_of(attributes), GrassSwitches{});
  ASSERT_TRUE(deferred.has_value());
  const render::RenderPipeline* deferred_pipeline = gpu.ready_render_pipeline(*deferred);
  ASSERT_NE(deferred_pipeline, nullptr);
  auto target = [&](const char* label, gpu_core::TextureFormat format) {
    return gpu.device.create_texture(gpu_api::TextureDescriptor{
        .label = label,
        .size = {WIDTH, HEIGHT, 1},
        .format = format,
        .usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC});
  };
  // Four 32-bit words, 16 bytes, for each G-buffer pixel and a single byte for the pass id. The
  // sizes asserted after the read-back follow from these formats.
  const render::Texture gbuffer = target("prepass gbuffer", gpu_core::TextureFormat::Rgba32Uint);
  const render::Texture pass_id = target("prepass lighting id", gpu_core::TextureFormat::R8Uint);
  const render::Texture deferred_depth = target("prepass deferred depth", gpu_core::TextureFormat::Depth32Float);
  const render::TextureView gbuffer_view = render::create_view(gbuffer), pass_id_view = render::create_view(pass_id),
                            deferred_depth_view = render::create_view(deferred_depth);
  auto deferred_encoder = gpu.device.device.create_command_encoder("prepass deferred");
  {
    gpu_api::RenderPassColorAttachment words{&gbuffer_view.object}, id{&pass_id_view.object};
    words.load = id.load = gpu_core::LoadOpKind::Clear;
    words.clear_value = id.clear_value = {0, 0, 0, 0};
    // The slot order is normal, motion, deferred words, lighting id. The unused first two stay as
    // holes so that the attachments line up with the pipeline's targets.
    gpu_api::RenderPassDescriptor rp{"prepass deferred", {std::nullopt, std::nullopt, words, id}};
    gpu_api::RenderPassDepthStencilAttachment ds{&deferred_depth_view.object};
    ds.depth_ops = gpu_api::Operations<float>{gpu_api::LoadOpKind::Clear, 0.0f, gpu_core::StoreOp::Store};
    rp.depth_stencil_attachment = ds;
    render::TrackedRenderPass pass(gpu.device, deferred_encoder.begin_render_pass(rp));
    pass.set_render_pipeline(*deferred_pipeline);
    // This key has no motion vectors either, so the view group built for the first descriptor
    // serves again, and its only dynamic offset is the one for the view at binding 0.
    const std::vector<std::uint32_t> offsets(1, 0u);
    pass.set_bind_group(0, view_group, offsets);
    pass.set_bind_group(1, empty_group);
    pass.set_bind_group(2, mesh_group);
    pass.set_bind_group(3, material_group);
    pass.set_vertex_buffer(0, render::RenderBufferSlice::whole(vertex_buffer));
    for (std::uint32_t i = 0; i < std::size(BOXES); ++i) pass.draw(0, static_cast<std::uint32_t>(positions.size()), i, i + 1);
  }
  (void)gpu.queue.queue.submit(std::move(deferred_encoder).finish());
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
  (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  PipelineTestGpu::expect_no_validation_errors();
  const std::vector<std::byte> word_bytes = gpu.core().debug_read_texture(gbuffer.object.id());
  const std::vector<std::byte> id_bytes = gpu.core().debug_read_texture(pass_id.object.id());
  ASSERT_EQ(word_bytes.size(), std::size_t{WIDTH} * HEIGHT * 16);
  ASSERT_EQ(id_bytes.size(), std::size_t{WIDTH} * HEIGHT);
  // The expected word comes from the C++ reference packer, so the shader's packing is compared bit
  // for bit.
  const std::uint32_t magenta = reference::vec3_to_rgb9e5_({1.0f, 0.0f, 1.0f});
  // Box 0's centre, and the top-left corner no box reaches.
  for (const auto& [x, y, inside] : {std::tuple{18u, 19u, true}, std::tuple{1u, 1u, false}}) {
    // Pixel (18, 19) is index 19 * 64 + 18 = 1234; its words start at byte 1234 * 16 and its id is
    // byte 1234.
    const std::size_t i = std::size_t{y} * WIDTH + x;
    std::uint32_t w[4];
    std::memcpy(w, word_bytes.data() + i * 16, 16);
    const auto id_value = static_cast<std::uint32_t>(id_bytes[i]);
    if (inside) {
      EXPECT_EQ(w[0], 0u);
      EXPECT_EQ(w[1], magenta);
      EXPECT_EQ(w[2], 0u);
      EXPECT_EQ(w[3], 0u);
      EXPECT_EQ(id_value, 1u);
    } else {
      // The OR is zero only when all four words are.
      EXPECT_EQ(w[0] | w[1] | w[2] | w[3], 0u);
      EXPECT_EQ(id_value, 0u);
    }
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
