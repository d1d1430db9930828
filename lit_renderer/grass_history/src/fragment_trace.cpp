// The grass fragment trace's two render-world systems: arming in
// PrepareResources and the capture and completion in Cleanup.

#include "kelvo/lit_renderer/grass_history/fragment_trace.hpp"

#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "fw/core/env_switch.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/unwrap.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/gpu_api/device.hpp"
#include "kelvo/lit_renderer/grass_history/gather.hpp"
#include "kelvo/lit_renderer/grass_history/switches.hpp"
#include "kelvo/platform/new_file.hpp"
#include "kelvo/platform/publish.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer::grass_history {

namespace {

using namespace gpu_core::buffer_usage;

bool exactly_one(const fw::EnvValue& v) { return fw::env_is_exactly("1")(v); }

// The output directory: present and absolute.
std::filesystem::path trace_directory(const TraceEnv& env) {
  if (env.directory.is_absent()) fw::fatal("trace directory");
  std::filesystem::path dir(env.directory.raw());
  if (!dir.is_absolute()) fw::fatal("trace directory absolute");
  return dir;
}

std::string file_prefix(std::uint64_t physical) { return "grass-fragment-physical-" + std::to_string(physical); }

// write_trace_raw_file's text is "fixed message: description"; the fixed
// part is the stop's message.
void write_trace_file(const std::filesystem::path& dir, const std::string& prefix, std::string_view name,
                      std::span<const std::byte> bytes) {
  if (const auto e = write_trace_raw_file(dir, prefix, name, bytes)) {
    const std::size_t colon = e->find(": ");
    fw::fatal_with_detail(e->substr(0, colon), colon == std::string::npos ? "" : e->substr(colon + 2));
  }
}

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// The arm file's bytes, or none when it does not exist.
std::optional<std::string> read_arm_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // exists leaves ec clear for a file that is simply missing, so an error here means the lookup
    // itself failed. That stops the run instead of passing for an unarmed trace.
    if (ec) fw::fatal_with_detail("trace arm read", ec.message());
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) fw::fatal("trace arm read");
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file sets failbit on s, not badbit on in, so it comes back as an empty string and is
  // left to the contract check in arm_grass_fragment_trace_with.
  if (in.bad()) fw::fatal("trace arm read");
  return s.str();
}

std::vector<std::uint8_t> byte_list(std::string_view s) { return {s.begin(), s.end()}; }

GatherPipeline make_scene_join(const render::RenderDevice& device) {
  using gpu_core::BindingKind;
  constexpr std::uint32_t COMPUTE = 4;
  return make_compute_pipeline(device,
                               {"trace scene join layout", "trace scene join", "trace scene join", "trace scene join",
                                scene_join_wgsl(), "join"},
                               {{0, COMPUTE, BindingKind::ReadOnlyStorageBuffer, false, {}},
                                {1, COMPUTE, BindingKind::Texture, false, {}},
                                {2, COMPUTE, BindingKind::Texture, false, {}},
                                {3, COMPUTE, BindingKind::StorageBuffer, false, {}}});
}

void check_prepass_texture(const render::Texture& t) {
  const gpu_api::TextureDescriptor& d = t->descriptor();
  fw::assert_eq(static_cast<int>(d.dimension), static_cast<int>(gpu_core::TextureDimension::D2), "capture D2 texture");
  fw::assert_eq(d.mip_level_count, std::uint32_t{1}, "capture complete single mip");
  fw::assert_eq(d.size.depth_or_array_layers, std::uint32_t{1}, "capture complete single layer");
}

