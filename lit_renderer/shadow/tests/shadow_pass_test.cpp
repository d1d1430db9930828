// The shadow phase pass on a recording device: what a late call without
// occlusion culling, a missing phase and an empty phase record; clear then
// load across early and late; a failing draw logged while the next shadow
// view still draws; and, on a drawing device, casters drawn early and late
// into a 512 x 512 depth map read back equal to a C++ depth raster.

#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "fw/ecs/schedule.hpp"
#include "fw/image_io/png_writer.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/lit_renderer/view_counts/lit_view_counts.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::PipelineTestGpu;

// Side of the square depth maps in texels. The texture, the reference raster and the written PNG
// share it, so one index means the same pixel in all three.
constexpr std::uint32_t SIZE = 512;

// Three casters: triangles in clip space with a constant depth each; the map
// keeps the largest depth (cleared to 0, compare Greater). Corners sit off
// the pixel centres' grid, so no centre lies on an edge.
struct Caster {
  // Clip-space corners with y pointing up; reference_depth flips y when it converts them to
  // pixels.
  std::array<std::array<float, 2>, 3> xy;
  float depth;
};
// CASTER_SHADER repeats these corners and depths as literals, so a change here must be made there
// too. The depths 0.25, 0.5 and 0.75 are exact in binary floating point, which lets the readback
// be compared with plain inequality.
constexpr Caster CASTERS[3] = {
    {{{{-0.83f, -0.71f}, {0.62f, -0.77f}, {-0.11f, 0.79f}}}, 0.25f},
    {{{{-0.37f, -0.93f}, {0.91f, 0.13f}, {-0.59f, 0.41f}}}, 0.5f},
    {{{{0.05f, -0.27f}, {0.87f, 0.83f}, {-0.91f, 0.67f}}}, 0.75f},
};

// Needs no vertex buffer: the vertex index picks the corner, so caster k owns indices 3k to 3k +
// 2. With w = 1 the perspective divide leaves z unchanged, and z is the depth that gets written.
const char* const CASTER_SHADER = R"(
var<private> CORNERS: array<vec3<f32>, 9> = array<vec3<f32>, 9>(
    vec3<f32>(-0.83, -0.71, 0.25), vec3<f32>(0.62, -0.77, 0.25), vec3<f32>(-0.11, 0.79, 0.25),
    vec3<f32>(-0.37, -0.93, 0.5), vec3<f32>(0.91, 0.13, 0.5), vec3<f32>(-0.59, 0.41, 0.5),
    vec3<f32>(0.05, -0.27, 0.75), vec3<f32>(0.87, 0.83, 0.75), vec3<f32>(-0.91, 0.67, 0.75));

@vertex
fn vertex(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
    return vec4<f32>(CORNERS[index], 1.0);
}
)";

