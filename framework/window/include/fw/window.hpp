#pragma once
#include "fw/window/window.hpp"
#include "fw/window/window_backend.hpp"
#include "fw/window/window_events.hpp"
#include "fw/window/window_loop_settings.hpp"
#include "fw/window/window_plugin.hpp"
