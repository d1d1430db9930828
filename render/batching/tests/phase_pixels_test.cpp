// The whole CPU path drawn: 200 binned items in 5 bins and 10 overlapping
// sorted items are queued into their phases, sorted, batched into the shared
// instance buffer, drawn through render commands (the item's pipeline, the
// instance bind group, one quad per instance) into an Rgba8Unorm target and
// read back. The picture must equal a C++ raster of the same quads painted
// in draw order. Each mesh record carries its quad in world_from_local's
// first row (pixel rectangle) and its colour in the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "batch_test_support.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/image_io/png_writer.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"
#include "kelvo/render/batching/phase_plugins.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/render_phase/render_command.hpp"

namespace kelvo::render {
namespace {

using testing::PipelineTestGpu;

// The vertex shader repeats these sizes as the literals 80.0 and 48.0, so both places must change
// together.
constexpr std::uint32_t WIDTH = 80, HEIGHT = 48;
constexpr const char* QUADS_SHADER = "phase_pixels/quads.wgsl";
// The struct must match MeshUniform byte for byte: the matrices take 128 bytes, flags lands at 132
// and tag at 156, and the 168 bytes of fields round up to a 176-byte stride. The bit masks 50 and
// 44 hold the x and y of the six corners, one bit per vertex. Pixel coordinates become clip
// coordinates with y flipped, so x = 4 maps to -0.9 and y = 0 to the top edge at 1.
constexpr const char* QUADS_SOURCE = R"(
struct Mesh {
  world_from_local: mat3x4<f32>,
  previous_world_from_local: mat3x4<f32>,
  local_from_world_transpose_a: mat2x4<f32>,
  local_from_world_transpose_b: f32,
  flags: u32,
  lightmap_uv_rect: vec2<u32>,
  first_vertex_index: u32,
  current_skin_index: u32,
  material_and_lightmap_bind_group_slot: u32,
  tag: u32,
  morph_descriptor_index: u32,
  metadata_index: u32,
}

@group(0) @binding(0) var<storage, read> meshes: array<Mesh>;

struct VertexOutput {
  @builtin(position) position: vec4<f32>,
  @location(0) color: vec4<f32>,
}

@vertex
fn vertex(@builtin(vertex_index) v: u32, @builtin(instance_index) i: u32) -> VertexOutput {
  let rect = meshes[i].world_from_local[0];
  // Corners of two triangles: (0,0) (1,0) (0,1) (0,1) (1,0) (1,1).
  let corner = vec2<f32>(f32((50u >> v) & 1u), f32((44u >> v) & 1u));
  let p = mix(rect.xy, rect.zw, corner);
  var out: VertexOutput;
  out.position = vec4<f32>(p.x / 80.0 * 2.0 - 1.0, 1.0 - p.y / 48.0 * 2.0, 0.0, 1.0);
  out.color = meshes[i].world_from_local[1];
  return out;
}

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
  return in.color;
}
)";

// The rectangle is in pixels and half open: x1 and y1 are the first column and row outside it. The
// colour is in RGBA byte order, as in the target.
struct Quad {
  std::uint32_t x0, y0, x1, y1;
  std::array<std::uint8_t, 4> color;
};

// Render-world resources of the test: every entity's quad and the bind
// group of the instance buffer.
struct QuadTable {
  std::unordered_map<fw::Entity, Quad> quads;
};
// Empty until the instance buffer has been written, since the bind group refers to the GPU buffer.
struct InstanceBindGroup {
  std::optional<BindGroup> group;
};

// Supplies the batching systems with records from QuadTable in place of real mesh data. An entity
// without a quad yields nullopt.
struct QuadProvider {
  using Param = fw::Res<QuadTable>;
  using CompareData = std::uint32_t;
  static std::optional<MeshUniform> get_binned_batch_data(Param& table, fw::Entity main) {
    auto it = table->quads.find(main);
    if (it == table->quads.end()) return std::nullopt;
    const Quad& q = it->second;
    MeshUniform m;
    m.world_from_local[0] = {float(q.x0), float(q.y0), float(q.x1), float(q.y1)};
    // Dividing by 255 is undone exactly when the Rgba8Unorm target rounds back to bytes: 200
    // becomes about 0.784 and is stored as 200. This is what allows a comparison without
    // tolerance.
    m.world_from_local[1] = {q.color[0] / 255.0f, q.color[1] / 255.0f, q.color[2] / 255.0f, q.color[3] / 255.0f};
    return m;
  }
  static std::optional<std::pair<MeshUniform, std::optional<std::uint32_t>>> get_batch_data(Param& table,
                                                                                               PhaseEntity e) {
    auto record = get_binned_batch_data(table, e.main);
    if (!record) return std::nullopt;
    // The constant compare value makes all sorted items equal in this respect, so they can merge
    // into one run.
    return std::pair{*record, std::optional<std::uint32_t>(1)};
  }
};

