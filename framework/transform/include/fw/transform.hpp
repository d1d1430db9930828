#pragma once
#include "fw/transform/global_transform.hpp"
#include "fw/transform/propagation.hpp"
#include "fw/transform/transform.hpp"
#include "fw/transform/transform_plugin.hpp"
