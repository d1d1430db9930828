// The grass history capture: its state machine in Cleanup, the capture
// shader with its C++ reference, and the receipt and acknowledgement texts.

#include "kelvo/lit_renderer/grass_history/history_capture.hpp"

#include <cmath>
#include <cstring>
#include <system_error>

#include "fw/core/fatal.hpp"
#include "fw/core/text.hpp"
#include "fw/core/unwrap.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/gpu_api/device.hpp"
#include "kelvo/lit_renderer/grass_history/fragment_trace.hpp"
#include "kelvo/lit_renderer/grass_history/gather.hpp"
#include "kelvo/lit_renderer/grass_history/switches.hpp"
#include "kelvo/platform/atomic_file.hpp"
#include "kelvo/platform/new_file.hpp"
#include "kelvo/platform/publish.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer::grass_history {

namespace {

using namespace gpu_core::buffer_usage;

std::string num(std::uint64_t v) { return std::to_string(v); }
std::string flag(bool b) { return b ? "true" : "false"; }

// Each invocation does two separate jobs, so running out of pixels must not end it before the
// vertex part. Params hold the current clip matrix at word 0, the previous one at 16, and from 32
// on 20 words per slot: count, first vertex, slot, epoch, then the model matrix. Invocation 10245
// is slot 1, vertex 5: it reads its position at word 528 + 10245 * 4 = 41508 and writes 16 oracle
// words from 163920, of which the last four are left alone.
constexpr std::string_view CAPTURE_WGSL = R"(// One invocation per pixel record and per copied grass vertex.
@group(0) @binding(0) var depth: texture_depth_2d;
@group(0) @binding(1) var motion: texture_2d<f32>;
@group(0) @binding(2) var<storage, read_write> pixels: array<u32>;
@group(0) @binding(3) var<storage, read> current: array<u32>;
@group(0) @binding(4) var<storage, read> prior: array<u32>;
@group(0) @binding(5) var<storage, read> params: array<u32>;
@group(0) @binding(6) var<storage, read_write> oracle: array<u32>;

fn column(k: u32) -> vec4<f32> {
    return vec4<f32>(bitcast<f32>(params[k]), bitcast<f32>(params[k + 1u]), bitcast<f32>(params[k + 2u]),
                     bitcast<f32>(params[k + 3u]));
}

fn matrix_at(k: u32) -> mat4x4<f32> {
    return mat4x4<f32>(column(k), column(k + 4u), column(k + 8u), column(k + 12u));
}

fn position(words_at: u32, from_prior: bool) -> vec4<f32> {
    if (from_prior) {
        return vec4<f32>(bitcast<f32>(prior[words_at]), bitcast<f32>(prior[words_at + 1u]),
                         bitcast<f32>(prior[words_at + 2u]), 1.0);
    }
    return vec4<f32>(bitcast<f32>(current[words_at]), bitcast<f32>(current[words_at + 1u]),
                     bitcast<f32>(current[words_at + 2u]), 1.0);
}

@compute @workgroup_size(256)
fn capture(@builtin(global_invocation_id) id: vec3<u32>) {
    let i = id.x;
    let size = textureDimensions(depth);
    if (i < size.x * size.y) {
        let pixel = vec2<i32>(i32(i % size.x), i32(i / size.x));
        let mv = textureLoad(motion, pixel, 0).xy;
        pixels[4u * i] = bitcast<u32>(textureLoad(depth, pixel, 0));
        pixels[4u * i + 1u] = bitcast<u32>(mv.x);
        pixels[4u * i + 2u] = bitcast<u32>(mv.y);
        pixels[4u * i + 3u] = i;
    }
    let slot = i / 10240u;
    let vertex = i % 10240u;
    if (slot >= 64u) {
        return;
    }
    let base = 32u + 20u * slot;
    if (vertex >= params[base]) {
        return;
    }
    let at = 528u + (slot * 10240u + vertex) * 4u;
    let p = position(at, false);
    let valid = prior[16u + 8u * slot] == 1u;
    var q = p;
    if (valid) {
        q = position(at, true);
    }
    let model = matrix_at(base + 4u);
    let a = matrix_at(0u) * (model * p);
    let b = matrix_at(16u) * (model * q);
    let r = 16u * i;
    oracle[r] = slot + 1u;
    oracle[r + 1u] = vertex;
    oracle[r + 2u] = params[base + 1u] + vertex;
    oracle[r + 3u] = prior[16u + 8u * slot];
    for (var k = 0u; k < 4u; k++) {
        oracle[r + 4u + k] = bitcast<u32>(a[k]);
        oracle[r + 8u + k] = bitcast<u32>(b[k]);
    }
}
)";

float as_float(std::uint32_t u) {
  float f = 0;
  std::memcpy(&f, &u, 4);
  return f;
}
std::uint32_t bits(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, 4);
  return u;
}

