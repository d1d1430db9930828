#pragma once
// The grass fragment trace: which grass fragments the motion-vector prepass
// really shaded, with the committed-history frame they were drawn with.
//
// Every frame with the trace on, arm_grass_fragment_trace (PrepareResources,
// after prepare_grass_history) rewrites the 64-byte header of the trace
// buffer the prepass binds at entry 9: counter and overflow 0, the frame's
// physical and extracted numbers, the active flag, capacity 8192, magic
// "1FTG". The frame is armed (active 1, a request filed) only when
// DIR/arm.txt holds exactly "grass-fragment-trace-v10\n", no trace is in
// flight, fewer than the run's maximum traces were started and the history
// frame prepared exactly 64 sources. In an armed frame each prepass grass
// fragment at x mod 16 = 8 and y mod 16 = 8 appends a 128-byte record.
//
// collect_grass_fragment_trace (Cleanup, after the frame's submission)
// starts the capture of a filed request: one submission of its own that
// joins each record with the finished prepass depth and motion-vector
// textures (32 x 256 invocations) and copies the trace and the join into a
// read-back buffer; it never waits. A later frame's run finds the mapping
// done and writes "grass-fragment-physical-P-trace.bin", "-scene-join.bin"
// and "-receipt.txt" (each created new), checks the copy against the
// history frame, and only then publishes "grass-fragment-physical-P.done.txt"
// (the receipt again) without replacing anything.
//
// Switches, read on every use:
//   DROVAN_GRASS_HISTORY_FRAGMENT_TRACE_DIR         absolute output directory
//   DROVAN_GRASS_HISTORY_FRAGMENT_TRACE_MAX_FRAMES  1..8 ("+3" is 3), default 8
//   DROVAN_GRASS_HISTORY_STAGE_PROBE                exactly "1": refused (below)
//   DROVAN_GRASS_HISTORY_PACKED_DEPTH_PROBE         exactly "1": refused
// Nothing in the renderer produces the stage records the stage probe would
// compare, so a probe that is asked for stops the program at the first frame
// (STAGE_PROBE_UNSUPPORTED) instead of at the first armed capture.
//
// Every fixed failure stops the program with its message; equality checks
// print both values.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/core/env.hpp"
#include "fw/ecs/entity.hpp"
#include "kelvo/lit_renderer/grass_diagnostics/grass_readback.hpp"
#include "kelvo/lit_renderer/grass_history/history_state.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"
#include "kelvo/render_passes/prepass/prepass_textures.hpp"

namespace fw {
class World;
}