struct SetInstanceBindGroup {
  using Param = fw::Res<InstanceBindGroup>;
  using ViewQuery = fw::Entity;
  using ItemQuery = fw::Entity;
  template <class P, class V, class I>
  static RenderCommandOutcome render(const P&, const V&, const I*, Param& bind_group, TrackedRenderPass& pass) {
    // Reporting a failure surfaces as an error from the phase's render call, which the test
    // asserts on.
    if (!bind_group->group) return RenderCommandOutcome::failure("instance bind group missing");
    pass.set_bind_group(0, *bind_group->group);
    return RenderCommandOutcome::success();
  }
};

struct DrawQuads {
  using Param = NoParam;
  using ViewQuery = fw::Entity;
  using ItemQuery = fw::Entity;
  template <class P, class V, class I>
  static RenderCommandOutcome render(const P& item, const V&, const I*, Param&, TrackedRenderPass& pass) {
    // The batch range is passed as the instance range. instance_index in the shader starts at
    // batch_start, so it indexes the shared buffer directly.
    pass.draw(0, 6, item.batch_start, item.batch_end);
    return RenderCommandOutcome::success();
  }
};

using DrawQuadCommands = RenderCommand<SetItemPipeline, SetInstanceBindGroup, DrawQuads>;

using testing::BinnedItem;
using testing::MergingItem;

// The bin must be below 5, as the palette is indexed without a check.
std::array<std::uint8_t, 4> bin_color(std::uint32_t bin) {
  const std::uint8_t palette[5][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {200, 200, 30}, {30, 200, 200}};
  return {palette[bin][0], palette[bin][1], palette[bin][2], 255};
}

