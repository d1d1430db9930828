// A grass quad through the real prepass pipeline with the committed history
// and the fragment trace on: the specialiser's motion-vector descriptor
// compiled from the default prepass shader, bound with the grass view
// layout (history at 8, trace at 9). The history holds the quad's vertices
// shifted by (0.1, 0.05), so its motion vector is (0.05, -0.025) while the
// uncommitted fallback is still. On the Vulkan device the trace holds one
// record per 16-pixel grid point the quad covers (residue 8), each with the
// mesh tag, the history's frame words and the motion vector the texture
// holds at its pixel. A PNG of the grid over the motion vectors lands under
// the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "fw/image_io/png_writer.hpp"
#include "prepass_bind_groups.hpp"
#include "fw/image_io/texel_packing.hpp"
#include "kelvo/lit_renderer/grass_history/fragment_trace.hpp"
#include "kelvo/lit_renderer/grass_history/snapshot_format.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/prepass/prepass_pipeline.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"
#include "kelvo/render/testing/temp_folder.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::PipelineTestGpu;
using K = MeshPipelineKey;
namespace gh = grass_history;

constexpr std::uint32_t WIDTH = 64, HEIGHT = 48;
constexpr std::uint32_t VIEW_SIZE = 784, PREVIOUS_VIEW_SIZE = 384;
// At z = -3 the quad's depth is 0.35. A half size of 0.9 leaves a border of about 3.2 pixels at
// the left and right and 2.4 at the top and bottom, which stays at the clear value.
constexpr float DEPTH_SCALE = 0.05f, DEPTH_BIAS = 0.5f, QUAD_Z = -3.0f, HALF = 0.9f;
constexpr float SHIFT_X = 0.1f, SHIFT_Y = 0.05f;
// Tags count from 1 here: the history slot is found from TAG - 1, so a tag of 0 would wrap around
// in unsigned arithmetic.
constexpr std::uint32_t TAG = 7;

// Copies the bit pattern, not the value, because the history and trace buffers are arrays of
// 32-bit words that hold floats among integers. as_float is the inverse.
std::uint32_t bits(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, 4);
  return u;
}
float as_float(std::uint32_t u) {
  float f = 0;
  std::memcpy(&f, &u, 4);
  return f;
}

// The quad drawn once through the prepass with the trace armed; the
// textures and the trace buffer stay for the checks.
struct TracedQuad {
  // TEXTURE_BINDING is there for the second test, whose capture reads both textures on the GPU;
  // COPY_SRC serves the read-back.
  static constexpr std::uint32_t USAGE = gpu_core::texture_usage::RENDER_ATTACHMENT |
                                                  gpu_core::texture_usage::COPY_SRC |
                                                  gpu_core::texture_usage::TEXTURE_BINDING;
  // Declared first so that it is destroyed last, after the textures, views and buffer created from
  // its device.
  PipelineTestGpu gpu{"prepass grass trace"};
  std::optional<render::Texture> depth, motion;
  std::optional<render::TextureView> depth_view, motion_view;
  // Filled only once the pipeline has compiled. The tests check it before touching the other
  // optionals, since an early return from the constructor leaves all of them empty.
  std::optional<render::Buffer> trace_buffer;