// Stores column by column, the order in which matrix_at in the shader and the reference's matrix
// lambda read it back. Row r of column c lands at at + 4 * c + r, so w must already reach 16 words
// past at.
void push_matrix(std::vector<std::uint32_t>& w, std::size_t at, const fw::Mat4& m) {
  const fw::Vec4* cols[4] = {&m.x_axis, &m.y_axis, &m.z_axis, &m.w_axis};
  for (std::size_t c = 0; c < 4; ++c) {
    w[at + 4 * c] = bits(cols[c]->x);
    w[at + 4 * c + 1] = bits(cols[c]->y);
    w[at + 4 * c + 2] = bits(cols[c]->z);
    w[at + 4 * c + 3] = bits(cols[c]->w);
  }
}

std::string float_list(const fw::Mat4& m) {
  const fw::Vec4* cols[4] = {&m.x_axis, &m.y_axis, &m.z_axis, &m.w_axis};
  std::string s = "[";
  for (int c = 0; c < 4; ++c) {
    const float v[4] = {cols[c]->x, cols[c]->y, cols[c]->z, cols[c]->w};
    for (int k = 0; k < 4; ++k) {
      if (c || k) s += ", ";
      fw::write_float_debug(s, v[k]);
    }
  }
  return s + "]";
}

std::string camera_schema_text(const CameraSchema& c) {
  std::string s = "CameraSchema { projection: " + matrix_text(c.projection) + ", viewport: ViewRect { x: " +
                  num(c.viewport.x) + ", y: " + num(c.viewport.y) + ", width: " + num(c.viewport.width) +
                  ", height: " + num(c.viewport.height) + " }, target: ";
  fw::write_quoted(s, c.target);
  s += ", target_size: " + (c.target_size ? "Some((" + num(c.target_size->first) + ", " + num(c.target_size->second) + "))"
                                          : std::string("None"));
  s += ", format: " + std::string(fw::to_string(c.format)) + ", cut_epoch: " + num(c.cut_epoch) +
       ", continuous_lens: " + flag(c.continuous_lens) + " }";
  return s;
}

std::string phase_request_text(const PhaseRequest& r) {
  std::string s = "PhaseRequest { ordinal: " + num(r.ordinal) + ", label: ";
  fw::write_quoted(s, r.label);
  s += ", target_extracted_frame: " + num(r.target_extracted_frame) + ", expected_sources: " + num(r.expected_sources) +
       ", expected_valid_previous: " + num(r.expected_valid_previous) + ", require_coverage: " +
       flag(r.require_coverage) + ", expected_motion: " + num(r.expected_motion) + ", bootstrap: " +
       flag(r.bootstrap) + " }";
  return s;
}

