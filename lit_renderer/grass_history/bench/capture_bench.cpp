// What a capture in flight costs the render thread: one prepared history
// frame of two sources, its draw-time retention and the capture system's
// run, without a capture and with one whose read-back has not arrived yet.
// The capture never waits for the GPU, so the second should cost at most
// 1.2 times the first. The arming frame itself (its buffers and its own
// submission) is measured apart.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "../tests/history_fixture.hpp"
#include "../tests/prepass_textures.hpp"
#include "kelvo/lit_renderer/grass_history/history_capture.hpp"

namespace kelvo::lit_renderer::grass_history {
namespace {

struct CaptureBench {
  testing::HistoryScene scene;
  CaptureState state;
  ExtractedRequest request;
  render_passes::ViewPrepassTextures textures = testing::prepass_textures(scene.gpu.device, 64, 64);
  std::filesystem::path folder;
  fw::EnvValue directory;
  std::uint32_t extracted = 40;

  explicit CaptureBench(const char* name)
      : folder(std::filesystem::temp_directory_path() / (std::string("kelvo-capture-bench-") + name)),
        directory(fw::EnvValue::value_of(folder.string())) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    scene.add_source(1, 3);
    scene.add_source(5, 2, fw::Mat4::from_translation(fw::Vec3(0.5f, 0.0f, -1.0f)));
    frame();
  }
  ~CaptureBench() { std::filesystem::remove_all(folder); }

  // One render-thread frame as the schedule runs it for the history and
  // the capture.
  void frame() {
    (void)scene.frame(extracted++);
    retain_grass_draw_binding_with(scene.state, scene.gpu.queue, true);
    const CaptureView views[] = {{scene.view_entity, &textures}};
    capture_grass_history_with(state, scene.gpu.device, scene.gpu.queue, scene.state, request, views, directory, true);
  }

  // Arms a capture of the next frame; its read-back is then held back (a
  // fresh, never-completed outcome) so it stays in flight.
  void arm() {
    PhaseRequest r;
    r.ordinal = 3;
    r.label = "bench";
    r.target_extracted_frame = extracted;
    r.expected_sources = 2;
    r.expected_valid_previous = 2;
    request.request = r;
    frame();
    state.pending->map_result = std::make_shared<ReadbackOutcome>();
  }
};

void BM_frame_without_capture(benchmark::State& s) {
  CaptureBench b("without");
  for (auto _ : s) {
    b.frame();
    b.scene.gpu.wait();
  }
}
BENCHMARK(BM_frame_without_capture);

void BM_frame_with_capture_in_flight(benchmark::State& s) {
  CaptureBench b("in-flight");
  b.arm();
  b.scene.gpu.wait();
  for (auto _ : s) {
    b.frame();
    b.scene.gpu.wait();
  }
  if (!b.state.pending) s.SkipWithError("the capture left the in-flight state");
}
BENCHMARK(BM_frame_with_capture_in_flight);

// The frame that arms: the capture's buffers, bind group and submission.
void BM_arming_frame(benchmark::State& s) {
  CaptureBench b("arming");
  for (auto _ : s) {
    b.state = CaptureState{};
    b.arm();
    s.PauseTiming();
    b.state.pending.reset();
    b.request.request.reset();
    b.scene.gpu.wait();
    s.ResumeTiming();
  }
}
BENCHMARK(BM_arming_frame);

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
