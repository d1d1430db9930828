#include "frame_report.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "fw/app/main_schedule.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/system.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::game_main {

namespace {

// The calling thread's own CPU time. A thread that waits for the other one
// does not advance it, so the two threads' figures do not double count.
std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The whole process's CPU time: every thread, the device's own among them
// (Mesa's CPU device rasterises and runs compute on threads of this
// process, so its work shows here and nowhere else).
std::int64_t process_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

float ms_between(std::int64_t from_ns, std::int64_t to_ns) { return static_cast<float>(to_ns - from_ns) * 1e-6f; }

// Room for a long headless run without growing mid-run (a growth is an
// allocation inside the frame it measures).
constexpr std::size_t RESERVED_FRAMES = std::size_t{1} << 14;

// The samples of both threads. Each thread appends to its own series; the
// lock guards the reads of the other thread (the CSV writer, the summary).
struct FrameSamples {
  std::mutex lock;
  std::vector<float> main_ms;
  std::vector<float> render_ms;
  std::vector<float> process_ms;
  std::int64_t main_last_ns = -1;
  std::int64_t process_last_ns = -1;
  std::thread::id main_thread;
  std::int64_t render_begin_ns = -1;
  // The CSV: the file, how many render samples it holds and the newest
  // diagnostics measurement written.
  std::FILE* csv = nullptr;
  std::size_t render_written = 0;
  std::optional<fw::Instant> diagnostics_written;

  FrameSamples() {
    main_ms.reserve(RESERVED_FRAMES);
    render_ms.reserve(RESERVED_FRAMES);
    process_ms.reserve(RESERVED_FRAMES);
  }
  ~FrameSamples() {
    if (csv) std::fclose(csv);
  }
};

struct FrameReport {
  std::shared_ptr<FrameSamples> samples;
};

// Main thread: the CPU time between two starts of the main schedule is one
// main frame (the extract hand-over included). Exclusive, so it runs on the
// thread that runs the schedule.
void time_main_frame(FrameSamples& s) {
  const std::int64_t now = thread_cpu_ns(), process_now = process_cpu_ns();
  const std::lock_guard hold(s.lock);
  if (s.main_last_ns < 0) {
    s.main_thread = std::this_thread::get_id();
  } else if (s.main_thread == std::this_thread::get_id()) {
    s.main_ms.push_back(ms_between(s.main_last_ns, now));
    s.process_ms.push_back(ms_between(s.process_last_ns, process_now));
  }
  s.main_last_ns = now;
  s.process_last_ns = process_now;
}

// Render thread: its CPU time from the start of the render schedule to its
// end. Between frames the render thread runs the main world's pool tasks,
// which belong to the main frame, so the span is taken inside the schedule.
void begin_render_frame(FrameSamples& s) { s.render_begin_ns = thread_cpu_ns(); }

void end_render_frame(FrameSamples& s) {
  if (s.render_begin_ns < 0) return;
  const float ms = ms_between(s.render_begin_ns, thread_cpu_ns());
  const std::lock_guard hold(s.lock);
  s.render_ms.push_back(ms);
}

void write_csv_frame(FrameSamples& s, const fw::World& world) {
  const std::uint32_t frame = world.resource<fw::FrameCount>().value;
  const std::lock_guard hold(s.lock);
  if (!s.main_ms.empty()) std::fprintf(s.csv, "%u,main_thread_cpu_ms,%.4f\n", frame, s.main_ms.back());
  if (!s.process_ms.empty()) std::fprintf(s.csv, "%u,process_cpu_ms,%.4f\n", frame, s.process_ms.back());
  for (; s.render_written < s.render_ms.size(); ++s.render_written)
    std::fprintf(s.csv, "%u,render_thread_cpu_ms,%.4f\n", frame, s.render_ms[s.render_written]);
  const auto* store = world.get_resource<fw::DiagnosticsStore>();
  if (!store) return;
  // Every list the render world delivers is stamped with one instant, so
  // "newer than the last written" picks exactly the lists since then.
  std::optional<fw::Instant> newest = s.diagnostics_written;
  for (const auto& [path, diagnostic] : *store) {
    if (!path.as_str().starts_with("render/")) continue;
    const auto m = diagnostic.measurement();
    if (!m || (s.diagnostics_written && m->time <= *s.diagnostics_written)) continue;
    std::fprintf(s.csv, "%u,%s,%.6g\n", frame, path.as_str().c_str(), m->value);
    if (!newest || m->time > *newest) newest = m->time;
  }
  s.diagnostics_written = newest;
}

void open_csv(FrameSamples& s) {
  const char* path = std::getenv("KELVO_FRAME_CSV");
  if (!path || !*path) return;
  s.csv = std::fopen(path, "w");
  if (!s.csv) {
    FW_WARN("kelvo::app", "KELVO_FRAME_CSV '{}' cannot be opened for writing; no frame CSV", path);
    return;
  }
  std::fputs("frame,name,value\n", s.csv);
}

double mean_of(const fw::Diagnostic& d) {
  double sum = 0.0;
  for (const fw::DiagnosticMeasurement& m : d.history()) sum += m.value;
  return d.history().empty() ? 0.0 : sum / static_cast<double>(d.history().size());
}

std::string statistics_text(const FrameStatistics& f) {
  if (f.frames == 0) return "no frames";
  char text[160];
  std::snprintf(text, sizeof text, "median %.2f ms, 95th percentile %.2f ms (frames %zu-%zu)", f.median_ms, f.p95_ms,
                f.first_frame, f.first_frame + f.frames - 1);
  return text;
}

}  // namespace