// A trace whose read-back has arrived is written, checked and published;
// otherwise nothing happens.
void complete_trace(TraceState& state) {
  TraceCapture& t = *state.in_flight;
  // Until the mapping and both frame joins are in, the trace stays in flight and the next frame
  // asks again. The caller must have checked that in_flight is set.
  if (!take_joined_mapping(*t.map_result, t.frame_receipt, "trace map")) return;
  if (!t.submitted->load()) fw::fatal("trace actual submit joined");
  std::string receipt;
  {
    // This block ends the life of the mapped view before the unmap below. The receipt text is
    // declared outside it because the done marker needs it later.
    auto view = t.staging->slice(0, t.staging->size()).get_mapped_range();
    if (!view.has_value()) fw::fatal_with_detail("mapped grass fragment trace", view.error());
    const std::span<const std::byte> bytes = view->bytes();
    fw::assert_eq(bytes.size(), static_cast<std::size_t>(TRACE_READBACK_BYTES));
    std::error_code ec;
    std::filesystem::create_directories(t.directory, ec);
    if (ec) fw::fatal_with_detail("trace directory create", ec.message());
    const std::string prefix = file_prefix(t.frame_receipt.physical);
    // The read-back holds the trace buffer first and the scene samples right after it, the order
    // in which start_capture copied them.
    write_trace_file(t.directory, prefix, "trace.bin", bytes.subspan(0, TRACE_BUFFER_BYTES));
    write_trace_file(t.directory, prefix, "scene-join.bin", bytes.subspan(TRACE_BUFFER_BYTES, TRACE_SCENE_BYTES));
    std::vector<std::uint32_t> words(TRACE_BUFFER_BYTES / 4);
    std::memcpy(words.data(), bytes.data(), TRACE_BUFFER_BYTES);
    receipt = compose_trace_receipt(t, words);
    write_trace_file(t.directory, prefix, "receipt.txt", bytes_of(receipt));
    // The raw files and the receipt are written before this check, so a run that stops here leaves
    // them on disk for inspection while the done marker is absent.
    check_trace_copy(words, t.frame_receipt);
    // trace_header zeroes word 0 when the frame is armed, so the total grows by what was recorded
    // there for this one capture.
    state.records += words[0];
  }
  t.staging->unmap();

  const std::string prefix = file_prefix(t.frame_receipt.physical);
  // For physical frame 42 the marker is grass-fragment-physical-42.done.txt. Its text is first
  // written under .grass-fragment-physical-42.done.tmp in the same directory, so the final name
  // appears after the text is complete.
  const std::filesystem::path final_path = t.directory / (prefix + ".done.txt");
  const std::filesystem::path temp_path = t.directory / ("." + prefix + ".done.tmp");
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link under the marker's name also counts
  // as taken. A lookup that fails for another reason yields a type other than not_found and stops
  // here too.
  if (std::filesystem::symlink_status(final_path, ec).type() != std::filesystem::file_type::not_found)
    fw::fatal("unique trace ack");
  if (const auto e = platform::write_new_file(temp_path, bytes_of(receipt)))
    fw::fatal_with_detail("called `Result::unwrap()` on an `Err` value", e->error.message);
  // A marker that appeared since the check above is never replaced.
  if (const auto e = platform::publish_no_replace(temp_path, final_path)) {
    if (e->kind == platform::PublishError::Kind::Exists) fw::fatal("unique trace ack");
    fw::fatal_with_detail("atomic complete trace ack", e->error.message);
  }
  ++state.published;
  state.in_flight.reset();
}