// Accepts ASCII letters, digits and hyphens, so "wind-2" passes and "wind_2" does not. The
// acknowledgement writes the label without quotes between space-separated fields, where a space or
// line break would split it. The bootstrap name is refused because check_phase_shape keeps it for
// bootstrap requests.
bool plain_label(const std::string& label) {
  if (label.empty() || label == "bootstrap-probe") return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Replacing writes of the five capture files.
void write_capture_file(const std::filesystem::path& path, std::span<const std::byte> bytes, const char* message) {
  if (const auto e = platform::write_atomic(path, bytes)) fw::fatal_with_detail(message, e->message);
}

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// The binding order must match both the shader and the bind group in capture_grass_history_with.
// Bindings 2 to 6 are the five storage buffers behind the limit check there.
GatherPipeline make_capture_pipeline(const render::RenderDevice& device) {
  using gpu_core::BindingKind;
  constexpr std::uint32_t COMPUTE = 4;
  return make_compute_pipeline(device,
                               {"grass owncapture layout", "grass owncapture pipeline", "grass owncapture sameframe",
                                "grass owncapture sameframe", CAPTURE_WGSL, "capture"},
                               {{0, COMPUTE, BindingKind::Texture, false, {}},
                                {1, COMPUTE, BindingKind::Texture, false, {}},
                                {2, COMPUTE, BindingKind::StorageBuffer, false, {}},
                                {3, COMPUTE, BindingKind::ReadOnlyStorageBuffer, false, {}},
                                {4, COMPUTE, BindingKind::ReadOnlyStorageBuffer, false, {}},
                                {5, COMPUTE, BindingKind::ReadOnlyStorageBuffer, false, {}},
                                {6, COMPUTE, BindingKind::StorageBuffer, false, {}}});
}

// Step 4: a capture whose read-back has arrived is written, qualified and
// acknowledged; otherwise nothing happens.
void complete_capture(CaptureState& state) {
  PendingCapture& p = *state.pending;
  // On false the capture stays pending, and the caller sees that and starts nothing new. pending
  // must be set on entry.
  if (!take_joined_mapping(*p.map_result, p.frame_receipt, "grass capture map failed")) return;
  if (!p.own_submission_done->load()) fw::fatal("capture completion has no own submission");
  // take_joined_mapping has already waited for both joins, so these two checks restate what the
  // files written below rely on.
  FW_ASSERT(p.frame_receipt.own_copy_joined->load(), "snapshot own-copy not joined");
  FW_ASSERT(p.frame_receipt.consumer_prefix_joined->load(), "consumer prefix not joined");
  std::uint32_t covered = 0;
  float max_mv = 0.0f;
  {
    // The mapped view lives just inside this block, so it is gone by the time staging is unmapped.
    // The two results needed for the acknowledgement are declared outside.
    auto view = p.staging->slice(0, p.staging->size()).get_mapped_range();
    if (!view.has_value()) fw::fatal_with_detail("mapped grass history capture", view.error());
    const std::span<const std::byte> bytes = view->bytes();
    fw::assert_eq(static_cast<std::uint64_t>(bytes.size()), p.total_bytes);
    std::error_code ec;
    std::filesystem::create_directories(p.directory, ec);
    if (ec) fw::fatal_with_detail("capture directory", ec.message());
    const std::string base = "grass-physical-" + num(p.physical_frame);
    const std::uint64_t l = p.own_copy_bytes;
    // The read-back is laid out as current copy, prior copy, pixel records, oracle. For a 16 by 16
    // target the pixel part is 16 * 16 * 16 = 4096 bytes, starting at 2 * l. These offsets must
    // follow the copies recorded in capture_grass_history_with.
    write_capture_file(p.directory / (base + "-current.bin"), bytes.subspan(0, l), "current own-copy raw");
    write_capture_file(p.directory / (base + "-prior.bin"), bytes.subspan(l, l), "prior own-copy raw");
    const std::span<const std::byte> prepass = bytes.subspan(2 * l, p.prepass_bytes);
    write_capture_file(p.directory / (base + "-prepass.bin"), prepass, "actual MV/depth raw");
    write_capture_file(p.directory / (base + "-clip-oracle-vertex-ids.bin"), bytes.subspan(2 * l + p.prepass_bytes),
                       "GPU clip oracle raw");
    write_capture_file(p.directory / (base + "-receipt.txt"), bytes_of(p.receipt_text), "capture receipt");
    std::vector<std::uint32_t> words(prepass.size() / 4);
    std::memcpy(words.data(), prepass.data(), words.size() * 4);
    // A pixel counts as covered when its depth, the first of its four words, is above zero.
    for (std::size_t i = 0; i + 3 < words.size(); i += 4)
      if (as_float(words[i]) > 0.0f) ++covered;
    const PhaseRequest& r = p.request;
    // The raw files and the receipt are on disk by now, so a phase that fails a check below still
    // leaves its data behind, but no acknowledgement.
    fw::assert_eq(p.frame_receipt.extracted, r.target_extracted_frame, "exact transition frame missed");
    fw::assert_eq(static_cast<std::uint32_t>(p.frame_receipt.prepared_sources.size()), r.expected_sources,
                  "required actual prepared-source presence");
    // A bootstrap request skips the expectations on previous validity, coverage and motion. Its
    // frame number, its source count and the finiteness of covered motion are still checked.
    if (!r.bootstrap) {
      fw::assert_eq(p.frame_receipt.observed_valid_previous, r.expected_valid_previous, "required exact n-1 qualification");
      if (r.require_coverage && covered == 0) fw::fatal("grass-only fixture phase requires observed coverage");
      // Not requiring coverage is a strict demand for none: a single covered pixel stops the run.
      if (!r.require_coverage) fw::assert_eq(covered, std::uint32_t{0}, "missing prepared geometry unexpectedly rasterized");
    }
    for (std::size_t i = 0; i + 3 < words.size(); i += 4) {
      if (!(as_float(words[i]) > 0.0f)) continue;
      for (std::size_t k = 1; k <= 2; ++k) {
        const float m = as_float(words[i + k]);
        // This check has to come before the maximum, because std::max(max_mv, NaN) returns max_mv
        // and a NaN would vanish unnoticed.
        if (!std::isfinite(m)) fw::fatal("actual covered MV nonfinite");
        // The maximum is taken over single components, not vector lengths: motion (0.3, -0.4)
        // counts as 0.4, not 0.5.
        max_mv = std::max(max_mv, std::fabs(m));
      }
    }
    if (!r.bootstrap) {
      // 2 asks for motion above the epsilon, 1 for motion at or below it, and 0 asks for nothing.
      // With no covered pixel max_mv stays 0, which fails 2 and passes 1.
      if (r.expected_motion == 2) {
        if (!(max_mv > CAPTURE_MV_EPSILON)) fw::fatal("required nonzero covered motion");
      } else if (r.expected_motion == 1) {
        if (!(max_mv <= CAPTURE_MV_EPSILON)) fw::fatal("required zero covered motion");
      } else if (r.expected_motion != 0) {
        fw::fatal("motion expectation ABI");
      }
    }
  }
  const std::string ack = compose_phase_acknowledgement(p, covered, max_mv);
  // The ordinal was stored when this capture was armed, so a mismatch means the state changed
  // while the read-back was under way.
  if (state.pending_acknowledgement != p.request.ordinal) fw::fatal("phase acknowledgement has wrong pending ordinal");
  const std::filesystem::path final_path = p.directory / ("fixture-phase-" + num(p.request.ordinal) + ".done.txt");
  // The temp name carries the physical frame as well as the ordinal. Ordinal 3 captured at frame
  // 42 uses .fixture-phase-3-physical-42.ack.tmp, while the final name depends on the ordinal
  // alone.
  const std::filesystem::path temp_path =
      p.directory / (".fixture-phase-" + num(p.request.ordinal) + "-physical-" + num(p.physical_frame) + ".ack.tmp");
  std::error_code ec;
  // Looking at the link itself makes a dangling symlink count as published. A lookup error also
  // differs from not_found, so it stops the run as well.
  if (std::filesystem::symlink_status(final_path, ec).type() != std::filesystem::file_type::not_found)
    fw::fatal("unique phase acknowledgement already published");
  if (const auto e = platform::write_new_file(temp_path, bytes_of(ack))) {
    const char* message = e->step == platform::NewFileStep::Create  ? "create unique acknowledgement temp"
                          : e->step == platform::NewFileStep::Write ? "write entire acknowledgement temp"
                                                                    : "sync entire acknowledgement temp";
    fw::fatal_with_detail(message, e->error.message);
  }
  // An acknowledgement that appeared since the check above is never replaced.
  if (const auto e = platform::publish_no_replace(temp_path, final_path)) {
    if (e->kind == platform::PublishError::Kind::Exists) fw::fatal("unique phase acknowledgement already published");
    fw::fatal_with_detail("exact phase completed acknowledgement", e->error.message);
  }
  p.staging->unmap();
  ++state.acknowledged;
  // pending_acknowledgement keeps its ordinal on purpose of the test in
  // capture_grass_history_with: a request that is still being extracted must not be captured a
  // second time.
  state.pending.reset();
}

}  // namespace