FrameStatistics frame_statistics(std::span<const float> ms) {
  FrameStatistics f;
  f.first_frame = ms.size() > FRAME_REPORT_WARM_UP ? FRAME_REPORT_WARM_UP : 0;
  std::vector<float> counted(ms.begin() + static_cast<std::ptrdiff_t>(f.first_frame), ms.end());
  f.frames = counted.size();
  if (counted.empty()) return f;
  std::sort(counted.begin(), counted.end());
  const std::size_t n = counted.size();
  f.median_ms = n % 2 ? counted[n / 2] : 0.5 * (double{counted[n / 2 - 1]} + double{counted[n / 2]});
  // Nearest rank: the smallest sample with at least 95 % of them at or below.
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
  f.p95_ms = counted[std::max<std::size_t>(rank, 1) - 1];
  return f;
}

std::vector<PassCost> dearest_passes(const fw::DiagnosticsStore& store, std::size_t count) {
  constexpr std::string_view PREFIX = "render/", CPU = "/elapsed_cpu", GPU = "/elapsed_gpu";
  std::map<std::string, PassCost> passes;
  for (const auto& [path, diagnostic] : store) {
    const std::string_view p = path.as_str();
    if (!p.starts_with(PREFIX) || diagnostic.history().empty()) continue;
    const bool cpu = p.ends_with(CPU), gpu = p.ends_with(GPU);
    if (!cpu && !gpu) continue;
    const std::string pass(p.substr(PREFIX.size(), p.size() - PREFIX.size() - CPU.size()));
    PassCost& c = passes.try_emplace(pass, PassCost{.pass = pass}).first->second;
    (cpu ? c.cpu_ms : c.gpu_ms) = mean_of(diagnostic);
  }
  std::vector<PassCost> out;
  out.reserve(passes.size());
  for (auto& [name, cost] : passes) out.push_back(std::move(cost));
  std::stable_sort(out.begin(), out.end(), [](const PassCost& a, const PassCost& b) { return a.rank_ms() > b.rank_ms(); });
  if (out.size() > count) out.resize(count);
  return out;
}

void add_frame_report(fw::App& app) {
  auto samples = std::make_shared<FrameSamples>();
  open_csv(*samples);
  app.insert_resource(FrameReport{samples});
  app.add_systems(fw::First{}, fw::system("kelvo::time_main_frame", [samples](fw::World&) { time_main_frame(*samples); }));
  if (samples->csv)
    app.add_systems(fw::Last{}, fw::system("kelvo::write_frame_csv",
                                           [samples](fw::World& world) { write_csv_frame(*samples, world); }));
  fw::SubApp* sub = app.get_sub_app(fw::RenderApp{});
  if (!sub) return;
  using kelvo::render::RenderSystems;
  sub->add_systems(kelvo::render::Render{},
                   fw::SystemConfigs(fw::system("kelvo::begin_render_frame_time",
                                                [samples](fw::World&) { begin_render_frame(*samples); }))
                       .before(RenderSystems::ExtractCommands));
  sub->add_systems(kelvo::render::Render{},
                   fw::SystemConfigs(fw::system("kelvo::end_render_frame_time",
                                                [samples](fw::World&) { end_render_frame(*samples); }))
                       .after(RenderSystems::PostCleanup));
}

void print_frame_report(fw::App& app) {
  const auto* report = app.world().get_resource<FrameReport>();
  if (!report) return;
  FrameSamples& s = *report->samples;
  {
    const std::lock_guard hold(s.lock);
    std::printf("kelvo_game: frame CPU, main thread: %s; render thread: %s\n",
                statistics_text(frame_statistics(s.main_ms)).c_str(),
                statistics_text(frame_statistics(s.render_ms)).c_str());
    // The device's CPU is what the process spent beyond the two threads; on
    // a GPU it is the driver's few threads, on Mesa's CPU device the raster
    // and compute work itself.
    std::printf("kelvo_game: frame CPU, whole process: %s\n", statistics_text(frame_statistics(s.process_ms)).c_str());
    if (s.csv) std::fflush(s.csv);
  }
  const auto* store = app.world().get_resource<fw::DiagnosticsStore>();
  constexpr std::size_t SHOWN = 10;
  const std::vector<PassCost> passes = store ? dearest_passes(*store, SHOWN) : std::vector<PassCost>{};
  if (passes.empty()) {
    std::printf("kelvo_game: render passes: no timed passes in the render diagnostics\n");
    return;
  }
  std::printf("kelvo_game: render passes, the %zu dearest (mean of the last frames' diagnostics):\n", passes.size());
  for (const PassCost& p : passes) {
    char gpu[48] = "not measured";
    if (p.gpu_ms >= 0.0) std::snprintf(gpu, sizeof gpu, "%.3f ms", p.gpu_ms);
    std::printf("kelvo_game:   %s: CPU %.3f ms, GPU %s\n", p.pass.c_str(), p.cpu_ms, gpu);
  }
}

}  // namespace kelvo::game_main