// The depth map a rasteriser gives the casters drawn in `order`: per pixel
// centre, the greatest depth of the casters covering it (either winding).
// The rasteriser snaps corners to its sub-pixel grid, so a centre within
// EDGE_MARGIN pixels of a caster's edge may fall either way: those pixels
// are marked ambiguous and not compared.
constexpr float EDGE_MARGIN = 1.0f / 64.0f;
// Both arrays are row-major with the top row first: pixel (x, y) is at y * SIZE + x.
struct ReferenceDepth {
  std::vector<float> depth;
  std::vector<bool> ambiguous;
};
// Only the set of casters in the list matters, not their sequence, because the greatest depth wins
// at each pixel. Pixels that no caster covers keep 0, the clear value of the map.
ReferenceDepth reference_depth(std::initializer_list<int> order) {
  ReferenceDepth out{std::vector<float>(SIZE * SIZE, 0.0f), std::vector<bool>(SIZE * SIZE, false)};
  for (int k : order) {
    const Caster& c = CASTERS[k];
    float corners[3][2];  // in pixels, y down
    for (int i = 0; i < 3; ++i) {
      // Maps -1..1 to 0..512. The first corner of caster 0, (-0.83, -0.71), becomes x = 0.17 * 0.5
      // * 512 = 43.52 and y = 1.71 * 0.5 * 512 = 437.76.
      corners[i][0] = (c.xy[i][0] + 1.0f) * 0.5f * SIZE;
      corners[i][1] = (1.0f - c.xy[i][1]) * 0.5f * SIZE;
    }
    for (std::uint32_t y = 0; y < SIZE; ++y) {
      for (std::uint32_t x = 0; x < SIZE; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        const float py = static_cast<float>(y) + 0.5f;
        float e[3];
        bool near_edge = false;
        for (int i = 0; i < 3; ++i) {
          const float* a = corners[i];
          const float* b = corners[(i + 1) % 3];
          const float dx = b[0] - a[0], dy = b[1] - a[1];
          // Cross product of the edge with the vector from its start to the pixel centre: the sign
          // tells the side, and the size is the distance to the edge's line times the edge length.
          // The margin is therefore scaled by the length instead of dividing here; for an edge 100
          // pixels long the limit is 100 / 64 = 1.5625. The line runs on past the corners, so some
          // pixels outside the triangle are marked as well.
          e[i] = dx * (py - a[1]) - dy * (px - a[0]);
          near_edge = near_edge || std::fabs(e[i]) <= EDGE_MARGIN * std::sqrt(dx * dx + dy * dy);
        }
        // Three equal signs mean the centre is on the same side of all edges, whichever way the
        // corners wind. A value of zero counts as outside, but such a pixel is already marked
        // ambiguous.
        const bool inside = (e[0] > 0 && e[1] > 0 && e[2] > 0) || (e[0] < 0 && e[1] < 0 && e[2] < 0);
        const std::size_t at = y * SIZE + x;
        if (near_edge) out.ambiguous[at] = true;
        // Same rule as the pipeline's Greater compare, so overlapping casters leave the larger
        // depth.
        if (inside && c.depth > out.depth[at]) out.depth[at] = c.depth;
      }
    }
  }
  return out;
}

// Draws one caster's three corners, or fails.
struct CasterDraw : render::DrawFunction<Shadow> {
  // Null makes the draw fail on purpose; the failing-draw test relies on it.
  const render::RenderPipeline* pipeline = nullptr;
  std::uint32_t caster = 0;
  // Points at the counter in ShadowWorld, which has to outlive this draw function.
  int* draws = nullptr;
  void prepare(fw::World&) override {}
  render::DrawResult draw(fw::World&, render::TrackedRenderPass& pass, fw::Entity, const Shadow&) override {
    // Counted before the pipeline check, so a failing draw is included in the total.
    ++*draws;
    if (!pipeline) return fw::unexpected(render::DrawFailure{render::DrawFailure::Kind::RenderCommandFailure, "no caster"});
    pass.set_render_pipeline(*pipeline);
    // Vertex range, then instance range: caster 2 draws vertices 6 up to but not including 9, as
    // one instance.
    pass.draw(3 * caster, 3 * caster + 3, 0, 1);
    return {};
  }
};

// Test world with a recording GPU and the resources the shadow systems use. A test makes a view
// with shadow_view, gives it a phase with phase, fills that with caster, runs the systems with
// run_view and calls submit before it looks at the log or the depth.
struct ShadowWorld {
  PipelineTestGpu gpu{"shadow pass"};
  render::TextureCache textures;
  fw::World world;
  int draws = 0;
  // Built on first use by pipeline() and shared by all casters that are meant to succeed.
  const render::RenderPipeline* caster_pipeline = nullptr;

