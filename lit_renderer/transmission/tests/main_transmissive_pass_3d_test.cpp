// The main transmissive pass on a recording device: one pass or
// copy-and-pass pairs over consecutive item ranges, the viewport rules of
// both modes, nothing for an empty phase or a camera without a target size,
// a failing range logged while the others still draw, and the fatal stop of
// a stepped view without its transmission texture; and on the GPU, an item
// of the second step sampling the transmission texture sees the item the
// first step drew.

#include "kelvo/lit_renderer/transmission/main_transmissive_pass_3d.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "kelvo/render_passes/testing/quad_draws.hpp"

namespace kelvo::lit_renderer {
namespace {

using render_passes::Transmissive3d;
using render_passes::testing::PostProcessGpu;

// Size of every texture in these tests. The quads and expected columns further down are worked out
// for 16 by 8 texels.
constexpr std::uint32_t W = 16, H = 8;

// One function draws every item: its prepare runs once per drawn range, so
// each draw knows its range; it also notes the viewport the pass has.
struct RangeDraw : render::DrawFunction<Transmissive3d> {
  // Starts at -1 so that the first prepare makes it 0.
  int range = -1;
  std::vector<std::pair<int, std::uint32_t>> drawn;  // (range, item id)
  // Holds six zeros for an item drawn before any viewport was set; had_viewport tells that case
  // from a real viewport of zeros.
  std::vector<std::array<float, 6>> viewports;       // per drawn item, the last one set
  std::vector<bool> had_viewport;
  // Zero can mean none because items() numbers its entities from 1.
  std::uint32_t fail_item = 0;  // 0: none
  void prepare(fw::World&) override { ++range; }
  // The item is noted before the failure check, so a failing item still appears in drawn and
  // counts towards its range.
  render::DrawResult draw(fw::World&, render::TrackedRenderPass& pass, fw::Entity, const Transmissive3d& item) override {
    drawn.emplace_back(range, item.entity_pair.main.index());
    std::optional<std::array<float, 6>> viewport;
    // Walks all commands recorded so far and keeps the last SetViewport, which is the one in force
    // for this draw.
    for (const auto& c : pass.pass().recorded_commands())
      if (c.op == gpu_core::PassCommand::Op::SetViewport) viewport = c.floats;
    had_viewport.push_back(viewport.has_value());
    viewports.push_back(viewport.value_or(std::array<float, 6>{}));
    if (item.entity_pair.main.index() == fail_item)
      return fw::unexpected(render::DrawFailure{render::DrawFailure::Kind::RenderCommandFailure, "no mesh"});
    return {};
  }
};

// A render world with a single view, ready for the pass. The constructor flags leave out the
// transmission texture or the target size, to reach the cases where the pass must stop or record
// nothing.
struct TransmissiveWorld {
  PostProcessGpu gpu;
  render::TextureCache textures;
  fw::World world;
  fw::Entity view;
  // Key of the view's phase. It is a fixed id and differs from the spawned view entity, which
  // carries the key inside its ExtractedView.
  render::RetainedViewEntity key{fw::Entity::from_raw(78, 0), std::nullopt, 0};
  // Not owned: the registry in world holds the object, so the pointer is good only while that
  // registry keeps the function.
  RangeDraw* draw = nullptr;