// Steps 3 to 13: the capture of a filed request.
void start_capture(TraceState& state, const render::RenderDevice& device, const render::RenderQueue& queue,
                   std::span<const TraceView> views, const TraceEnv& env) {
  if (!state.request) return;
  // Taking the request out before the checks means that one arming leads to at most one capture.
  // The move leaves the optional engaged, hence the reset.
  HistoryFrameReceipt request = std::move(*state.request);
  state.request.reset();
  if (state.in_flight) fw::fatal("single pending trace");
  fw::assert_eq(views.size(), std::size_t{1}, "single actual trace view");
  const TraceView& view = views[0];
  if (!view.textures->depth) fw::fatal("actual prepass depth");
  if (!view.textures->motion_vectors) fw::fatal("actual prepass MV");
  const render::CachedTexture& depth = view.textures->depth->texture;
  const render::CachedTexture& motion = view.textures->motion_vectors->texture();
  const gpu_api::TextureDescriptor& dd = depth.texture->descriptor();
  const gpu_api::TextureDescriptor& md = motion.texture->descriptor();
  fw::assert_eq(dd.sample_count, std::uint32_t{1}, "trace admits MSAA1");
  fw::assert_eq(md.sample_count, std::uint32_t{1}, "trace admits MSAA1");
  fw::assert_eq(std::tuple{dd.size.width, dd.size.height, dd.size.depth_or_array_layers},
                std::tuple{md.size.width, md.size.height, md.size.depth_or_array_layers}, "trace same extent");
  fw::assert_eq(static_cast<int>(dd.format), static_cast<int>(gpu_core::TextureFormat::Depth32Float));
  fw::assert_eq(static_cast<int>(md.format), static_cast<int>(gpu_core::TextureFormat::Rg16Float));
  check_prepass_texture(depth.texture);
  check_prepass_texture(motion.texture);
  const std::uint32_t w = dd.size.width, h = dd.size.height;
  if (w < 1 || w > TRACE_MAX_TEXTURE_SIDE || h < 1 || h > TRACE_MAX_TEXTURE_SIDE)
    fw::fatal("bounded actual prepass dimensions");
  // Nothing files stage records, and arming refuses the probe; one switched
  // on since this frame's arming still finds no record.
  if (exactly_one(env.stage_probe)) fw::fatal("actual ordinary stage missing");
  // The size check comes before any buffer is created, so a frame over the cap allocates nothing
  // here.
  if (trace_owned_bytes(w, h, false) > TRACE_OWNED_CAP_BYTES) fw::fatal("trace complete-owner diagnostic cap");

  if (!state.scene_join) state.scene_join = make_scene_join(device);
  // Arming creates this buffer before it can file a request, so trace_buffer is set whenever this
  // point is reached.
  const render::Buffer& trace = *state.trace_buffer;
  const render::Buffer scene = device.create_buffer({"trace actual scene samples", TRACE_SCENE_BYTES, STORAGE | COPY_SRC, false});
  const render::Buffer staging = device.create_buffer({"trace map owner", TRACE_READBACK_BYTES, MAP_READ | COPY_DST, false});
  gpu_api::BindGroupDescriptor bd{"trace actual scene join", &state.scene_join->layout.object, {}};
  bd.entries.push_back({0, {gpu_api::BufferBinding{&trace.object, 0, std::nullopt}}});
  bd.entries.push_back({1, {&depth.default_view.object}});
  bd.entries.push_back({2, {&motion.default_view.object}});
  bd.entries.push_back({3, {gpu_api::BufferBinding{&scene.object, 0, std::nullopt}}});
  const render::BindGroup group = device.create_bind_group(bd);

  gpu_api::CommandEncoder encoder = device.device.create_command_encoder("grass fragment trace capture");
  {
    // The pass must end before the encoder can record the copies, which is what this block is for.
    gpu_api::ComputePass pass = encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{"", {}});
    pass.set_pipeline(state.scene_join->pipeline.object);
    pass.set_bind_group(0, &group.object, {});
    pass.dispatch_workgroups(TRACE_JOIN_WORKGROUPS, 1, 1);
  }
  // Both copies share a submission with the join, so the trace words in the read-back are the same
  // ones that the join had bound.
  encoder.copy_buffer_to_buffer(trace.object, 0, staging.object, 0, TRACE_BUFFER_BYTES);
  encoder.copy_buffer_to_buffer(scene.object, 0, staging.object, TRACE_BUFFER_BYTES, TRACE_SCENE_BYTES);
  const gpu_api::SubmissionIndex index = queue.queue.submit(std::move(encoder).finish());

  TraceCapture capture{std::move(request), {},
                       trace_submission_text(index, trace, staging, depth.texture, motion.texture, w, h), view.entity,
                       staging};
  capture.width = w;
  capture.height = h;
  // The callback owns the buffers and textures until the GPU is done with
  // them, then maps the read-back whole; the mapping's end is stored in
  // map_result for a later frame.
  ReadbackCallbackData readback{capture.map_result, {}};
  readback.held.push_back(std::make_shared<render::Buffer>(trace));
  readback.held.push_back(std::make_shared<render::Buffer>(scene));
  readback.held.push_back(std::make_shared<render::Texture>(depth.texture));
  readback.held.push_back(std::make_shared<render::Texture>(motion.texture));
  // The callback shares map_result and the submitted flag with the capture through copies taken
  // here, so it has to be built before capture is moved into state.in_flight.
  queue.queue.on_submitted_work_done(gpu_api::SubmittedWorkDoneCallback(
      [submitted = capture.submitted, staging = std::make_shared<const gpu_api::Buffer>(staging.object),
       readback = std::move(readback)]() mutable {
        // Set before the map call, because complete_trace treats a finished mapping without this
        // flag as fatal.
        submitted->store(true);
        map_trace_readback_buffer(TraceReadbackState{staging, std::move(readback), std::make_shared<TraceReadbackStatus>()});
      }));
  // Counted at submission, so a trace still waiting for its read-back already uses up one of the
  // allowed captures.
  ++state.captures;
  capture.directory = trace_directory(env);
  state.in_flight = std::move(capture);
}

}  // namespace

