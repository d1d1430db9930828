#pragma once
// Umbrella header of the app module.
#include "fw/app/app.hpp"
#include "fw/app/app_exit.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/app/plugin.hpp"
#include "fw/app/plugin_group.hpp"
#include "fw/app/schedule_runner.hpp"
#include "fw/app/sub_app.hpp"
#include "fw/app/task_pool_plugin.hpp"