  // Builds everything, draws once and waits for the device, so the tests find finished textures.
  // GoogleTest's fatal assertions cannot be used in a constructor, so a failure is recorded with
  // ADD_FAILURE and followed by a plain return.
  TracedQuad() {
    gpu.add_shaders(render::render_core_shader_library());
    gpu.add_shaders(render::globals_shader_library());
    gpu.add_shaders(render::mesh_shader_library());
    gpu.add_shaders(pbr_shader_library());

    // The same switches go into the view layouts and into describe. Both have to agree, because
    // the history and trace bindings must be present in the layout and used by the shader alike.
    const GrassSwitches grass{true, true, true};
    const PrepassViewLayouts views = prepass_view_layouts(gpu_core::BindingKind::ReadOnlyStorageBuffer, grass);
    const MeshLayouts mesh_layouts = MeshLayouts::build(true, false);
    const PrepassPipeline prepass = PrepassPipeline::build(gpu_core::Features{}, gpu_core::Limits{}, views, mesh_layouts,
                                                           gpu.shader(PREPASS_SHADER_PATH));
    auto material = std::make_shared<MaterialRenderProperties>();
    material->material_layout = render::BindGroupLayoutDescriptor{"material", {}};
    const PrepassPipelineSpecializer specializer(prepass, material);
    const std::uint64_t perspective = std::uint64_t{K::VIEW_PROJECTION_PERSPECTIVE} << K::VIEW_PROJECTION_SHIFT;
    const std::uint64_t triangle_list = std::uint64_t{3} << K::TOPOLOGY_SHIFT;
    // Position is the only attribute, which is why the packing below can use attributes[0] without
    // looking at its location.
    const std::vector<fw::MeshVertexAttribute> attributes = {fw::mesh_attributes::POSITION};
    auto d = specializer.describe(K{K::DEPTH_PREPASS | K::MOTION_VECTOR_PREPASS | perspective | triangle_list},
                                  mesh_vertex_layout_of(attributes), grass);
    if (!d.has_value()) {
      ADD_FAILURE() << "no motion-vector descriptor";
      return;
    }
    const render::RenderPipeline* pipeline = gpu.ready_render_pipeline(*d);
    if (pipeline == nullptr) {
      ADD_FAILURE() << "the pipeline did not compile";
      return;
    }
    const gpu_core::VertexBufferLayout vertex_layout = d->vertex.buffers[0];

    // The quad, two triangles.
    const fw::Vec3 corners[6] = {{-HALF, -HALF, QUAD_Z}, {HALF, -HALF, QUAD_Z}, {HALF, HALF, QUAD_Z},
                                 {-HALF, -HALF, QUAD_Z}, {HALF, HALF, QUAD_Z},  {-HALF, HALF, QUAD_Z}};
    // The stride and offset are the ones the pipeline was specialised with; bytes between
    // positions stay zero.
    std::vector<std::byte> vertices(6 * vertex_layout.array_stride);
    for (std::size_t i = 0; i < 6; ++i) {
      const float xyz[3] = {corners[i].x, corners[i].y, corners[i].z};
      std::memcpy(vertices.data() + i * vertex_layout.array_stride + vertex_layout.attributes[0].offset, xyz, sizeof xyz);
    }
    std::vector<std::byte> record(render::MESH_UNIFORM_SIZE);
    const fw::Affine3A identity = fw::Affine3A::IDENTITY;
    // The identity transform is passed twice, so the mesh record itself adds no motion. TAG goes
    // into the record and is what links the quad to its history slot.
    new_mesh_uniform({identity, identity, 0}, 0, 0, std::nullopt, std::nullopt, std::nullopt, TAG, std::nullopt)
        .write_gpu(gpu_core::layout::RecordWriter::zeroed(std::span(record)));
    // Current and previous views: the same affine clip_from_world.
    const float clip_from_world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, DEPTH_SCALE, 0, 0, 0, DEPTH_BIAS, 1};
    // The two records place their matrices differently: the view's begin at floats 0 and 16, the
    // previous view's at 16 and 32. With the same matrix in all four places the camera adds no
    // motion, so whatever motion appears comes from the history.
    std::vector<float> view(VIEW_SIZE / 4, 0.0f), previous(PREVIOUS_VIEW_SIZE / 4, 0.0f);
    std::copy(std::begin(clip_from_world), std::end(clip_from_world), view.begin());
    std::copy(std::begin(clip_from_world), std::end(clip_from_world), view.begin() + 16);
    std::copy(std::begin(clip_from_world), std::end(clip_from_world), previous.begin() + 16);
    std::copy(std::begin(clip_from_world), std::end(clip_from_world), previous.begin() + 32);
    // The committed history: slot TAG valid for 6 vertices, last frame's
    // positions shifted; frame words physical 0x5_00000009, extracted 3,
    // generation 2.
    std::vector<std::uint32_t> history(gh::HEADER_WORDS + 6 * 4, 0);
    history[0] = gh::LEGACY_MAGIC;
    // The 64-bit physical frame is split: its low half is word 1 and its high half is word 5,
    // apart from the other frame words.
    history[1] = 9;
    history[5] = 5;
    history[2] = 3;
    history[3] = 2;
    // Slots are 8 words each and start at word 16, so tag 7 gives 16 + 8 * 6 = 64.
    const std::uint32_t slot = 16 + 8 * (TAG - 1);
    history[slot] = 1;
    history[slot + 1] = 6;
    // The word index at which this slot's vertices begin. It must match where the loop below
    // writes them.
    history[slot + 2] = gh::HEADER_WORDS;
    for (std::uint32_t v = 0; v < 6; ++v) {
      // Subtracting the shift puts last frame's quad to the left and below, so the quad appears to
      // have moved by plus the shift. Z is unchanged.
      history[gh::HEADER_WORDS + 4 * v] = bits(corners[v].x - SHIFT_X);
      history[gh::HEADER_WORDS + 4 * v + 1] = bits(corners[v].y - SHIFT_Y);
      history[gh::HEADER_WORDS + 4 * v + 2] = bits(corners[v].z);
      history[gh::HEADER_WORDS + 4 * v + 3] = gh::ONE_BITS;
    }
    std::vector<std::uint32_t> trace(gh::TRACE_BUFFER_BYTES / 4, 0);
    // The header carries the same physical and extracted frame as the history, 5 * 2^32 + 9 =
    // 21474836489 and 3. The words after the header start as zeros.
    const auto header = gh::trace_header((std::uint64_t{5} << 32) | 9, 3, true);
    std::copy(header.begin(), header.end(), trace.begin());