  ShadowWorld() {
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderQueue{gpu.queue});
    world.insert_resource(render::PendingCommandBuffers{});
    world.insert_resource(render::DrawFunctions<Shadow>{});
    world.insert_resource(ShadowPhases{});
    world.insert_resource(LitViewCounts{});
  }
  // Made-up entity ids, distinct for each n: n = 1 gives 501, 601 and 1. They are unrelated to the
  // entity that shadow_view spawns, so a phase is found only through this key.
  static render::RetainedViewEntity key(std::uint32_t n) {
    return render::RetainedViewEntity{fw::Entity::from_raw(500 + n, 0), fw::Entity::from_raw(600 + n, 0), n};
  }
  render::CachedTexture depth_map(const std::string& label) {
    gpu_api::TextureDescriptor d;
    d.label = label;
    d.size = {SIZE, SIZE, 1};
    d.format = gpu_core::TextureFormat::Depth32Float;
    // COPY_SRC is there for the readback in read_depth; the pass itself needs only
    // RENDER_ATTACHMENT.
    d.usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC;
    return textures.get(gpu.device, d);
  }
  // A shadow view entity over its own depth map.
  fw::Entity shadow_view(std::uint32_t n, bool occlusion_culling) {
    render::CachedTexture map = depth_map("shadow map " + std::to_string(n));
    render::ExtractedView extracted;
    extracted.retained_view_entity = key(n);
    // The clear depth 0 goes with the Greater compare: any caster with a positive depth passes
    // against a cleared map. There is no stencil clear value because the format has no stencil.
    ShadowView view{render::DepthAttachment::create(render::create_depth_stencil_views(map), 0.0f, std::nullopt),
                    "shadow pass " + std::to_string(n)};
    fw::Entity e = world.spawn(std::move(extracted), std::move(view)).id();
    if (occlusion_culling) world.insert(e, render::OcclusionCulling{});
    // The position in maps follows creation order, not n: a first view made with n = 3 is read
    // back as map 0.
    maps.push_back(std::move(map));
    return e;
  }
  void phase(std::uint32_t n) {
    // Has to run before caster() for the same n, since that method dereferences the phase it looks
    // up. On its own it leaves the view with an empty phase, which still records a pass.
    world.resource_mut<ShadowPhases>().write().prepare_for_new_frame(key(n), render::GpuPreprocessingLevel::Off);
  }
  // One caster item in view n's phase; without a pipeline its draw fails.
  void caster(std::uint32_t n, fw::Entity view, std::uint32_t index, bool failing = false) {
    auto draw = std::make_unique<CasterDraw>();
    draw->pipeline = failing ? nullptr : pipeline();
    draw->caster = index;
    draw->draws = &draws;
    // The type id is derived from the caster index, so each caster in a test registers its draw
    // function under its own id.
    const render::DrawFunctionIndex f =
        world.resource<render::DrawFunctions<Shadow>>().write()->add(fw::TypeId(100 + index), std::move(draw));
    render::PhaseBatchSetKey set;
    set.draw_function = f;
    // The second entity, 900 + index, is the handle by which a test can later remove this caster
    // from the phase.
    world.resource_mut<ShadowPhases>().write().get(key(n))->add(
        set, render::PhaseBinKey{}, render::PhaseEntity{view, fw::Entity::from_raw(900 + index, 0)}, 0,
        render::BinKind::NonMeshItem);
  }
  const render::RenderPipeline* pipeline() {
    // Queueing alone does not give a usable pipeline, so the first call blocks until it is built
    // and keeps the pointer. The descriptor sets no fragment stage: only depth is written.
    if (caster_pipeline) return caster_pipeline;
    gpu.add_shader("shadow_test/caster.wgsl", CASTER_SHADER);
    render::RenderPipelineDescriptor d;
    d.label = "shadow caster pipeline";
    d.vertex.stage.shader = gpu.shader("shadow_test/caster.wgsl");
    d.vertex.stage.entry_point = "vertex";
    d.depth_stencil = gpu_core::DepthStencilState{gpu_core::TextureFormat::Depth32Float, true,
                                                  gpu_core::CompareFunction::Greater, {}};
    const render::CachedRenderPipelineId id = gpu.cache.queue_render_pipeline(d);
    gpu.cache.block_on_render_pipeline(id);
    caster_pipeline = gpu.cache.get_render_pipeline(id);
    return caster_pipeline;
  }
  // Runs the per-view systems with `current` as the current view.
  void run_view(fw::Entity current, bool early, bool late) {
    // Replaces the current view of any earlier run. The schedule is new on each call, but the
    // view's first-use flag lives in the world and carries over, so a second run loads the map
    // instead of clearing it.
    world.insert_resource(render::CurrentView{current});
    fw::Schedule s(fw::Label::intern("shadow view test"));
    if (early) s.add_systems(fw::system("early", &early_shadow_view_pass));
    // The late pass has to follow the early one, or it would be the pass that clears the map. When
    // only the late pass runs, the label names no system in this schedule.
    if (late) s.add_systems(fw::SystemConfigs(fw::system("late", &late_shadow_view_pass)).after(fw::Label::intern("system early")));
    s.run(world);
  }
  // Zero here shows that the systems queued no command buffers.
  std::size_t queued() { return world.resource<render::PendingCommandBuffers>().entries.size(); }
  void submit() {
    // Empties the systems' recorded work into the queue; the poll afterwards asks the device to
    // wait, so that results can be read.
    auto buffers = render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
  // The recorded passes: their begin lines, clears and draws, in order.
  std::vector<std::string> pass_log() {
    // Clear lines are shortened to one word, so the tests check where a clear happens and not its
    // details.
    std::vector<std::string> out;
    for (const std::string& line : gpu.log_lines({"exec begin_render_pass", "exec clear ", "exec end_render_pass"})) {
      out.push_back(line.rfind("exec clear ", 0) == 0 ? std::string("clear") : line);
    }
    return out;
  }
  std::vector<float> read_depth(std::size_t map) {
    // Depth32Float takes 4 bytes per texel, so a full map is 512 * 512 * 4 = 1048576 bytes and
    // yields 262144 floats.
    const std::vector<std::byte> bytes = gpu.core().debug_read_texture(maps[map].texture.object.id());
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }

  // Keeps the depth textures of the views for read_depth.
  std::vector<render::CachedTexture> maps;
};

