#include <benchmark/benchmark.h>

#include <string>

#include "kelvo/game/hud/bridge.hpp"
#include "kelvo/game/state/handlers.hpp"

namespace {

using kelvo::game::hud::BridgeFrame;
using kelvo::game::hud::dispatch_hud_command;
using kelvo::game::hud::parse_json;

// One small command, parsed and dispatched as the reader and the bridge do.
void BM_ParseAndDispatchWalkUi(benchmark::State& state) {
  const std::string line = "[\"setWalkUi\",[0.25,-0.5,16]]\n";
  BridgeFrame frame;
  for (auto _ : state) {
    auto v = parse_json(line);
    dispatch_hud_command(*v, frame);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseAndDispatchWalkUi);

// The largest command the HUD sends: a frontage picture of 147,456 bytes.
void BM_ParseAndDispatchFrontage(benchmark::State& state) {
  std::string line = "[\"queueVenueFrontage\",[3,[1,2,3,4],0.5,1,[";
  for (std::size_t i = 0; i < kelvo::game::FRONTAGE_PIXEL_BYTES; ++i) {
    if (i) line += ',';
    line += std::to_string(i % 256);
  }
  line += "]]]\n";
  const std::uint32_t ids[] = {3};
  kelvo::game::select_venue_frontages(ids);
  BridgeFrame frame;
  for (auto _ : state) {
    auto v = parse_json(line);
    dispatch_hud_command(*v, frame);
    benchmark::DoNotOptimize(kelvo::game::VENUE_FRONTAGE_QUEUE.take());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseAndDispatchFrontage);

// A malformed line: the reader's cost of dropping it.
void BM_ParseMalformed(benchmark::State& state) {
  const std::string line = "[\"setWalkUi\",[0.25,-0.5,16]\n";
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(line));
}
BENCHMARK(BM_ParseMalformed);

}  // namespace