std::string_view capture_wgsl() { return CAPTURE_WGSL; }

// Gives nothing until the history has a stored frame, a receipt and a bound prior buffer. Callers
// take that as a reason to wait for a later frame, not as a failure.
std::optional<CaptureSnapshot> take_capture_snapshot(const HistoryState& state) {
  if (!state.stored || state.receipts.empty() || !state.binding) return std::nullopt;
  const StoredFrame& s = *state.stored;
  // The newest receipt and the stored frame must be from one physical frame; otherwise the
  // matrices and buffers of one frame would be filed under the receipt of another.
  if (state.receipts.back().physical != s.snapshot_physical_frame) return std::nullopt;
  return CaptureSnapshot{state.receipts.back(), s.previous.camera_schema, s.snapshot_buffer, *state.binding,
                         s.view,                s.current_clip,           s.previous_clip};
}

// Three kinds of request pass: bootstrap with ordinals 100 to 104 and one expected source,
// ordinals up to 10 with a plain label, and ordinals 11 to 14 with their one fixed name. Ordinal
// 12, for example, must be called "continuous-lens-wind".
void check_phase_shape(const PhaseRequest& r) {
  if (r.bootstrap) {
    if (r.ordinal < 100 || r.ordinal > 104 || r.label != "bootstrap-probe" || r.expected_sources != 1)
      fw::fatal("bounded typed bootstrap ABI");
    return;
  }
  static constexpr const char* NAMED[4] = {"lens-policy-enable", "continuous-lens-wind", "lens-depth-change",
                                           "lens-depth-held"};
  // The range test comes first because it guards the array index: 11 maps to entry 0 and 14 to
  // entry 3.
  const bool named = r.ordinal >= 11 && r.ordinal <= 14 && r.label == NAMED[r.ordinal - 11];
  const bool original = r.ordinal <= 10 && plain_label(r.label);
  if (!named && !original) fw::fatal("bounded original or exact named lens phase ABI");
}

