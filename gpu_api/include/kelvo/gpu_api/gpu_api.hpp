#pragma once
// Everything the front end offers.
#include "kelvo/gpu_api/device.hpp"