TEST(ShadowPass, a_late_pass_without_occlusion_culling_records_nothing) {
  ShadowWorld s;
  const fw::Entity view = s.shadow_view(0, false);
  s.phase(0);
  s.run_view(view, false, true);
  EXPECT_EQ(s.queued(), 0u);
  // The flag is still set, so no attachment was taken and the next storing pass would still clear
  // the map.
  EXPECT_TRUE(s.world.get<ShadowView>(view)->depth_attachment.data.depth_first_use->load());
}

TEST(ShadowPass, a_view_without_a_phase_records_nothing_and_leaves_its_map_untouched) {
  ShadowWorld s;
  // Culling is on so that the late system gets past its own check and it is the phase lookup that
  // stops both.
  const fw::Entity view = s.shadow_view(0, true);
  s.run_view(view, true, true);  // an empty phase map
  s.phase(1);                    // a phase of another view only
  s.run_view(view, true, true);
  EXPECT_EQ(s.queued(), 0u);
  EXPECT_TRUE(s.world.get<ShadowView>(view)->depth_attachment.data.depth_first_use->load());
  // The early function returns before it reaches the counter when no pass was recorded.
  EXPECT_EQ(s.world.resource<LitViewCounts>().counts->shadow_this_frame.load(), 0u);
}

TEST(ShadowPass, an_empty_phase_records_a_pass_that_clears_first_and_loads_after) {
  ShadowWorld s;
  const fw::Entity view = s.shadow_view(0, false);
  s.phase(0);
  s.gpu.core().clear_call_log();
  // Two early runs stand for two storing passes of one frame: the first uses up the flag and
  // clears, the second loads, so the expected log has only one clear.
  s.run_view(view, true, false);
  s.run_view(view, true, false);
  s.submit();
  EXPECT_EQ(s.pass_log(), (std::vector<std::string>{"exec begin_render_pass 'shadow pass 0'", "clear",
                                                    "exec end_render_pass 'shadow pass 0'",
                                                    "exec begin_render_pass 'shadow pass 0'",
                                                    "exec end_render_pass 'shadow pass 0'"}));
  EXPECT_EQ(s.draws, 0);
  // Both passes count although nothing was drawn.
  EXPECT_EQ(s.world.resource<LitViewCounts>().counts->shadow_this_frame.load(), 2u);
}

