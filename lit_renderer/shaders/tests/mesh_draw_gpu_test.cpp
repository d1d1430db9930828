// Two meshes in one vertex slab drawn through the mesh commands: the mesh
// bind group (one model-only group over the CPU-built records) and DrawMesh
// (the slab bound whole, each mesh reached through its vertex range, one
// instance each), with a vertex shader that places vertices through the
// library's mesh functions and a test view whose clip_from_world is the
// identity. The square and the mirrored triangle must land at the pixels a
// C++ raster of the same transforms gives, in their tag's colour; the
// picture is written as a PNG. Pixels only on the Vulkan back end.
//
// Tolerance: pixels whose centres lie within half a pixel of an edge may go
// either way (rasterisation rules); every other pixel must match exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "compute_probe.hpp"
#include "fw/image_io/png_writer.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::PipelineTestGpu;

// Draws a square and a mirrored triangle out of one vertex buffer and compares the picture with a
// small CPU rasteriser. The shapes list drives both sides: it fills the vertex buffer and the
// per-instance records for the GPU, and later it is walked again to decide which tag each pixel
// should show. SharedSlab tells the mesh commands where each mesh lies, and the commands are
// recorded into one pass after the pipeline and the first two bind groups are set. Command counts
// and validation errors are checked on every back end; the readback and pixel comparison run only
// when drawing() is true.
constexpr std::uint32_t WIDTH = 64, HEIGHT = 48;
constexpr const char* SHADER_PATH = "lit_checks/mesh_draw.wesl";
constexpr const char* SHADER_SOURCE = R"(
import volmar_pbr::render::mesh_functions::{get_world_from_local, mesh_position_local_to_world};
import volmar_pbr::render::mesh_bindings::mesh;

struct TestView {
    clip_from_world: mat4x4<f32>,
}
@group(0) @binding(0) var<uniform> test_view: TestView;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) @interpolate(flat) tag: u32,
}

@vertex
fn vertex(@builtin(instance_index) instance: u32, @location(0) position: vec3<f32>) -> VertexOutput {
    var out: VertexOutput;
    let world = mesh_position_local_to_world(get_world_from_local(instance), vec4<f32>(position, 1.0));
    out.position = test_view.clip_from_world * world;
    out.tag = mesh[instance].tag;
    return out;
}

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
    return vec4<f32>(f32(in.tag == 1u), f32(in.tag == 2u), 0.0, 1.0);
}
)";

// Serves only through its TypeId, as the phase argument both mesh commands take.
struct PhaseMain {};

// The generation is fixed at 1, so the same index names the same entity when the instance map is
// filled and when the commands run.
fw::Entity entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }
render::MeshId mesh(std::uint32_t i) { return render::MeshId::from_index(i, 0); }

// Both meshes in slab 3; vertices 0..6 the square, 6..9 the triangle.
class SharedSlab final : public MeshPlacement {
public:
  // Borrowed, not owned: it must be set before vertex_slice is used, and the buffer must outlive
  // the placement.
  const render::Buffer* buffer = nullptr;
  // The ranges count vertices, not bytes, with the end exclusive. At 12 bytes a vertex the
  // triangle's range 6..9 starts at byte 72. They must follow the order in which the test appends
  // the shapes.
  std::optional<render::SlabSlice> vertex_slice(render::MeshId id) const override {
    if (id == mesh(1)) return render::SlabSlice{buffer, 0, 6};
    if (id == mesh(2)) return render::SlabSlice{buffer, 6, 9};
    return std::nullopt;
  }
  // With no index slice the meshes are drawn unindexed, which is why the test counts plain Draw
  // commands.
  std::optional<render::SlabSlice> index_slice(render::MeshId) const override { return std::nullopt; }
  std::optional<render::SlabSlice> metadata_slice(render::MeshId) const override { return std::nullopt; }
  // The id is ignored, so both meshes report the same slabs. The 3 must agree with the key under
  // which the test stores the mesh bind group.
  std::optional<render::MeshSlabs> slabs(render::MeshId) const override {
    return render::MeshSlabs{render::SlabId{3}, std::nullopt, render::SlabId{3}, std::nullopt};
  }
};

// A shape's position in the list ties everything together: shape 0 is mesh 1, entity 1 and record
// 0; shape 1 is mesh 2, entity 2 and record 1.
struct Shape {
  fw::Affine3A transform;
  std::vector<std::array<float, 2>> triangles;  // local x, y; three per triangle
  // Picks the output colour in the fragment shader and indexes the coverage counts, so it must be
  // 1 or 2; 0 stands for the background.
  std::uint32_t tag;
};