    using namespace gpu_core::buffer_usage;
    const render::Buffer vertex_buffer = gpu.device.create_buffer_with_data("quad", vertices, VERTEX);
    const render::Buffer record_buffer = gpu.device.create_buffer_with_data("records", record, STORAGE);
    const render::Buffer metadata_buffer = gpu.device.create_buffer_with_data("metadata", std::vector<std::byte>(64), STORAGE);
    const render::Buffer view_buffer = gpu.device.create_buffer_with_data("view", std::as_bytes(std::span(view)), UNIFORM);
    const render::Buffer globals_buffer = gpu.device.create_buffer_with_data("globals", std::vector<std::byte>(16), UNIFORM);
    const render::Buffer previous_buffer =
        gpu.device.create_buffer_with_data("previous view", std::as_bytes(std::span(previous)), UNIFORM);
    const render::Buffer ranges_buffer = gpu.device.create_buffer_with_data("ranges", std::vector<std::byte>(16), STORAGE);
    const render::Buffer history_buffer =
        gpu.device.create_buffer_with_data("grass history", std::as_bytes(std::span(history)), STORAGE);
    // The one buffer here that is read back, hence COPY_SRC. It is kept as a member so that it
    // outlives the constructor.
    trace_buffer = gpu.device.create_buffer_with_data("grass trace", std::as_bytes(std::span(trace)), STORAGE | COPY_SRC);

    using testing::Bound;
    auto group = [&](const render::BindGroupLayoutDescriptor& l, auto buffer_of) {
      return testing::bind_buffers(gpu, l, buffer_of);
    };
    // trace_buffer has to be filled before this runs, since case 9 takes the address of the value
    // inside the optional. Bindings without a case of their own get the ranges buffer.
    const render::BindGroup view_group = group(d->layout[0], [&](std::uint32_t b) -> Bound {
      switch (b) {
        case 0: return {&view_buffer, VIEW_SIZE};
        case 1: return {&globals_buffer, std::nullopt};
        case 2: return {&previous_buffer, PREVIOUS_VIEW_SIZE};
        case 8: return {&history_buffer, std::nullopt};
        case 9: return {&*trace_buffer, std::nullopt};
        default: return {&ranges_buffer, std::nullopt};
      }
    });
    // As the layout has no entries the lambda is never called, and its null is never followed.
    const render::BindGroup empty_group = group(d->layout[1], [&](std::uint32_t) -> Bound { return {nullptr, {}}; });
    const render::BindGroup mesh_group = group(d->layout[2], [&](std::uint32_t b) -> Bound {
      return {b == 0 ? &record_buffer : &metadata_buffer, std::nullopt};
    });
    const render::BindGroup material_group = group(d->layout[3], [&](std::uint32_t) -> Bound { return {nullptr, {}}; });

