/*
 * Prepares one frame of grass history: it checks the extracted sources, waits until retained GPU
 * memory fits the caps, then records and submits the copy of the current grass data into an own
 * copy. The previous frame's own copy goes into the binding when camera, frame numbers, encoding
 * and view all line up; otherwise no slot is marked valid. Buffers used by the submission travel
 * in a retention handed to the queue's completion callback. The snapshot stored at the end of one
 * call is the history that the next call compares against and copies.
 */
#include "kelvo/lit_renderer/grass_history/prepare.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/core/unwrap.hpp"
#include "kelvo/lit_renderer/grass_history/admission_receipt.hpp"
#include "kelvo/lit_renderer/grass_history/continuous_lens.hpp"
#include "kelvo/lit_renderer/grass_history/gather.hpp"

namespace kelvo::lit_renderer::grass_history {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::prepass::grass_history";
constexpr std::chrono::seconds CAPACITY_WAIT{30};

bool same_bits(const fw::Mat4& a, const fw::Mat4& b) { return std::memcmp(&a, &b, sizeof(fw::Mat4)) == 0; }

// At most this many spare buffers of each kind: enough for the frames in
// flight, so the steady state makes no buffer.
constexpr std::size_t SPARES_PER_KIND = 3;

// A spare of `size` that only the list still holds and that `fits`, taken
// out of the list.
template <class Fits>
std::optional<render::Buffer> take_spare(std::vector<HistoryState::SpareBuffer>& spares, std::uint64_t size, Fits fits) {
  for (auto it = spares.begin(); it != spares.end(); ++it) {
    // Frames in flight keep their own handles to these buffers in a retention, so a use count
    // above 1 means the buffer must not be rewritten yet.
    if (it->buffer->size() != size || it->buffer->inner().use_count() != 1 || !fits(*it)) continue;
    // The handle is moved out before the erase destroys its entry, and the return follows at once
    // because the erase invalidates the iterator.
    render::Buffer b = std::move(it->buffer);
    spares.erase(it);
    return b;
  }
  return std::nullopt;
}

void keep_spare(std::vector<HistoryState::SpareBuffer>& spares, const render::Buffer& buffer, const ConfigTable& written) {
  // Evicts the oldest entry. This drops only the list's handle; a frame still using the buffer
  // keeps it alive.
  if (spares.size() >= SPARES_PER_KIND) spares.erase(spares.begin());
  spares.push_back({buffer, written});
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

std::string poll_error_text(const gpu_api::DevicePollError& e) {
  return e.kind == gpu_api::DevicePollError::Kind::Timeout
             ? std::string("Timeout")
             : "WrongSubmissionIndex(" + std::to_string(e.requested) + ", " + std::to_string(e.last_successful) + ")";
}

// The capacity wait: polls the device (waiting at most the time left) until
// the condition holds, sleeping 1 ms between unsuccessful passes.
WaitOutcome capacity_wait(const render::RenderDevice& device, const std::function<bool()>& condition) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  WaitOutcome out;
  // The deadline is tested before the condition from the second pass on, so the condition gets at
  // least one try, and one that turns true only after the deadline still counts as a timeout.
  for (std::uint64_t polls = 0;; ++polls) {
    const auto elapsed = Clock::now() - start;
    if (polls > 0 && elapsed >= CAPACITY_WAIT) return WaitOutcome{false, true, polls, 0.0, {}};
    if (condition()) return WaitOutcome{true, false, polls, std::chrono::duration<double>(elapsed).count(), {}};
    // The clamp to CAPACITY_WAIT keeps the time left from going negative. It is then split into
    // seconds and nanoseconds: 1.5 s becomes the pair 1 and 500000000.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(CAPACITY_WAIT - std::min(elapsed, Clock::duration(CAPACITY_WAIT)));
    const auto polled = device.device.poll(gpu_api::DevicePollRequest{
        true, std::nullopt,
        std::pair<std::uint64_t, std::uint32_t>{static_cast<std::uint64_t>(left.count() / 1000000000),
                                                static_cast<std::uint32_t>(left.count() % 1000000000)}});
    // A poll timeout is no failure here; the deadline test at the top of the loop decides when to
    // give up. Other poll errors end the wait with their text.
    if (!polled.has_value() && polled.error().kind != gpu_api::DevicePollError::Kind::Timeout)
      return WaitOutcome{false, false, polls, 0.0, poll_error_text(polled.error())};
    // Success is reported from the top of the loop, so the poll count and the elapsed time are
    // taken in one place.
    if (condition()) continue;
    std::this_thread::sleep_for(std::min<Clock::duration>(CAPACITY_WAIT - (Clock::now() - start), std::chrono::milliseconds(1)));
  }
}

// Once the list is long, drops receipts that are both older than the newest RECEIPT_KEEP_NEWEST
// and joined on both flags; the order of the rest is unchanged. Unjoined receipts survive at any
// age, which is why the cap below can still be reached.
void trim_receipts(std::vector<HistoryFrameReceipt>& receipts) {
  if (receipts.size() >= RECEIPT_TRIM_AT) {
    const std::size_t old = receipts.size() - RECEIPT_KEEP_NEWEST;
    std::vector<HistoryFrameReceipt> kept;
    kept.reserve(receipts.size());
    for (std::size_t i = 0; i < receipts.size(); ++i) {
      const bool done = receipts[i].own_copy_joined->load() && receipts[i].consumer_prefix_joined->load();
      if (i >= old || !done) kept.push_back(std::move(receipts[i]));
    }
    receipts = std::move(kept);
  }
  // Runs before the frame adds its own receipt, so after that push the list holds at most
  // RECEIPT_CAP entries.
  if (receipts.size() >= RECEIPT_CAP) fw::fatal("grass history outstanding receipt cap exhausted");
}

// The per-source checks of one extracted source; empty when the mesh is
// not prepared yet.
struct CheckedSource {
  // Strides and offsets are in bytes, while first_vertex counts vertices from the start of the
  // slab.
  std::uint64_t stride = 0, position_offset = 0;
  std::uint32_t vertices = 0, first_vertex = 0;
  render::Buffer slab;
  fw::MeshVertexBufferLayoutRef layout;
};

std::optional<CheckedSource> check_source(const ExtractedGrassSource& source, const GrassMeshLookup& found,
                                          std::uint32_t vertices_per_slot) {
  // Missing data means the source is skipped for this frame and may appear later; a mesh that is
  // present but breaks the expected format is fatal.
  if (found.mesh == nullptr || !found.vertex) return std::nullopt;
  const render::RenderMesh& mesh = *found.mesh;
  // The topology is a three-bit field inside the mesh key, hence the mask of 7.
  const auto topology = static_cast<fw::PrimitiveTopology>((mesh.key_bits >> render::mesh_key_bits::TOPOLOGY_SHIFT) & 7);
  fw::assert_eq(std::string(topology_name(topology)), std::string("TriangleList"), "prepared grass triangle topology");
  if ((mesh.key_bits & render::mesh_key_bits::MORPH_TARGETS) != 0) fw::fatal("grass history morph unsupported");
  if (mesh.index_format != fw::IndexFormat::Uint32) fw::fatal("prepared grass U32 indexed admission");
  // The extracted index list and the prepared mesh must describe the same topology, because
  // same_source later compares the extracted list to decide whether history still applies.
  fw::assert_eq(std::size_t{mesh.index_count}, source.indices->size(), "extracted/prepared topology count mismatch");
  if (!found.index) return std::nullopt;
  const std::uint32_t n = mesh.vertex_count;
  if (n < 1 || n > vertices_per_slot) fw::fatal("grass history vertex quota");
  // The mesh must consist of whole blades: three blades need exactly 3 * VERTICES_PER_BLADE
  // vertices and 3 * INDICES_PER_BLADE indices. The remainder test comes first so that the
  // division in the index check is exact.
  if (n % VERTICES_PER_BLADE != 0) fw::fatal("grass blade vertex ABI");
  if (mesh.index_count != n / VERTICES_PER_BLADE * INDICES_PER_BLADE) fw::fatal("grass index topology ABI");
  const fw::MeshVertexBufferLayout& layout = *mesh.layout;
  // Four ids in total, together with the four lookups below, leave room for normal, UV, colour and
  // position and nothing else.
  fw::assert_eq(layout.attribute_ids.size(), std::size_t{4}, "grass original attribute ABI");
  const auto has = [&](std::uint64_t id) {
    return std::find(layout.attribute_ids.begin(), layout.attribute_ids.end(), fw::MeshVertexAttributeId{id}) !=
           layout.attribute_ids.end();
  };
  if (!has(fw::mesh_attributes::NORMAL.id.value) || !has(fw::mesh_attributes::UV_0.id.value) ||
      !has(fw::mesh_attributes::COLOR.id.value))
    fw::fatal("grass original attribute layout changed");
  // attribute_ids and attributes are parallel arrays, so the place of the id selects the layout
  // entry; the test below bounds it against both.
  const auto at = std::find(layout.attribute_ids.begin(), layout.attribute_ids.end(), fw::mesh_attributes::POSITION.id);
  if (at == layout.attribute_ids.end() || static_cast<std::size_t>(at - layout.attribute_ids.begin()) >= layout.attributes.size())
    fw::fatal_with_detail("grass position absent", "MissingVertexAttributeError { id: 0, name: \"Vertex_Position\" }");
  const fw::VertexAttributeLayout& position = layout.attributes[static_cast<std::size_t>(at - layout.attribute_ids.begin())];
  fw::assert_eq(static_cast<int>(position.format), static_cast<int>(fw::VertexFormat::Float32x3),
                "grass history Float32x3 position required");
  const std::uint64_t stride = layout.array_stride;
  // Stride and offset are later handed on as counts of 32-bit words, so both must divide by 4. The
  // 12 bytes are the three floats of a position: in a 48-byte stride, offset 36 still fits and 40
  // does not.
  if (stride > MAX_VERTEX_STRIDE || stride % 4 != 0 || position.offset % 4 != 0 || position.offset + 12 > stride)
    fw::fatal("grass history layout unsupported");
  fw::assert_eq(found.vertex->len(), n, "prepared mesh allocator range mismatch");
  const render::Buffer& slab = *found.vertex->buffer;
  // The start is widened to 64 bits before n is added, so the end of the range cannot wrap at 32
  // bits.
  if (slab->size() < stride * (std::uint64_t{found.vertex->start} + n)) fw::fatal("grass source bounds");
  return CheckedSource{stride, position.offset, n, found.vertex->start, slab, mesh.layout};
}

}  // namespace