TEST(ShadowPass, early_then_late_clears_then_loads) {
  ShadowWorld s;
  const fw::Entity view = s.shadow_view(3, true);
  s.phase(3);
  s.gpu.core().clear_call_log();
  s.run_view(view, true, true);
  s.submit();
  EXPECT_EQ(s.pass_log(), (std::vector<std::string>{"exec begin_render_pass 'shadow pass 3'", "clear",
                                                    "exec end_render_pass 'shadow pass 3'",
                                                    "exec begin_render_pass 'shadow pass 3'",
                                                    "exec end_render_pass 'shadow pass 3'"}));
}

TEST(ShadowPass, a_camera_view_skips_the_per_view_systems) {
  ShadowWorld s;
  // A phase exists, so its absence cannot be the reason for the skip: the camera entity has no
  // ShadowView and therefore does not match the systems' view query.
  s.phase(0);
  const fw::Entity camera = s.world.spawn(render::ExtractedView{}).id();
  s.run_view(camera, true, true);
  EXPECT_EQ(s.queued(), 0u);
}

// A camera's shadow views drawn one after another, in list order, as the
// per-camera shadow systems call the pass.
struct ListedShadowViews {
  std::vector<fw::Entity> views;
};

// Both views record through the same context, so the pass of a failing view has to be closed
// before the next one can begin.
void draw_listed_shadow_views(fw::World& world, fw::Res<ShadowPhases> phases, render::RenderContext context) {
  for (fw::Entity e : world.resource<ListedShadowViews>().views) {
    render_shadow_view_early(e, *world.get<ShadowView>(e), *world.get<render::ExtractedView>(e), world, *phases, context);
  }
}

TEST(ShadowPass, a_failing_draw_logs_one_line_and_the_next_shadow_view_is_drawn) {
  ShadowWorld s;
  const fw::Entity first = s.shadow_view(0, false);
  const fw::Entity second = s.shadow_view(1, false);
  s.phase(0);
  s.phase(1);
  // Without a pipeline this draw returns the failure whose debug form appears in the expected log
  // line.
  s.caster(0, first, 0, true);
  s.caster(1, second, 1);
  s.world.insert_resource(ListedShadowViews{{first, second}});
  s.gpu.core().clear_call_log();
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  fw::run_system_once(s.world, fw::sys<&draw_listed_shadow_views>);
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_EQ(logs.messages().front(), "Error encountered while rendering the shadow phase RenderCommandFailure(\"no caster\")");
  // One failed and one successful draw; a count of 1 would mean that the second view was dropped.
  EXPECT_EQ(s.draws, 2);
  s.submit();
  const auto passes = s.gpu.log_lines({"exec begin_render_pass", "exec end_render_pass"});
  EXPECT_EQ(passes, (std::vector<std::string>{"exec begin_render_pass 'shadow pass 0'", "exec end_render_pass 'shadow pass 0'",
                                              "exec begin_render_pass 'shadow pass 1'", "exec end_render_pass 'shadow pass 1'"}));
  PipelineTestGpu::expect_no_validation_errors();
}