// Builds the params table that the shader and reference_clip_oracle read. Slots with no prepared
// source stay zero, and their zero vertex count makes the shader return early.
std::vector<std::uint32_t> capture_parameters(const CaptureSnapshot& s) {
  std::vector<std::uint32_t> w(CAPTURE_PARAM_WORDS, 0);
  push_matrix(w, 0, s.current_clip);
  push_matrix(w, 16, s.previous_clip);
  for (const PreparedSourceReceipt& src : s.frame_receipt.prepared_sources) {
    if (src.slot < 1 || src.slot > SLOTS) continue;
    // Receipts number slots from 1 and the shader from 0, and 12 + 20 * slot absorbs the
    // difference: slot 1 lands at word 32, slot 64 at word 1292. The check above also drops slot
    // 0, which would land inside the previous clip matrix.
    const std::size_t at = 12 + 20 * std::size_t{src.slot};
    w[at] = src.vertices;
    w[at + 1] = src.first_vertex;
    w[at + 2] = src.slot;
    // The table has one word for the epoch, so the low 32 bits are what is kept.
    w[at + 3] = static_cast<std::uint32_t>(src.reset_epoch);
    push_matrix(w, at + 4, src.world_from_local);
  }
  return w;
}

// CPU counterpart of the vertex half of CAPTURE_WGSL, with the same inputs and the same output
// layout. Records of vertices beyond a slot's count stay zero, as do the last four words of each
// record. A change to the params layout or the record layout has to be made in both.
std::vector<std::uint32_t> reference_clip_oracle(std::span<const std::uint32_t> current,
                                                 std::span<const std::uint32_t> prior,
                                                 std::span<const std::uint32_t> params) {
  std::vector<std::uint32_t> out(CLIP_ORACLE_BYTES / 4, 0);
  const auto matrix = [&](std::size_t k) {
    fw::Mat4 m;
    fw::Vec4* cols[4] = {&m.x_axis, &m.y_axis, &m.z_axis, &m.w_axis};
    for (std::size_t c = 0; c < 4; ++c)
      *cols[c] = fw::Vec4(as_float(params[k + 4 * c]), as_float(params[k + 4 * c + 1]), as_float(params[k + 4 * c + 2]),
                          as_float(params[k + 4 * c + 3]));
    return m;
  };
  const fw::Mat4 current_clip = matrix(0), previous_clip = matrix(16);
  for (std::uint32_t slot = 0; slot < SLOTS; ++slot) {
    const std::size_t base = 32 + 20 * std::size_t{slot};
    const fw::Mat4 model = matrix(base + 4);
    const bool valid = prior[16 + 8 * slot] == 1;
    for (std::uint32_t v = 0; v < params[base] && v < LEGACY_VERTICES_PER_SLOT; ++v) {
      const std::size_t at = HEADER_WORDS + (std::size_t{slot} * LEGACY_VERTICES_PER_SLOT + v) * 4;
      const fw::Vec4 p(as_float(current[at]), as_float(current[at + 1]), as_float(current[at + 2]), 1.0f);
      // Without a valid previous position the current one is used for both, so the two clip
      // positions then differ through the camera matrices alone.
      const fw::Vec4 q = valid ? fw::Vec4(as_float(prior[at]), as_float(prior[at + 1]), as_float(prior[at + 2]), 1.0f) : p;
      // The grouping is the shader's: model first, then clip. Multiplying the two matrices
      // together beforehand would round differently and blur a comparison with the GPU words.
      const fw::Vec4 a = current_clip * (model * p);
      const fw::Vec4 b = previous_clip * (model * q);
      const std::size_t r = 16 * (std::size_t{slot} * LEGACY_VERTICES_PER_SLOT + v);
      out[r] = slot + 1;
      out[r + 1] = v;
      out[r + 2] = params[base + 1] + v;
      out[r + 3] = prior[16 + 8 * slot];
      const float av[4] = {a.x, a.y, a.z, a.w}, bv[4] = {b.x, b.y, b.z, b.w};
      for (std::size_t k = 0; k < 4; ++k) {
        out[r + 4 + k] = bits(av[k]);
        out[r + 8 + k] = bits(bv[k]);
      }
    }
  }
  return out;
}

