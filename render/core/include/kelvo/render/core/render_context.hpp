#pragma once
// How per-view pass systems reach their view and record GPU work.
//
// CurrentView names the view whose schedule is running; the camera driver
// inserts it before each view's schedule and removes it after the last.
// ViewQuery<D, F...> is the pass systems' first parameter: it looks up that
// one entity in the query state (no iteration over views) and hands the
// body the view's components. A run without CurrentView, or whose view is
// despawned, lacks a required component or is filtered out, is skipped with
// no error; failures of the system's other parameters stay errors.
//
// RenderContext records: one encoder, made on first use with the fixed
// label, and an ordered queue of finished buffers and encoders. Its deferred
// step (after the system ran, with the whole world) tags the encoders for
// host timing when EncoderHostTimings exists and moves the queue, in order,
// to the end of PendingCommandBuffers, with the buffers to map after the
// submission. Encoders are finished only at the frame's submission point.
//
// Threads: each system owns its context state, so recording takes no lock;
// deferred steps run one at a time. Failures: a missing RenderDevice is the
// parameter's error "Resource does not exist" on its field
// "...::render_device"; a deferred step with entries and no
// PendingCommandBuffers stops the program with the missing-resource message.

#include <optional>
#include <string>
#include <vector>

#include "fw/core/type_path.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/gpu_api/command_encoder.hpp"
#include "kelvo/gpu_api/render_pass.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"

namespace kelvo::render {

// Render-world resource: the view whose per-view schedule runs now.
struct CurrentView {
  fw::Entity entity;
};

inline constexpr const char* CURRENT_VIEW_MISSING = "CurrentView resource not present";
inline constexpr const char* CURRENT_VIEW_MISMATCH = "Current view entity does not match query";

// The value a pass body gets: the view entity and its data, as a query
// over D with filters F would yield it for that entity.
template <class D, class... F>
class ViewQuery {
public:
  using State = fw::QueryState<D, F...>;
  using Item = typename State::ItemValue;

  ViewQuery(fw::Entity view, Item item) : view_(view), item_(std::move(item)) {}
  fw::Entity entity() const noexcept { return view_; }
  Item& data() noexcept { return item_; }
  const Item& data() const noexcept { return item_; }
  // Structured access to tuple data: `auto& [a, b] = view.data();`.

private:
  fw::Entity view_;
  Item item_;
};

// The checks of one fetch, in order: the resource and its holder, then the
// entity's location and archetype. Public for the tests' table of cases.
template <class D, class... F>
fw::ParamValidation validate_view_query(fw::QueryState<D, F...>& state, fw::World& world) {
  const CurrentView* current = world.get_resource<CurrentView>();
  if (!current) return fw::ParamValidation::skip(CURRENT_VIEW_MISSING);
  state.update_archetypes(world);
  if (!state.get_matched(world, current->entity, world.change_tick(), world.change_tick()))
    return fw::ParamValidation::skip(CURRENT_VIEW_MISMATCH);
  return fw::ParamValidation::ok();
}

// Per-system state of a RenderContext, kept between runs.
struct RenderContextState {
  std::vector<QueuedCommandBuffer> queue;
  std::optional<gpu_api::CommandEncoder> encoder;
  std::optional<RenderDevice> device;  // cached from the first encoder request to the deferred step
  std::vector<BufferMapAfterSubmit> maps_after_submit;
};

class RenderContext {
public:
  static constexpr const char* ENCODER_LABEL = EncoderTiming::DEFAULT_NAME;

  RenderContext(RenderContextState& state, const RenderDevice& device, const DiagnosticsRecorder* recorder) noexcept
      : state_(&state), device_(&device), recorder_(recorder) {}

  const RenderDevice& render_device() const noexcept { return *device_; }
  // Null when render diagnostics are off.
  const DiagnosticsRecorder* diagnostic_recorder() const noexcept { return recorder_; }

  // The open encoder, made with ENCODER_LABEL when none is open.
  gpu_api::CommandEncoder& command_encoder();
  // A render pass on the open encoder (made when none is), tracked with the
  // context's device. The pass must end before the system returns.
  TrackedRenderPass begin_tracked_render_pass(const gpu_api::RenderPassDescriptor& descriptor);
  // Queues the open encoder (untimed) and then `buffer`: work recorded
  // before the call reaches the GPU before it, work after it follows.
  void add_command_buffer(gpu_api::CommandBuffer buffer);
  // Maps the whole `buffer` once this frame's command buffers (the work
  // recorded here included) have been submitted; `callback` runs when the
  // mapping completes, during a later poll of the device.
  void map_buffer_after_submit(gpu_api::Buffer buffer, gpu_api::MapMode mode, gpu_api::BufferMapCallback callback);

  // The deferred step.
  static void apply(RenderContextState& state, fw::World& world);

private:
  RenderContextState* state_;
  const RenderDevice* device_;
  const DiagnosticsRecorder* recorder_;
};

FW_TYPE_PATH(RenderContext, "volmar_render::renderer::render_context::RenderContext")
FW_TYPE_PATH(CurrentView, "volmar_render::renderer::render_context::CurrentView")

}  // namespace kelvo::render

namespace fw {

template <class D, class... F>
struct SystemParamTraits<kelvo::render::ViewQuery<D, F...>> {
  using State = QueryState<D, F...>;
  static constexpr bool read_only = !State::any_mut;
  static State init(World& w, SystemMeta& m) {
    static_assert(!State::any_mut, "a view query only reads");
    m.resource_reads.push_back(detail::type_index<kelvo::render::CurrentView>());
    State s(w);
    detail::check_query_conflicts(m, w, s.access());
    return s;
  }
  static ParamValidation validate(State& s, World& w, const SystemMeta&) {
    return kelvo::render::validate_view_query(s, w);
  }
  static kelvo::render::ViewQuery<D, F...> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    const fw::Entity view = w.resource<kelvo::render::CurrentView>().entity;
    auto item = s.get_matched(w, view, m.last_run, this_run);
    if (!item) fatal("the current view stopped matching between validation and fetch");
    return kelvo::render::ViewQuery<D, F...>(view, std::move(*item));
  }
};

template <>
struct SystemParamTraits<kelvo::render::RenderContext> {
  using State = kelvo::render::RenderContextState;
  static constexpr bool read_only = false;
  static constexpr bool deferred = true;
  static State init(World& w, SystemMeta& m);
  static ParamValidation validate(State&, World& w, const SystemMeta&);
  static kelvo::render::RenderContext fetch(State& s, World& w, SystemMeta&, Tick);
  static void apply(State& s, World& w) { kelvo::render::RenderContext::apply(s, w); }
  static bool has_pending(const State& s) {
    return !s.queue.empty() || s.encoder.has_value() || s.device.has_value() || !s.maps_after_submit.empty();
  }
};

}  // namespace fw