// Asked by both the trace and the history capture while they wait. A failed mapping stops the run
// at once, without waiting for the frame's joins. A finished one is handed over when both joins
// are set, and the outcome is then replaced by a default value; until then it is left as it is and
// the next call looks again.
bool take_joined_mapping(ReadbackOutcome& outcome, const HistoryFrameReceipt& frame, const char* failure) {
  auto guard = outcome.lock().unwrap();
  if (guard->kind == ReadbackValue::Kind::Pending) return false;
  if (guard->kind == ReadbackValue::Kind::Failed) fw::fatal_with_detail(failure, guard->failure);
  if (!frame.own_copy_joined->load() || !frame.consumer_prefix_joined->load()) return false;
  *guard = ReadbackValue{};
  return true;
}

TraceEnv TraceEnv::read() {
  return TraceEnv{fw::env_var(FRAGMENT_TRACE_DIR_ENV), fw::env_var(TRACE_MAX_FRAMES_ENV), fw::env_var(STAGE_PROBE_ENV),
                  fw::env_var(PACKED_DEPTH_PROBE_ENV)};
}

// Reads a decimal count from 1 to 8, with 8 when the variable holds no value. One leading plus
// sign and leading zeros pass, so "+3" and "003" both give 3. An empty text, a lone "+", a minus
// sign, a space, 0 and 9 all stop the run.
std::uint32_t trace_maximum_from(const fw::EnvValue& v) {
  if (!v.is_value()) return 8;
  const std::string& text = v.value();
  std::size_t i = !text.empty() && text[0] == '+' ? 1 : 0;
  if (i == text.size()) fw::fatal("trace maximum");
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') fw::fatal("trace maximum");
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Checking after each digit keeps the 64-bit sum from wrapping: the value entering the next
    // step is below 2^32, so ten times it plus nine still fits.
    if (value > UINT32_MAX) fw::fatal("trace maximum");
  }
  if (value < 1 || value > 8) fw::fatal("trace maximum 1..8");
  return static_cast<std::uint32_t>(value);
}

// Words 0 and 1 stay zero. The 64-bit frame number is split low word first: physical 4294967301,
// which is 2^32 + 5, gives h[2] = 5 and h[3] = 1.
std::array<std::uint32_t, TRACE_HEADER_WORDS> trace_header(std::uint64_t physical, std::uint32_t extracted, bool active) {
  std::array<std::uint32_t, TRACE_HEADER_WORDS> h{};
  h[2] = static_cast<std::uint32_t>(physical);
  h[3] = static_cast<std::uint32_t>(physical >> 32);
  h[4] = extracted;
  h[5] = active ? 1 : 0;
  h[6] = TRACE_RECORDS;
  h[7] = TRACE_MAGIC;
  return h;
}