// Composed right after submission from the snapshot, so the text describes the captured frame even
// if the history moves on before the read-back arrives. It is held in PendingCapture and reaches
// the disk in complete_capture.
std::string compose_capture_receipt(const CaptureSnapshot& s, const PhaseRequest& r, std::uint32_t width,
                                    std::uint32_t height, std::uint64_t capture_submit) {
  const HistoryFrameReceipt& f = s.frame_receipt;
  std::string t;
  auto line = [&t](const std::string& x) { t += x + "\n"; };
  line("physical=" + num(f.physical) + " extracted=" + num(f.extracted) + " generation=" + num(f.generation) +
       " selected_prior=" + (f.selected_prior ? "Some(" + num(*f.selected_prior) + ")" : std::string("None")) +
       " capture_submit=SubmissionIndex { index: " + num(capture_submit) + " } snapshot_submit=" + f.snapshot_submit +
       " view=" + entity_text(s.view));
  line("width=" + num(width) + " height=" + num(height));
  line("raw prepass words per pixel: depth_f32_bits,motion_x_f32_bits,motion_y_f32_bits,linear_pixel_id");
  line("clip-oracle words per vertex: slot,local_vertex,global_vertex,previous_valid, "
       "current_clip_xyzw_f32,previous_clip_xyzw_f32, reserved4");
  line("current_clip=" + float_list(s.current_clip));
  line("previous_clip=" + float_list(s.previous_clip));
  line("camera_schema=" + camera_schema_text(s.camera_schema));
  line("prepared_sources=" + to_text(f.prepared_sources));
  line("previous_prepared_sources=" + to_text(f.previous_prepared_sources));
  line("prior_color_available=false");
  line("actual_vertex_shader_clip_trace=OPEN");
  line("pixel_grass_vertex_association=OPEN (grass-only fixed camera fixture may attribute depth>0)");
  line("RT=OPEN production_AA=OPEN");
  line("phase_request=" + phase_request_text(r));
  line("current_camera_math=host prepare_view_uniforms general Mat4 inverse; GPU uniform bytes NOT captured");
  line("clip_oracle_absolute_relative_tolerance_initial=1e-5 MUST be measured against actual GPU MV/depth; numeric "
       "acceptance OPEN");
  line("fixture_control_current_as_previous=" + flag(f.fixture_control_current_as_previous));
  // None of these joins need have happened when the text is composed. The line holds for a receipt
  // on disk because complete_capture writes it after the joins have been checked.
  line("joined_own_snapshot_copy=true joined_consumer_prefix=true joined_capture_submit=true joined_map=true");
  return t;
}

// Two lines of name=value fields. The label goes in unquoted, which relies on check_phase_shape
// having limited its characters before the capture was armed.
std::string compose_phase_acknowledgement(const PendingCapture& p, std::uint32_t covered, float max_mv) {
  std::string mv, eps;
  fw::write_float_display(mv, max_mv);
  fw::write_float_display(eps, CAPTURE_MV_EPSILON);
  const PhaseRequest& r = p.request;
  return "request=" + num(r.ordinal) + " label=" + r.label + " exact_extracted=" + num(p.frame_receipt.extracted) +
         " physical=" + num(p.physical_frame) + " covered_pixels=" + num(covered) +
         " expected_sources=" + num(r.expected_sources) + " expected_valid_previous=" + num(r.expected_valid_previous) +
         " max_covered_mv=" + mv + " initial_mv_epsilon=" + eps +
         " epsilon_measured=false own_copy_consumer_capture_map_join=true\n" + "bootstrap=" + flag(r.bootstrap) +
         " observed_valid_previous=" + num(p.frame_receipt.observed_valid_previous) + "\n";
}

