#pragma once
// The grass diagnostics' GPU read-back hooks.
//
// The grass fragment trace and the grass history capture copy GPU data into
// a read-back buffer and map it for reading; the history preparation also
// waits for the work submitted so far. The GPU API front end reports each
// end once, on whichever thread polls the device, by calling a callback that
// owns what the request gave it. These callbacks only record the outcome in
// state shared with the request, so the diagnostics pick it up on a later
// frame; they hold the outcome's lock for the store alone.
//
// A callback keeps its request's shared handles alive until it has run, so
// a request that dropped its own handles meanwhile still gets its outcome
// stored, and the last handle goes with the callback.
//
// Failures: a poisoned outcome lock stops the program with
// "called `Result::unwrap()` on an `Err` value"; a failed mapping is an
// outcome (Failed with the front end's text), not an error.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/mutex.hpp"
#include "kelvo/gpu_api/buffer.hpp"
#include "kelvo/gpu_api/command_buffer_actions.hpp"

namespace kelvo::lit_renderer {

// One read-back request's result so far.
struct ReadbackValue {
  enum class Kind : std::uint8_t { Pending, Mapped, Failed };
  Kind kind = Kind::Pending;
  std::string failure;  // Failed only: the front end's description

  static ReadbackValue mapped() { return {Kind::Mapped, {}}; }
  static ReadbackValue failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  friend bool operator==(const ReadbackValue&, const ReadbackValue&) = default;
};

// Shared by a request and its callback; poisoned when a stop unwinds
// through a holder.
using ReadbackOutcome = fw::Mutex<ReadbackValue>;

// What a request hands its mapping callback: its outcome slot and any other
// shared handles (its buffers, its state) to keep alive until the callback
// has run.
struct ReadbackCallbackData {
  std::shared_ptr<ReadbackOutcome> outcome;
  std::vector<std::shared_ptr<const void>> held;
};

// Mapping callbacks of the fragment trace and the history capture: store
// Mapped or Failed (replacing what was stored, a failure text included),
// then release the data. They differ only in the request they serve.
void record_fragment_trace_readback(ReadbackCallbackData data, const gpu_api::MapResult& result);
void record_history_capture_readback(ReadbackCallbackData data, const gpu_api::MapResult& result);
// The same as one-shot callbacks for Buffer::map_async.
gpu_api::BufferMapCallback fragment_trace_readback_callback(ReadbackCallbackData data);
gpu_api::BufferMapCallback history_capture_readback_callback(ReadbackCallbackData data);

// Submitted-work callback of the history preparation: sets the request's
// completion flag (one store), then releases it.
void mark_grass_gpu_work_done(std::shared_ptr<std::atomic<bool>> done);
gpu_api::SubmittedWorkDoneCallback grass_gpu_work_done_callback(std::shared_ptr<std::atomic<bool>> done);

// The fragment trace's shared status of one read-back.
struct TraceReadbackStatus {
  std::atomic<bool> in_flight{false};
};

// What the fragment trace hands the read-back of one captured buffer.
struct TraceReadbackState {
  std::shared_ptr<const gpu_api::Buffer> buffer;
  ReadbackCallbackData readback;
  std::shared_ptr<TraceReadbackStatus> status;
};

// Body of the trace's one-shot read-back callback: marks the read-back in
// flight and maps the whole buffer for reading, with
// record_fragment_trace_readback as the completion, which takes the state.
void map_trace_readback_buffer(TraceReadbackState state);

// Writes one raw capture file, "{prefix}-{name}" directly in `directory`:
// created new (an existing file is never overwritten), written whole and
// synced to the disk. A failure gives "fresh trace raw: …" (not created),
// "trace complete raw: …" (not written whole) or "trace raw synced: …"
// (not synced), with the system's description after the colon. A prefix or
// name holding '/' would leave the folder and is refused at creation.
std::optional<std::string> write_trace_raw_file(const std::filesystem::path& directory, std::string_view prefix,
                                                std::string_view name, std::span<const std::byte> bytes);

}  // namespace kelvo::lit_renderer
