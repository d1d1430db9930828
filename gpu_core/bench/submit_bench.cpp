// Submit throughput of the software back end: command buffers of 1k buffer
// copies each, recorded, finished, submitted and completed by a poll.

#include <benchmark/benchmark.h>

#include <vector>

#include "kelvo/gpu_core/global.hpp"

namespace kelvo::gpu_core {
namespace {

struct Fixture {
  std::shared_ptr<Core> core = Core::create_software();
  DeviceId device;
  QueueId queue;
  BufferId src, dst;

  explicit Fixture(std::uint64_t bytes) {
    AdapterId a = core->request_adapter({}).value();
    // Asks for everything the adapter offers, so device limits are no tighter than the adapter's
    // own.
    auto dq = core->adapter_request_device(a, DeviceDescriptor{"bench", core->adapter_features(a), core->adapter_limits(a)});
    device = dq->first;
    queue = dq->second;
    src = core->device_create_buffer(device, BufferDescriptor{"src", bytes, buffer_usage::COPY_SRC, false}).id;
    dst = core->device_create_buffer(device, BufferDescriptor{"dst", bytes, buffer_usage::COPY_DST, false}).id;
  }

  CommandBufferId record(int copies, std::uint64_t copy_bytes) {
    CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
    for (int i = 0; i < copies; ++i) {
      // Offsets wrap at 1 MiB. With 4096-byte copies, copy 256 starts at 0 again; 1000 copies of
      // 64 bytes reach only 64000 and never wrap.
      const std::uint64_t offset = (static_cast<std::uint64_t>(i) * copy_bytes) % (1 << 20);
      (void)core->command_encoder_copy_buffer_to_buffer(e, src, offset, dst, offset, copy_bytes);
    }
    auto [cb, err] = core->command_encoder_finish(e, "");
    core->command_encoder_drop(e);
    return cb;
  }

  // The poll belongs to the measured work, since it completes the submission. The command buffer
  // id is dropped first, so ids do not pile up across iterations.
  void submit(CommandBufferId cb) {
    (void)core->queue_submit(queue, std::span(&cb, 1));
    core->command_buffer_drop(cb);
    (void)core->device_poll(device, {});
    core->clear_call_log();  // keep the log from growing across iterations
  }
};

void BM_RecordAndSubmit1kCopies(benchmark::State& state) {
  const auto copy_bytes = static_cast<std::uint64_t>(state.range(0));
  // Offsets stay below 1 MiB, so one extra copy length keeps every copy inside both buffers.
  Fixture f((1 << 20) + copy_bytes);
  for (auto _ : state) f.submit(f.record(1000, copy_bytes));
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetBytesProcessed(state.iterations() * 1000 * static_cast<std::int64_t>(copy_bytes));
}
BENCHMARK(BM_RecordAndSubmit1kCopies)->Arg(64)->Arg(4096);

// Recording happens with the clock paused, which leaves submit, drop, poll and log clearing in the
// result. Comparing it with `BM_RecordAndSubmit1kCopies` gives the cost of recording.
void BM_Submit1kCopies(benchmark::State& state) {
  const auto copy_bytes = static_cast<std::uint64_t>(state.range(0));
  Fixture f((1 << 20) + copy_bytes);
  for (auto _ : state) {
    state.PauseTiming();
    CommandBufferId cb = f.record(1000, copy_bytes);
    state.ResumeTiming();
    f.submit(cb);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Submit1kCopies)->Arg(64)->Arg(4096);

}  // namespace
}  // namespace kelvo::gpu_core