    depth = gpu.device.create_texture(gpu_api::TextureDescriptor{
        .label = "prepass depth",
        .size = {WIDTH, HEIGHT, 1},
        .format = gpu_core::TextureFormat::Depth32Float,
        .usage = USAGE});
    motion = gpu.device.create_texture(gpu_api::TextureDescriptor{
        .label = "prepass motion vectors",
        .size = {WIDTH, HEIGHT, 1},
        .format = gpu_core::TextureFormat::Rg16Float,
        .usage = USAGE});
    depth_view = render::create_view(*depth);
    motion_view = render::create_view(*motion);
    auto encoder = gpu.device.device.create_command_encoder("prepass grass trace");
    {
      gpu_api::RenderPassColorAttachment color{&motion_view->object};
      color.load = gpu_core::LoadOpKind::Clear;
      color.clear_value = {0, 0, 0, 0};
      // Motion vectors are the second colour slot; the other three are holes, matching the targets
      // of a key without normals or deferred output.
      gpu_api::RenderPassDescriptor rp{"prepass grass trace", {std::nullopt, color, std::nullopt, std::nullopt}};
      gpu_api::RenderPassDepthStencilAttachment ds{&depth_view->object};
      ds.depth_ops = gpu_api::Operations<float>{gpu_api::LoadOpKind::Clear, 0.0f, gpu_core::StoreOp::Store};
      rp.depth_stencil_attachment = ds;
      render::TrackedRenderPass pass(gpu.device, encoder.begin_render_pass(rp));
      pass.set_render_pipeline(*pipeline);
      // There must be as many offsets as the layout has dynamic bindings. Motion vectors bring in
      // the previous view at binding 2, so this pass needs two.
      const std::vector<std::uint32_t> offsets(2, 0u);  // the view and the previous view
      pass.set_bind_group(0, view_group, offsets);
      pass.set_bind_group(1, empty_group);
      pass.set_bind_group(2, mesh_group);
      pass.set_bind_group(3, material_group);
      pass.set_vertex_buffer(0, render::RenderBufferSlice::whole(vertex_buffer));
      // Starting at vertex 0 keeps the vertex numbers at 0 to 5, in step with the order in which
      // the history stores its positions, and instance 0 picks the single mesh record.
      pass.draw(0, 6, 0, 1);
    }
    (void)gpu.queue.queue.submit(std::move(encoder).finish());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
};

