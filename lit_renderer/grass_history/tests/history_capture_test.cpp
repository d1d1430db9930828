// The grass history capture on this run's back end: the phase shapes, a
// whole capture from request to acknowledgement with its five files, the
// qualification and view refusals, a second run into the same folder, and
// (where the GPU executes) the clip oracle against its C++ reference and the
// pixel records against the drawn prepass textures read back.

#include "kelvo/lit_renderer/grass_history/history_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "fw/image_io/texel_packing.hpp"
#include "fw/testing/fatal.hpp"
#include "history_fixture.hpp"
#include "prepass_textures.hpp"
#include "kelvo/render/testing/temp_folder.hpp"

namespace kelvo::lit_renderer::grass_history {
namespace {

// An absent or unopenable file reads as an empty string instead of an error, so callers notice it
// through the size or content checks that follow.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint32_t> words_of(const std::string& bytes) {
  // The division drops up to three trailing bytes, so tests that need an exact length check the
  // byte or word count separately. The memcpy avoids reading the string's characters through a
  // word pointer.
  std::vector<std::uint32_t> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

using testing::prepass_textures;

// The expected counts of 2 match the two sources CaptureRun sets up. Both are valid against the
// previous frame only when the frame before the target was prepared too. Tests that need coverage,
// motion or other counts change the returned request.
PhaseRequest phase(std::uint32_t ordinal, std::string label, std::uint32_t target) {
  PhaseRequest r;
  r.ordinal = ordinal;
  r.label = std::move(label);
  r.target_extracted_frame = target;
  r.expected_sources = 2;
  r.expected_valid_previous = 2;
  return r;
}

// Ordinal and label are checked as a pair: "lens-depth-held" passes with 14 but not with 12 or 15.
// For ordinary phases a hyphen and capitals pass, while an underscore or an empty label does not.
// Bootstrap probes pass at 100 and 104, fail at 99 and 105, and need the flag, the exact label and
// a single source.
TEST(CapturePhaseShape, named_lens_phases_original_phases_and_bootstrap_probes) {
  struct Case {
    std::uint32_t ordinal;
    const char* label;
    bool bootstrap;
    std::uint32_t sources;
    const char* refusal;  // null: accepted
  };
  constexpr const char* LENS = "bounded original or exact named lens phase ABI";
  constexpr const char* BOOT = "bounded typed bootstrap ABI";
  const Case cases[] = {
      {11, "lens-policy-enable", false, 2, nullptr},  {12, "continuous-lens-wind", false, 2, nullptr},
      {13, "lens-depth-change", false, 2, nullptr},   {14, "lens-depth-held", false, 2, nullptr},
      {12, "lens-depth-held", false, 2, LENS},        {15, "lens-depth-held", false, 2, LENS},
      {15, "wind", false, 2, LENS},                   {3, "wind-03-Held", false, 2, nullptr},
      {0, "a", false, 2, nullptr},                    {10, "a b", false, 2, LENS},
      {3, "", false, 2, LENS},                        {3, "bootstrap-probe", false, 2, LENS},
      {3, "wind_03", false, 2, LENS},                 {100, "bootstrap-probe", true, 1, nullptr},
      {104, "bootstrap-probe", true, 1, nullptr},     {105, "bootstrap-probe", true, 1, BOOT},
      {99, "bootstrap-probe", true, 1, BOOT},         {100, "bootstrap-probe", true, 2, BOOT},
      {100, "probe", true, 1, BOOT},                  {100, "bootstrap-probe", false, 1, LENS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ordinal) + " " + c.label);
    PhaseRequest r;
    r.ordinal = c.ordinal;
    r.label = c.label;
    r.bootstrap = c.bootstrap;
    r.expected_sources = c.sources;
    // An accepted row has nothing to compare: returning from the check is the pass.
    if (c.refusal) EXPECT_FATAL(check_phase_shape(r), c.refusal);
    else check_phase_shape(r);
  }
}

// Nothing is submitted here; the device exists only because PendingCapture holds a staging buffer.
// The text is compared whole, so field order, spacing and the two line ends are all fixed by this
// test.
TEST(CaptureAcknowledgement, prints_the_label_unquoted_and_the_floats_in_display_form) {
  testing::HistoryGpu gpu;
  PendingCapture p{HistoryFrameReceipt{}, "", "/tmp", phase(3, "wind-3", 41),
                   gpu.device.create_buffer({"staging", 4, gpu_core::buffer_usage::MAP_READ, false})};
  // The receipt supplies exact_extracted and the observed count on the second line, while the
  // expected counts come from the request.
  p.frame_receipt.extracted = 41;
  p.frame_receipt.observed_valid_previous = 2;
  p.physical_frame = 9;
  // Display form means a whole float loses its fraction (0.0f prints as 0) and the epsilon prints
  // as 0.00001, not in exponent form.
  EXPECT_EQ(compose_phase_acknowledgement(p, 0, 0.0f),
            "request=3 label=wind-3 exact_extracted=41 physical=9 covered_pixels=0 expected_sources=2 "
            "expected_valid_previous=2 max_covered_mv=0 initial_mv_epsilon=0.00001 epsilon_measured=false "
            "own_copy_consumer_capture_map_join=true\nbootstrap=false observed_valid_previous=2\n");
  EXPECT_NE(compose_phase_acknowledgement(p, 4, 0.25f).find(" covered_pixels=4 "), std::string::npos);
  EXPECT_NE(compose_phase_acknowledgement(p, 4, 0.25f).find(" max_covered_mv=0.25 "), std::string::npos);
}

// Two sources on the fixture's view, frames prepared and retained as the
// render schedule does, captures into a fresh folder.
struct CaptureRun : ::testing::Test {
  // Declaration order matters: textures is created from scene's device and directory from folder's
  // path, so both must come after the members they use. Destruction runs in reverse, releasing the
  // textures and the capture state before the device.
  render::testing::TempFolder folder;
  testing::HistoryScene scene;
  CaptureState state;
  ExtractedRequest request;
  render_passes::ViewPrepassTextures textures = prepass_textures(scene.gpu.device, 24, 16);
  fw::EnvValue directory = fw::EnvValue::value_of(folder.path().string());