TEST(PhasePixels, binned_and_sorted_quads_draw_exactly_the_raster_of_their_draw_order) {
  PipelineTestGpu gpu("phase pixels");
  gpu.add_shader(QUADS_SHADER, QUADS_SOURCE);
  BindGroupLayoutDescriptor instances_layout{"phase pixels instances",
                                             {layout_entry(0, 1, gpu_core::BindingKind::ReadOnlyStorageBuffer)}};
  RenderPipelineDescriptor pipeline;
  pipeline.label = "phase pixels quads";
  pipeline.layout = {instances_layout};
  pipeline.vertex.stage.shader = gpu.shader(QUADS_SHADER);
  pipeline.vertex.stage.entry_point = "vertex";
  // Full write mask and no blend state, so a later quad replaces what lies beneath it instead of
  // mixing with it.
  pipeline.fragment = FragmentStateDescriptor{{gpu.shader(QUADS_SHADER), "fragment", {}, {}},
                                              {gpu_core::ColorTargetState{gpu_core::TextureFormat::Rgba8Unorm, 0xF, std::nullopt}}};
  const CachedRenderPipelineId pipeline_id = gpu.cache.queue_render_pipeline(pipeline);
  // Queuing alone does not make the pipeline available; waiting here lets the lookup below succeed
  // and the draws find it.
  gpu.cache.block_on_render_pipeline(pipeline_id);
  ASSERT_NE(gpu.cache.get_render_pipeline(pipeline_id), nullptr);
  // Fetched now because the cache is moved into the world shortly afterwards.
  const BindGroupLayout layout = gpu.cache.get_bind_group_layout(instances_layout);

  fw::SubApp render_app;
  fw::World& world = render_app.world();
  world.insert_resource(std::move(gpu.cache));
  world.insert_resource(DrawFunctions<BinnedItem>{});
  world.insert_resource(DrawFunctions<MergingItem>{});
  // The inner call registers the command for binned items and returns the app for the outer one.
  // The keys and items below set no draw function, so they depend on this being the sole command
  // of each type.
  add_render_command<MergingItem, DrawQuadCommands>(add_render_command<BinnedItem, DrawQuadCommands>(render_app));
  world.insert_resource(CpuInstanceBuffer(gpu.device));
  world.insert_resource(InstanceBindGroup{});
  // Both phase maps are keyed by this value, which is also stored on the view entity.
  const RetainedViewEntity retained{fw::Entity::from_raw(900, 1), std::nullopt, 0};
  const fw::Entity view = world.spawn(ExtractedView{.retained_view_entity = retained, .viewport = {0, 0, WIDTH, HEIGHT}}).id();

  // 200 binned quads in a 20 x 10 grid of 4 x 4 cells, five bins of 40
  // (queued in scrambled order, so the bin sort decides nothing visible
  // but the batches), and 10 large overlapping sorted quads on top.
  QuadTable table;
  ViewBinnedRenderPhases<BinnedItem> binned;
  auto& phase = binned.prepare_for_new_frame(retained, GpuPreprocessingLevel::Off);
  std::vector<Quad> expected_order;
  for (std::uint32_t k = 0; k < 200; ++k) {
    // 37 shares no factor with 200, so the product visits every index exactly once: 0, 37, 74, and
    // so on. Each of the five bins therefore gets exactly 40 quads.
    const std::uint32_t i = (k * 37) % 200;
    const std::uint32_t bin = i % 5;
    const fw::Entity main = fw::Entity::from_raw(i, 1);
    // Index 37, for example, is column 17 of row 1 and covers x 68..72 and y 4..8. The grid ends
    // at y = 40, leaving the bottom eight rows to the clear colour.
    table.quads[main] = Quad{(i % 20) * 4, (i / 20) * 4, (i % 20) * 4 + 4, (i / 20) * 4 + 4, bin_color(bin)};
    PhaseBatchSetKey key;
    key.pipeline = pipeline_id.id;
    // Reversing the key makes bin key order the opposite of palette order. The quads do not
    // overlap, so the picture stays the same.
    phase.add(key, testing::bin_key(4 - bin), PhaseEntity{fw::Entity::PLACEHOLDER, main}, i, BinKind::Batched);
  }
  ViewSortedRenderPhases<MergingItem> sorted;
  auto& transparent = sorted.prepare_for_new_frame(retained);
  for (std::uint32_t j = 0; j < 10; ++j) {
    const fw::Entity main = fw::Entity::from_raw(1000 + j, 1);
    // Shades run from 20 to 227, so they fit a byte and all differ, which makes a wrong overlap
    // order visible.
    const std::uint8_t shade = static_cast<std::uint8_t>(20 + 23 * j);
    // Quads are 15 wide but only 7 apart, so neighbours overlap. The last one spans x 66..81 and
    // sticks out of the target by one column.
    table.quads[main] = Quad{3 + 7 * j, 2 + 3 * (j % 4), 3 + 7 * j + 15, 2 + 3 * (j % 4) + 20, {shade, 255, shade, 255}};
    MergingItem item;
    item.entity_pair = PhaseEntity{fw::Entity::PLACEHOLDER, main};
    item.pipeline = pipeline_id.id;
    // 7 and 10 share no factor, so the distances are 0 to 9 without ties and the order is
    // unambiguous: j = 0, 3, 6, 9, 2, 5, 8, 1, 4, 7.
    item.distance = float((j * 7) % 10);  // drawn in ascending distance, not queue order
    transparent.insert(item);
  }
  // The provider reads the table as a resource, so it has to be in the world before the batching
  // systems run.
  world.insert_resource(std::move(table));
  world.insert_resource(std::move(binned));
  world.insert_resource(std::move(sorted));

  // Sorting has to come before batching, because instances are handed out in phase order and only
  // neighbouring items can merge.
  fw::run_system_once(world, fw::sys<&sort_binned_phase<BinnedItem>>);
  fw::run_system_once(world, fw::sys<&sort_sorted_phases<MergingItem>>);
  // Both batching systems append to the same buffer. Run in this order, binned items take
  // instances 0 to 199 and sorted items 200 to 209.
  fw::run_system_once(world, fw::sys<&no_gpu_preprocessing::batch_binned_phase<BinnedItem, QuadProvider>>);
  fw::run_system_once(world, fw::sys<&no_gpu_preprocessing::batch_sorted_phase<MergingItem, QuadProvider>>);
  // Upload waits until both systems have appended their records. The bind group is built after it,
  // when the GPU buffer exists.
  world.resource_mut<CpuInstanceBuffer>().write().buffer.write_buffer(gpu.device, gpu.queue);
  const auto& instance_buffer = world.resource<CpuInstanceBuffer>().buffer.buffer();
  ASSERT_TRUE(instance_buffer);
  gpu_api::BindGroupDescriptor bind;
  bind.label = "phase pixels instances";
  bind.layout = &layout.object;
  // Offset 0 with no size binds the whole buffer, so one bind group serves every batch of both
  // phases.
  bind.entries = {gpu_api::BindGroupEntry{0, gpu_api::BindingResource{gpu_api::BufferBinding{&instance_buffer->object, 0, std::nullopt}}}};
  world.resource_mut<InstanceBindGroup>().write().group = gpu.device.create_bind_group(bind);

  // One batch per bin, each over 40 consecutive instances.
  const auto& lists = std::get<PhaseBatchSets::DynamicUniform>(
      world.resource<ViewBinnedRenderPhases<BinnedItem>>().phases.at(retained).batch_sets.sets);
  ASSERT_EQ(lists.size(), 5u);
  for (const auto& list : lists) {
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].end - list[0].start, 40u);
  }

  const Texture target = gpu.device.create_texture(gpu_api::TextureDescriptor{
      .label = "phase pixels target",
      .size = {WIDTH, HEIGHT, 1},
      .format = gpu_core::TextureFormat::Rgba8Unorm,
      .usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC});
  const TextureView target_view = create_view(target);
  auto encoder = gpu.device.device.create_command_encoder("phase pixels");
  std::size_t draws = 0;
  {
    gpu_api::RenderPassColorAttachment color{&target_view.object};
    color.load = gpu_core::LoadOpKind::Clear;
    color.clear_value = {0, 0, 0, 1};
    // The pass lives only inside this block and is destroyed at its end, because the encoder
    // cannot be finished while a pass is open.
    TrackedRenderPass pass(gpu.device,
                           encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"phase pixels", {color}}));
    const auto& binned_phase = world.resource<ViewBinnedRenderPhases<BinnedItem>>().phases.at(retained);
    // Binned items are drawn first so that the sorted quads end up on top.
    const DrawResult b = binned_phase.render<BinnedItem>(pass, world, view);
    ASSERT_TRUE(b) << debug_string(b.error());
    const DrawResult s = world.resource<ViewSortedRenderPhases<MergingItem>>().phases.at(retained).render(pass, world, view);
    ASSERT_TRUE(s) << debug_string(s.error());
    // Only draw commands are counted; pipeline and bind group changes are recorded too but add
    // zero.
    for (const auto& c : pass.pass().recorded_commands()) draws += c.op == gpu_core::PassCommand::Op::Draw;
  }
  // Five bins, and the sorted quads merged into one run (equal pipeline,
  // draw function and compare data).
  EXPECT_EQ(draws, 6u);
  (void)gpu.queue.queue.submit(std::move(encoder).finish());
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
  (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  PipelineTestGpu::expect_no_validation_errors();
  // The batch, draw and validation checks above have already run on every back end; only the pixel
  // comparison is skipped.
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";

  // The C++ raster: binned quads (disjoint), then the sorted ones in
  // ascending distance, each replacing what is below.
  std::vector<std::uint8_t> want(std::size_t{WIDTH} * HEIGHT * 4, 0);
  // Sets every alpha byte to 255, matching the opaque black clear colour.
  for (std::size_t p = 3; p < want.size(); p += 4) want[p] = 255;
  const auto& quads = world.resource<QuadTable>().quads;
  // Clipping to the target mirrors the GPU, which discards the column at x = 80 of the last sorted
  // quad.
  auto paint = [&](const Quad& q) {
    for (std::uint32_t y = q.y0; y < std::min(q.y1, HEIGHT); ++y)
      for (std::uint32_t x = q.x0; x < std::min(q.x1, WIDTH); ++x)
        std::copy(q.color.begin(), q.color.end(), want.begin() + (std::size_t{y} * WIDTH + x) * 4);
  };
  // Index order is enough here, because disjoint quads give the same picture in any order.
  for (std::uint32_t i = 0; i < 200; ++i) paint(quads.at(fw::Entity::from_raw(i, 1)));
  // Iterates the phase after sorting, so the items come in the order in which they were drawn.
  for (const auto& [entities, item] : world.resource<ViewSortedRenderPhases<MergingItem>>().phases.at(retained).items)
    paint(quads.at(entities.main));

  const std::vector<std::byte> got = gpu.core().debug_read_texture(target.object.id());
  // Equal sizes mean rows come back without padding: 80 * 48 * 4 = 15360 bytes. The byte-by-byte
  // loop below relies on this.
  ASSERT_EQ(got.size(), want.size());
  std::vector<std::uint8_t> got8(got.size());
  std::transform(got.begin(), got.end(), got8.begin(), [](std::byte b) { return static_cast<std::uint8_t>(b); });
  // The picture is written before the comparison so that it is there to look at when the test
  // fails. The result of writing is ignored and cannot fail the test.
  const auto dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  (void)fw::write_png(fw::Image::create({WIDTH, HEIGHT, 1}, fw::TextureDimension::D2, got8,
                                        fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all()),
                      dir / "phase_pixels.png");
  std::size_t wrong = 0;
  // Counts differing bytes, so one wrong pixel adds up to four, and a bad picture gives one
  // failure message instead of thousands.
  for (std::size_t p = 0; p < want.size(); ++p) wrong += got8[p] != want[p];
  EXPECT_EQ(wrong, 0u) << "bytes differing from the raster; picture in " << (dir / "phase_pixels.png");
}

}  // namespace
}  // namespace kelvo::render