// Checks the trace from three sides: which grid pixels left records, what each record says, and
// whether its motion agrees with the motion texture at the same pixel.
TEST(PrepassGrassTraceGpu, grass_fragments_on_the_grid_record_the_committed_motion_the_texture_holds) {
  TracedQuad quad;
  // Fatal on purpose, because the lines below dereference the optionals.
  ASSERT_TRUE(quad.trace_buffer) << "nothing was drawn";
  PipelineTestGpu& gpu = quad.gpu;
  const render::Texture& motion = *quad.motion;
  const render::Buffer& trace_buffer = *quad.trace_buffer;
  PipelineTestGpu::expect_no_validation_errors();
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";

  const std::vector<std::byte> trace_bytes = gpu.core().debug_read_buffer(trace_buffer.object.id());
  const std::vector<std::byte> motion_bytes = gpu.core().debug_read_texture(motion.object.id());
  ASSERT_EQ(trace_bytes.size(), gh::TRACE_BUFFER_BYTES);
  ASSERT_EQ(motion_bytes.size(), std::size_t{WIDTH} * HEIGHT * 4);
  std::vector<std::uint32_t> w(trace_bytes.size() / 4);
  std::memcpy(w.data(), trace_bytes.data(), trace_bytes.size());
  // Each texel is two half floats, 4 bytes in all, widened here to 32-bit floats.
  const auto motion_at = [&](std::uint32_t x, std::uint32_t y) {
    std::uint16_t h[2];
    std::memcpy(h, motion_bytes.data() + (std::size_t{y} * WIDTH + x) * 4, 4);
    return std::pair{fw::f16_to_f32(h[0]), fw::f16_to_f32(h[1])};
  };

  // The grid points whose pixel centre lies inside the quad.
  std::set<std::pair<std::uint32_t, std::uint32_t>> expected, seen;
  // The grid gives x = 8, 24, 40, 56 and y = 8, 24, 40. The outermost centres lie at about 0.77 in
  // x and 0.69 in y, inside 0.9, so all 12 points are expected.
  for (std::uint32_t y = 8; y < HEIGHT; y += 16)
    for (std::uint32_t x = 8; x < WIDTH; x += 16) {
      const float nx = (static_cast<float>(x) + 0.5f) / WIDTH * 2.0f - 1.0f;
      const float ny = 1.0f - (static_cast<float>(y) + 0.5f) / HEIGHT * 2.0f;
      if (std::abs(nx) < HALF && std::abs(ny) < HALF) expected.insert({x, y});
    }
  // The count matters beside the set comparison below, because a set would hide a pixel recorded
  // twice.
  EXPECT_EQ(w[0], expected.size()) << "one candidate per covered grid pixel";
  EXPECT_EQ(w[1], 0u);
  // The counter is held to the number of records the buffer has room for, so the loop stays inside
  // the buffer even if the count above is wrong.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(w[0], gh::TRACE_RECORDS); ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t* r = &w[gh::TRACE_HEADER_WORDS + gh::TRACE_RECORD_WORDS * i];
    // Fragments may append in any order, so positions are gathered in a set and compared once the
    // loop is done.
    seen.insert({r[0], r[1]});
    EXPECT_EQ(r[2], TAG);
    EXPECT_EQ(r[3], 1u) << "the history holds the vertex";
    // Only the range of the vertex number is pinned, not which of the six it is.
    EXPECT_LT(r[4], 6u);
    EXPECT_EQ(r[5], 0u);
    // The frame words come back regrouped: physical low 9 and high 5 side by side, then extracted
    // 3 and generation 2.
    EXPECT_EQ(r[6], 9u);
    EXPECT_EQ(r[7], 5u);
    EXPECT_EQ(r[8], 3u);
    EXPECT_EQ(r[9], 2u);
    // 0.05 * -3 + 0.5 = 0.35, the depth of the flat quad at every pixel.
    EXPECT_NEAR(as_float(r[10]), DEPTH_SCALE * QUAD_Z + DEPTH_BIAS, 1e-6);
    // Motion is measured in texture coordinates, which span 1 where clip space spans 2, hence the
    // half: 0.5 * 0.1 = 0.05. Texture y points down, so the second component changes sign: -0.5 *
    // 0.05 = -0.025.
    EXPECT_NEAR(as_float(r[24]), 0.5f * SHIFT_X, 1e-6);
    EXPECT_NEAR(as_float(r[25]), -0.5f * SHIFT_Y, 1e-6);
    // The fallback does not use the history. It sees equal transforms and equal views, so its
    // motion is zero, and this tells the two sources apart.
    EXPECT_NEAR(as_float(r[26]), 0.0f, 1e-6) << "the fallback is still";
    EXPECT_NEAR(as_float(r[27]), 0.0f, 1e-6);
    const auto [mx, my] = motion_at(r[0], r[1]);
    // The record keeps 32-bit floats but the texture only half floats, so the recorded value goes
    // through the same narrowing before the two are compared exactly.
    EXPECT_EQ(mx, fw::f16_to_f32(fw::f32_to_f16(as_float(r[24])))) << "the texture holds the recorded motion";
    EXPECT_EQ(my, fw::f16_to_f32(fw::f32_to_f16(as_float(r[25]))));
    EXPECT_NEAR(as_float(r[15]), 1.0f, 1e-6) << "current clip w";
    // Words 12 and 16 are the current and previous clip x. With w = 1 and an x axis that is
    // neither scaled nor moved, their difference is the shift itself, -0.1.
    EXPECT_NEAR(as_float(r[16]) - as_float(r[12]), -SHIFT_X, 1e-6) << "previous clip x from the history";
  }
  // Equality works both ways: no covered grid point may be missing and no other pixel may appear.
  EXPECT_EQ(seen, expected);

  // The grid over the motion vectors: motion x in red, y in green, records white.
  std::vector<std::uint8_t> png(std::size_t{WIDTH} * HEIGHT * 4, 0);
  for (std::uint32_t y = 0; y < HEIGHT; ++y)
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const auto [mx, my] = motion_at(x, y);
      const std::size_t i = (std::size_t{y} * WIDTH + x) * 4;
      // The factor brings small motions into view: 0.05 becomes 200 in red and 0.025 becomes 100
      // in green. The absolute value is needed because y motion is negative.
      png[i] = static_cast<std::uint8_t>(std::clamp(std::abs(mx) * 4000.0f, 0.0f, 255.0f));
      png[i + 1] = static_cast<std::uint8_t>(std::clamp(std::abs(my) * 4000.0f, 0.0f, 255.0f));
      png[i + 3] = 255;
    }
  // Runs after the colouring loop, which would otherwise paint over the white marks.
  for (const auto& [x, y] : seen) {
    const std::size_t i = (std::size_t{y} * WIDTH + x) * 4;
    png[i] = png[i + 1] = png[i + 2] = 255;
  }
  const auto dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  std::filesystem::create_directories(dir);
  (void)fw::write_png(fw::Image::create({WIDTH, HEIGHT, 1}, fw::TextureDimension::D2, png, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      dir / "prepass_grass_trace_grid.png");
}