  explicit TransmissiveWorld(std::size_t steps, bool texture = true, bool target_size = true) {
    fw::testing::init_task_pools();
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderQueue{gpu.queue});
    world.insert_resource(render::PendingCommandBuffers{});
    world.insert_resource(render::DrawFunctions<Transmissive3d>{});
    world.insert_resource(render::ViewSortedRenderPhases<Transmissive3d>{});
    auto function = std::make_unique<RangeDraw>();
    // The pointer is taken before the move, because function is empty afterwards.
    draw = function.get();
    // As the first function added it gets index 0, which is the index items() writes into each
    // item.
    world.resource<render::DrawFunctions<Transmissive3d>>().write()->add(fw::TypeId(1), std::move(function));
    render::ExtractedView extracted;
    extracted.retained_view_entity = key;
    const gpu_core::Color clear{0, 0, 0, 1};
    // Both attachments start unused with a black clear colour. The first get_color_attachment()
    // call asks for a clear and later ones for a load, which the tests use to tell whether the
    // pass took the attachment.
    render::ViewTarget target(render::ColorAttachment(colour("a"), {}, {}, clear),
                              render::ColorAttachment(colour("b"), {}, {}, clear));
    render::CachedTexture depth = textures.get(
        gpu.device, PostProcessGpu::descriptor("depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
                                               gpu_core::texture_usage::RENDER_ATTACHMENT));
    render::ExtractedCamera camera;
    if (target_size) camera.physical_target_size = fw::UVec2{W, H};
    ScreenSpaceTransmission transmission;
    transmission.steps = steps;
    view = world
               .spawn(std::move(camera), std::move(extracted), transmission, std::move(target),
                      render::ViewDepthStencilTexture::create(std::move(depth), 0.0f, std::nullopt))
               .id();
    // The texture is attached by hand, so these tests exercise the pass without
    // prepare_view_transmission_textures and its conditions.
    if (texture) world.insert(view, ViewTransmissionTexture{colour("transmission"), std::nullopt});
    // Names the view that the per-view schedule works on.
    world.insert_resource(render::CurrentView{view});
  }
  // Serves both the main textures and the transmission texture, so it allows both copy directions:
  // the main texture is the source of the pass's copy and the transmission texture its
  // destination.
  render::CachedTexture colour(const char* label) {
    using namespace gpu_core::texture_usage;
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, gpu_core::TextureFormat::Rgba16Float,
                                                               RENDER_ATTACHMENT | TEXTURE_BINDING | COPY_SRC | COPY_DST));
  }
  // Creates the view's phase on the first call and returns it with its items kept on later ones,
  // so items() can call it once per item. A test that never calls it has a view with no phase at
  // all, which is a different case from an empty phase.
  render::SortedRenderPhase<Transmissive3d>& phase() {
    return world.resource_mut<render::ViewSortedRenderPhases<Transmissive3d>>().write().prepare_for_new_frame(key);
  }
  void items(std::uint32_t n) {
    // Ids run from 1 to n in insertion order, and no sort runs in this world, so the item with id
    // i sits at position i - 1 of the phase.
    for (std::uint32_t i = 1; i <= n; ++i) {
      Transmissive3d t;
      t.entity_pair = render::PhaseEntity{fw::Entity::from_raw(i, 0), fw::Entity::from_raw(i, 0)};
      t.draw_function_index = 0;
      phase().insert(t);
    }
  }
  void camera_viewport(fw::Viewport v) { world.get_mut<render::ExtractedCamera>(view)->write().viewport = v; }
  void run() {
    fw::Schedule s = render_passes::build_core_3d_schedule();
    s.add_systems(fw::SystemConfigs(fw::system("main_transmissive_pass_3d", &main_transmissive_pass_3d))
                      .in_set(render_passes::Core3dPassSet::MainPass));
    // Clears away the calls made during setup, so that sequence() sees those of this run alone.
    gpu.core().clear_call_log();
    s.run(world);
    // The pass only queues its command buffers. They are finished, submitted and flushed here so
    // that the log and the texture contents are complete when run() returns.
    auto buffers =
        render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
  }
  // 'c' per copy and 'p' per pass, in recording order.
  std::string sequence() {
    std::string out;
    // The two kinds of line come back in one list in log order, and rfind with position 0 tests
    // for the prefix. Three steps therefore read as cpcpcp.
    for (const std::string& line : gpu.log_lines({"exec copy_texture_to_texture", "exec begin_render_pass"}))
      out += line.rfind("exec copy", 0) == 0 ? 'c' : 'p';
    return out;
  }
  // Turns the noted draws into half-open position ranges, one for each run of equal range numbers.
  // Range numbers 0, 0, 1 give {0, 2} and {2, 3}. Positions count the items actually drawn, so a
  // range cut short by a failure shifts the ones after it.
  std::vector<std::pair<std::size_t, std::size_t>> drawn_ranges() {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t at = 0;
    for (std::size_t i = 0; i < draw->drawn.size(); ++i) {
      // A change of range number opens a new empty range at the current position; the next line
      // then extends it by one item.
      if (i == 0 || draw->drawn[i].first != draw->drawn[i - 1].first) out.emplace_back(at, at);
      out.back().second = ++at;
    }
    return out;
  }
};

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// The remainder goes to the first ranges: 10 items in 3 steps is 3 each with 1 left over, hence
// lengths 4, 3, 3. With more steps than items each item gets its own range, so no range is empty,
// and zero items or zero steps give no ranges.
TEST(TransmissiveStepRanges, split_into_at_most_steps_ranges_the_first_ones_longer) {
  EXPECT_EQ(transmissive_step_ranges(10, 3), (Ranges{{0, 4}, {4, 7}, {7, 10}}));
  EXPECT_EQ(transmissive_step_ranges(2, 5), (Ranges{{0, 1}, {1, 2}}));
  EXPECT_EQ(transmissive_step_ranges(6, 3), (Ranges{{0, 2}, {2, 4}, {4, 6}}));
  EXPECT_EQ(transmissive_step_ranges(5, 1), (Ranges{{0, 5}}));
  EXPECT_TRUE(transmissive_step_ranges(0, 3).empty());
  EXPECT_TRUE(transmissive_step_ranges(4, 0).empty());
}