namespace kelvo::lit_renderer::grass_history {

inline constexpr const char* TRACE_MAX_FRAMES_ENV = "DROVAN_GRASS_HISTORY_FRAGMENT_TRACE_MAX_FRAMES";
inline constexpr const char* STAGE_PROBE_ENV = "DROVAN_GRASS_HISTORY_STAGE_PROBE";
inline constexpr const char* PACKED_DEPTH_PROBE_ENV = "DROVAN_GRASS_HISTORY_PACKED_DEPTH_PROBE";

inline constexpr std::uint32_t TRACE_RECORDS = 8192;
inline constexpr std::uint32_t TRACE_RECORD_WORDS = 32;
inline constexpr std::uint32_t TRACE_HEADER_WORDS = 16;
inline constexpr std::uint64_t TRACE_BUFFER_BYTES = 1048640;
inline constexpr std::uint64_t TRACE_SCENE_BYTES = 131072;
inline constexpr std::uint64_t TRACE_READBACK_BYTES = 1179712;
inline constexpr std::uint32_t TRACE_GRID_STRIDE = 16;
inline constexpr std::uint32_t TRACE_GRID_RESIDUE = 8;
inline constexpr std::uint32_t TRACE_MAGIC = 0x47544631;  // "1FTG"
inline constexpr std::uint32_t TRACE_ARMING_SOURCES = 64;
inline constexpr std::uint32_t TRACE_MAX_TEXTURE_SIDE = 2048;
inline constexpr std::uint32_t TRACE_OWNED_BASE_BYTES = 2359424;
inline constexpr std::uint32_t TRACE_OWNED_CAP_BYTES = 16777216;
inline constexpr std::uint32_t TRACE_STAGE_RAW_BYTES = 262208;
inline constexpr std::uint32_t TRACE_STAGE_SITES = 16384;
inline constexpr std::uint32_t TRACE_JOIN_WORKGROUPS = 32;
inline constexpr std::string_view TRACE_ARM_CONTENT = "grass-fragment-trace-v10\n";

inline constexpr const char* TRACE_BUFFER_LABEL = "actual grass fragment trace";
inline constexpr const char* STAGE_PROBE_UNSUPPORTED =
    "stage probe has no stage producers: unset DROVAN_GRASS_HISTORY_STAGE_PROBE";

// Takes a stored mapping once the history frame's GPU work is known done
// too: true then (the slot is emptied); false while nothing is stored or
// the frame is not joined yet (a mapping stays stored). A failed mapping
// stops with `failure` and the front end's text.
bool take_joined_mapping(ReadbackOutcome& outcome, const HistoryFrameReceipt& frame, const char* failure);

// The trace whose read-back is awaited.
struct TraceCapture {
  HistoryFrameReceipt frame_receipt;
  std::filesystem::path directory;
  std::string submission;  // receipt line 5
  fw::Entity view;
  render::Buffer staging;
  std::shared_ptr<ReadbackOutcome> map_result = std::make_shared<ReadbackOutcome>();
  std::shared_ptr<std::atomic<bool>> submitted = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t width = 0, height = 0;
  bool stage_probe = false, packed_probe = false;
};

// Render-world resource; default-constructed it is the start state.
struct TraceState {
  std::optional<HistoryFrameReceipt> request;  // filed by arming, taken by collecting in the same frame
  std::optional<TraceCapture> in_flight;
  std::optional<render::Buffer> trace_buffer;  // made on the first frame with the trace on, kept
  std::optional<GatherPipeline> scene_join;    // made by the first capture, kept
  std::uint32_t captures = 0;                   // captures started
  std::uint32_t published = 0;                  // completion markers published
  std::uint64_t records = 0;                    // header record counts of the published traces
};

// The per-use switches, as read.
struct TraceEnv {
  fw::EnvValue directory;
  fw::EnvValue max_frames;
  fw::EnvValue stage_probe;
  fw::EnvValue packed_probe;
  static TraceEnv read();
};

// Maximum traces per run: unset or not Unicode 8; fatal "trace maximum"
// for text that is not an unsigned 32-bit decimal number, "trace maximum
// 1..8" outside 1..8.
std::uint32_t trace_maximum_from(const fw::EnvValue& v);

// The 16 header words written before each frame.
std::array<std::uint32_t, TRACE_HEADER_WORDS> trace_header(std::uint64_t physical, std::uint32_t extracted, bool active);

// Arming, with the read-once switches given.
void arm_grass_fragment_trace_with(TraceState& state, const render::RenderDevice& device,
                                   const render::RenderQueue& queue, const HistoryState& history, bool trace_on,
                                   bool history_on, const TraceEnv& env);

// One view that carries ViewPrepassTextures and MotionVectorPrepass.
struct TraceView {
  fw::Entity entity;
  const render_passes::ViewPrepassTextures* textures = nullptr;
};

// Owned bytes of one trace of a W x H view, in 32-bit arithmetic as
// counted by the cap check.
std::uint32_t trace_owned_bytes(std::uint32_t width, std::uint32_t height, bool stage_probe);

// Collecting, with the read-once switch given.
void collect_grass_fragment_trace_with(TraceState& state, const render::RenderDevice& device,
                                       const render::RenderQueue& queue, std::span<const TraceView> views,
                                       bool trace_on, const TraceEnv& env);

// The receipt of a completed trace (7 lines), from the trace copy's header.
std::string compose_trace_receipt(const TraceCapture& capture, std::span<const std::uint32_t> trace_header_words);
// The receipt's line 5, composed when the capture is submitted.
std::string trace_submission_text(std::uint64_t submission_index, const render::Buffer& trace,
                                  const render::Buffer& staging, const render::Texture& depth,
                                  const render::Texture& motion, std::uint32_t width, std::uint32_t height);

// The checks of a completed trace copy against its history frame.
void check_trace_copy(std::span<const std::uint32_t> trace_words, const HistoryFrameReceipt& frame);

// The scene join shader and its C++ reference over read-back textures
// (depth and motion as W x H floats, motion interleaved x, y).
std::string_view scene_join_wgsl();
std::vector<std::uint32_t> reference_scene_join(std::span<const std::uint32_t> trace_words,
                                                std::span<const float> depth, std::span<const float> motion,
                                                std::uint32_t width, std::uint32_t height);

// The two render-world systems.
void arm_grass_fragment_trace(fw::World& render);
void collect_grass_fragment_trace(fw::World& render);

}  // namespace kelvo::lit_renderer::grass_history