// The NDC point of a pixel centre (y down in the image).
std::array<float, 2> pixel_ndc(std::uint32_t x, std::uint32_t y) {
  // The half moves from the pixel's corner to its centre. Pixel (0, 0) gives x = 0.5 / 64 * 2 - 1
  // = -0.984 and y = 1 - 0.5 / 48 * 2 = 0.979, near the top left.
  return {(static_cast<float>(x) + 0.5f) / WIDTH * 2.0f - 1.0f, 1.0f - (static_cast<float>(y) + 0.5f) / HEIGHT * 2.0f};
}

// Signed distances to the three edges, in pixels; inside when all share a sign.
bool inside(const std::array<std::array<float, 2>, 3>& t, std::array<float, 2> p, float& margin) {
  // Starts far above any distance in the picture. After an early return it holds the minimum over
  // only the edges tested so far.
  margin = 1e9f;
  int sign = 0;
  for (int i = 0; i < 3; ++i) {
    const auto& a = t[i];
    const auto& b = t[(i + 1) % 3];
    // NDC spans 2 units across the target, so half the width and height turn differences into
    // pixels. Both axes need their own factor because the target is not square.
    const float ex = (b[0] - a[0]) * WIDTH / 2, ey = (b[1] - a[1]) * HEIGHT / 2;
    const float px = (p[0] - a[0]) * WIDTH / 2, py = (p[1] - a[1]) * HEIGHT / 2;
    // The cross product over the edge length is the distance to the infinite line through the
    // edge, so points near an edge's extension get a small margin too.
    const float d = (ex * py - ey * px) / std::sqrt(ex * ex + ey * ey);
    margin = std::min(margin, std::abs(d));
    // A point exactly on a line gets 0, which neither fixes the sign nor rejects the point. Taking
    // the sign from the first nonzero distance accepts both windings, which the mirrored triangle
    // needs.
    const int s = d > 0 ? 1 : (d < 0 ? -1 : 0);
    if (sign == 0) sign = s;
    if (s != 0 && s != sign) return false;
  }
  return true;
}

