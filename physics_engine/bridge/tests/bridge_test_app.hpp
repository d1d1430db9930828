#pragma once
// The bridge's tests run it headless with one fixed update per frame: the
// frame lasts exactly one fixed step.

#include "fw/app/app.hpp"
#include "fw/time/time_plugin.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::physics::bridge {

inline fw::App headless_app() {
  fw::App app;
  app.add_plugins(fw::TimePlugin{});
  app.insert_resource(fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_nanos(15'625'000)}});
  app.add_plugins(PhysicsBridgePlugin<>{});
  return app;
}

}  // namespace kelvo::physics::bridge