  void SetUp() override {
    // Slots 1 and 5 leave a gap between them, and the blade counts give 3 × 10 and 2 × 10
    // vertices, the 50 records the oracle check counts later. The second source is also moved, so
    // the two have different transforms.
    scene.add_source(1, 3);
    scene.add_source(5, 2, fw::Mat4::from_translation(fw::Vec3(0.5f, 0.0f, -1.0f)));
  }
  void frame(std::uint32_t extracted) {
    (void)scene.frame(extracted);
    // The binding has to be retained after the frame is prepared and before capture() runs, so
    // every test calls frame() first.
    retain_grass_draw_binding_with(scene.state, scene.gpu.queue, true);
  }
  void capture(const render_passes::ViewPrepassTextures* t = nullptr) {
    const CaptureView views[] = {{scene.view_entity, t ? t : &textures}};
    capture_grass_history_with(state, scene.gpu.device, scene.gpu.queue, scene.state, request, views, directory, true);
  }
  // `name` carries its own leading hyphen and extension: physical frame 9 with "-receipt.txt"
  // gives grass-physical-9-receipt.txt.
  std::filesystem::path file(std::uint64_t physical, const std::string& name) {
    return folder.path() / ("grass-physical-" + std::to_string(physical) + name);
  }
};

// A capture spans two calls: the one on the target frame arms it and leaves it pending, and a
// later one, after the GPU work has finished, writes the files and the acknowledgement.
TEST_F(CaptureRun, a_requested_frame_is_captured_once_into_five_files_and_acknowledged_after_the_checks) {
  request.request = phase(3, "wind-3", 41);
  // Frame 40 also gives frame 41 a predecessor, without which the expected two valid previous
  // sources could not be met.
  frame(40);
  capture();  // the target frame is still ahead
  EXPECT_FALSE(state.pending);
  frame(41);
  capture();
  ASSERT_TRUE(state.pending);
  EXPECT_EQ(state.captures_armed, 1u);
  // Completion clears `pending`, so the physical frame number that names the files is copied out
  // now.
  const std::uint64_t physical = state.pending->physical_frame;
  // Taken while frame 41 is still the newest, so the reference oracle below projects with the
  // captured frame's parameters and not with those of frame 42.
  const std::vector<std::uint32_t> params = capture_parameters(*take_capture_snapshot(scene.state));
  EXPECT_FALSE(std::filesystem::exists(file(physical, "-receipt.txt"))) << "nothing is written before the read-back";
  // Waiting lets the read-back callbacks fire; the capture() after frame 42 can then complete
  // instead of finding the copy unfinished.
  scene.gpu.wait();
  frame(42);
  capture();
  ASSERT_FALSE(state.pending);
  EXPECT_EQ(state.acknowledged, 1u);

  const std::string current = slurp(file(physical, "-current.bin"));
  const std::string prior = slurp(file(physical, "-prior.bin"));
  EXPECT_EQ(current.size(), LEGACY_SNAPSHOT_BYTES);
  EXPECT_EQ(prior.size(), LEGACY_SNAPSHOT_BYTES);
  // Each pixel takes 16 bytes, four words: depth, motion x, motion y and the pixel index. For 24 ×
  // 16 pixels that is 6144 bytes.
  EXPECT_EQ(slurp(file(physical, "-prepass.bin")).size(), 16u * 24 * 16);
  const std::string oracle = slurp(file(physical, "-clip-oracle-vertex-ids.bin"));
  EXPECT_EQ(oracle.size(), CLIP_ORACLE_BYTES);
  const std::vector<std::uint32_t> prior_words = words_of(prior);
  EXPECT_EQ(prior_words[0], LEGACY_MAGIC) << "the prior file is the binding, with its header";
  // Slot descriptors start after 16 header words and take 8 words each, so slot 1 begins at word
  // 16 and slot 5 would begin at word 48.
  EXPECT_EQ(prior_words[16], 1u) << "slot 1 valid in the bound frame";
  const std::vector<std::uint32_t> current_words = words_of(current);
  // The software back end only records compute passes, so there the gathered contents cannot be
  // compared and just the file sizes and the header are checked.
  if (testing::gpu_executes()) {
    EXPECT_EQ(current_words, scene.reference_own_copy()) << "the current file is the frame's own copy";
  }

  const std::string receipt = slurp(file(physical, "-receipt.txt"));
  EXPECT_EQ(std::count(receipt.begin(), receipt.end(), '\n'), 18);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix
  // without scanning the whole receipt.
  EXPECT_EQ(receipt.rfind("physical=" + std::to_string(physical) + " extracted=41 generation=", 0), 0u) << receipt;
  EXPECT_NE(receipt.find("\nwidth=24 height=16\n"), std::string::npos);
  // The receipt prints the label in quotes, unlike the acknowledgement, and spells out every
  // request field, including those left at their defaults.
  EXPECT_NE(receipt.find("\nphase_request=PhaseRequest { ordinal: 3, label: \"wind-3\", target_extracted_frame: 41, "
                         "expected_sources: 2, expected_valid_previous: 2, require_coverage: false, expected_motion: 0, "
                         "bootstrap: false }\n"),
            std::string::npos);
  // The acknowledgement is named by the request's ordinal, not by the physical frame. Zero covered
  // pixels are accepted because the textures were never drawn and this request does not require
  // coverage.
  const std::string ack = slurp(folder.path() / "fixture-phase-3.done.txt");
  EXPECT_EQ(ack.rfind("request=3 label=wind-3 exact_extracted=41 physical=" + std::to_string(physical) +
                          " covered_pixels=0 expected_sources=2 expected_valid_previous=2 max_covered_mv=0 ",
                      0),
            0u)
      << ack;

  // The same request left in place is not armed again.
  frame(43);
  // Frame 43 is past the target of 41, which is fatal for a request that was never served; an
  // acknowledged one is passed over quietly.
  capture();
  EXPECT_FALSE(state.pending);
  EXPECT_EQ(state.captures_armed, 1u);

  if (testing::gpu_executes()) {
    // The GPU's oracle against the C++ projection of every copied vertex.
    const std::vector<std::uint32_t> got = words_of(oracle);
    // The reference is computed from the words in the two written files, so this comparison tests
    // the projection alone; the gathered copy was compared with the meshes above.
    const std::vector<std::uint32_t> expected = reference_clip_oracle(current_words, prior_words, params);
    ASSERT_EQ(got.size(), expected.size());
    std::size_t written = 0;
    // A record is 16 words. Words 0 to 3 and 12 to 15 must match bit for bit; words 4 to 11 are
    // floats compared with a tolerance.
    for (std::size_t r = 0; r < got.size(); r += 16) {
      if (expected[r] != 0) ++written;
      for (std::size_t k = 0; k < 16; ++k) {
        if (k < 4 || k >= 12) {
          ASSERT_EQ(got[r + k], expected[r + k]) << "record " << r / 16 << " word " << k;
          continue;
        }
        float a = 0, b = 0;
        std::memcpy(&a, &got[r + k], 4);
        std::memcpy(&b, &expected[r + k], 4);
        // The tolerance is relative above magnitude 1 and absolute below it: an expected 50 allows
        // 5e-5, while 0.01 still allows 1e-6.
        ASSERT_LE(std::fabs(a - b), 1e-6f * std::max(1.0f, std::fabs(b))) << "record " << r / 16 << " word " << k;
      }
    }
    EXPECT_EQ(written, 50u) << "30 + 20 vertices";
  }
}

// Fills the prepass textures with a per-pixel pattern: a full-screen
// triangle whose fragments write their own depth and a motion vector that
// differs in every pixel.
void draw_prepass_pattern(const testing::HistoryGpu& gpu, const render_passes::ViewPrepassTextures& t) {
  // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), which covers the whole target
  // without a vertex buffer. Depth stays at or above 0.125, so no drawn pixel can equal the
  // cleared 0. The first pixel, centred at (0.5, 0.5), gets motion x -11.5 / 256 and depth 0.125 +
  // 0.24 × 0.75 = 0.305.
  const gpu_api::ShaderModule module = gpu.device.device.create_shader_module({"prepass pattern", gpu_api::ShaderSourceKind::Wgsl, R"(
struct Out {
    @location(0) motion: vec2<f32>,
    @builtin(frag_depth) depth: f32,
}
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let uv = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(uv * 2.0 - 1.0, 0.5, 1.0);
}
@fragment
fn fs(@builtin(position) p: vec4<f32>) -> Out {
    var o: Out;
    o.motion = vec2<f32>((p.x - 12.0) / 256.0, (p.y - 8.0) / 512.0);
    o.depth = 0.125 + fract(p.x * 0.37 + p.y * 0.11) * 0.75;
    return o;
}
)"});
  gpu_api::RenderPipelineDescriptor d;
  d.label = "prepass pattern";
  d.vertex.stage = {&module, "vs", {}, true};
  gpu_core::ColorTargetState motion_target;
  motion_target.format = gpu_core::TextureFormat::Rg16Float;
  d.fragment = gpu_api::FragmentState{{&module, "fs", {}, true}, {motion_target}};
  gpu_core::DepthStencilState depth_state;
  depth_state.format = gpu_core::TextureFormat::Depth32Float;
  // The fragments choose their own depths, so the comparison must let each one through whatever
  // the attachment holds.
  depth_state.depth_compare = gpu_core::CompareFunction::Always;
  d.depth_stencil = depth_state;
  const gpu_api::RenderPipeline pipeline = gpu.device.device.create_render_pipeline(d);
  auto encoder = gpu.device.device.create_command_encoder("prepass pattern");
  {
    gpu_api::RenderPassColorAttachment color;
    color.view = &t.motion_vectors->texture().default_view.object;
    color.load = gpu_core::LoadOpKind::Clear;
    color.clear_value = {0, 0, 0, 0};
    gpu_api::RenderPassDescriptor rp;
    rp.label = "prepass pattern";
    rp.color_attachments = {color};
    gpu_api::RenderPassDepthStencilAttachment ds;
    ds.view = &t.depth->texture.default_view.object;
    ds.depth_ops = gpu_api::Operations<float>{gpu_api::LoadOpKind::Clear, 0.0f, gpu_core::StoreOp::Store};
    rp.depth_stencil_attachment = ds;
    // The pass lives in this inner scope so that it is gone before the encoder is finished and
    // submitted below.
    gpu_api::RenderPass pass = encoder.begin_render_pass(rp);
    pass.set_pipeline(pipeline);
    pass.draw(0, 3, 0, 1);
  }
  (void)gpu.queue.queue.submit(std::move(encoder).finish());
}

TEST_F(CaptureRun, the_pixel_records_hold_the_drawn_depth_and_motion_the_textures_read_back) {
  if (!testing::gpu_executes()) GTEST_SKIP() << "pixels only where the GPU executes";
  // Submitted ahead of the frames, so the pattern is already in the textures when the capture
  // copies them.
  draw_prepass_pattern(scene.gpu, textures);
  request.request = phase(6, "drawn", 41);
  request.request->require_coverage = true;
  request.request->expected_motion = 2;
  frame(40);
  frame(41);
  capture();
  ASSERT_TRUE(state.pending);
  const std::uint64_t physical = state.pending->physical_frame;
  scene.gpu.wait();
  frame(42);
  capture();
  EXPECT_EQ(state.acknowledged, 1u);

  auto& core = scene.gpu.instance.core();
  const std::vector<std::byte> depth = core.debug_read_texture(textures.depth->texture.texture.object.id());
  const std::vector<std::byte> motion = core.debug_read_texture(textures.motion_vectors->texture().texture.object.id());
  constexpr std::uint32_t W = 24, H = 16;
  // Both formats take 4 bytes per pixel: one 32-bit float for depth, two 16-bit floats for motion.
  ASSERT_EQ(depth.size(), std::size_t{W} * H * 4);
  ASSERT_EQ(motion.size(), std::size_t{W} * H * 4);
  const std::vector<std::uint32_t> records = words_of(slurp(file(physical, "-prepass.bin")));
  ASSERT_EQ(records.size(), std::size_t{4} * W * H);
  std::set<std::uint32_t> depths;
  for (std::uint32_t i = 0; i < W * H; ++i) {
    SCOPED_TRACE(i);
    std::uint32_t d = 0;
    std::uint16_t m[2];
    std::memcpy(&d, depth.data() + 4 * std::size_t{i}, 4);
    std::memcpy(m, motion.data() + 4 * std::size_t{i}, 4);
    // Depth is compared as raw bits, so even a rounding difference in the last place fails.
    ASSERT_EQ(records[4 * i], d) << "depth bits";
    float mx = 0, my = 0;
    std::memcpy(&mx, &records[4 * i + 1], 4);
    std::memcpy(&my, &records[4 * i + 2], 4);
    // The records hold motion as 32-bit floats. Every 16-bit value widens exactly, so equality is
    // the right test here.
    ASSERT_EQ(mx, fw::f16_to_f32(m[0]));
    ASSERT_EQ(my, fw::f16_to_f32(m[1]));
    // Pixels are numbered row by row: with a width of 24, index 25 is x = 1, y = 1.
    ASSERT_EQ(records[4 * i + 3], i) << "linear pixel id";
    depths.insert(d);
  }
  // One row repeated down the image could give at most 24 distinct depths, so exceeding the width
  // shows that the rows differ too.
  EXPECT_GT(depths.size(), std::size_t{W}) << "the pattern differs from pixel to pixel";
  const std::string ack = slurp(folder.path() / "fixture-phase-6.done.txt");
  EXPECT_NE(ack.find(" covered_pixels=" + std::to_string(W * H) + " "), std::string::npos) << ack;
}

TEST_F(CaptureRun, a_failed_qualification_leaves_the_files_and_no_acknowledgement) {
  request.request = phase(4, "covered", 41);
  request.request->require_coverage = true;
  frame(40);
  frame(41);
  capture();
  ASSERT_TRUE(state.pending);
  const std::uint64_t physical = state.pending->physical_frame;
  scene.gpu.wait();
  frame(42);
  // Never-drawn prepass textures read as cleared: nothing is covered.
  EXPECT_FATAL(capture(), "grass-only fixture phase requires observed coverage");
  // All five files are on disk although the completion failed, which leaves the evidence for
  // inspection; only the acknowledgement marks a phase as passed.
  for (const char* name : {"-current.bin", "-prior.bin", "-prepass.bin", "-clip-oracle-vertex-ids.bin", "-receipt.txt"})
    EXPECT_TRUE(std::filesystem::exists(file(physical, name))) << name;
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "fixture-phase-4.done.txt"));
}

