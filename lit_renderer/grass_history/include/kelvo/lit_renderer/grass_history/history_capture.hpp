#pragma once
// The grass history capture: a copy of one requested frame ("phase") of the
// committed history, checked against what the harness expected of it.
//
// A fixture harness places a PhaseRequest in the main-world resource
// FixtureCaptureRequest; it is copied into the render world every frame
// (ExtractedRequest). With DROVAN_GRASS_HISTORY_CAPTURE_DIR set to an
// absolute folder, capture_grass_history (Cleanup, after the frame's
// submission) waits for the request's exact extraction frame, checks the
// phase's shape and the view (at most 256 px per axis, one sample, Depth32Float
// and Rg16Float) and the budgets, and records one submission of its own:
// the current and prior own copies, one 16-byte record per prepass pixel
// and the 41,943,040-byte clip oracle of every copied vertex (2,560
// workgroups of 256). It never waits for the GPU: a later frame finds the
// read-back mapped, writes "grass-physical-P-current.bin", "-prior.bin",
// "-prepass.bin", "-clip-oracle-vertex-ids.bin" and "-receipt.txt"
// (replacing), checks that the frame qualifies, and only then publishes
// "fixture-phase-N.done.txt" without replacing anything.
//
// A request is captured at most once (its ordinal stays recorded), one
// capture is in flight at a time and at most 16 are taken per run. Every
// fixed failure stops the program with its message; equality checks print
// both values.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/core/env.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/mat4.hpp"
#include "kelvo/lit_renderer/grass_diagnostics/grass_readback.hpp"
#include "kelvo/lit_renderer/grass_history/history_state.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"
#include "kelvo/render_passes/prepass/prepass_textures.hpp"

namespace fw {
class World;
}

namespace kelvo::lit_renderer::grass_history {

inline constexpr std::uint64_t CLIP_ORACLE_BYTES = 41943040;  // 64 slots x 10240 vertices x 64 bytes
inline constexpr std::uint32_t CAPTURE_WORKGROUPS = 2560;
inline constexpr std::uint32_t CAPTURE_PARAM_WORDS = 1312;
inline constexpr std::uint32_t CAPTURE_MAX_SIDE = 256;
inline constexpr std::uint64_t CAPTURES_PER_RUN = 16;
inline constexpr std::uint64_t CAPTURE_OWNED_CAP = 134217728;
inline constexpr float CAPTURE_MV_EPSILON = 1e-5f;

// One phase the harness asks for.
struct PhaseRequest {
  std::uint32_t ordinal = 0;
  std::string label;
  std::uint32_t target_extracted_frame = 0;
  std::uint32_t expected_sources = 0;
  std::uint32_t expected_valid_previous = 0;
  bool require_coverage = false;
  std::uint32_t expected_motion = 0;  // 0 any, 1 zero, 2 non-zero covered motion
  bool bootstrap = false;
  friend bool operator==(const PhaseRequest&, const PhaseRequest&) = default;
};

// Main-world resource the harness writes; render-world copy of it.
struct FixtureCaptureRequest {
  std::optional<PhaseRequest> request;
};
struct ExtractedRequest {
  std::optional<PhaseRequest> request;
};

// The newest prepared frame as the capture sees it.
struct CaptureSnapshot {
  HistoryFrameReceipt frame_receipt;
  CameraSchema camera_schema;
  render::Buffer current_own_copy;
  render::Buffer prior_own_copy;
  fw::Entity view;
  fw::Mat4 current_clip;
  fw::Mat4 previous_clip;
};

// None unless a frame is stored, its receipt is the newest and a binding
// exists. Changes nothing.
std::optional<CaptureSnapshot> take_capture_snapshot(const HistoryState& state);

struct PendingCapture {
  HistoryFrameReceipt frame_receipt;
  std::string receipt_text;
  std::filesystem::path directory;
  PhaseRequest request;
  render::Buffer staging;
  std::shared_ptr<std::atomic<bool>> own_submission_done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ReadbackOutcome> map_result = std::make_shared<ReadbackOutcome>();
  std::uint64_t physical_frame = 0;
  std::uint64_t total_bytes = 0, prepass_bytes = 0, own_copy_bytes = 0;
};

// Render-world resource; default-constructed it is the start state.
struct CaptureState {
  std::optional<PendingCapture> pending;
  std::optional<std::uint32_t> pending_acknowledgement;  // the last armed ordinal, never cleared
  std::uint64_t captures_armed = 0;
  std::optional<GatherPipeline> capture_pipeline;
  std::uint32_t acknowledged = 0;  // acknowledgements published
};

// Stops with "bounded typed bootstrap ABI" or "bounded original or exact
// named lens phase ABI" unless the request has one of the known shapes.
void check_phase_shape(const PhaseRequest& r);

// The view the capture reads.
struct CaptureView {
  fw::Entity entity;
  const render_passes::ViewPrepassTextures* textures = nullptr;
};

void capture_grass_history_with(CaptureState& state, const render::RenderDevice& device,
                                const render::RenderQueue& queue, const HistoryState& history,
                                const ExtractedRequest& request, std::span<const CaptureView> views,
                                const fw::EnvValue& directory, bool history_on);

// File contents.
std::string compose_capture_receipt(const CaptureSnapshot& s, const PhaseRequest& r, std::uint32_t width,
                                    std::uint32_t height, std::uint64_t capture_submit);
std::string compose_phase_acknowledgement(const PendingCapture& p, std::uint32_t covered_pixels, float max_covered_mv);
// The 1312 parameter words of the capture shader.
std::vector<std::uint32_t> capture_parameters(const CaptureSnapshot& s);
// The capture shader and the C++ form of its clip-oracle part.
std::string_view capture_wgsl();
std::vector<std::uint32_t> reference_clip_oracle(std::span<const std::uint32_t> current,
                                                 std::span<const std::uint32_t> prior,
                                                 std::span<const std::uint32_t> params);

// The render-world systems.
void extract_fixture_capture_request(fw::World& render);
void capture_grass_history(fw::World& render);

}  // namespace kelvo::lit_renderer::grass_history
