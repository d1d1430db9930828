/*
 * Collects device errors in shared slots and drives the renderer's state from them, including
 * recovery. The two record functions fill the slots, and update_render_state empties them, turns
 * what it finds into an Errored state and advances the state by one step per call. An Errored
 * state goes to the handler in the main world, whose policy decides what comes next. A recovery
 * takes at least three updates: Errored to Reinitializing, then to Initializing once new resources
 * have arrived, then to Ready after RenderStartup has run.
 */
#include "kelvo/render/core/error_handler.hpp"

#include "fw/app/app_exit.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/render/core/pipeline_cache.hpp"
#include "kelvo/render/core/render_plugin.hpp"

namespace kelvo::render {
namespace {
constexpr const char* TARGET = "volmar_render::error_handler";
constexpr const char* POISONED = "a render error slot is poisoned";
}  // namespace

void record_uncaptured_error(const std::shared_ptr<fw::Mutex<std::optional<gpu_api::Error>>>& slot,
                             gpu_api::Error error) {
  FW_ERROR(TARGET, "Caught rendering error: {}", error.text());
  auto guard = slot->lock().expect(POISONED);
  // The first error is kept until the slot is emptied. Later ones are logged above but not stored,
  // so the handler sees the one that started the trouble.
  if (!guard->has_value()) *guard = std::move(error);
}

void record_device_lost(const std::shared_ptr<fw::Mutex<std::optional<DeviceLostRecord>>>& slot,
                        gpu_core::DeviceLostReason reason, std::string message) {
  FW_ERROR(TARGET, "Caught DeviceLost error: {} {}",
           reason == gpu_core::DeviceLostReason::Destroyed ? "Destroyed" : "Unknown", message);
  auto guard = slot->lock().expect(POISONED);
  // A second loss before the handler took the first: the device reported
  // one loss twice, or a new device was lost before recovery saw the old.
  if (guard->has_value()) fw::fatal("assertion failed: device_lost.lock().unwrap().replace((reason, str)).is_none()");
  *guard = DeviceLostRecord{reason, std::move(message)};
}

RenderErrorPolicy exit_on_render_error(const RenderError& error, fw::World& main, fw::World&) {
  FW_ERROR("volmar_render::renderer", "Quitting the application due to {} RenderError", fw::enum_name(error.kind));
  (void)main.write_message(fw::AppExit::error(1));
  // This policy inserts no new state, so the Errored state is put back and the handler is called
  // again if another update runs before the exit.
  return RenderErrorPolicy::stop_rendering();
}

void apply_render_error_policy(RenderErrorHandlerFn handler, const RenderError& error, fw::World& main,
                               fw::World& render) {
  RenderErrorPolicy policy = handler(error, main, render);
  switch (policy.kind) {
    case RenderErrorPolicy::Kind::Ignore:
      render.insert_resource(RenderState::ready());
      break;
    case RenderErrorPolicy::Kind::StopRendering:
      break;
    case RenderErrorPolicy::Kind::Recover: {
      // The resources are created for a later update to pick up; this call inserts no finished
      // renderer.
      if (!policy.creation || !insert_future_resources(*policy.creation, main))
        fw::fatal("assertion failed: the renderer could not be recreated (no back ends)");
      render.insert_resource(RenderState::reinitializing());
      break;
    }
  }
}

void update_render_state(fw::World& main, fw::World& render) {
  // Read in place: the slots are only used before the first resource insert.
  const DeviceErrorSlots& slots = render.resource<DeviceErrorSlots>();
  std::optional<RenderError> fresh;
  std::optional<DeviceLostRecord> lost;
  {
    auto guard = slots.device_lost->lock().expect(POISONED);
    lost = std::exchange(*guard, std::nullopt);
  }
  // A lost device takes precedence. An uncaptured error waiting at the same time stays in its slot
  // and is read by a later update that finds no loss.
  if (lost) {
    fresh = RenderError{std::move(lost->second), nullptr, RenderErrorKind::DeviceLost};
  } else {
    std::optional<gpu_api::Error> e;
    {
      auto guard = slots.uncaptured->lock().expect(POISONED);
      e = std::exchange(*guard, std::nullopt);
    }
    if (e) {
      switch (e->kind) {
        case gpu_api::Error::Kind::OutOfMemory:
          fresh = RenderError{"", e->source, RenderErrorKind::OutOfMemory};
          break;
        case gpu_api::Error::Kind::Validation:
          fresh = RenderError{e->description, e->source, RenderErrorKind::Validation};
          break;
        case gpu_api::Error::Kind::Internal:
          fresh = RenderError{e->description, e->source, RenderErrorKind::Internal};
          break;
      }
    }
  }
  if (fresh) {
    // Replaces whatever state was there, so an error during Initializing or Reinitializing also
    // reaches the handler in this same call.
    render.insert_resource(RenderState::errored(std::move(*fresh)));
  } else if (render.resource<RenderState>().kind == RenderState::Kind::Ready) {
    // Every frame of a working renderer ends here: taking the state out and
    // putting it back would be a boxed resource freed and made each frame.
    return;
  }

  (void)render.resource<RenderState>();  // the framework's missing-resource failure
  // Taken out so that the branches can pass the render world on freely and insert a successor. If
  // none of them does, the last line puts the old state back.
  auto taken = render.remove_resource<RenderState>();
  switch (taken->kind) {
    case RenderState::Kind::Initializing:
      // Also runs after a recovery, which passes through Initializing again, so RenderStartup
      // systems must cope with being run more than once.
      render.try_run_schedule(fw::label<RenderStartup>());
      render.insert_resource(RenderState::ready());
      break;
    case RenderState::Kind::Ready:
      break;
    case RenderState::Kind::Errored: {
      (void)main.resource<RenderErrorHandler>();
      // Removed so that the handler can be given the whole main world. While it runs it does not
      // find this resource, and one it inserts itself is overwritten by the line that puts the old
      // one back.
      auto handler = main.remove_resource<RenderErrorHandler>();
      apply_render_error_policy(handler->handler, *taken->error, main, render);
      main.insert_resource(*handler);
      break;
    }
    case RenderState::Kind::Reinitializing: {
      auto slot = main.resource<FutureRenderResources>().slot;
      auto guard = slot->lock().expect("the render resources slot is poisoned");
      // An empty slot means the new resources are not there yet. The state stays Reinitializing
      // and the slot is looked at again on the next update.
      if (guard->has_value()) {
        RenderResources resources = std::move(**guard);
        // A moved-from optional still counts as filled; without the reset the next recovery would
        // take this used value for new resources.
        guard->reset();
        const bool synchronous = render.resource<PipelineCache>().synchronous_pipeline_compilation();
        std::move(resources).unpack_into(main, render, synchronous);
        render.insert_resource(RenderState::initializing());
      }
      break;
    }
  }
  if (!render.contains_resource<RenderState>()) render.insert_resource(std::move(*taken));
}

}  // namespace kelvo::render