// Runs once per frame and has at most one capture in flight. Each call first tries to finish the
// pending capture, then may start the next one in the same call. Requests that are too early or
// already taken return quietly, while a missed frame, a malformed request or unsuitable textures
// stop the run.
void capture_grass_history_with(CaptureState& state, const render::RenderDevice& device,
                                const render::RenderQueue& queue, const HistoryState& history,
                                const ExtractedRequest& extracted, std::span<const CaptureView> views,
                                const fw::EnvValue& directory, bool history_on) {
  if (!directory.is_value()) return;
  if (!history_on) fw::fatal("capture requires actual grass history path");
  const std::filesystem::path dir(directory.value());
  if (!dir.is_absolute()) fw::fatal("capture output must be absolute");
  // The poll gives finished work a chance to run its callbacks, so a read-back that is ready can
  // be completed in this same call.
  if (!device.device.poll(gpu_api::DevicePollRequest{false, std::nullopt, std::nullopt}).has_value())
    fw::fatal("grass capture nonblocking GPU poll");
  if (state.pending) {
    complete_capture(state);
    if (state.pending) return;
  }
  // The cap counts captures started, so one that is still waiting for its read-back is included.
  if (state.captures_armed >= CAPTURES_PER_RUN || !extracted.request) return;
  const PhaseRequest& r = *extracted.request;
  // The same request may be extracted frame after frame, and this keeps it from being captured
  // again, both while it is pending and after its acknowledgement.
  if (state.pending_acknowledgement == r.ordinal) return;
  std::optional<CaptureSnapshot> snapshot = take_capture_snapshot(history);
  if (!snapshot) return;
  // For a target of 120, frame 119 returns and waits, frame 120 goes on, and frame 121 stops the
  // run in the check below, since the requested frame can no longer be captured.
  if (snapshot->frame_receipt.extracted < r.target_extracted_frame) return;
  fw::assert_eq(snapshot->frame_receipt.extracted, r.target_extracted_frame,
                "fixture missed exact requested transition frame");
  check_phase_shape(r);

  // The camera is matched by the entity stored with the history before the count is checked, so a
  // wrong camera is reported as such even when there is just one view.
  const CaptureView* view = nullptr;
  for (const CaptureView& v : views)
    if (v.entity == snapshot->view) view = &v;
  if (!view) fw::fatal("capture exact prepared camera");
  fw::assert_eq(views.size(), std::size_t{1}, "capture single actualcamera cap");
  if (!view->textures->depth || !view->textures->motion_vectors)
    fw::fatal("capture fixture requires actual DepthPrepass + MotionVectorPrepass");
  const render::CachedTexture& depth = view->textures->depth->texture;
  const render::CachedTexture& motion = view->textures->motion_vectors->texture();
  const gpu_api::TextureDescriptor& dd = depth.texture->descriptor();
  const gpu_api::TextureDescriptor& md = motion.texture->descriptor();
  const std::uint32_t w = dd.size.width, h = dd.size.height;
  if (w < 1 || w > CAPTURE_MAX_SIDE || h < 1 || h > CAPTURE_MAX_SIDE) fw::fatal("capture fixture <=256px per axis");
  fw::assert_eq(dd.sample_count, std::uint32_t{1}, "capture fixture requires Msaa::Off");
  fw::assert_eq(md.sample_count, std::uint32_t{1}, "capture fixture requires Msaa::Off");
  fw::assert_eq(static_cast<int>(dd.format), static_cast<int>(gpu_core::TextureFormat::Depth32Float));
  fw::assert_eq(static_cast<int>(md.format), static_cast<int>(gpu_core::TextureFormat::Rg16Float));
  // One length serves both copies in the read-back, and complete_capture splits the bytes by it,
  // so the two buffers must be equally large.
  fw::assert_eq(snapshot->current_own_copy->size(), snapshot->prior_own_copy->size());
  const std::uint64_t l = snapshot->current_own_copy->size();
  // Four words, or 16 bytes, per pixel. Starting from a 64-bit value keeps the product from being
  // formed in 32 bits.
  const std::uint64_t pixels = std::uint64_t{16} * w * h;
  const std::uint64_t total = 2 * l + pixels + CLIP_ORACLE_BYTES;
  const gpu_core::Limits limits = device.device.limits();
  // The shader binds five storage buffers, and the staging buffer has to hold the whole total.
  // Testing the limits here gives one clear stop before anything is created.
  if (limits.max_storage_buffers_per_shader_stage < 5 || limits.max_storage_buffer_binding_size < CLIP_ORACLE_BYTES ||
      limits.max_buffer_size < total)
    fw::fatal("capture storage and buffer admission");
  // Adds up what a capture keeps alive: both own-copies and their read-back make 4 * l. Each pixel
  // takes 16 bytes in the record buffer, 16 in the read-back and 4 in each texture, 40 in all. The
  // oracle exists twice as well, and 5248 equals the params size of 32 + 20 * 64 words.
  if (4 * l + std::uint64_t{40} * w * h + 2 * CLIP_ORACLE_BYTES + 5248 > CAPTURE_OWNED_CAP)
    fw::fatal("capture actual owned-byte cap");

  const render::Buffer pixel_buffer =
      device.create_buffer({"grass actual prepass MV depth diagnostic", pixels, STORAGE | COPY_SRC, false});
  const render::Buffer oracle =
      device.create_buffer({"grass owned GPU clip oracle vertex IDs", CLIP_ORACLE_BYTES, STORAGE | COPY_SRC, false});
  // The matrices are copied into a buffer of their own, so later changes to the history cannot
  // reach this capture.
  const std::vector<std::uint32_t> params = capture_parameters(*snapshot);
  const render::Buffer transforms = device.create_buffer_with_data(
      "grass captured unjittered camera source transforms", std::as_bytes(std::span(params)), STORAGE);
  const render::Buffer staging =
      device.create_buffer({"grass entire sameframe capture staging", total, MAP_READ | COPY_DST, false});
  if (!state.capture_pipeline) state.capture_pipeline = make_capture_pipeline(device);
  const auto whole = [](std::uint32_t binding, const render::Buffer& b) {
    return gpu_api::BindGroupEntry{binding, {gpu_api::BufferBinding{&b.object, 0, std::nullopt}}};
  };
  gpu_api::BindGroupDescriptor bd{"grass owncapture sources", &state.capture_pipeline->layout.object, {}};
  bd.entries.push_back({0, {&depth.default_view.object}});
  bd.entries.push_back({1, {&motion.default_view.object}});
  bd.entries.push_back(whole(2, pixel_buffer));
  bd.entries.push_back(whole(3, snapshot->current_own_copy));
  bd.entries.push_back(whole(4, snapshot->prior_own_copy));
  bd.entries.push_back(whole(5, transforms));
  bd.entries.push_back(whole(6, oracle));
  const render::BindGroup group = device.create_bind_group(bd);

  gpu_api::CommandEncoder encoder = device.device.create_command_encoder("grass history capture");
  {
    // The scope closes the pass, which has to happen before the copies below can be recorded on
    // the same encoder.
    gpu_api::ComputePass pass = encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{"", {}});
    pass.set_pipeline(state.capture_pipeline->pipeline.object);
    pass.set_bind_group(0, &group.object, {});
    // One flat dispatch serves pixels and vertices alike, so its size does not depend on the
    // texture. Ids beyond either range are turned away by the shader's own tests.
    pass.dispatch_workgroups(CAPTURE_WORKGROUPS, 1, 1);
  }
  // Recorded after the pass and in the same submission, so the read-back holds the same buffers
  // that the shader saw along with its results.
  encoder.copy_buffer_to_buffer(snapshot->current_own_copy.object, 0, staging.object, 0, l);
  encoder.copy_buffer_to_buffer(snapshot->prior_own_copy.object, 0, staging.object, l, l);
  encoder.copy_buffer_to_buffer(pixel_buffer.object, 0, staging.object, 2 * l, pixels);
  encoder.copy_buffer_to_buffer(oracle.object, 0, staging.object, 2 * l + pixels, CLIP_ORACLE_BYTES);
  const gpu_api::SubmissionIndex index = queue.queue.submit(std::move(encoder).finish());

  // The request is copied in, because the extracted one can be replaced before the read-back
  // arrives.
  PendingCapture p{snapshot->frame_receipt, compose_capture_receipt(*snapshot, r, w, h, index), dir, r, staging};
  p.physical_frame = snapshot->frame_receipt.physical;
  p.total_bytes = total;
  p.prepass_bytes = pixels;
  p.own_copy_bytes = l;
  // map_capture_staging: owns the six buffers and both textures until the
  // GPU is done, then maps the read-back whole; the mapping's end is stored
  // in map_result for a later frame.
  ReadbackCallbackData readback{p.map_result, {}};
  for (const render::Buffer* b : std::initializer_list<const render::Buffer*>{&pixel_buffer, &oracle, &transforms, &snapshot->current_own_copy,
                                  &snapshot->prior_own_copy})
    readback.held.push_back(std::make_shared<render::Buffer>(*b));
  readback.held.push_back(std::make_shared<render::Texture>(depth.texture));
  readback.held.push_back(std::make_shared<render::Texture>(motion.texture));
  queue.queue.on_submitted_work_done(gpu_api::SubmittedWorkDoneCallback(
      [done = p.own_submission_done, staging = staging, readback = std::move(readback)]() mutable {
        // Stored ahead of the map request, since complete_capture stops the run if a mapping
        // arrives while this is still false.
        done->store(true);
        staging->slice(0, staging->size()).map_async(gpu_api::MapMode::Read,
                                                     history_capture_readback_callback(std::move(readback)));
      }));
  state.pending = std::move(p);
  ++state.captures_armed;
  // Remembered from here on, so that the next frame's call recognises the request as already
  // taken.
  state.pending_acknowledgement = r.ordinal;
}