// The trace's own capture over the textures the prepass drew: the scene
// join the GPU writes equals the C++ join over the same textures read back,
// word for word.
TEST(PrepassGrassTraceGpu, the_scene_join_over_the_drawn_textures_equals_the_join_over_their_read_back) {
  // Draws a fresh quad, so this test shares no trace buffer or textures with the one above.
  TracedQuad quad;
  ASSERT_TRUE(quad.trace_buffer) << "nothing was drawn";
  PipelineTestGpu& gpu = quad.gpu;
  PipelineTestGpu::expect_no_validation_errors();
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";
  render::testing::TempFolder folder;
  // The first entry sends the capture's files to a temporary folder; the other three settings are
  // absent. Passing the values in keeps the test clear of the process environment.
  gh::TraceEnv env{fw::EnvValue::value_of(folder.path().string()), fw::EnvValue::absent(), fw::EnvValue::absent(),
                   fw::EnvValue::absent()};
  render_passes::ViewPrepassTextures textures;
  textures.depth = render::ViewDepthStencilTexture::create(render::CachedTexture{*quad.depth, *quad.depth_view}, 0.0f,
                                                           std::nullopt);
  textures.motion_vectors = render::ColorAttachment(render::CachedTexture{*quad.motion, *quad.motion_view}, std::nullopt,
                                                    std::nullopt, std::nullopt);
  textures.size = {WIDTH, HEIGHT, 1};
  const fw::Entity view = fw::Entity::from_raw(3, 0);
  const gh::TraceView views[] = {{view, &textures}};
  gh::TraceState state;
  // The capture works on the buffer the draw has just filled, not on one of its own.
  state.trace_buffer = *quad.trace_buffer;
  gh::HistoryFrameReceipt frame;
  // These must repeat the frame words that went into the history and the trace header, as the
  // request describes that same frame. The physical number also becomes part of the output file
  // names.
  frame.physical = (std::uint64_t{5} << 32) | 9;
  frame.extracted = 3;
  frame.generation = 2;
  // Nothing else in this test raises the two joined flags, so they are set by hand before the
  // request is handed over.
  frame.own_copy_joined->store(true);
  frame.consumer_prefix_joined->store(true);
  state.request = frame;
  // Collecting takes two calls. The first starts the capture and leaves it in flight; after the
  // blocking poll has let the device finish, the second completes it, clears the in-flight state
  // and counts one publication.
  gh::collect_grass_fragment_trace_with(state, gpu.device, gpu.queue, views, true, env);
  ASSERT_TRUE(state.in_flight);
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
  (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  gh::collect_grass_fragment_trace_with(state, gpu.device, gpu.queue, views, true, env);
  ASSERT_FALSE(state.in_flight);
  EXPECT_EQ(state.published, 1u);

  // Nothing draws into the textures after the capture, so this read-back sees the same pixels the
  // GPU join used.
  const std::vector<std::byte> depth_bytes = gpu.core().debug_read_texture(quad.depth->object.id());
  const std::vector<std::byte> motion_bytes = gpu.core().debug_read_texture(quad.motion->object.id());
  ASSERT_EQ(depth_bytes.size(), std::size_t{WIDTH} * HEIGHT * 4);
  // One depth value and two motion components per pixel. motion takes its size from depth, so
  // depth must stay first in the declaration.
  std::vector<float> depth(std::size_t{WIDTH} * HEIGHT), motion(2 * depth.size());
  std::memcpy(depth.data(), depth_bytes.data(), depth_bytes.size());
  // Steps over single half floats, 2 bytes each: pixel k has its x at 2k and its y at 2k + 1.
  for (std::size_t i = 0; i < motion.size(); ++i) {
    std::uint16_t h = 0;
    std::memcpy(&h, motion_bytes.data() + 2 * i, 2);
    motion[i] = fw::f16_to_f32(h);
  }
  // Reads a published file as 32-bit words. A file that cannot be opened yields an empty vector,
  // which the size check below then reports.
  const auto read = [&](const char* name) {
    std::ifstream in(folder.path() / ("grass-fragment-physical-" + std::to_string(frame.physical) + "-" + name),
                     std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::uint32_t> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
  };
  const std::vector<std::uint32_t> trace = read("trace.bin");
  const std::vector<std::uint32_t> join = read("scene-join.bin");
  // Fatal, because the next line reads trace[0] and an empty vector has no such element.
  ASSERT_EQ(trace.size() * 4, gh::TRACE_BUFFER_BYTES);
  // Without records the two joins could agree while proving nothing.
  ASSERT_GT(trace[0], 0u) << "the quad left records";
  // The vectors are compared whole, so a difference in length fails as well as a difference in any
  // word.
  EXPECT_EQ(join, gh::reference_scene_join(trace, depth, motion, WIDTH, HEIGHT));
}

}  // namespace
}  // namespace kelvo::lit_renderer
