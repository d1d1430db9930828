#pragma once
#include "fw/gpu_types/descriptors.hpp"
#include "fw/gpu_types/flags.hpp"
#include "fw/gpu_types/render_asset_usages.hpp"
#include "fw/gpu_types/texture_format.hpp"