// Copies the main world's request into the render world. A missing resource there overwrites the
// old copy with an empty request, so a withdrawn request does not linger; without a main world the
// old copy stays.
void extract_fixture_capture_request(fw::World& render) {
  const auto* main_world = render.get_resource<fw::MainWorld>();
  if (!main_world) return;
  const auto* request = main_world->get().get_resource<FixtureCaptureRequest>();
  ExtractedRequest copy{request ? request->request : std::nullopt};
  // Overwrites the resource in place once it exists and inserts it the first time, so the capture
  // finds one request at most.
  if (render.get_resource<ExtractedRequest>()) render.resource_mut<ExtractedRequest>().write() = std::move(copy);
  else render.insert_resource(std::move(copy));
}

void capture_grass_history(fw::World& render) {
  const fw::EnvValue directory = fw::env_var(CAPTURE_DIR_ENV);
  // With no directory set, this returns before CaptureState is created or the views are queried.
  if (!directory.is_value()) return;
  static const HistoryState EMPTY;
  static const ExtractedRequest NONE;
  if (!render.get_resource<CaptureState>()) render.insert_resource(CaptureState{});
  std::vector<CaptureView> views;
  {
    using Data = std::tuple<fw::Entity, const render_passes::ViewPrepassTextures&>;
    using Filter = fw::With<render_passes::MotionVectorPrepass>;
    auto qs = render.query<Data, Filter>();
    fw::Query<Data, Filter> q(render, qs, {}, render.change_tick());
    // Pointers to the components are stored, not copies, so the list must not outlive this call.
    for (auto [entity, textures] : q) views.push_back(CaptureView{entity, &textures});
  }
  const auto* history = render.get_resource<HistoryState>();
  const auto* request = render.get_resource<ExtractedRequest>();
  capture_grass_history_with(render.resource_mut<CaptureState>().write(), render.resource<render::RenderDevice>(),
                             render.resource<render::RenderQueue>(), history ? *history : EMPTY,
                             request ? *request : NONE, views, directory, committed_history_enabled());
}

}  // namespace kelvo::lit_renderer::grass_history
