#pragma once
// TransformPlugin: propagation in PostUpdate (TransformSystems::Propagate)
// and once in PostStartup, so entities spawned at start-up have their
// GlobalTransform before the first Update.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/transform/propagation.hpp"

namespace fw {

class TransformPlugin : public Plugin {
public:
  void build(App& app) override;
};

}  // namespace fw