TEST(MeshDrawGpu, two_meshes_sharing_a_slab_land_at_their_pixels) {
  testing::ComputeProbeGpu gpu("mesh draw");
  gpu.add_shader(SHADER_PATH, SHADER_SOURCE);
  const std::uint32_t vs = render::shader_stage::VERTEX;
  const render::BindGroupLayoutDescriptor view_layout{"test view", {render::layout_entry(0, vs, gpu_core::BindingKind::UniformBuffer)}};
  const render::BindGroupLayoutDescriptor mesh_layout{"test mesh", {render::layout_entry(0, vs, gpu_core::BindingKind::ReadOnlyStorageBuffer)}};
  render::RenderPipelineDescriptor d;
  d.label = "mesh draw";
  // The position in this list is the group number: the view at 0, the mesh records at 2, and an
  // empty layout holding slot 1 between them.
  d.layout = {view_layout, {"empty", {}}, mesh_layout};
  d.vertex.stage = {gpu.shader(SHADER_PATH), "vertex", {}, {}};
  // The stride of 12 is three floats, matching the x, y, 0 triples appended below.
  d.vertex.buffers = {gpu_core::VertexBufferLayout{12, gpu_core::VertexStepMode::Vertex,
                                                    {{static_cast<std::uint32_t>(fw::VertexFormat::Float32x3), 0, 0}}}};
  // No blend state is given, so the shader's 0 and 1 reach the target as exact 0 and 255, which
  // the readback relies on.
  d.fragment = render::FragmentStateDescriptor{{gpu.shader(SHADER_PATH), "fragment", {}, {}},
                                               {gpu_core::ColorTargetState{gpu_core::TextureFormat::Rgba8Unorm, 0xF, std::nullopt}}};
  const render::CachedRenderPipelineId pipeline_id = gpu.cache.queue_render_pipeline(d);
  // The pipeline is only queued above; waiting here comes before the lookup, whose result is then
  // checked for null.
  gpu.cache.block_on_render_pipeline(pipeline_id);
  const render::RenderPipeline* pipeline = gpu.cache.get_render_pipeline(pipeline_id);
  ASSERT_NE(pipeline, nullptr);

  // A unit square at the left, a mirrored triangle at the right.
  const std::vector<Shape> shapes = {
      {fw::Affine3A::from_scale_rotation_translation({0.5f, 0.6f, 1}, fw::Quat::IDENTITY, {-0.45f, 0.1f, 0}),
       {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}},
       1},
      {fw::Affine3A::from_scale_rotation_translation({-0.6f, 0.7f, 1}, fw::Quat::IDENTITY, {0.45f, -0.1f, 0}),
       {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}},
       2},
  };
  std::vector<float> vertices;
  std::vector<std::byte> records(shapes.size() * render::MESH_UNIFORM_SIZE);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    for (const auto& v : shapes[i].triangles) vertices.insert(vertices.end(), {v[0], v[1], 0.0f});
    // The tag is what the fragment colour is chosen from. The flags stay 0, as this shader reads
    // only the transform and the tag.
    const render::MeshUniform u = new_mesh_uniform({shapes[i].transform, shapes[i].transform, 0}, 0, 0, std::nullopt,
                                                   std::nullopt, std::nullopt, shapes[i].tag, std::nullopt);
    // Each record is written into its own MESH_UNIFORM_SIZE slice, so instance index i in the
    // shader finds shape i.
    u.write_gpu(gpu_core::layout::RecordWriter::zeroed(
        std::span(records).subspan(i * render::MESH_UNIFORM_SIZE, render::MESH_UNIFORM_SIZE)));
  }
  using namespace gpu_core::buffer_usage;
  const render::Buffer slab = gpu.device.create_buffer_with_data("slab", std::as_bytes(std::span(vertices)), VERTEX);
  const render::Buffer record_buffer = gpu.device.create_buffer_with_data("records", records, STORAGE);
  // With this matrix world x and y are already NDC, so the CPU side can compare transformed
  // corners with pixel centres without a projection.
  const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const render::Buffer view_buffer =
      gpu.device.create_buffer_with_data("test view", std::as_bytes(std::span(identity)), UNIFORM);
  // The layout comes from the same descriptor the pipeline was given, which keeps group and
  // pipeline compatible. The descriptor g points at the local layout, so the group must be created
  // before the lambda returns. A null buffer yields a group without entries.
  auto group = [&](const render::BindGroupLayoutDescriptor& l, const render::Buffer* b) {
    const render::BindGroupLayout layout = gpu.cache.get_bind_group_layout(l);
    gpu_api::BindGroupDescriptor g;
    g.label = l.label;
    g.layout = &layout.object;
    if (b) g.entries.push_back({0, {gpu_api::BufferBinding{&b->object, 0, std::nullopt}}});
    return gpu.device.create_bind_group(g);
  };
  const render::BindGroup view_group = group(view_layout, &view_buffer);
  const render::BindGroup empty_group = group({"empty", {}}, nullptr);

  SharedSlab placement;
  placement.buffer = &slab;
  MeshBindGroups groups{MeshBindGroupSet::for_mode(true)};
  // One group under slab 3 serves both meshes. std::get throws if for_mode chose another
  // alternative than MeshBindGroupSet.
  std::get<MeshBindGroupSet>(groups.sets).model_only.emplace(3, group(mesh_layout, &record_buffer));
  RenderMeshInstances instances = RenderMeshInstances::cpu();
  for (std::uint32_t i = 1; i <= 2; ++i) {
    CpuMeshInstance inst;
    inst.shared.mesh_asset_id = mesh(i);
    (*instances.cpu_map())[entity(i)] = inst;
  }
  render::RenderAssets<render::RenderMesh> meshes;
  // The entries are default-built; the vertex ranges come from the placement instead.
  meshes.assets[mesh(1)] = render::RenderMesh{};
  meshes.assets[mesh(2)] = render::RenderMesh{};
  MeshBindGroupInputs bind_inputs;
  bind_inputs.groups = &groups;
  bind_inputs.instances = &instances;
  bind_inputs.placement = &placement;
  DrawMeshInputs draw_inputs;
  draw_inputs.meshes = &meshes;
  draw_inputs.instances = &instances;
  draw_inputs.placement = &placement;

  const render::Texture target = gpu.device.create_texture(gpu_api::TextureDescriptor{
      .label = "mesh draw target",
      .size = {WIDTH, HEIGHT, 1},
      .format = gpu_core::TextureFormat::Rgba8Unorm,
      .usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC});
  const render::TextureView target_view = render::create_view(target);
  auto encoder = gpu.device.device.create_command_encoder("mesh draw");
  {
    gpu_api::RenderPassColorAttachment color{&target_view.object};
    color.load = gpu_core::LoadOpKind::Clear;
    color.clear_value = {0, 0, 0, 1};
    // The inner scope ends the pass before the encoder is finished below. The recorded commands
    // must therefore be read inside it.
    render::TrackedRenderPass pass(gpu.device, encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"mesh draw", {color}}));
    pass.set_render_pipeline(*pipeline);
    pass.set_bind_group(0, view_group);
    pass.set_bind_group(1, empty_group);
    for (std::uint32_t i = 1; i <= 2; ++i) {
      // The bind group is set before each draw, as a phase would do it, although the second call
      // should add no command.
      EXPECT_EQ(set_mesh_bind_group(bind_inputs, fw::TypeId::of<PhaseMain>(), entity(i), {}, false, pass),
                render::RenderCommandOutcome::success());
      // The range i - 1 to i is one instance: mesh 1 draws instance 0 and reads record 0, mesh 2
      // draws instance 1 and reads record 1.
      EXPECT_EQ(draw_mesh(draw_inputs, fw::TypeId::of<PhaseMain>(), entity(i), i - 1, i, {}, false, pass),
                render::RenderCommandOutcome::success());
    }
    // The shared slab and group are bound once: the second mesh only draws.
    const auto cmds = pass.pass().recorded_commands();
    const auto count = [&](gpu_core::PassCommand::Op op) {
      return std::count_if(cmds.begin(), cmds.end(), [&](const auto& c) { return c.op == op; });
    };
    EXPECT_EQ(count(gpu_core::PassCommand::Op::SetVertexBuffer), 1);
    // The three are the view group, the empty group and the mesh group; a rebind for the second
    // mesh would make four.
    EXPECT_EQ(count(gpu_core::PassCommand::Op::SetBindGroup), 3);
    EXPECT_EQ(count(gpu_core::PassCommand::Op::Draw), 2);
  }
  (void)gpu.queue.queue.submit(std::move(encoder).finish());
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
  (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  // Checked before the skip, so back ends without pixels still test the pipeline and the recorded
  // pass.
  PipelineTestGpu::expect_no_validation_errors();
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";

  const std::vector<std::byte> got = gpu.core().debug_read_texture(target.object.id());
  ASSERT_EQ(got.size(), std::size_t{WIDTH} * HEIGHT * 4);
  std::vector<std::uint8_t> got8(got.size());
  std::transform(got.begin(), got.end(), got8.begin(), [](std::byte b) { return static_cast<std::uint8_t>(b); });
  const auto dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  // The picture is written before the pixels are compared, so it exists when the comparison fails.
  std::filesystem::create_directories(dir);
  (void)fw::write_png(fw::Image::create({WIDTH, HEIGHT, 1}, fw::TextureDimension::D2, got8,
                                        fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all()),
                      dir / "mesh_draw.png");
  std::size_t wrong = 0, covered[3] = {0, 0, 0};
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const auto p = pixel_ndc(x, y);
      std::uint32_t want = 0;
      bool edge = false;
      for (const Shape& s : shapes) {
        for (std::size_t t = 0; t < s.triangles.size(); t += 3) {
          std::array<std::array<float, 2>, 3> tri;
          for (int k = 0; k < 3; ++k) {
            // The corners go through the same affine transform that was packed into the record.
            const fw::Vec3 w = fw::Vec3(s.transform.transform_point3({s.triangles[t + k][0], s.triangles[t + k][1], 0}));
            tri[k] = {w.x, w.y};
          }
          float margin = 0;
          const bool in = inside(tri, p, margin);
          // One near line in either shape exempts the pixel. This includes the diagonal shared by
          // the square's two triangles, where a centre may fall on either side.
          if (margin < 0.5f) edge = true;
          // The shapes do not overlap (x from -0.7 to -0.2 and from 0.15 to 0.75), so their order
          // does not affect the result.
          if (in) want = s.tag;
        }
      }
      const std::uint8_t* px = &got8[(std::size_t{y} * WIDTH + x) * 4];
      // Red at full value reads as tag 1, green as tag 2 and everything else as background.
      const std::uint32_t have = px[0] == 255 ? 1u : (px[1] == 255 ? 2u : 0u);
      ++covered[have];
      // The increment sits last in the condition, so wrong counts each mismatch while only the
      // first five are printed.
      if (!edge && have != want && wrong++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << have << " not " << want;
    }
  }
  EXPECT_EQ(wrong, 0u) << "picture in " << (dir / "mesh_draw.png");
  // The square covers about 16 by 14.4 pixels, or 230, and the triangle half of 19.2 by 16.8, or
  // 161, so 100 leaves room for edge pixels.
  EXPECT_GT(covered[1], 100u);
  EXPECT_GT(covered[2], 100u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