TEST_F(CaptureRun, wrong_counts_stop_the_completion_with_their_check) {
  struct Case {
    std::uint32_t sources, valid;
    const char* message;
  };
  for (const Case& c : {Case{3, 2, "required actual prepared-source presence"}, Case{2, 1, "required exact n-1 qualification"}}) {
    SCOPED_TRACE(c.message);
    // Both cases use ordinal 5, so a fresh state keeps the failed first capture from affecting the
    // second.
    state = CaptureState{};
    // The scene is kept between cases and its frame counter goes on: the first case uses frames 41
    // and 42, so the second targets 43.
    const std::uint32_t target = scene.state.receipts.empty() ? 41 : scene.state.receipts.back().extracted + 1;
    request.request = phase(5, "counts", target);
    request.request->expected_sources = c.sources;
    request.request->expected_valid_previous = c.valid;
    frame(target);
    capture();
    scene.gpu.wait();
    frame(target + 1);
    EXPECT_FATAL(capture(), c.message);
  }
}

TEST_F(CaptureRun, views_and_requests_the_capture_cannot_take_are_refused) {
  // Frame 41 is the newest for the whole test, so a request for 40 is already too late, while one
  // for 41 reaches the checks on the views.
  frame(41);
  request.request = phase(3, "wind-3", 40);
  EXPECT_FATAL(capture(), "fixture missed exact requested transition frame");
  request.request = phase(3, "wind-3", 41);
  // One pixel over the limit on a single axis is enough to be refused.
  const auto wide = prepass_textures(scene.gpu.device, 257, 16);
  EXPECT_FATAL(capture(&wide), "capture fixture <=256px per axis");
  const auto msaa = prepass_textures(scene.gpu.device, 16, 16, 4);
  EXPECT_FATAL(capture(&msaa), "capture fixture requires Msaa::Off");
  request.request = phase(15, "wind", 41);
  EXPECT_FATAL(capture(), "bounded original or exact named lens phase ABI");
  request.request = phase(3, "wind-3", 41);
  // The scene's frames were prepared for its own view entity, so a view with another entity is
  // refused even though its textures are acceptable.
  const CaptureView other[] = {{fw::Entity::from_raw(5, 0), &textures}};
  EXPECT_FATAL(capture_grass_history_with(state, scene.gpu.device, scene.gpu.queue, scene.state, request, other,
                                          directory, true),
               "capture exact prepared camera");
  EXPECT_FALSE(state.pending);
}

