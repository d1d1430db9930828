/*
 * Turns GPU completions into values in shared state and writes captured bytes to new files. Both
 * mapping recorders go through one helper that stores the outcome under its lock, and the callback
 * factories wrap them in lambdas owning the request's handles. The trace mapping sets its status
 * flag, then starts the map with such a lambda.
 */
#include "kelvo/lit_renderer/grass_diagnostics/grass_readback.hpp"

#include <utility>

#include "kelvo/platform/new_file.hpp"

namespace kelvo::lit_renderer {

namespace {

void store_outcome(ReadbackCallbackData data, const gpu_api::MapResult& result) {
  // Built before the lock is taken, so the error text is not formatted while a reader waits.
  ReadbackValue value = result ? ReadbackValue::mapped() : ReadbackValue::failed(result.error().text());
  {
    // The guard's own block ends before data is destroyed: the mutex lives in data.outcome, and
    // this may be its last handle.
    auto guard = data.outcome->lock().unwrap();
    *guard = std::move(value);
  }
  // `data` goes here, with the request's handles it kept alive.
}

}  // namespace

void record_fragment_trace_readback(ReadbackCallbackData data, const gpu_api::MapResult& result) {
  store_outcome(std::move(data), result);
}

void record_history_capture_readback(ReadbackCallbackData data, const gpu_api::MapResult& result) {
  store_outcome(std::move(data), result);
}

gpu_api::BufferMapCallback fragment_trace_readback_callback(ReadbackCallbackData data) {
  // The lambda is mutable so that it can move data out, which leaves nothing for a second run.
  return gpu_api::BufferMapCallback([data = std::move(data)](gpu_api::MapResult result) mutable {
    record_fragment_trace_readback(std::move(data), result);
  });
}

gpu_api::BufferMapCallback history_capture_readback_callback(ReadbackCallbackData data) {
  return gpu_api::BufferMapCallback([data = std::move(data)](gpu_api::MapResult result) mutable {
    record_history_capture_readback(std::move(data), result);
  });
}

void mark_grass_gpu_work_done(std::shared_ptr<std::atomic<bool>> done) { done->store(true); }

gpu_api::SubmittedWorkDoneCallback grass_gpu_work_done_callback(std::shared_ptr<std::atomic<bool>> done) {
  return gpu_api::SubmittedWorkDoneCallback(
      [done = std::move(done)]() mutable { mark_grass_gpu_work_done(std::move(done)); });
}

void map_trace_readback_buffer(TraceReadbackState state) {
  state.status->in_flight.store(true);
  // A separate handle, because state is moved into the callback below while the slice still needs
  // the buffer.
  const std::shared_ptr<const gpu_api::Buffer> buffer = state.buffer;
  // The whole buffer from 0: the slice's range check always passes.
  const gpu_api::BufferSlice slice = buffer->slice(0, buffer->size());
  slice.map_async(gpu_api::MapMode::Read,
                  gpu_api::BufferMapCallback([state = std::move(state)](gpu_api::MapResult result) mutable {
                    record_fragment_trace_readback(std::move(state.readback), result);
                  }));
}

std::optional<std::string> write_trace_raw_file(const std::filesystem::path& directory, std::string_view prefix,
                                                std::string_view name, std::span<const std::byte> bytes) {
  std::string file(prefix);
  file += '-';
  file += name;
  // The file lies directly in the capture folder: a separator in either
  // part would place it elsewhere.
  if (file.find('/') != std::string::npos) return std::string("fresh trace raw: the file name ") + file + " holds a '/'";
  // An empty result means success; otherwise it names the step that failed, and creation keeps the
  // default text.
  const auto e = platform::write_new_file(directory / file, bytes);
  if (!e) return std::nullopt;
  const char* text = "fresh trace raw";
  if (e->step == platform::NewFileStep::Write) text = "trace complete raw";
  if (e->step == platform::NewFileStep::Sync) text = "trace raw synced";
  return std::string(text) + ": " + e->error.message;
}

}  // namespace kelvo::lit_renderer
