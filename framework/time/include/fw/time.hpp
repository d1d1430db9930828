#pragma once
// Umbrella header of the time module.
#include "fw/time/time.hpp"
#include "fw/time/time_plugin.hpp"