TEST_F(CaptureRun, the_directory_and_history_switch_are_checked_even_without_a_request) {
  const CaptureView views[] = {{scene.view_entity, &textures}};
  const auto run = [&](const fw::EnvValue& dir, bool history_on) {
    capture_grass_history_with(state, scene.gpu.device, scene.gpu.queue, scene.state, request, views, dir, history_on);
  };
  // No request is set in this test. With the directory absent or not valid text, the call returns
  // quietly even with history off; once a directory is given, it must be absolute and history must
  // be on.
  run(fw::EnvValue::absent(), false);
  run(fw::EnvValue::invalid("\xff"), false);
  EXPECT_FATAL(run(fw::EnvValue::value_of("captures"), true), "capture output must be absolute");
  EXPECT_FATAL(run(directory, false), "capture requires actual grass history path");
}

TEST_F(CaptureRun, a_second_run_into_the_same_folder_stops_at_the_acknowledgement) {
  // The temporary stream closes at the end of this statement, so the earlier acknowledgement is on
  // disk before the capture starts.
  std::ofstream(folder.path() / "fixture-phase-3.done.txt") << "earlier run\n";
  request.request = phase(3, "wind-3", 41);
  frame(40);
  frame(41);
  capture();
  scene.gpu.wait();
  frame(42);
  // The clash is reported at completion, not when the capture is armed on frame 41, and the
  // earlier file keeps its contents.
  EXPECT_FATAL(capture(), "unique phase acknowledgement already published");
  EXPECT_EQ(slurp(folder.path() / "fixture-phase-3.done.txt"), "earlier run\n");
}

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
