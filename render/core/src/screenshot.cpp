/*
 * Captures windows, images and manual texture views by letting the views draw into a pooled
 * texture, which is then blitted to the real target and copied into a buffer. A request goes
 * through extraction, preparation, the copy encoded in render_frame and, after the submit, a
 * buffer map whose callback starts the read-out task. Results and failures travel back over two
 * channels to the main world, which triggers the events and despawns the request in a later frame.
 * RenderScreenshotTargets carries requests that were not drawn over to the next frame.
 */
#include "kelvo/render/core/screenshot.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/core/log.hpp"
#include "fw/core/task_pool.hpp"
#include "fw/core/text.hpp"
#include "fw/ecs/query.hpp"
#include "fw/extract/extract.hpp"
#include "fw/window/window.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/kept_query.hpp"
#include "kelvo/render/core/pipeline_cache.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/texture_plugin.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render/view/window_records.hpp"

namespace kelvo::render {

namespace {

constexpr std::string_view LOG_TARGET = "volmar_render::view::window::screenshot";
using T = fw::NormalizedRenderTarget;

std::string debug_text(const T& target) {
  std::string out;
  fw::fw_debug(out, target);
  return out;
}

// The blit pass's span in the render diagnostics (nothing without a
// recorder).
class RecorderBlitSpan final : public screenshot::BlitPassSpan {
public:
  explicit RecorderBlitSpan(const DiagnosticsRecorder* recorder) : recorder_(recorder) {}
  // The base's destructor cannot throw; an open span guard may (it stops
  // on a span that was never ended), which would then end the program.
  ~RecorderBlitSpan() noexcept override { guard_.reset(); }
  void begin(gpu_api::RenderPass& pass, std::string_view name) override {
    guard_.emplace(begin_pass_span(recorder_, pass, std::string(name)));
  }
  // Ends the guard on the pass before dropping it; without a begin this does nothing.
  void end(gpu_api::RenderPass& pass) override {
    if (guard_) guard_->end(pass);
    guard_.reset();
  }

private:
  const DiagnosticsRecorder* recorder_;
  std::optional<PassSpanGuard> guard_;
};

// Reports a failure from the render world. The event itself is triggered by deliver_screenshots in
// the main world, so the reason is sent there; it is logged first because the send moves it away.
// The result of the send is ignored, since without a receiver nobody waits for the news.
void fail(fw::World& render, fw::Entity entity, std::string reason) {
  FW_WARN(LOG_TARGET, "{}", reason);
  fw::Sender<ScreenshotFailure> sender = render.resource<ScreenshotResultSender>().failures;
  (void)sender.try_send(ScreenshotFailure{entity, std::move(reason)});
}

// The render-world window record of main-world window `w`.
template <class C>
C* window_component(fw::World& render, fw::Entity w) {
  // Render-world entities differ from main-world ones, so the window is found by comparing the
  // MainEntity of each record that has a C. Returns null when there is none. A hit goes through
  // write(), which marks C as changed.
  auto state = render.query<std::tuple<fw::Entity, const fw::MainEntity&>, fw::With<C>>();
  fw::Query<std::tuple<fw::Entity, const fw::MainEntity&>, fw::With<C>> q(render, state, {}, render.change_tick());
  for (auto [e, main] : q)
    if (main.entity == w) return render.get_mut<C>(e) ? &render.get_mut<C>(e)->write() : nullptr;
  return nullptr;
}

}  // namespace

// Runs when the map request ends, whether it worked or not. The flag is set in both cases, because
// start_screenshot_readbacks keeps a job in its list until it sees the flag.
void signal_screenshot_mapped(const std::weak_ptr<screenshot::ScreenshotReadOut>& job,
                              const fw::Sender<ScreenshotFailure>& failures, std::atomic<bool>& signalled, bool mapped,
                              const std::string& error) {
  // Locked before the flag is set. Once the flag is visible and the list holds the sole reference,
  // the list may drop the job, so `held` has to own it by then.
  std::shared_ptr<screenshot::ScreenshotReadOut> held = job.lock();
  signalled.store(true, std::memory_order_release);
  if (!held) return;  // the render world is gone
  if (!mapped) {
    FW_WARN(LOG_TARGET, "Screenshot buffer could not be mapped, dropping it: {}", error);
    fw::Sender<ScreenshotFailure> sender = failures;
    (void)sender.try_send(ScreenshotFailure{held->entity, "the transfer buffer could not be mapped: " + error});
    return;
  }
  // The task owns `held`, so the job's use count stays above one until the read-out is done. Until
  // then held_by_read_out keeps the buffer from being used for another capture.
  fw::AsyncComputeTaskPool::get().spawn([held] { (void)screenshot::read_out_screenshot(*held); }).detach();
}

namespace {
// What extract_screenshot_requests keeps between frames (a render-world
// resource): its queries of the main world.
struct ScreenshotRequestQueries {
  KeptQuery<fw::Entity, fw::With<fw::PrimaryWindow>> primary_window;
  // Requests marked Capturing are left out, so a request is taken up once and afterwards comes
  // back through `carried` alone.
  KeptQuery<std::tuple<fw::Entity, const Screenshot&>, fw::Without<Capturing>> requests;
};
}  // namespace

// Rebuilds the frame's target map from the new requests and the carried ones. A target has at most
// one capture at a time, since the prepared captures replace the target's single entry in the view
// attachment table.
void extract_screenshot_requests(fw::World& render) {
  fw::World& main = render.resource<fw::MainWorld>().get();
  auto& targets = render.resource_mut<RenderScreenshotTargets>().write();
  // Only the frame's map is cleared; `carried` holds the requests that wait from earlier frames.
  targets.targets.clear();
  ScreenshotRequestQueries& kept = kept_state<ScreenshotRequestQueries>(render);
  std::optional<fw::Entity> primary;
  for (fw::Entity e : kept.primary_window.all(main)) {
    primary = e;
    break;
  }
  // Copied out first, because the loop below inserts components and despawns entities, which
  // changes the tables the query walks.
  std::vector<std::pair<fw::Entity, fw::RenderTarget>> requests;
  for (auto [e, s] : kept.requests.all(main)) requests.emplace_back(e, s.target);
  std::vector<T> seen;
  // A target that is still carried counts as taken, so a new request for it is a duplicate.
  for (const auto& [entity, carried] : targets.carried) seen.push_back(carried.first);
  for (auto& [entity, target] : requests) {
    std::optional<T> normalized = fw::normalize_render_target(target, primary);
    if (!normalized) {
      FW_WARN(LOG_TARGET, "Unknown render target for screenshot, skipping: {}",
              std::holds_alternative<fw::render_target::Window>(target) ? "Window(Primary)" : "target");
      // The request is not marked Capturing, so it is tried again in the next frame, when its
      // target may be known.
      continue;
    }
    if (std::find(seen.begin(), seen.end(), *normalized) != seen.end()) {
      FW_WARN(LOG_TARGET, "Duplicate render target for screenshot, skipping entity {}: {}", fw::to_string(entity),
              debug_text(*normalized));
      // The later request is removed rather than put off: of two requests for one window in the
      // same frame, the first is captured and the second is despawned without a failure event.
      main.despawn(entity);
      continue;
    }
    seen.push_back(*normalized);
    // Marked before the None check, so that a request failing there is not extracted and failed
    // again in the next frame.
    main.insert(entity, Capturing{});
    if (std::holds_alternative<T::None>(normalized->value)) {
      fail(render, entity, "Screenshot of a None target: nothing draws there");
      continue;
    }
    targets.targets.insert_or_assign(entity, *normalized);
  }
  // Carried requests already have Capturing and are never among the new ones, so they have to be
  // added here to be prepared again.
  for (const auto& [entity, carried] : targets.carried) targets.targets.insert_or_assign(entity, carried.first);
}

namespace {

// The frame's start for the capture pool: nothing is taken yet, and sets
// unused for CAPTURE_IDLE_FRAMES frames are released. A released set still
// held by a read-out stays alive through the read-out's own handle.
ScreenshotCapturePool& age_capture_pool(fw::World& render) {
  if (!render.contains_resource<ScreenshotCapturePool>()) render.insert_resource(ScreenshotCapturePool{});
  auto& pool = render.resource_mut<ScreenshotCapturePool>().write();
  for (auto& entry : pool.entries) {
    entry.taken = false;
    // Taking a set puts its count to 0, so a set used in the last frame reads 1 here. A set goes
    // once its count is above the limit, not when it reaches it.
    ++entry.idle_frames;
  }
  std::erase_if(pool.entries, [](const ScreenshotCapturePool::Entry& e) { return e.idle_frames > CAPTURE_IDLE_FRAMES; });
  return pool;
}

// Whether a read-out started in an earlier frame still holds the buffer:
// until it is done the buffer is mapped or about to be, and a new copy into
// it would race the read-out.
bool held_by_read_out(const fw::World& render, const Buffer& buffer) {
  // The pool and the jobs hold separate copies of the buffer handle, so the ids are compared.
  const auto* in_flight = render.get_resource<ScreenshotReadOutsInFlight>();
  if (!in_flight) return false;
  return std::any_of(in_flight->jobs.begin(), in_flight->jobs.end(),
                     [&](const ScreenshotReadOutInFlight& f) { return f.job && f.job->buffer.id == buffer.id; });
}

// A free set of this size and format from the pool, or a new one put in it.
screenshot::CaptureResources take_capture_resources(fw::World& render, ScreenshotCapturePool& pool,
                                                    const gpu_core::Extent3d& size, fw::TextureFormat format,
                                                    const RenderDevice& device,
                                                    const screenshot::ScreenshotBlitPipeline& blit,
                                                    const PipelineCache& cache,
                                                    screenshot::ScreenshotBlitPipelines& pipelines) {
  for (auto& entry : pool.entries) {
    // Size and format have to match exactly; a larger set will not do.
    if (entry.taken || entry.format != format || entry.resources.prepared.size != size) continue;
    // A set that is still being read is passed over and not waited for, so captures in successive
    // frames can make the pool grow to as many sets as are in use at once.
    if (held_by_read_out(render, entry.resources.prepared.buffer)) continue;
    entry.taken = true;
    entry.idle_frames = 0;
    return entry.resources;
  }
  screenshot::CaptureResources made = screenshot::create_capture_resources(size, format, device, blit, cache, pipelines);
  // Enters the pool as taken, so that a second target of the same size and format in this frame
  // gets a set of its own.
  pool.entries.push_back(ScreenshotCapturePool::Entry{made, format, 0, true});
  return made;
}

}  // namespace

// Puts a capture texture in place of each requested target in the view attachment table, so that
// the views draw into the capture. The target itself is written later by the blit in
// encode_screenshot_copies.
void prepare_screenshot_captures(fw::World& render) {
  // Comes before the early returns, so that unused sets are also released in frames without a
  // request.
  ScreenshotCapturePool& pool = age_capture_pool(render);
  auto& prepared = render.resource_mut<RenderScreenshotsPrepared>().write();
  // Last frame's captures must go even if nothing is requested now, or encode_screenshot_copies
  // would find them again.
  prepared.prepared.clear();
  const auto& targets = render.resource<RenderScreenshotTargets>().targets;
  if (targets.empty()) return;
  const auto* blit = render.get_resource<screenshot::ScreenshotBlitPipeline>();
  // Without the view plugin's attachment table no view could draw a capture.
  if (!blit || !render.contains_resource<ViewTargetAttachments>()) return;
  const RenderDevice& device = render.resource<RenderDevice>();
  const PipelineCache& cache = render.resource<PipelineCache>();
  auto& pipelines = render.resource_mut<screenshot::ScreenshotBlitPipelines>().write();
  auto& attachments = render.resource_mut<ViewTargetAttachments>().write().attachments;
  // Failures are collected and handled after the loop, because erasing them here would change the
  // map being walked.
  std::vector<std::pair<fw::Entity, std::string>> failures;
  for (const auto& [entity, target] : targets) {
    gpu_core::Extent3d size{1, 1, 1};
    std::optional<fw::TextureFormat> format;
    if (const auto* w = std::get_if<T::Window>(&target.value)) {
      const SurfaceData* surface = window_component<SurfaceData>(render, w->window);
      if (!surface) {
        failures.emplace_back(entity, "Unknown window for screenshot, skipping: " + fw::to_string(w->window));
        continue;
      }
      size = {surface->configuration.width, surface->configuration.height, 1};
      // A view can have another format than its texture, such as an sRGB view of a linear one. The
      // view's format is preferred and the surface's own is the fallback; images below follow the
      // same rule.
      format = surface->view_format.value_or(surface->configuration.format);
    } else if (const auto* i = std::get_if<T::Image>(&target.value)) {
      const auto* images = render.get_resource<RenderAssets<GpuImage>>();
      const GpuImage* image = images ? images->get(i->handle.id()) : nullptr;
      if (!image) {
        failures.emplace_back(entity, "Unknown image for screenshot, skipping: " + debug_text(target));
        continue;
      }
      size = image->texture.object.size();
      format = image->texture_view_descriptor && image->texture_view_descriptor->format
                   ? *image->texture_view_descriptor->format
                   : image->texture.object.format();
    } else if (const auto* v = std::get_if<T::TextureView>(&target.value)) {
      const auto* views = render.get_resource<ManualTextureViews>();
      // The second branch only supplies a value of the iterator's type when there is no table. The
      // test of `views` comes first below, so that value is never compared.
      const auto it = views ? views->views.find(v->handle.value) : decltype(views->views.end()){};
      if (!views || it == views->views.end()) {
        failures.emplace_back(entity, fw::format("Unknown manual texture view for screenshot, skipping: {}", v->handle.value));
        continue;
      }
      size = {it->second.size.x, it->second.size.y, 1};
      format = it->second.format;
    } else {
      // A None target was already failed at extraction and does not reach this point.
      continue;
    }
    // The branches that get here have set `format`. The read-out is later given a texel size, so a
    // format without a fixed one is refused now.
    if (screenshot::screenshot_texel_size(*format) == 0) {
      failures.emplace_back(entity, fw::format("Screenshot format {} has no fixed texel size", fw::to_string(*format)));
      continue;
    }
    screenshot::CaptureResources r =
        take_capture_resources(render, pool, size, *format, device, *blit, cache, pipelines);
    OutputColorAttachment attachment{r.view, *format};
    // The attachment and the capture share the first_use flag: a view that draws clears it through
    // the table, and encode_screenshot_copies tests it here. It has to be copied before the
    // attachment is moved into the table.
    PreparedCapture capture{std::move(r.prepared), *format, attachment.first_use, false};
    attachments.insert_or_assign(target, std::move(attachment));
    prepared.prepared.insert_or_assign(entity, std::move(capture));
  }
  auto& mutable_targets = render.resource_mut<RenderScreenshotTargets>().write();
  for (auto& [entity, reason] : failures) {
    // Erased from both maps; left in `carried`, the request would be extracted and failed again in
    // the next frame.
    mutable_targets.targets.erase(entity);
    mutable_targets.carried.erase(entity);
    fail(render, entity, std::move(reason));
  }
}

// Records the blit to the target and the copy to the buffer for each capture that was drawn. A
// capture skipped here keeps `encoded` false, and start_screenshot_readbacks then carries its
// request over to the next frame.
void encode_screenshot_copies(fw::World& render, gpu_api::CommandEncoder& encoder) {
  if (!render.contains_resource<RenderScreenshotsPrepared>() ||
      render.resource<RenderScreenshotsPrepared>().prepared.empty())
    return;
  auto prepared = render.resource_mut<RenderScreenshotsPrepared>();
  const auto& targets = render.resource<RenderScreenshotTargets>().targets;
  const PipelineCache& cache = render.resource<PipelineCache>();
  const ScreenshotCaptureLog* log = render.get_resource<ScreenshotCaptureLog>();
  const auto* frame = render.get_resource<fw::FrameCount>();
  for (auto& [entity, capture] : prepared.write().prepared) {
    const auto t = targets.find(entity);
    // The request failed during preparation and has been reported.
    if (t == targets.end()) continue;
    // No view drew into the capture: its bytes would be stale.
    if (capture.first_use->load(std::memory_order_acquire)) continue;
    // Size and format start from the prepared capture, and only a window replaces them, so the
    // size check further down can reject windows alone.
    const TextureView* view = nullptr;
    std::uint32_t width = capture.prepared.size.width;
    std::uint32_t height = capture.prepared.size.height;
    fw::TextureFormat format = capture.format;
    ExtractedWindow* window = nullptr;
    if (const auto* w = std::get_if<T::Window>(&t->second.value)) {
      window = window_component<ExtractedWindow>(render, w->window);
      // No swap chain texture was acquired for this window, so there is nothing to blit into this
      // frame.
      if (!window || !window->swap_chain_view || !window->swap_chain_view_format) continue;
      view = &*window->swap_chain_view;
      width = window->physical_width;
      height = window->physical_height;
      format = *window->swap_chain_view_format;
    } else if (const auto* i = std::get_if<T::Image>(&t->second.value)) {
      const auto* images = render.get_resource<RenderAssets<GpuImage>>();
      const GpuImage* image = images ? images->get(i->handle.id()) : nullptr;
      if (!image) continue;
      view = &image->texture_view;
    } else if (const auto* v = std::get_if<T::TextureView>(&t->second.value)) {
      const auto* views = render.get_resource<ManualTextureViews>();
      if (!views) continue;
      const auto it = views->views.find(v->handle.value);
      if (it == views->views.end()) continue;
      view = &it->second.view;
    }
    if (!view) continue;
    // A window resized since preparation: the copy would not fit.
    if (width != capture.prepared.size.width || height != capture.prepared.size.height) continue;
    // Made anew for each capture, so one capture's span cannot run into the next.
    RecorderBlitSpan span(render.get_resource<DiagnosticsRecorder>());
    const screenshot::EncodedCapture done =
        screenshot::encode_screenshot_copy(encoder, capture.prepared, cache, width, height, format, *view, &span);
    // `copied` says that the buffer will hold the image, `drawn` that the target received it. They
    // are used separately: the first starts the read-out, the second lets the window be presented.
    capture.encoded = done.copied;
    // The blit wrote the window: presentation shows this frame.
    if (done.drawn && window) window->swap_chain_first_use->store(false, std::memory_order_release);
    if (log) log->record(ScreenshotCaptureRecord{entity, capture.format, frame ? frame->value : 0, width, height});
  }
}

// Runs after the frame's submit and sorts the targets: an encoded capture gets its buffer mapped,
// a prepared one that was not encoded is carried, and one that was not prepared is left alone.
void start_screenshot_readbacks(fw::World& render) {
  auto* prepared = render.get_resource<RenderScreenshotsPrepared>();
  if (!prepared) return;
  auto& targets = render.resource_mut<RenderScreenshotTargets>().write();
  const ScreenshotResultSender& sender = render.resource<ScreenshotResultSender>();
  auto& in_flight = render.resource_mut<ScreenshotReadOutsInFlight>().write().jobs;
  // Done: signalled, and no read-out task holds the job any more.
  std::erase_if(in_flight, [](const ScreenshotReadOutInFlight& f) {
    // Both tests are needed. Before the map callback runs the use count is already one, as the
    // callback holds just a weak pointer; after it, a count above one means that a read-out task
    // is still working.
    return f.signalled->load(std::memory_order_acquire) && f.job.use_count() == 1;
  });
  std::vector<std::pair<fw::Entity, std::string>> failures;
  for (const auto& [entity, target] : targets.targets) {
    const auto it = prepared->prepared.find(entity);
    if (it != prepared->prepared.end() && it->second.encoded) {
      // The request is served; if it stayed in `carried`, the same target would be captured again
      // in the next frame.
      targets.carried.erase(entity);
      const PreparedCapture& capture = it->second;
      // The job takes its own copies of the buffer handle, size and format, because the prepared
      // captures are cleared in the next frame while the read-out may still be running.
      auto job = std::make_shared<screenshot::ScreenshotReadOut>(screenshot::ScreenshotReadOut{
          entity, sender.results, capture.prepared.buffer, capture.prepared.size.width, capture.prepared.size.height,
          capture.format, screenshot::screenshot_texel_size(capture.format)});
      ScreenshotReadOutInFlight flight{job};
      // A strong pointer in the callback would raise the use count tested above and keep the job
      // alive after the render world is gone.
      std::weak_ptr<screenshot::ScreenshotReadOut> weak = job;
      // The callback can run long after this function has returned, so it captures the sender and
      // the flag by value and refers to nothing in the world.
      job->buffer.object.whole().map_async(
          gpu_api::MapMode::Read,
          [weak, failures = sender.failures, signalled = flight.signalled](gpu_api::MapResult result) {
            signal_screenshot_mapped(weak, failures, *signalled, result.has_value(),
                                     result ? std::string() : result.error().text());
          });
      // Moved into the list last, since the callback above still takes its flag from `flight`.
      in_flight.push_back(std::move(flight));
      continue;
    }
    if (it == prepared->prepared.end()) continue;  // failed at preparation
    // Not drawn or not copied this frame: carried, up to a limit.
    auto& carried = targets.carried[entity];
    carried.first = target;
    // A new entry starts at zero, so the count is the number of frames the request has missed.
    // With a limit of 3 it would be carried after the first and second miss and fail at the third.
    if (++carried.second >= MAX_CARRIED_FRAMES) {
      failures.emplace_back(entity, fw::format("Screenshot target not drawn for {} frames", MAX_CARRIED_FRAMES));
      // This erases from `carried` while the loop walks `targets`, which is a different map, so
      // the loop's iterators stay valid.
      targets.carried.erase(entity);
    }
  }
  for (auto& [entity, reason] : failures) fail(render, entity, std::move(reason));
}

// Runs in the main world, turns what the render world sent into events on the request's entity and
// marks that entity for removal.
void deliver_screenshots(fw::World& main) {
  const auto& receiver = main.resource<ScreenshotResultReceiver>();
  std::vector<screenshot::ScreenshotResult> results;
  std::vector<ScreenshotFailure> failures;
  {
    // Both channels are emptied into vectors and their locks released before anything is
    // triggered, because observers run the app's own code.
    auto r = receiver.results->lock().unwrap();
    while (auto got = r->try_recv()) results.push_back(std::move(*got));
  }
  {
    auto f = receiver.failures->lock().unwrap();
    while (auto got = f->try_recv()) failures.push_back(std::move(*got));
  }
  for (auto& [entity, image] : results) {
    // The app may have despawned the request while its capture was under way; the result is then
    // dropped.
    if (!main.is_alive(entity)) continue;
    // The marker goes in before the event, so that observers already find it on the entity.
    main.insert(entity, Captured{});
    main.trigger_targets(ScreenshotCaptured{entity, std::move(image)}, entity);
  }
  for (auto& [entity, reason] : failures) {
    if (!main.is_alive(entity)) continue;
    main.insert(entity, CaptureFailed{});
    main.trigger_targets(ScreenshotFailed{entity, std::move(reason)}, entity);
  }
}

// Runs in First while deliver_screenshots runs in Update, so a finished request lasts for the rest
// of its frame and is despawned at the start of the next.
void despawn_captured_screenshots(fw::World& main) {
  // The entities are collected first, because despawning would change the tables the queries walk.
  std::vector<fw::Entity> done;
  {
    auto state = main.query<fw::Entity, fw::With<Captured>>();
    fw::Query<fw::Entity, fw::With<Captured>> q(main, state, {}, main.change_tick());
    for (fw::Entity e : q) done.push_back(e);
  }
  {
    auto state = main.query<fw::Entity, fw::With<CaptureFailed>>();
    fw::Query<fw::Entity, fw::With<CaptureFailed>> q(main, state, {}, main.change_tick());
    for (fw::Entity e : q) done.push_back(e);
  }
  for (fw::Entity e : done) main.despawn(e);
}

void ScreenshotPlugin::build(fw::App& app) {
  if (auto* registry = app.world().get_resource<fw::EmbeddedAssetRegistry>())
    for (const EmbeddedShader& m : screenshot::screenshot_shader_library()) {
      std::vector<std::byte> bytes(m.text.size());
      // An empty text may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (!bytes.empty()) std::memcpy(bytes.data(), m.text.data(), m.text.size());
      registry->insert_asset(std::string(m.path), std::move(bytes));
    }
  // Unbounded, so a send from the render world or from a read-out never has to wait for the main
  // world to empty the channel.
  auto [results_tx, results_rx] = fw::unbounded<screenshot::ScreenshotResult>();
  auto [failures_tx, failures_rx] = fw::unbounded<ScreenshotFailure>();
  // The mutexes let deliver_screenshots receive through a const reference to the resource.
  app.insert_resource(ScreenshotResultReceiver{
      std::make_shared<fw::Mutex<fw::Receiver<screenshot::ScreenshotResult>>>(std::move(results_rx)),
      std::make_shared<fw::Mutex<fw::Receiver<ScreenshotFailure>>>(std::move(failures_rx))});
  app.add_systems(fw::First{}, fw::system("volmar_render::view::window::screenshot::despawn_captured_screenshots",
                                          &despawn_captured_screenshots));
  app.add_systems(fw::Update{},
                  fw::system("volmar_render::view::window::screenshot::deliver_screenshots", &deliver_screenshots));
  const ScreenshotCaptureLog log;
  app.insert_resource(log);
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a render sub-app the main-world half stays in place and simply never receives a
  // result.
  if (!sub) return;
  fw::World& render = sub->world();
  render.insert_resource(log);
  render.insert_resource(ScreenshotResultSender{results_tx, failures_tx});
  render.insert_resource(RenderScreenshotTargets{});
  render.insert_resource(RenderScreenshotsPrepared{});
  render.insert_resource(ScreenshotReadOutsInFlight{});
  render.insert_resource(ScreenshotCapturePool{});
  render.insert_resource(screenshot::ScreenshotBlitPipelines{});
  // The shader is loaded at render startup, through the asset server that RenderPlugin::build puts
  // into the render world. Until this has run, prepare_screenshot_captures finds no blit pipeline
  // and returns early.
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::view::window::screenshot::init_screenshot_blit_pipeline",
                                               [](fw::World& w) {
                                                 screenshot::ScreenshotBlitPipeline blit;
                                                 // This path has to match the one under which the
                                                 // module was registered at the top of build.
                                                 blit.shader = w.resource<fw::AssetServer>().load<Shader>(fw::AssetPath(
                                                     "embedded://" + std::string(screenshot::SCREENSHOT_SHADER_PATH)));
                                                 w.insert_resource(std::move(blit));
                                               }));
  // Extraction is the step in which the render world can reach the main world, which this system
  // both reads and changes.
  sub->add_systems(fw::ExtractSchedule{},
                   fw::system("volmar_render::view::window::screenshot::extract_screenshot_requests",
                              &extract_screenshot_requests));
  // The place between the two view systems is essential: the attachment table must be filled
  // before the captures replace entries in it, and the view targets must be built afterwards, or
  // the views would draw straight to the real target. Both labels are made from system names, so
  // they have to match the names those systems are registered under.
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::view::window::screenshot::prepare_screenshot_captures",
                                                          &prepare_screenshot_captures))
                                 .in_set(RenderSystems::PrepareViews)
                                 .after(fw::Label::intern("system volmar_render::view::prepare_view_attachments"))
                                 .before(fw::Label::intern("system volmar_render::view::prepare_view_targets")));
}

}  // namespace kelvo::render
