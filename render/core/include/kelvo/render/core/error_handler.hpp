#pragma once
// GPU errors and device loss as a render state. The device's two callbacks
// store into their own slots from any thread; once a frame, in the extract
// step, update_render_state turns them into RenderState::Errored and asks
// the application's RenderErrorHandler what to do: ignore, stop rendering,
// or recover by creating the whole renderer anew. The same state machine runs
// the render world's RenderStartup schedule after every (re)creation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fw/core/mutex.hpp"
#include "fw/core/text.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/gpu_api/error.hpp"
#include "kelvo/render/core/settings.hpp"

namespace kelvo::render {

enum class RenderErrorKind : std::uint8_t { Internal = 0, OutOfMemory = 1, Validation = 2, DeviceLost = 3 };
FW_ENUM_NAMES(RenderErrorKind, Internal, OutOfMemory, Validation, DeviceLost)

struct RenderError {
  std::string description;
  std::shared_ptr<const gpu_api::ContextError> source;
  RenderErrorKind kind = RenderErrorKind::Internal;
};

// Render-world resource.
struct RenderState {
  enum class Kind : std::uint8_t { Initializing = 0, Ready = 1, Errored = 2, Reinitializing = 3 };
  Kind kind = Kind::Initializing;
  std::optional<RenderError> error;  // Errored only

  static RenderState initializing() { return {Kind::Initializing, std::nullopt}; }
  static RenderState ready() { return {Kind::Ready, std::nullopt}; }
  static RenderState errored(RenderError e) { return {Kind::Errored, std::move(e)}; }
  static RenderState reinitializing() { return {Kind::Reinitializing, std::nullopt}; }
};
FW_ENUM_NAMES(RenderState::Kind, Initializing, Ready, Errored, Reinitializing)

struct RenderErrorPolicy {
  enum class Kind : std::uint8_t { Recover = 0, Ignore = 2, StopRendering = 3 };
  Kind kind = Kind::StopRendering;
  std::optional<RenderCreation> creation;  // Recover only

  static RenderErrorPolicy recover(RenderCreation c) { return {Kind::Recover, std::move(c)}; }
  static RenderErrorPolicy ignore() { return {Kind::Ignore, std::nullopt}; }
  static RenderErrorPolicy stop_rendering() { return {Kind::StopRendering, std::nullopt}; }
};

using RenderErrorHandlerFn = RenderErrorPolicy (*)(const RenderError&, fw::World& main, fw::World& render);

// Logs "Quitting the application due to {kind} RenderError", writes
// AppExit::error(1) into the main world and stops rendering.
RenderErrorPolicy exit_on_render_error(const RenderError& error, fw::World& main, fw::World& render);

// Main-world resource.
struct RenderErrorHandler {
  RenderErrorHandlerFn handler = &exit_on_render_error;
};

using DeviceLostRecord = std::pair<gpu_core::DeviceLostReason, std::string>;

// Render-world resource, made anew by every unpack_into.
struct DeviceErrorSlots {
  std::shared_ptr<fw::Mutex<std::optional<DeviceLostRecord>>> device_lost =
      std::make_shared<fw::Mutex<std::optional<DeviceLostRecord>>>();
  std::shared_ptr<fw::Mutex<std::optional<gpu_api::Error>>> uncaptured =
      std::make_shared<fw::Mutex<std::optional<gpu_api::Error>>>();
};

// Logs "Caught rendering error: …" and keeps the first error since the last
// frame.
void record_uncaptured_error(const std::shared_ptr<fw::Mutex<std::optional<gpu_api::Error>>>& slot,
                             gpu_api::Error error);
// Logs "Caught DeviceLost error: {reason} {message}" and stores the record;
// a second record while one is pending is fatal.
void record_device_lost(const std::shared_ptr<fw::Mutex<std::optional<DeviceLostRecord>>>& slot,
                        gpu_core::DeviceLostReason reason, std::string message);

// The extract step's first action, once a frame.
void update_render_state(fw::World& main, fw::World& render);
void apply_render_error_policy(RenderErrorHandlerFn handler, const RenderError& error, fw::World& main,
                               fw::World& render);

}  // namespace kelvo::render
