#pragma once
#include "fw/color/color.hpp"