TEST(ShadowPass, casters_drawn_early_and_late_match_a_depth_raster) {
  ShadowWorld s;
  const fw::Entity view = s.shadow_view(0, true);
  s.phase(0);
  s.caster(0, view, 0);
  s.caster(0, view, 1);
  // Early and late run and are submitted separately because the phase's contents change in
  // between.
  s.run_view(view, true, false);
  s.submit();
  // The late phase holds only the caster the late culling found visible;
  // the map keeps the early casters because the late pass loads it.
  auto* phase = s.world.resource_mut<ShadowPhases>().write().get(ShadowWorld::key(0));
  // Without these removals the late pass would draw the early casters again, and the final depth
  // would match even if the map had been cleared in between.
  phase->remove(fw::Entity::from_raw(900, 0));
  phase->remove(fw::Entity::from_raw(901, 0));
  s.caster(0, view, 2);
  s.run_view(view, false, true);
  s.submit();
  // Checked before the skip, so the number of draws is verified on a device that does not
  // rasterise too.
  EXPECT_EQ(s.draws, 2 + 1);
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end records but does not draw";
  const std::vector<float> got = s.read_depth(0);
  const ReferenceDepth want = reference_depth({0, 1, 2});
  ASSERT_EQ(got.size(), want.depth.size());
  std::size_t wrong = 0, compared = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Near an edge the device and the reference may disagree about coverage, so those pixels are
    // left out of both counters.
    if (want.ambiguous[i]) continue;
    ++compared;
    wrong += got[i] != want.depth[i];
  }
  EXPECT_EQ(wrong, 0u);
  // Guards against a margin that hides the result: of 262144 pixels more than 259522 must have
  // been compared.
  EXPECT_GT(compared, got.size() * 99 / 100);
  // Each caster shows somewhere, so the test sees all three draws.
  for (const Caster& c : CASTERS) EXPECT_NE(std::find(got.begin(), got.end(), c.depth), got.end()) << c.depth;

  std::vector<std::uint8_t> grey(got.size() * 4);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Scales depth to a grey level and truncates: 0.25 becomes 63, 0.5 becomes 127 and 0.75
    // becomes 191.
    const auto v = static_cast<std::uint8_t>(std::clamp(got[i], 0.0f, 1.0f) * 255.0f);
    grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = v;
    grey[4 * i + 3] = 255;
  }
  (void)fw::write_png(fw::Image::create({SIZE, SIZE, 1}, fw::TextureDimension::D2, grey, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      std::filesystem::path(KELVO_TEST_PNG_DIR) / "shadow_early_late.png");
  PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer

namespace kelvo::lit_renderer {
namespace {

// What the main pass of the view schedule sees: the early pass has drawn.
struct MainPassProbe {
  std::uint64_t shadow_views_drawn = 0;
  // Tells a probe that never ran apart from one that ran and saw a count of zero.
  bool ran = false;
};

void probe_main_pass(fw::ResMut<MainPassProbe> probe, fw::Res<LitViewCounts> counts) {
  MainPassProbe& p = probe.write();
  p.ran = true;
  // Copies the value at the moment the main pass set runs; reading the counter after the schedule
  // could not show the order.
  p.shadow_views_drawn = counts->counts->shadow_this_frame.load();
}

TEST(ShadowPass, the_per_view_passes_run_in_the_view_schedule_early_first_and_before_the_main_pass) {
  ShadowWorld s;
  // Culling is on so that the late pass records as well and the log holds two passes.
  const fw::Entity view = s.shadow_view(0, true);
  s.phase(0);
  s.world.insert_resource(MainPassProbe{});
  s.world.insert_resource(render::CurrentView{view});
  fw::Schedule schedule = render_passes::build_core_3d_schedule();
  // Exercises the helper that chains both systems ahead of the given set; the probe sits inside
  // that set.
  add_shadow_view_passes(schedule, render_passes::Core3dPassSet::MainPass);
  schedule.add_systems(fw::SystemConfigs(fw::system("probe", &probe_main_pass)).in_set(render_passes::Core3dPassSet::MainPass));
  s.gpu.core().clear_call_log();
  schedule.run(s.world);
  const MainPassProbe& p = s.world.resource<MainPassProbe>();
  ASSERT_TRUE(p.ran);
  // One view drawn early gives 1, and the late pass does not raise it.
  EXPECT_EQ(p.shadow_views_drawn, 1u);
  s.submit();
  EXPECT_EQ(s.pass_log(), (std::vector<std::string>{"exec begin_render_pass 'shadow pass 0'", "clear",
                                                    "exec end_render_pass 'shadow pass 0'",
                                                    "exec begin_render_pass 'shadow pass 0'",
                                                    "exec end_render_pass 'shadow pass 0'"}));
}

}  // namespace
}  // namespace kelvo::lit_renderer