// Linear search that returns the first match or null. The pointer refers into the producers list
// and is valid only while that list is unchanged.
const AnalyticProducer* AnalyticGrassProducers::find(render::MeshId id) const {
  for (const auto& [mesh, producer] : producers)
    if (mesh == id) return &producer;
  return nullptr;
}

// The gather mode is read only for the legacy encoding, and write_receipts keeps its default.
FrameSwitches FrameSwitches::from_environment() {
  FrameSwitches s;
  s.encoding = grass_history_encoding();
  s.capture_dir = capture_dir_present();
  if (s.encoding == HistoryEncoding::Legacy) s.gather = grass_history_gather_mode();
  s.fixture_control = fw::env_var(FIXTURE_CONTROL_ENV);
  return s;
}

// Runs once per physical frame and commits its results to the state at the very end. Checks and
// admission come before any buffer is created, since the sizes and the lease must be settled
// first.
void prepare_grass_history_frame(HistoryState& state, const PrepareInputs& in) {
  const FrameSwitches& sw = in.switches;
  const bool analytic = sw.encoding == HistoryEncoding::Analytic;
  if (analytic && sw.capture_dir)
    fw::fatal("Legacy position-stream capture requires legacy encoding; use compact GPU oracle instead");
  const std::uint32_t vertices_per_slot = analytic ? ANALYTIC_VERTICES_PER_SLOT : LEGACY_VERTICES_PER_SLOT;
  // Analytic frames count as direct too: they need no interleaved input buffer and report zero
  // input bytes.
  const bool direct = analytic || sw.gather == GatherMode::DirectStorage;

  if (state.physical_frame == UINT64_MAX) fw::fatal("physical grass frame overflow");
  // The increment makes physical at least 1, so the `physical - 1` in the consecutive-frame test
  // cannot wrap.
  const std::uint64_t physical = ++state.physical_frame;

  fw::assert_eq(in.views.size(), std::size_t{1}, "grass committed history admits one actual MV view");
  const HistoryViewInput& view = in.views[0];
  const render::ExtractedView& ev = *view.extracted;
  // The clip matrix below is built from the view transform and projection alone, so an override
  // would make the stored clip disagree with the one really drawn.
  if (ev.clip_from_world) fw::fatal("custom camera clip override unsupported in bounded grass fixture");

  CameraSchema schema;
  schema.projection = ev.clip_from_view;
  schema.viewport = ev.viewport;
  schema.target = view.target;
  schema.target_size = view.target_size;
  schema.format = ev.main_texture_format;
  // A camera without a reset entry keeps the default cut epoch. A changed epoch makes the
  // signatures differ and so discards the history for one frame.
  for (const auto& [camera, value] : in.extracted.camera_resets)
    if (camera == view.main_entity) {
      schema.cut_epoch = value;
      break;
    }
  const auto& lens = in.extracted.continuous_lens_cameras;
  schema.continuous_lens = std::find(lens.begin(), lens.end(), view.main_entity) != lens.end();
  const fw::Mat4 world_from_view = ev.world_from_view.to_matrix();
  const fw::Mat4 current_clip = view_clip_from_world(world_from_view, ev.clip_from_view);
  // Without a previous view the current clip stands in, but such a frame is never bound, because
  // previous_view_present is then false.
  const fw::Mat4 previous_clip = view.previous ? view.previous->clip_from_world : current_clip;

  trim_receipts(state.receipts);

  const gpu_api::Limits limits = in.device.device.limits();
  if (limits.max_buffer_size < INPUT_BUFFER_BYTES || limits.max_storage_buffer_binding_size < INPUT_BUFFER_BYTES ||
      limits.max_storage_buffers_per_shader_stage < 3 || limits.max_compute_workgroups_per_dimension < std::max(GATHER_MAX_COLUMNS, SLOTS))
    fw::fatal("grass history unsupported device limits");

  PreviousFrame frame;
  frame.camera_schema = schema;
  std::vector<PreparedSourceReceipt> prepared;
  std::vector<SlabCopy> copies;
  std::vector<AnalyticSlot> analytic_slots;
  ConfigTable configs{};

  for (const ExtractedGrassSource& source : in.extracted.sources) {
    const std::optional<CheckedSource> checked = check_source(source, in.meshes(source.mesh), vertices_per_slot);
    // The slot stays empty in this frame and is counted among the missing sources at the end.
    if (!checked) continue;
    // The extraction admitted 1..64; anything else would index past the tables.
    if (source.slot < 1 || source.slot > SLOTS) fw::fatal("grass history slot outside the 64 tables");
    // Slots are numbered from 1 and tables from 0: slot 1 uses entry 0, slot 64 the last entry,
    // 63.
    const std::uint32_t s = source.slot - 1;
    // Byte values become 32-bit word values here; a stride of 48 bytes is stored as 12. The last
    // field is the slot's fixed base in the input.
    configs.at(s) = SourceConfig{checked->vertices, static_cast<std::uint32_t>(checked->stride / 4),
                                 static_cast<std::uint32_t>(checked->position_offset / 4), s * INPUT_WORDS_PER_SLOT};
    std::uint32_t producer_buffer = 0;
    if (analytic) {
      // A producer set from another extracted frame is treated like a missing producer, so the
      // source is skipped rather than paired with stale data.
      const AnalyticProducer* p = in.producers && in.producers->frame == in.extracted.frame ? in.producers->find(source.mesh)
                                                                                           : nullptr;
      if (p == nullptr) continue;
      const bool finite = std::all_of(p->params.begin(), p->params.end(), [](float f) { return std::isfinite(f); });
      // The blade count must explain both the mesh's vertex count and the exact buffer size, and
      // COPY_SRC is needed because the producer buffer is copied. Widening to 64 bits keeps the
      // products from wrapping.
      if (std::uint64_t{p->blades} * VERTICES_PER_BLADE != checked->vertices ||
          p->buffer->size() != std::uint64_t{p->blades} * ANALYTIC_BLADE_BYTES ||
          (p->buffer->usage() & gpu_core::buffer_usage::COPY_SRC) == 0 || !finite)
        fw::fatal("Analytic grass producer/mesh identity");
      analytic_slots.push_back(AnalyticSlot{s, p->buffer, p->blades, {bits(p->params[0]), bits(p->params[1]), bits(p->params[2])}});
      producer_buffer = p->buffer.id.value();
    }
    // Filled only after all checks above that can skip the source, so a filled slot always has a
    // matching entry in the prepared list.
    frame.slots[s] = HistorySlot{source.world_from_local, source.indices, source.reset_epoch, checked->stride,
                                 checked->position_offset, source.entity, checked->layout, producer_buffer,
                                 checked->vertices, source.mesh};
    prepared.push_back(PreparedSourceReceipt{source.slot, source.mesh, "BufferId(" + std::to_string(checked->slab.id.value()) + ")",
                                             checked->first_vertex, checked->vertices, checked->stride,
                                             checked->position_offset, source.entity, source.reset_epoch,
                                             source.world_from_local});
    // Both values are in bytes: with a stride of 48, first vertex 100 starts at byte 4800.
    const std::uint64_t source_start = checked->stride * checked->first_vertex;
    const std::uint64_t bytes = checked->stride * checked->vertices;
    if (direct) {
      if ((checked->slab->usage() & gpu_core::buffer_usage::STORAGE) == 0)
        fw::fatal("Direct grass history requires STORAGE allocator slabs; install GPU grass before assets");
      // A storage binding must start on an aligned offset, so the bound span grows by the
      // misalignment. For a start of 4800 and an alignment of 256 that adds 192 bytes.
      if (bytes + storage_misalignment(source_start, limits.min_storage_buffer_offset_alignment) >
          limits.max_storage_buffer_binding_size)
        fw::fatal("Direct grass history aligned storage span");
    }
    // The destination depends only on the slot, so a skipped source leaves a gap and does not
    // shift the others.
    copies.push_back(SlabCopy{checked->slab, source_start, bytes, std::uint64_t{s} * INPUT_BYTES_PER_SLOT});
  }

  // Admission covers the buffers this encoding reads: producers for analytic, mesh slabs for
  // legacy. Sources that share a slab put the same id in the list more than once.
  std::vector<SourceRequest> requests;
  if (analytic) {
    for (const AnalyticSlot& a : analytic_slots) requests.push_back({a.producer.id.value(), a.producer->size()});
  } else {
    for (const SlabCopy& c : copies) requests.push_back({c.slab.id.value(), c.slab->size()});
  }

  // Sizes.
  std::uint64_t stream_bytes = LEGACY_SNAPSHOT_BYTES, binding_bytes = LEGACY_SNAPSHOT_BYTES,
                frame_charge = LEGACY_FRAME_CHARGE;
  AnalyticTables tables;
  if (analytic) {
    // Slots without a source keep the first word after the header as their offset; their vertex
    // count is 0.
    tables.offsets.fill(HEADER_WORDS);
    std::uint64_t cursor = HEADER_WORDS;
    for (const AnalyticSlot& a : analytic_slots) {
      // Slots are packed back to back behind the header. With 10 and then 20 blades, the second
      // starts 10 * ANALYTIC_BLADE_WORDS after the first.
      tables.offsets[a.slot_index] = static_cast<std::uint32_t>(cursor);
      tables.params[a.slot_index] = a.params;
      cursor += std::uint64_t{a.blades} * ANALYTIC_BLADE_WORDS;
    }
    // Converts words to bytes and rounds up to a multiple of 48: 52 bytes become 96, and 96 stay
    // 96.
    stream_bytes = (cursor * 4 + 47) / 48 * 48;
    // The stored snapshot may be copied whole into the binding, so the binding must be at least as
    // large, even when this frame has less grass.
    binding_bytes = state.stored ? std::max(stream_bytes, state.stored->snapshot_buffer->size()) : stream_bytes;
    if (limits.max_storage_buffer_binding_size < stream_bytes || limits.max_storage_buffer_binding_size < binding_bytes)
      fw::fatal("Grass history stream device limit");
    frame_charge = binding_bytes + stream_bytes + CONFIG_TABLE_BYTES;
  }
  std::uint64_t distinct_source_bytes = 0;
  {
    // Counts a slab once however many sources lie in it. The sum goes only into the admission
    // receipt, but an overflow is fatal in either encoding.
    std::set<std::uint32_t> seen;
    for (const SlabCopy& c : copies)
      if (seen.insert(c.slab.id.value()).second &&
          __builtin_add_overflow(distinct_source_bytes, c.slab->size(), &distinct_source_bytes))
        fw::fatal("source lease bytes overflow");
  }
  // The stored snapshot is charged in any case, since whether this frame will bind it is decided
  // only later.
  const std::uint64_t prior_charged = state.stored ? state.stored->snapshot_buffer->size() : 0;
  std::uint64_t lease_bytes = 0;
  if (__builtin_add_overflow(frame_charge, prior_charged, &lease_bytes)) fw::fatal("grass allocation lease byte overflow");

  // A poll that does not wait gives finished submissions a chance to run their callbacks, so that
  // memory already done with is not counted in the preflight.
  if (!in.device.device.poll(gpu_api::DevicePollRequest{false, std::nullopt, std::nullopt}).has_value())
    fw::fatal("grass history callback admission poll");

  // Preflight, the wait when needed, the recheck.
  SourcePlan preflight;
  {
    // The guard ends with this block, so the tracker is not locked during the wait, whose
    // condition is given the same tracker.
    auto guard = lock_tracker(*state.tracker, PREFLIGHT_LOCK);
    preflight = plan_source_admission(*guard, requests, SOURCE_BYTE_CAP, SOURCE_DISTINCT_CAP);
  }
  const std::uint64_t live_before = state.retained_bytes->load();
  std::optional<WaitOutcome> wait;
  // Waits if either the byte backlog or the source plan refuses; the condition is given both the
  // retained byte counter and the tracker.
  if (!(backlog_within_cap(live_before, lease_bytes, stream_bytes, binding_bytes) && preflight.admitted)) {
    const SourceWaitAdmission condition{lease_bytes, stream_bytes, binding_bytes, state.retained_bytes, state.tracker, requests};
    wait = capacity_wait(in.device, condition);
  }
  // Planned afresh even when there was no wait, so the decisions and receipt below rest on the
  // state after it.
  SourcePlan recheck;
  {
    auto guard = lock_tracker(*state.tracker, RECHECK_LOCK);
    recheck = plan_source_admission(*guard, requests, SOURCE_BYTE_CAP, SOURCE_DISTINCT_CAP);
  }
  const std::uint64_t live_after = state.retained_bytes->load();
  const bool cap_admitted = backlog_within_cap(live_after, lease_bytes, stream_bytes, binding_bytes);
  // No wait counts as success, so a false value here implies that `wait` holds a value; the fatal
  // path below relies on that.
  const bool poll_ok = !wait || wait->ok;
  // Used only in the denial log; the decision itself comes from backlog_within_cap.
  const std::uint64_t reserve_bytes = RESERVE_FACTOR * std::max(stream_bytes, binding_bytes);

  if (wait && wait->ok)
    FW_INFO(LOG_TARGET,
            "grass history owned capacity drained: physical={} polls={} wait_ms={:.3f} live_before={} live_after={} cap={} "
            "source_admitted={}",
            physical, wait->polls, wait->elapsed_seconds * 1000.0, live_before, live_after, HISTORY_ALLOCATION_CAP,
            recheck.admitted);
  if (!poll_ok || !cap_admitted || !recheck.admitted)
    FW_ERROR(LOG_TARGET,
             "grass history capacity wait denied: physical={} live_before={} live_after={} lease={} reserve={} cap={} "
             "source_admitted={} deadline_polls={} wait={}",
             physical, live_before, live_after, lease_bytes, reserve_bytes, HISTORY_ALLOCATION_CAP, recheck.admitted,
             wait && !wait->ok && wait->deadline ? "Some(" + std::to_string(wait->polls) + ")" : std::string("None"),
             wait ? "Some(" + wait->debug() + ")" : std::string("None"));

  // Written before the fatal checks, so a refused frame leaves its record too, and before the
  // generation is raised, so generation_before is still the old value.
  if (!analytic && sw.write_receipts) {
    AdmissionFrame af;
    af.physical = physical;
    af.extracted = in.extracted.frame;
    af.generation_before = state.generation;
    af.extracted_cohort = in.extracted.sources.size();
    af.cap_admitted = cap_admitted;
    af.poll_ok = poll_ok;
    af.live_before = live_before;
    af.live_after = live_after;
    af.lease_bytes = lease_bytes;
    af.prior_charged_bytes = prior_charged;
    af.distinct_source_bytes = distinct_source_bytes;
    af.wait = wait;
    af.preflight = &preflight;
    af.recheck = &recheck;
    af.prepared = prepared;
    af.copies = copies;
    af.direct = direct;
    write_admission_receipt(state, af);
  }

  if (!poll_ok) fw::fatal_with_detail("grass history bounded callback backpressure", wait->debug());
  if (!cap_admitted) fw::fatal("grass history retained-allocation backlog cap");
  if (!recheck.admitted) fw::fatal(std::string("grass history source retention admission: ") + recheck.reason);

  std::optional<OwnedSourceLease> lease;
  {
    // The plan is made once more and reserved under the same lock, so no other holder of the lock
    // can take the capacity in between.
    auto guard = lock_tracker(*state.tracker, TRACKER_LOCK);
    const SourcePlan commit = plan_source_admission(*guard, requests, SOURCE_BYTE_CAP, SOURCE_DISTINCT_CAP);
    if (!commit.admitted) fw::fatal("grass source reservation after preflight");
    lease.emplace(reserve(*guard, commit, state.tracker));
  }

  if (state.generation == UINT64_MAX) fw::fatal("grass snapshot generation overflow");
  const std::uint64_t generation = ++state.generation;

  using namespace gpu_core::buffer_usage;
  const render::RenderDevice& device = in.device;
  // A reused own copy must have been gathered with the same table: this
  // frame's gather then rewrites every word the last one wrote, and the
  // rest is still zero as in a fresh buffer. The input is read only where
  // this frame's copies wrote it.
  std::optional<render::Buffer> spare_own_copy;
  if (!analytic)
    spare_own_copy = take_spare(state.spare_own_copies, stream_bytes,
                                [&](const HistoryState::SpareBuffer& b) { return b.written == configs; });
  // Receives this frame's data and becomes the stored snapshot, which a bound next frame copies
  // into its binding. That is why it needs COPY_SRC.
  const render::Buffer own_copy =
      spare_own_copy ? *spare_own_copy
                     : device.create_buffer({OWN_COPY_LABEL, stream_bytes, STORAGE | COPY_DST | COPY_SRC, false});
  std::optional<render::Buffer> input;
  if (!direct) {
    input = take_spare(state.spare_inputs, INPUT_BUFFER_BYTES, [](const HistoryState::SpareBuffer&) { return true; });
    if (!input) input = device.create_buffer({INPUT_LABEL, INPUT_BUFFER_BYTES, STORAGE | COPY_DST, false});
  }
  const std::vector<std::byte> config_bytes = encode_config_table(configs);
  const render::Buffer config_table = device.create_buffer_with_data(CONFIG_LABEL, config_bytes, STORAGE);

  SnapshotHeader header;
  header.analytic = analytic;
  header.physical_frame = physical;
  header.extracted_frame = in.extracted.frame;
  header.generation = generation;

  HistoryFrameReceipt receipt;
  receipt.continuous_lens = schema.continuous_lens;
  // Points into state.stored, so each use must come before state.stored is replaced near the end.
  const StoredFrame* stored = state.stored ? &*state.stored : nullptr;
  if (stored) {
    const CameraSchema& old = stored->previous.camera_schema;
    receipt.previous_present = true;
    receipt.encoding_unchanged = stored->analytic_tables.has_value() == analytic;
    // Physical and extracted frame numbers must each have advanced by exactly one, in the same
    // view. The UINT32_MAX test keeps a wrapped counter from passing 0 off as the next frame.
    receipt.consecutive = stored->snapshot_physical_frame == physical - 1 && stored->extracted_frame != UINT32_MAX &&
                          stored->extracted_frame + 1 == in.extracted.frame && stored->view == view.view;
    // The lens counts as continuous only if both frames flag it. A change of viewport, target,
    // size, format or cut epoch is enough to break the signature.
    receipt.signature_equal =
        matches_continuous_lens(old.projection, schema.projection, old.continuous_lens && schema.continuous_lens) &&
        old.continuous_lens == schema.continuous_lens && old.cut_epoch == schema.cut_epoch &&
        old.viewport == schema.viewport && old.target == schema.target && old.target_size == schema.target_size &&
        old.format == schema.format;
    receipt.previous_view_present = view.previous != nullptr;
    // The renderer's previous clip must equal, bit for bit, the clip stored with the snapshot;
    // otherwise the old positions and the old camera would come from different frames.
    receipt.previous_view_exact = same_bits(previous_clip, stored->current_clip);
    receipt.projection_changed = !same_bits(old.projection, schema.projection);
    // All five conditions are needed. projection_changed is recorded but does not take part. As
    // this is set only with a stored frame, code under `bound` may dereference `stored`.
    receipt.bound = receipt.previous_view_exact && receipt.signature_equal && receipt.consecutive &&
                    receipt.encoding_unchanged && receipt.previous_view_present;
  }
  const bool bound = receipt.bound;
  const bool control = fixture_control_from(sw.fixture_control, sw.capture_dir);

  // A bound binding holds the previous frame's stream, packed with that frame's offsets and
  // parameters, so the header must describe it with the stored tables. The current tables serve
  // only when nothing is bound.
  const AnalyticTables* descriptor_tables =
      analytic ? (bound && stored->analytic_tables ? &*stored->analytic_tables : &tables) : nullptr;
  for (std::uint32_t s = 0; s < SLOTS; ++s) {
    SlotDescriptor& d = header.slots[s];
    d.vertices = frame.slots[s] ? frame.slots[s]->vertices : 0;
    d.data_word = descriptor_tables ? descriptor_tables->offsets[s] : legacy_slot_word(s);
    if (descriptor_tables) d.params = descriptor_tables->params[s];
    // History is valid per slot: the frame must be bound, the fixture control off, and the slot
    // filled by the same source in both frames. One changed source loses only its own history.
    if (bound && !control && frame.slots[s] && stored->previous.slots[s] &&
        same_source(*frame.slots[s], *stored->previous.slots[s])) {
      d.valid = 1;
      ++receipt.observed_valid_previous;
      // The 1 is widened first because s reaches 63, beyond a 32-bit shift. Index 5, for example,
      // sets the bit of value 32.
      receipt.valid_mask |= std::uint64_t{1} << s;
    }
  }

  // A reused binding is wholly rewritten only when bound: the header here,
  // the rest by the copy of the stored snapshot. Unbound, it must be zero
  // past the header, as a fresh one is.
  std::optional<render::Buffer> spare_binding;
  if (!analytic && bound && stored->snapshot_buffer->size() == binding_bytes)
    spare_binding = take_spare(state.spare_bindings, binding_bytes, [](const HistoryState::SpareBuffer&) { return true; });
  const render::Buffer binding =
      spare_binding ? *spare_binding
                    : device.create_buffer({BINDING_LABEL, binding_bytes, STORAGE | COPY_DST | COPY_SRC, false});
  if (!analytic) {
    // Listed while this frame still uses them; the use count test in take_spare bars their reuse
    // until the other handles are gone. The table kept with the own copy is what a later frame
    // compares with its own.
    keep_spare(state.spare_own_copies, own_copy, configs);
    keep_spare(state.spare_bindings, binding, {});
    if (input) keep_spare(state.spare_inputs, *input, {});
  }
  // A queue write takes effect before commands submitted after it, so the header is in place when
  // the copy below runs. That copy starts at HEADER_BYTES and leaves the new header intact.
  in.queue.queue.write_buffer(binding.object, 0, encode_header(header));
  gpu_api::CommandEncoder encoder = device.device.create_command_encoder("grass committed history");
  if (bound && stored->snapshot_buffer->size() > HEADER_BYTES)
    encoder.copy_buffer_to_buffer(stored->snapshot_buffer.object, HEADER_BYTES, binding.object, HEADER_BYTES,
                                  stored->snapshot_buffer->size() - HEADER_BYTES);
  const GatherWork work{encoder, own_copy, config_table, input ? &*input : nullptr, copies, configs, analytic_slots,
                        analytic ? &tables : nullptr, limits.min_storage_buffer_offset_alignment};
  // Each recorder returns the buffers it needs kept alive; the ones known here are added below.
  std::vector<render::Buffer> held = analytic ? record_analytic_copies(work)
                                     : direct ? record_direct_gather(device, state, work)
                                              : record_interleaved_gather(device, state, work);

  held.push_back(config_table);
  held.push_back(own_copy);
  held.push_back(binding);
  if (input) held.push_back(*input);
  for (const AnalyticSlot& a : analytic_slots) held.push_back(a.producer);
  if (!analytic) {
    std::set<std::uint32_t> seen;
    // Each slab is held once, even if several sources were copied from it.
    for (const SlabCopy& c : copies)
      if (seen.insert(c.slab.id.value()).second) held.push_back(c.slab);
  }
  // Only a bound frame reads the old snapshot on the GPU, so only then must it outlive its
  // replacement in the state.
  if (bound) held.push_back(stored->snapshot_buffer);
  // The retention takes over the source lease and the byte charge together with the buffers, so
  // they share one lifetime.
  GpuRetention retention(std::move(held), std::move(lease), state.retained_bytes, receipt.own_copy_joined, lease_bytes);

  const gpu_api::SubmissionIndex index = in.queue.queue.submit(std::move(encoder).finish());
  receipt.snapshot_submit = "SubmissionIndex { index: " + std::to_string(index) + " }";
  // Registered after the submit, because the callback covers only work submitted before it.
  // Registered earlier, it could release the buffers while this frame still uses them.
  in.queue.queue.on_submitted_work_done(retention_callback(std::move(retention)));

  if (bound) {
    receipt.selected_prior = stored->snapshot_generation;
    // This frame's receipt is not in the list yet, so the last entry is still the previous
    // frame's.
    if (!state.receipts.empty()) receipt.previous_prepared_sources = state.receipts.back().prepared_sources;
  }
  // Must run before `frame` is moved into the stored state. Sources skipped for a missing mesh or
  // producer are the ones found empty.
  for (const ExtractedGrassSource& source : in.extracted.sources)
    if (!frame.slots.at(source.slot - 1)) ++receipt.missing_sources;
  receipt.prepared_sources = prepared;
  receipt.stream_bytes = stream_bytes;
  receipt.input_bytes = direct ? 0 : [&] {
    std::uint64_t sum = 0;
    for (const SlabCopy& c : copies) sum += c.bytes;
    return sum;
  }();
  receipt.physical = physical;
  receipt.generation = generation;
  receipt.extracted = in.extracted.frame;
  receipt.analytic = analytic;
  receipt.direct = direct;
  receipt.fixture_control_current_as_previous = control;

  StoredFrame next{.previous = std::move(frame),
                   .analytic_tables = analytic ? std::optional<AnalyticTables>(tables) : std::nullopt,
                   .view = view.view,
                   .snapshot_buffer = own_copy,
                   .snapshot_physical_frame = physical,
                   .snapshot_generation = generation,
                   .current_clip = current_clip,
                   .previous_clip = previous_clip,
                   .view_from_world = world_from_view.inverse(),
                   .clip_from_view = ev.clip_from_view,
                   .extracted_frame = in.extracted.frame};
  // Drops the state's handle to the old snapshot; if it was bound, the retention still holds it
  // until the GPU is done.
  state.stored = std::move(next);
  state.binding = binding;
  ++state.prepared_frames;
  if (bound) ++state.bound_frames;
  // From here on the newest receipt matches state.physical_frame, which
  // retain_grass_draw_binding_with demands before it retains the binding.
  state.receipts.push_back(std::move(receipt));
}

}  // namespace kelvo::lit_renderer::grass_history
