#pragma once
// Umbrella header of fw_asset.
#include "fw/asset/asset_event.hpp"
#include "fw/asset/asset_id.hpp"
#include "fw/asset/asset_path.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/asset/handle.hpp"
#include "fw/asset/load_state.hpp"
#include "fw/asset/reader.hpp"
