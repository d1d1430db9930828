#pragma once
// The window layer's raw handles as the GPU core's native window: the
// renderer makes the primary window's surface from them. Kinds the GPU core
// cannot present to (Win32 here, headless records) give none, and their
// surface stays virtual.

#include "fw/window/window.hpp"
#include "kelvo/gpu_api/device.hpp"
#include "kelvo/gpu_api/surface.hpp"
#include "kelvo/gpu_core/native_window.hpp"

namespace kelvo::render {

gpu_core::NativeWindow native_window_of(const fw::RawHandles& handles);

// A surface for the window behind the handles: presenting to the native
// window on a back end that can, virtual otherwise (headless windows: one
// virtual window). A failed creation stops with "Failed to create webvane
// surface" and the front end's description; a poisoned handle lock stops
// with "Couldn't get the window handle in time for renderer initialization".
gpu_api::Surface create_window_surface(const gpu_api::Instance& instance, const fw::RawHandleWrapper& window);

}  // namespace kelvo::render