// The texture is left out on purpose: with zero steps the pass must not ask for it. A resolution
// override becomes a viewport at the origin with the full 0 to 1 depth range.
TEST(MainTransmissivePass3d, without_steps_one_pass_draws_all_at_the_override_size) {
  TransmissiveWorld t(0, false);
  t.items(4);
  t.world.insert(t.view, fw::MainPassResolutionOverride{{960, 540}});
  t.run();
  EXPECT_EQ(t.sequence(), "p");
  EXPECT_EQ(t.drawn_ranges(), (Ranges{{0, 4}}));
  ASSERT_TRUE(t.draw->had_viewport.at(0));
  EXPECT_EQ(t.draw->viewports[0], (std::array<float, 6>{0, 0, 960, 540, 0, 1}));
  EXPECT_EQ(t.gpu.log_lines({"exec begin_render_pass 'main_transmissive_pass_3d'"}).size(), 1u);
}

TEST(MainTransmissivePass3d, steps_copy_before_each_range_and_keep_the_camera_viewport) {
  struct Row {
    std::size_t steps;
    std::uint32_t items;
    const char* sequence;
    Ranges ranges;
  };
  // One step still needs its copy. The last row asks for 8 steps with 3 items and gets 3 pairs,
  // because a copy without items to follow it would be wasted.
  const Row rows[] = {
      {1, 5, "cp", {{0, 5}}},
      {3, 10, "cpcpcp", {{0, 4}, {4, 7}, {7, 10}}},
      {8, 3, "cpcpcp", {{0, 1}, {1, 2}, {2, 3}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sequence);
    TransmissiveWorld t(row.steps);
    t.items(row.items);
    fw::Viewport v;
    v.physical_position = {2, 1};
    v.physical_size = {8, 4};
    t.camera_viewport(v);
    t.world.insert(t.view, fw::MainPassResolutionOverride{{960, 540}});  // not applied when stepping
    t.run();
    EXPECT_EQ(t.sequence(), row.sequence);
    EXPECT_EQ(t.drawn_ranges(), row.ranges);
    // Checked for every drawn item, so the camera viewport has to be set again in each step's pass
    // and not just in the first.
    for (std::size_t i = 0; i < t.draw->viewports.size(); ++i) {
      ASSERT_TRUE(t.draw->had_viewport[i]);
      EXPECT_EQ(t.draw->viewports[i], (std::array<float, 6>{2, 1, 8, 4, 0, 1}));
    }
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(MainTransmissivePass3d, an_empty_phase_a_missing_phase_or_target_size_record_nothing) {
  {
    TransmissiveWorld t(3);
    // Creates the phase and leaves it empty.
    t.phase();
    t.run();
    EXPECT_EQ(t.sequence(), "");
    // The colour attachment was taken: the main texture's first use is spent.
    EXPECT_EQ(t.world.get<render::ViewTarget>(t.view)->get_color_attachment().load, gpu_core::LoadOpKind::Load);
  }
  {
    TransmissiveWorld t(3);
    t.run();  // no phase for the view
    EXPECT_EQ(t.sequence(), "");
    // This call is the first to take the attachment, so it still asks for a clear: a view without
    // a phase leaves the pass before touching the target.
    EXPECT_EQ(t.world.get<render::ViewTarget>(t.view)->get_color_attachment().load, gpu_core::LoadOpKind::Clear);
  }
  {
    // Texture present, target size absent.
    TransmissiveWorld t(3, true, false);
    t.items(4);
    t.run();
    EXPECT_EQ(t.sequence(), "");
    EXPECT_TRUE(t.draw->drawn.empty());
  }
}

TEST(MainTransmissivePass3d, a_failure_in_the_first_range_is_logged_once_and_the_others_still_draw) {
  TransmissiveWorld t(3);
  t.items(10);
  // Item 1 leads the first range of four, so the other three items of that range are skipped.
  t.draw->fail_item = 1;
  // Has to exist before the run, since the failure is logged while the pass records.
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  t.run();
  EXPECT_EQ(t.sequence(), "cpcpcp");
  // Seven draws in all: one from the first range, then three and three. The positions are counted
  // over those seven, which is why the second range starts at 1 and not at 4.
  EXPECT_EQ(t.drawn_ranges(), (Ranges{{0, 1}, {1, 4}, {4, 7}}));  // range one stops at its failing item
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_TRUE(logs.contains("Error encountered while rendering the transmissive phase RenderCommandFailure(\"no mesh\")"))
      << logs.messages().front();
}

TEST(MainTransmissivePass3d, a_stepped_view_without_its_transmission_texture_stops) {
  // Two steps but no ViewTransmissionTexture on the view. Items are needed as well, because an
  // empty phase returns before the texture is asked for.
  TransmissiveWorld t(2, false);
  t.items(2);
  EXPECT_FATAL(t.run(), MISSING_TRANSMISSION_TEXTURE_MESSAGE);
}

TEST(MainTransmissivePass3d, an_item_of_step_two_sees_the_item_of_step_one_through_the_transmission_texture) {
  using render_passes::testing::HalfTexel;
  // Differs from RED in red, green and blue, so a wrong texel shows up in each of the three
  // comparisons.
  constexpr HalfTexel CLEAR{0.25f, 0.5f, 0.75f, 1.0f};
  constexpr HalfTexel RED{1.0f, 0.0f, 0.0f, 1.0f};
  TransmissiveWorld t(2);
  // The opaque pass's stand-in: the main texture holds the clear colour and
  // its first use this frame is spent, so every step loads it.
  const render::ViewTarget& target = *t.world.get<render::ViewTarget>(t.view);
  // A row is W texels of four 16-bit floats, 8 bytes each, so 128 bytes.
  t.gpu.write(target.main_texture(), render_passes::testing::to_half_bytes(std::vector<HalfTexel>(W * H, CLEAR)), W * 8,
              {W, H, 1});
  (void)target.get_color_attachment();
  t.world.insert_resource(std::move(t.gpu.cache));
  // The cache now belongs to the world, and the rest of the test reaches it there.
  auto& cache = t.world.resource_mut<render::PipelineCache>().bypass_change_detection();
  const render_passes::BlitPipeline blit = t.gpu.blit_pipeline();
  const render::CachedRenderPipelineId pipeline = render_passes::testing::quad_pipeline(cache, blit, std::nullopt);
  // Both quads use this pipeline, so a failed build is reported here rather than as missing draws
  // later.
  ASSERT_NE(cache.get_render_pipeline(pipeline), nullptr);
  int draws = 0;
  auto& functions = t.world.resource<render::DrawFunctions<Transmissive3d>>();
  // Step one: a red quad over x 2..8, y 1..5.
  auto front = std::make_unique<render_passes::testing::QuadDraw<Transmissive3d>>();
  front->pipeline = pipeline;
  front->bind_group = render_passes::testing::constant_colour_group(t.gpu, cache, blit, RED, 1, 1);
  front->quad = render::Viewport{2, 1, 6, 4, 0, 1};
  front->draws = &draws;
  // Step two: the transmission texture squeezed into the right half, so
  // its texel pairs (2k, 2k+1) land on x = 8 + k.
  auto behind = std::make_unique<render_passes::testing::QuadDraw<Transmissive3d>>();
  behind->pipeline = pipeline;
  // Binds the texture that the pass copies into before each step. The binding is made once, and
  // the quad sees whatever the latest copy left there.
  behind->bind_group = blit.create_bind_group(
      t.gpu.device, render::create_view(t.world.get<ViewTransmissionTexture>(t.view)->texture.texture), cache);
  behind->quad = render::Viewport{8, 0, 8, 8, 0, 1};
  behind->draws = &draws;
  // The RangeDraw from the constructor already holds index 0, so the returned indices are kept for
  // the items instead of being assumed.
  const render::DrawFunctionIndex front_index = functions.write()->add(fw::TypeId(2), std::move(front));
  const render::DrawFunctionIndex behind_index = functions.write()->add(fw::TypeId(3), std::move(behind));
  // Two items over two steps split into {0, 1} and {1, 2}, so the red quad is drawn in step one
  // and the sampling quad in step two, after the second copy.
  for (auto [id, index] : {std::pair{1u, front_index}, std::pair{2u, behind_index}}) {
    Transmissive3d item;
    item.entity_pair = render::PhaseEntity{fw::Entity::from_raw(id, 0), fw::Entity::from_raw(id, 0)};
    item.draw_function_index = index;
    t.phase().insert(item);
  }
  t.run();
  EXPECT_EQ(t.sequence(), "cpcp");
  EXPECT_EQ(draws, 2);
  // The checks on recording are done by now; the pixel checks need a back end that really draws.
  if (!PostProcessGpu::drawing()) return;
  const auto got = render_passes::testing::from_half_bytes(t.gpu.read(target.main_texture()));
  ASSERT_EQ(got.size(), W * H);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const bool row = y >= 1 && y < 5;
      // Columns 2 to 7 are the red quad itself. In the squeezed copy those columns are the pairs k
      // = 1 to 3, which land on x = 9 to 11, while x = 8 shows the clear pair 0, 1. Rows are not
      // scaled, so both areas cover y 1 to 4. Had the second copy not been made, the right half
      // would show no red.
      const bool red = row && ((x >= 2 && x < 8) || (x >= 9 && x < 12));
      const HalfTexel want = red ? RED : CLEAR;
      const HalfTexel& g = got[y * W + x];
      EXPECT_NEAR(g.r, want.r, 2.0f / 255.0f) << x << "," << y;
      EXPECT_NEAR(g.g, want.g, 2.0f / 255.0f) << x << "," << y;
      EXPECT_NEAR(g.b, want.b, 2.0f / 255.0f) << x << "," << y;
    }
  }
  render_passes::testing::write_half_texels_png(
      got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / "main_transmissive_pass_3d_steps.png");
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
