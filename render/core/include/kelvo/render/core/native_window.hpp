#pragma once
// The window layer's raw handles as the GPU core's native window: the
// renderer makes the primary window's surface from them. Kinds the GPU core
// cannot present to (Win32 here, headless records) give none, and their
// surface stays virtual.

#include "fw/window/window.hpp"
#include "kelvo/gpu_core/native_window.hpp"

namespace kelvo::render {

gpu_core::NativeWindow native_window_of(const fw::RawHandles& handles);

}  // namespace kelvo::render
