#pragma once
#include "fw/input/button_input.hpp"
#include "fw/input/gamepad.hpp"
#include "fw/input/input_plugin.hpp"
#include "fw/input/key_code.hpp"
#include "fw/input/keyboard.hpp"
#include "fw/input/mouse.hpp"
#include "fw/input/touch.hpp"