// Must run after the history has prepared the frame, since the newest receipt describes the frame
// to trace. It settles whether the frame is traced, writes that into the buffer header, and files
// the request that start_capture takes later.
void arm_grass_fragment_trace_with(TraceState& state, const render::RenderDevice& device,
                                   const render::RenderQueue& queue, const HistoryState& history, bool trace_on,
                                   bool history_on, const TraceEnv& env) {
  if (!trace_on) {
    if (exactly_one(env.packed_probe)) fw::fatal("packed probe requires active trace");
    if (exactly_one(env.stage_probe)) fw::fatal("stage probe requires active fragment trace");
    return;
  }
  if (!history_on) fw::fatal("fragment trace requires history");
  if (exactly_one(env.packed_probe)) fw::fatal("packed observer requires meshlet and stage probe");
  if (exactly_one(env.stage_probe)) fw::fatal(STAGE_PROBE_UNSUPPORTED);
  // A request that no capture took belongs to an older frame, so it is dropped before this frame
  // is judged.
  state.request.reset();
  if (!state.trace_buffer)
    state.trace_buffer = device.create_buffer({TRACE_BUFFER_LABEL, TRACE_BUFFER_BYTES, STORAGE | COPY_DST | COPY_SRC, false});
  // When the world has no HistoryState, the system passes an empty one, which ends here.
  if (history.receipts.empty()) fw::fatal("trace after history prepare");
  const HistoryFrameReceipt& r = history.receipts.back();
  if (r.generation >= (std::uint64_t{1} << 32)) fw::fatal("trace complete generation admits bounded u32 only");
  const std::filesystem::path dir = trace_directory(env);
  bool armed = false;
  if (const auto content = read_arm_file(dir / "arm.txt")) {
    // The content is checked even while a trace is in flight, so a wrong arm file stops the run on
    // the first frame that sees it.
    fw::assert_eq(byte_list(*content), byte_list(TRACE_ARM_CONTENT), "trace arm contract");
    if (!state.in_flight) {
      const std::uint32_t maximum = trace_maximum_from(env.max_frames);
      // With a maximum of 3, a count of 0, 1 or 2 captures can arm and a count of 3 cannot. A
      // frame with another number of prepared sources is passed over, and a later one may still
      // arm.
      armed = state.captures < maximum && r.prepared_sources.size() == TRACE_ARMING_SOURCES;
    }
  }
  const auto header = trace_header(r.physical, r.extracted, armed);
  // Written on unarmed frames too, with word 5 at zero, so the active flag of an earlier armed
  // frame does not linger in the buffer.
  queue.queue.write_buffer(state.trace_buffer->object, 0, std::as_bytes(std::span(header)));
  if (armed) state.request = r;
}

void collect_grass_fragment_trace_with(TraceState& state, const render::RenderDevice& device,
                                       const render::RenderQueue& queue, std::span<const TraceView> views,
                                       bool trace_on, const TraceEnv& env) {
  if (!trace_on) return;
  // Polling lets the callbacks of finished GPU work run, which is how map_result gets filled, so
  // it comes before complete_trace looks at the result.
  if (!device.device.poll(gpu_api::DevicePollRequest{false, std::nullopt, std::nullopt}).has_value())
    fw::fatal("trace callbacks poll");
  // While the trace waits for its read-back, arming files no request.
  if (state.in_flight) complete_trace(state);
  start_capture(state, device, queue, views, env);
}

void arm_grass_fragment_trace(fw::World& render) {
  static const HistoryState EMPTY;
  if (!render.get_resource<TraceState>()) render.insert_resource(TraceState{});
  const auto* history = render.get_resource<HistoryState>();
  arm_grass_fragment_trace_with(render.resource_mut<TraceState>().write(), render.resource<render::RenderDevice>(),
                                render.resource<render::RenderQueue>(), history ? *history : EMPTY,
                                fragment_trace_enabled(), committed_history_enabled(), TraceEnv::read());
}

void collect_grass_fragment_trace(fw::World& render) {
  if (!fragment_trace_enabled() || !render.get_resource<TraceState>()) return;
  std::vector<TraceView> views;
  {
    using Data = std::tuple<fw::Entity, const render_passes::ViewPrepassTextures&>;
    using Filter = fw::With<render_passes::MotionVectorPrepass>;
    auto qs = render.query<Data, Filter>();
    fw::Query<Data, Filter> q(render, qs, {}, render.change_tick());
    // The views hold pointers to the components themselves, so they are good for this call and
    // must not be kept beyond it.
    for (auto [entity, textures] : q) views.push_back(TraceView{entity, &textures});
  }
  collect_grass_fragment_trace_with(render.resource_mut<TraceState>().write(), render.resource<render::RenderDevice>(),
                                    render.resource<render::RenderQueue>(), views, true, TraceEnv::read());
}

}  // namespace kelvo::lit_renderer::grass_history
