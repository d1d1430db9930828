// The grass trace's file contents: the receipt text, the checks of a
// completed trace copy and the scene join with its C++ reference.

#include <cstring>

#include "fw/core/unwrap.hpp"
#include "kelvo/lit_renderer/grass_history/fragment_trace.hpp"

namespace kelvo::lit_renderer::grass_history {

namespace {

std::string num(std::uint64_t v) { return std::to_string(v); }
std::string flag(bool b) { return b ? "true" : "false"; }

// The bounds are written out as numbers: 16 header words, 32 words per record, 8192 records. They
// have to agree with the TRACE_ constants that reference_scene_join uses. With 256 invocations per
// group, 32 groups cover all 8192 records. Each record gets four output words: depth, motion x,
// motion y and the pixel index.
constexpr std::string_view SCENE_JOIN_WGSL = R"(// Joins each trace record with the finished prepass textures at its pixel.
@group(0) @binding(0) var<storage, read> trace: array<u32>;
@group(0) @binding(1) var depth: texture_depth_2d;
@group(0) @binding(2) var motion: texture_2d<f32>;
@group(0) @binding(3) var<storage, read_write> scene: array<u32>;

@compute @workgroup_size(256)
fn join(@builtin(global_invocation_id) id: vec3<u32>) {
    let n = id.x;
    if (n >= min(trace[0], 8192u)) {
        return;
    }
    let at = 16u + 32u * n;
    let x = trace[at];
    let y = trace[at + 1u];
    let size = textureDimensions(depth);
    if (x >= size.x || y >= size.y) {
        return;
    }
    let pixel = vec2<i32>(i32(x), i32(y));
    let mv = textureLoad(motion, pixel, 0).xy;
    scene[4u * n] = bitcast<u32>(textureLoad(depth, pixel, 0));
    scene[4u * n + 1u] = bitcast<u32>(mv.x);
    scene[4u * n + 2u] = bitcast<u32>(mv.y);
    scene[4u * n + 3u] = y * size.x + x;
}
)";

// Copies the bit pattern, as bitcast does in the shader, so that results can be compared word for
// word.
std::uint32_t bits(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

std::string_view scene_join_wgsl() { return SCENE_JOIN_WGSL; }

// Does on the CPU what the join shader does. depth holds one float per pixel and motion two, both
// row by row. With width 25, record 1 at pixel (24, 8) has its position in trace words 48 and 49;
// p is 8 * 25 + 24 = 224, and the result goes to scene words 4 to 7.
std::vector<std::uint32_t> reference_scene_join(std::span<const std::uint32_t> trace, std::span<const float> depth,
                                                std::span<const float> motion, std::uint32_t width,
                                                std::uint32_t height) {
  std::vector<std::uint32_t> scene(TRACE_SCENE_BYTES / 4, 0);
  // The counter can run past the capacity, so it must be clamped before it is used as a record
  // count.
  const std::uint32_t n_end = std::min(trace[0], TRACE_RECORDS);
  for (std::uint32_t n = 0; n < n_end; ++n) {
    const std::size_t at = TRACE_HEADER_WORDS + std::size_t{TRACE_RECORD_WORDS} * n;
    const std::uint32_t x = trace[at], y = trace[at + 1];
    // A record outside the textures keeps its four zero words; the records after it do not move
    // up.
    if (x >= width || y >= height) continue;
    const std::size_t p = std::size_t{y} * width + x;
    scene[4 * n] = bits(depth[p]);
    scene[4 * n + 1] = bits(motion[2 * p]);
    scene[4 * n + 2] = bits(motion[2 * p + 1]);
    scene[4 * n + 3] = static_cast<std::uint32_t>(p);
  }
  return scene;
}

// Adds 8 bytes per pixel, for the depth and the motion texture, to a fixed base. For 1280 by 720
// that is 7372800 on top of 2359424, so 9732224.
std::uint32_t trace_owned_bytes(std::uint32_t width, std::uint32_t height, bool stage_probe) {
  // 32-bit on purpose, as the cap is stated; the sides are at most 2048,
  // so 8 W H stays below 2^32.
  const std::uint32_t base = stage_probe ? TRACE_OWNED_BASE_BYTES + 4 * TRACE_STAGE_RAW_BYTES : TRACE_OWNED_BASE_BYTES;
  return base + 8u * width * height;
}

// Builds one receipt line without its line end, which compose_trace_receipt adds. Buffer sizes are
// taken from the buffers themselves.
std::string trace_submission_text(std::uint64_t submission_index, const render::Buffer& trace,
                                  const render::Buffer& staging, const render::Texture& depth,
                                  const render::Texture& motion, std::uint32_t width, std::uint32_t height) {
  return "capture_submission=SubmissionIndex { index: " + num(submission_index) + " } trace_buffer=BufferId(" +
         num(trace.id.value()) + ") trace_full_bytes=" + num(trace->size()) +
         " scene_sample_full_bytes=" + num(TRACE_SCENE_BYTES) + " staging_buffer=BufferId(" +
         num(staging.id.value()) + ") staging_full_bytes=" + num(staging->size()) + " depth_texture=TextureId(" +
         num(depth.id.value()) + ") motion_texture=TextureId(" + num(motion.id.value()) +
         ") retained_texture_bytes=" + num(std::uint64_t{8} * width * height) +
         " diagnostic_owned_bytes=" + num(trace_owned_bytes(width, height, false)) +
         " diagnostic_owned_cap_bytes=" + num(TRACE_OWNED_CAP_BYTES);
}

// Needs at least two header words and a submission text already stored in c. The record count is
// printed as the counter stands, so 9000 records may appear beside overflow=1 and capacity=8192.
std::string compose_trace_receipt(const TraceCapture& c, std::span<const std::uint32_t> header) {
  const HistoryFrameReceipt& r = c.frame_receipt;
  std::string t;
  auto line = [&t](const std::string& s) { t += s + "\n"; };
  line("schema=grass-actual-fragment-trace-v10 physical=" + num(r.physical) + " extracted=" + num(r.extracted) +
       " generation=" + num(r.generation) + " view=" + entity_text(c.view) + " width=" + num(c.width) +
       " height=" + num(c.height) + " records=" + num(header[0]) + " overflow=" + num(header[1]) +
       " capacity=" + num(TRACE_RECORDS) + " grid_stride=16 grid_residue=8 msaa=1 generation_scope=bounded_u32");
  line("copy_draw_capture_map_join=true shader_records_are_candidates_not_final_visibility=true "
       "full_world_all_slots_qualified=false vertex_trace=false");
  line("planned_valid_previous=" + num(r.observed_valid_previous) + " prepared_sources=" + to_text(r.prepared_sources));
  // A missing prior generation is written as None, so it cannot be mistaken for generation 0.
  line("previous_generation=" + (r.selected_prior ? "Some(" + num(*r.selected_prior) + ")" : std::string("None")) +
       " previous_prepared_sources=" + to_text(r.previous_prepared_sources));
  line(c.submission);
  line("stage_probe=" + flag(c.stage_probe) + " stage_raw_bytes=" + num(TRACE_STAGE_RAW_BYTES) +
       " stage_sites_capacity=" + num(TRACE_STAGE_SITES) + " packed_probe=" + flag(c.packed_probe) +
       " packed_raw_bytes=" + num(TRACE_STAGE_RAW_BYTES));
  return t;
}

// Stops at the first word that does not belong to the given frame. The header is checked before
// the records, as its counter decides how many records are read.
void check_trace_copy(std::span<const std::uint32_t> w, const HistoryFrameReceipt& frame) {
  fw::assert_eq(w[7], TRACE_MAGIC, "trace raw magic");
  fw::assert_eq(w[5], std::uint32_t{1}, "trace active frame");
  fw::assert_eq(w[6], TRACE_RECORDS, "trace capacity identity");
  // 64-bit numbers are stored low word first: words 9 and 3 stand for 3 * 2^32 + 9.
  fw::assert_eq(w[2] | (std::uint64_t{w[3]} << 32), frame.physical, "trace exact physical");
  fw::assert_eq(w[4], frame.extracted, "trace exact extracted");
  const std::uint32_t n_end = std::min(w[0], TRACE_RECORDS);
  for (std::uint32_t i = 0; i < n_end; ++i) {
    const std::size_t at = TRACE_HEADER_WORDS + std::size_t{TRACE_RECORD_WORDS} * i;
    // The header was written when the frame was armed, while these words come with each record.
    // Comparing them as well catches records made with another frame's history bound.
    fw::assert_eq(w[at + 6] | (std::uint64_t{w[at + 7]} << 32), frame.physical, "actual shader binding physical");
    fw::assert_eq(w[at + 8], frame.extracted, "actual shader binding extracted");
    // Compares the low 32 bits; arming refuses a generation that needs more.
    fw::assert_eq(w[at + 9], static_cast<std::uint32_t>(frame.generation), "actual shader binding generation");
  }
}

}  // namespace kelvo::lit_renderer::grass_history
